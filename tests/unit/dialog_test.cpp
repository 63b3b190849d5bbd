// The forms runtime's dialogs driven by scripted keys: the order of their
// events, what the screen shows and what the program's variables hold.
#include "forms/dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "extranges/screen_options.h"
#include "fatal/fatal.h"
#include "forms/runtime.h"
#include "scripted_terminal.h"
#include "term/screen_size.h"
#include "test_seed.h"

using namespace values;
using term::KeyCode;

namespace {

// A row of the program's array. A default Rec holds NULL in each field, which the tests use as an
// empty row, and c is five characters wide, so a longer text typed into it is cut: "abcdefg" ends
// as "abcde".
struct Rec {
    Integer a;
    SmallInt b;
    CharN<5> c;
};

// The order is the binding: the pointers are matched by position with the screen array's fields a,
// b and c, so a change here must follow the form. They point into r itself, so the rows must
// outlive a dialog bound to them.
std::vector<forms::VarRef> fields_of(Rec& r) { return {&r.a, &r.b, &r.c}; }

// Each test queues its keys on t_, builds a dialog over rows_ and calls run(), which reads the
// keys until one of them ends the dialog. A script that runs out throws ScriptEnded instead, so
// each script needs its own way out.
class Dialogs : public ::testing::Test {
protected:
    // The variable is set before the form is looked up by name, and the session exists before the
    // window and the form are opened in it. One test calls this again halfway, after TearDown(),
    // to get fresh rows.
    void SetUp() override {
        setenv("EXTRANGES_FORMS", EXTRANGES_TEST_FORMS, 1);
        session_ = std::make_unique<forms::Session>(t_);
        extranges::set_screen_options();
        forms::open_window("w", 2, 2, 10, 40, {.border = true});
        forms::open_form("events", "events");
        forms::display_form("events");
        // The rows hold 10/1/"r1", 20/2/"r2" up to 50/5/"r5", so a test can tell from a value
        // which row it started as after inserts and deletes have moved it.
        for (int i = 0; i < 5; ++i)
            rows_[i] = Rec{Integer(10 * (i + 1)), SmallInt(static_cast<std::int16_t>(i + 1)),
                           CharN<5>("r" + std::to_string(i + 1))};
    }
    // A test may have called this itself already; resetting an empty pointer does nothing, so a
    // second call does no harm.
    void TearDown() override { session_.reset(); }

    // An input_array over rows_ whose every event is logged.
    std::unique_ptr<forms::InputArray> logged_array(int count) {
        // The count says how many of the five bound rows are in use. It is global to the runtime
        // and left changed by the dialog before, so it is set anew for each one.
        forms::set_count(count);
        auto d = std::make_unique<forms::InputArray>(forms::bind_array(rows_, 5, fields_of), "sa");
        // A handler registered later for the same event takes the place of the one given here.
        // Tests that call before_field, after_row or after_input again must therefore log for
        // themselves if the event is to appear in events().
        d->before_row([this] { log("BR" + std::to_string(forms::arr_curr())); })
            .after_row([this] { log("AR" + std::to_string(forms::arr_curr())); })
            .before_insert([this] { log("BI"); })
            .after_insert([this] { log("AI"); })
            .before_delete([this] { log("BD"); })
            .after_delete([this] { log("AD"); })
            .after_input([this] {
                // Logged before the refusal, so a refused accept still shows its IN, followed by
                // the BF.b of the field the cursor is sent to.
                log("IN");
                if (refuse_accept_) forms::next_field("b");
            });
        // f is captured by value because the loop variable is gone when the handlers run; the
        // literal it points to lives on.
        for (const char* f : {"a", "b", "c"}) {
            d->before_field(f, [this, f] { log(std::string("BF.") + f); });
            d->after_field(f, [this, f] {
                log(std::string("AF.") + f);
                // Compared when the event happens, not when the dialog is built, so a test may set
                // refuse_field_ after calling logged_array(). An empty name matches no field.
                // Asking for a field here cancels the move that was leaving f.
                if (refuse_field_ == f) forms::next_field("b");
            });
        }
        return d;
    }
    void log(const std::string& e) { events_.push_back(e); }
    std::string events() const {
        std::string s;
        for (const auto& e : events_) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    // What the screen shows now on the window's line r (1-based): the array's fields.
    static std::string line(int r) { return forms::composed_screen().text(r, 2, 21); }
    // Takes screen coordinates counted from 0, unlike the line number of line(): field a starts at
    // column 3, b at 10 and c at 17.
    static std::uint8_t attr_at(int r, int c) { return forms::composed_screen().at(r, c).attr; }

    // Declared before session_, which is built on it, so that the terminal is destroyed after the
    // session.
    testterm::ScriptedTerminal t_;
    std::unique_ptr<forms::Session> session_;
    Rec rows_[5];
    std::vector<std::string> events_;
    // The field whose after_field handler sends the cursor to b; empty for none. With "b" itself
    // the cursor stays where it is.
    std::string refuse_field_;
    // Makes each accept go back to field b, not just the first, so a script that sets it has to
    // end the dialog by another key.
    bool refuse_accept_ = false;
};

// Three rules show in the table. Leaving a field comes before leaving its row, and a refusal at
// one step stops the later ones: Down refused in a gives AF.a BF.b and no AR1. An insert leaves
// field and row first, while a delete runs BD and AD without AF.a or AR1. An interrupt ends the
// dialog with no closing events at all.
TEST_F(Dialogs, EventOrderTable) {
    struct Case {
        const char* name;
        int count;
        std::function<void(testterm::ScriptedTerminal&)> keys;
        std::string refuse_field;
        bool refuse_accept;
        const char* events;
    };
    using T = testterm::ScriptedTerminal;
    // The rows are not put back between cases, so the insert and the delete leave them moved. That
    // does not matter here, since only the order of events is compared and the count is set for
    // each case.
    const Case cases[] = {
        {"start, accept", 3, [](T& t) { t.press(KeyCode::escape); }, "", false, "BR1 BF.a AF.a IN"},
        {"move right", 3, [](T& t) { t.press(KeyCode::tab).press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a BF.b AF.b IN"},
        {"move down", 3, [](T& t) { t.press(KeyCode::down).press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a AR1 BR2 BF.a AF.a IN"},
        {"move down refused by next_field", 3, [](T& t) { t.press(KeyCode::down).press(KeyCode::escape); }, "a", false,
         "BR1 BF.a AF.a BF.b AF.b IN"},
        {"last field to next row", 3, [](T& t) { t.press(KeyCode::enter, 3).press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a BF.b AF.b BF.c AF.c AR1 BR2 BF.a AF.a IN"},
        {"insert", 3, [](T& t) { t.control('O').press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a AR1 BI AI BR1 BF.a AF.a IN"},
        {"delete", 3, [](T& t) { t.control('U').press(KeyCode::escape); }, "", false,
         "BR1 BF.a BD AD BR1 BF.a AF.a IN"},
        {"accept refused", 3, [](T& t) { t.press(KeyCode::escape).press(KeyCode::escape); }, "", true,
         "BR1 BF.a AF.a IN BF.b AF.b IN BF.b"},
        {"interrupt without handler", 3, [](T& t) { t.press(KeyCode::interrupt); }, "", false, "BR1 BF.a"},
        {"down past the end opens a row", 2, [](T& t) { t.press(KeyCode::down, 2).press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a AR1 BR2 BF.a AF.a AR2 BI AI BR3 BF.a AF.a IN"},
        {"up at the first row is refused", 3, [](T& t) { t.press(KeyCode::up).press(KeyCode::escape); }, "", false,
         "BR1 BF.a AF.a IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        // The interrupt cases leave the flag raised, so each case starts by lowering it.
        forms::int_flag = false;
        refuse_field_ = c.refuse_field;
        refuse_accept_ = c.refuse_accept;
        c.keys(t_);
        // Both accepts of that case are refused, so the third key has to end the dialog. It does
        // so without AF.b, which is why the expected events stop at BF.b.
        if (c.refuse_accept) t_.keys.push_back(term::Key::of(KeyCode::interrupt));  // the way out
        auto d = logged_array(c.count);
        d->run();
        EXPECT_EQ(events(), c.events);
        // An empty queue shows that the dialog lasted until the last key; one that ended early
        // would leave keys behind for the next case.
        EXPECT_TRUE(t_.keys.empty());
    }
}

// A row asked for by a key's handler runs the events that a cursor key would: AF.b AR1 BR4 BF.b.
// The row is limited to the last one in use, so 9 of 5 becomes 5, and asking for the current row
// runs nothing; the AF.b in that case comes from the accept.
TEST_F(Dialogs, GoToRowIsAnOrdinaryRowMove) {
    struct Case {
        const char* name;
        int row;
        std::string refuse_field;
        const char* events;
    };
    const Case cases[] = {
        {"down to a row, the same field", 4, "", "BR1 BF.a BF.b AF.b AR1 BR4 BF.b AF.b IN"},
        {"past the last row: the last", 9, "", "BR1 BF.a BF.b AF.b AR1 BR5 BF.b AF.b IN"},
        {"to the row it is on: no move", 1, "", "BR1 BF.a BF.b AF.b IN"},
        {"refused by the field's check", 4, "b", "BR1 BF.a BF.b AF.b BF.b AF.b BF.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto d = logged_array(5);
        // Replaces the logging handler and sends the cursor on to b at the start. The row move can
        // then be seen to keep the field: BR4 is followed by BF.b, not by BF.a.
        d->before_field("a", [this] {
            log("BF.a");
            forms::next_field("b");
        });
        d->on_key("CONTROL-G", [&] { forms::go_to_row(c.row); });
        refuse_field_ = c.refuse_field;
        t_.control('G').press(KeyCode::escape);
        // The refusal in b holds for the accept as well: Control-G gives AF.b BF.b, Escape gives
        // the same again, and the interrupt is what ends the dialog.
        if (!c.refuse_field.empty()) t_.press(KeyCode::interrupt);
        d->run();
        EXPECT_EQ(events(), c.events);
        EXPECT_TRUE(t_.keys.empty());
    }
}

// The accept sends the cursor to another row: the row's own events run, and
// the cursor lands in the field named, as the accept's refusal goes on.
TEST_F(Dialogs, GoToRowFromTheAcceptIsARowMoveIntoTheFieldNamed) {
    // The field's own leaving is done before IN, so the move adds AR1 BR3 BF.c with no second
    // AF.a. If after_row names a field, that request wins over the accept's: the cursor stays in
    // row 1 and goes to b instead of c.
    struct Case {
        const char* name;
        int row;
        bool refuse_row;  // after_row sends the cursor back into b
        const char* events;
        int row_after;
        const char* field_after;
    };
    const Case cases[] = {
        {"to another row", 3, false, "BR1 BF.a AF.a IN AR1 BR3 BF.c", 3, "c"},
        {"to the row it is on", 1, false, "BR1 BF.a AF.a IN BF.c", 1, "c"},
        {"refused by the row's check", 3, true, "BR1 BF.a AF.a IN AR1 BF.b", 1, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto d = logged_array(5);
        // Just the first accept is redirected; a later one would only be logged and let the dialog
        // end.
        bool sent = false;
        d->after_input([&] {
            log("IN");
            if (sent) return;
            sent = true;
            // The two requests are taken together after the handler returns: the row from one, the
            // field from the other. With row 3 and field c the cursor lands in c of row 3 without
            // passing through a.
            forms::go_to_row(c.row);
            forms::next_field("c");
        });
        d->after_row([&] {
            log("AR" + std::to_string(forms::arr_curr()));
            if (c.refuse_row) forms::next_field("b");
        });
        int row_after = 0;
        std::string field_after;
        // The position is read while the dialog is still running. exit_dialog() then ends it
        // without AF, AR or IN, so the events compared are those of the move alone.
        d->on_key("F9", [&] {
            row_after = forms::arr_curr();
            field_after = forms::in_field("c") ? "c" : forms::in_field("b") ? "b" : "a";
            forms::exit_dialog();
        });
        t_.press(KeyCode::escape);
        t_.keys.push_back(term::Key::function(9));
        d->run();
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(row_after, c.row_after);
        EXPECT_EQ(field_after, c.field_after);
        EXPECT_TRUE(t_.keys.empty());
    }
}

// A dialog ended by an exception (the keys run out here, as a hang-up ends
// the real one) leaves the text typed into the cursor's field and not yet
// taken into its variable.
TEST_F(Dialogs, AnExceptionLeavesTheTextTypedAndNotYetLeft) {
    // What counts is whether the text was edited, not whether there is any. Two Backspaces leave
    // an empty text that is still reported, while a Tab through the field reports nothing. Text
    // refused on leaving, such as "7x", also stays unfinished because the cursor never left the
    // field.
    struct Case {
        const char* name;
        std::function<void(testterm::ScriptedTerminal&)> keys;
        bool left;  // some text is left
        int row;
        const char* field;
        const char* text;
    };
    using T = testterm::ScriptedTerminal;
    const Case cases[] = {
        {"typed, not left", [](T& t) { t.type("77"); }, true, 1, "a", "77"},
        {"in another row and field", [](T& t) { t.press(KeyCode::down).press(KeyCode::tab, 2).type("xy"); }, true, 2,
         "c", "xy"},
        {"no number, refused on leaving", [](T& t) { t.type("7x").press(KeyCode::tab); }, true, 1, "a", "7x"},
        {"typed and left", [](T& t) { t.type("77").press(KeyCode::tab); }, false, 0, "", ""},
        {"only passed through", [](T& t) { t.press(KeyCode::tab); }, false, 0, "", ""},
        {"erased", [](T& t) { t.press(KeyCode::backspace, 2); }, true, 1, "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these scripts has a key that ends the dialog, so run() reads past the last key
        // and ScriptEnded comes out of it.
        c.keys(t_);
        // Values entered by one case stay for the next. The "erased" case therefore finds 77 in
        // place of 10, which its two Backspaces empty just as well.
        auto d = logged_array(3);
        EXPECT_THROW(d->run(), testterm::ScriptEnded);
        const std::optional<forms::UnfinishedText> left = forms::unfinished_text();
        // Fatal on a mismatch, because the lines below read through the optional.
        ASSERT_EQ(left.has_value(), c.left);
        if (!left) continue;
        EXPECT_EQ(left->row, c.row);
        EXPECT_EQ(left->field, c.field);
        EXPECT_EQ(left->text, c.text);
    }
    // A dialog that starts afterwards answers for itself.
    t_.press(KeyCode::escape);
    // Starting a dialog clears what the last one left, so a caller has to ask for the unfinished
    // text before it runs another.
    logged_array(3)->run();
    EXPECT_FALSE(forms::unfinished_text().has_value());
}

// The keys give row 1 at the start, 2 by Down, 5 by Control-N, which moves on by the three lines
// shown, 5 again after the refused insert, and 4 by Up. The hook is thus told the row after a key
// even when the cursor did not move.
TEST_F(Dialogs, CursorRowHookSeesEveryRowAndInsertRefusalCanBeReworded) {
    auto d = logged_array(5);
    std::vector<int> seen;
    d->on_cursor_row([&](int row) { seen.push_back(row); });
    d->no_room_message("No room here");
    t_.press(KeyCode::down).control('N').control('O').press(KeyCode::up).press(KeyCode::escape);
    d->run();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 5, 5, 4}));
    EXPECT_EQ(t_.beeps, 1);  // the insert refused
    // screens_at_keys[i] is the screen as it stood when key i was read, counted from 0. Key 3 is
    // the Up after Control-O, so this is the first screen with the refusal on it.
    EXPECT_EQ(t_.screens_at_keys[3].row_text(term::last_row).substr(0, 12), "No room here");
    EXPECT_TRUE(t_.keys.empty());
}

// The insert key pushes a row off a full array only on the application's word. An empty last row
// is not enough without last_row_free: the third case is refused although row 5 is NULL
// throughout.
TEST_F(Dialogs, InsertIntoAFullArrayTakesTheLastRowOnlyWhenItIsFree) {
    struct Case {
        const char* name;
        bool last_row_empty;
        bool offered;                      // whether the application gives last_row_free at all
        std::vector<std::string> c_after;  // the c of rows 1 to 5 afterwards
        int beeps;
    };
    const Case cases[] = {
        {"the last row empty: it falls off", true, true, {"r1", "", "r2", "r3", "r4"}, 0},
        {"the last row in use: refused", false, true, {"r1", "r2", "r3", "r4", "r5"}, 1},
        {"no word from the application: refused", true, false, {"r1", "r2", "r3", "r4", ""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog of the case before is already gone here, as it was local to the loop body, so
        // no dialog outlives the session it ran in.
        TearDown();  // a fresh session and rows for each case
        SetUp();
        // SetUp() renews the session and the rows but not the terminal, so the beeps of the case
        // before would still be counted.
        t_.beeps = 0;
        if (c.last_row_empty) rows_[4] = Rec{};
        auto d = logged_array(5);
        if (c.offered)
            d->last_row_free([this] { return rows_[4].a.is_null() && rows_[4].b.is_null() && rows_[4].c.is_null(); });
        // The insert is at row 2. With room made, r2, r3 and r4 move down one, the empty row 5
        // falls off and the count stays at 5.
        t_.press(KeyCode::down).control('O').press(KeyCode::escape);
        d->run();
        std::vector<std::string> c_after;
        // A NULL text comes out of clipped() as an empty string, which is how the new row and an
        // empty last row appear in the expected lists.
        for (const Rec& r : rows_) c_after.emplace_back(r.c.clipped());
        EXPECT_EQ(c_after, c.c_after);
        EXPECT_EQ(forms::arr_count(), 5);
        EXPECT_EQ(t_.beeps, c.beeps);
    }
}

// Four keys give four screens: before F1, the help when "x" is read, the screen put back when "7"
// is read, and the one before Escape. The places given with each key decide what is listed, so the
// rows of a menu or a display array must be missing.
TEST_F(Dialogs, HelpWindowListsThePlacesKeysAndAnyKeyPutsTheScreenBack) {
    constexpr forms::KeyHelp own[] = {{"Control-G", "here", "go somewhere", forms::Place::array}};
    auto d = logged_array(3);
    d->help(own);
    forms::error("an error that stays");
    t_.keys.push_back(term::Key::function(1));
    t_.type("x7").press(KeyCode::escape);  // "x" closes the help and goes no further
    d->run();
    // Fatal, because the checks below take references into the list by index.
    ASSERT_EQ(t_.screens_at_keys.size(), 4U);
    const term::Grid& before = t_.screens_at_keys[0];
    const term::Grid& help = t_.screens_at_keys[1];
    std::string shown;
    for (int r = 0; r < term::screen_rows; ++r) shown += help.row_text(r) + "\n";
    for (const char* listed : {"go somewhere", "Shift-Tab", "the same field of the row above or below"})
        EXPECT_NE(shown.find(listed), std::string::npos) << listed << "\n" << shown;
    for (const char* not_listed : {"first letter", "choose the highlighted row"})
        EXPECT_EQ(shown.find(not_listed), std::string::npos) << not_listed << "\n" << shown;
    // Whole screens are compared, so the error line has to come back too. An error normally goes
    // with the next key, but the keys that open and close the help do not count for that.
    EXPECT_EQ(t_.screens_at_keys[2], before);
    EXPECT_NE(before.row_text(term::last_row).find("an error that stays"), std::string::npos);
    // Had the "x" reached the field, the text would be "x7", which is no number, and the accept
    // would have been refused.
    EXPECT_EQ(rows_[0].a, Integer(7));
}

// One dialog is run for each of the two keys and the help screens are compared cell for cell.
TEST_F(Dialogs, ControlEShowsTheHelpAsF1Does) {
    std::vector<term::Grid> shown;
    for (const term::Key& help_key : {term::Key::function(1), term::Key::control('E')}) {
        auto d = logged_array(3);
        // Cleared so that the indexes below count from this dialog's first key: 0 before the help,
        // 1 with it, 2 after it.
        t_.screens_at_keys.clear();
        t_.keys.push_back(help_key);
        t_.type("x").press(KeyCode::escape);
        d->run();
        ASSERT_EQ(t_.screens_at_keys.size(), 3U);
        shown.push_back(t_.screens_at_keys[1]);
        std::string text;
        for (int r = 0; r < term::screen_rows; ++r) text += shown.back().row_text(r) + "\n";
        EXPECT_NE(text.find(" Keys "), std::string::npos) << text;
        EXPECT_EQ(t_.screens_at_keys[2], t_.screens_at_keys[0]);  // any key puts the screen back
    }
    EXPECT_EQ(shown[0], shown[1]);
}

// Without an on_paste handler, a paste holding a tab or a line end is refused whole with one beep
// and b keeps its 1. A paste too long for the field is cut and beeps once, however much is lost,
// which makes three beeps in all.
TEST_F(Dialogs, PastedTextIsTypedIntoTheFieldAndRowsAreNot) {
    auto d = logged_array(3);
    t_.paste("42")
        .press(KeyCode::tab)
        .paste("7\t8")  // a field and another: not this field's
        .paste("9\n")
        .press(KeyCode::tab)
        .paste("Valve, north")  // as typed: cut to the field's width
        .press(KeyCode::escape);
    d->run();
    EXPECT_EQ(rows_[0].a, Integer(42));
    EXPECT_EQ(rows_[0].b, SmallInt(1));
    EXPECT_EQ(rows_[0].c.clipped(), "Valve");
    EXPECT_EQ(t_.beeps, 3);
    EXPECT_EQ(events(), "BR1 BF.a AF.a BF.b AF.b BF.c AF.c IN");  // the line end moved no field nor row
}

// A paste of rows goes to on_paste, after the text typed into the field is
// entered as leaving the field would enter it; no other event runs.
TEST_F(Dialogs, APasteOfRowsGoesToItsHandlerAfterTheTypedTextIsEntered) {
    // The typed 42 is entered by AF.a, the field is entered again by BF.a, and then the handler
    // runs. Because the field is freshly entered, the later paste of "9" replaces the 42 instead
    // of being added to it.
    auto d = logged_array(3);
    std::u32string pasted;
    d->on_paste([&](const std::u32string& text) {
        // The variable's value goes into the log entry, so "P42" proves that the text typed was
        // already in rows_ when the handler ran.
        log("P" + std::to_string(rows_[0].a.value()));
        pasted = text;
    });
    t_.type("42").paste("7\t8\n").paste("9").press(KeyCode::escape);
    d->run();
    EXPECT_EQ(pasted, U"7\t8\n");
    EXPECT_EQ(rows_[0].a, Integer(9));  // one without tab or line end typed as before
    EXPECT_EQ(events(), "BR1 BF.a AF.a BF.a P42 AF.a IN");
    EXPECT_EQ(t_.beeps, 0);
}

// pass_key: the key a handler gave up goes on to the dialog;
// drop_typed_text: what was typed and not entered goes.
TEST_F(Dialogs, AHandlerPassesItsKeyOnOrDropsTheTypedText) {
    // The handler's own log entry comes first and the dialog's BD AD follow, so pass_key() takes
    // effect after the handler returns. Dropping the typed text leaves the field as if untouched:
    // the accept finds nothing to enter and a keeps its 20.
    auto d = logged_array(3);
    bool pass = true;
    d->on_key("CONTROL-U", [&] {
        log(pass ? "pass" : "kept");
        if (pass) forms::pass_key();
    });
    d->on_key("CONTROL-X", [] { forms::drop_typed_text(); });
    t_.control('U');  // on to the dialog: row 1 deleted
    t_.type("77").control('X').press(KeyCode::escape);
    d->run();
    EXPECT_EQ(events(), "BR1 BF.a pass BD AD BR1 BF.a AF.a IN");
    EXPECT_EQ(rows_[0].a, Integer(20));  // row 2 came up; 77 never entered
}

// Both the prompt and the menu skip the paste and wait for a real key. Were the paste taken, the
// answer would be "y" and the choice Beta.
TEST_F(Dialogs, APasteIsNeverAnAnswerOrAChoice) {
    t_.paste("y").type("n");
    EXPECT_EQ(forms::prompt_char("Save? "), "n");
    forms::Menu menu("Title", {{"Alpha", "first"}, {"Beta", "second"}, {"Gamma", "third"}});
    t_.paste("b").type("g");
    const forms::Menu::Choice c = menu.run();
    EXPECT_EQ(c.option, "Gamma");
}

// The runtime's own row for a key that a screen option changes, until the
// application registers its wording, which takes the same place.
TEST(KeyHelp, RegisteredRowStandsInThePlaceOfTheRuntimesRow) {
    // Uses a session of its own with no form and without the fixture's screen options, so that the
    // runtime's default wording for the interrupt key is what the first help shows.
    testterm::ScriptedTerminal t;
    forms::Session session(t);
    forms::Menu menu("Title", {{"Alpha", "first"}});
    // The help window's rows, each with its lines of text joined; the
    // interrupt key's row apart.
    struct Help {
        // One entry for each key, with the lines of a wrapped text joined, so that a longer
        // wording does not change how many rows there are.
        std::vector<std::string> rows;
        std::size_t interrupt = 0;
    };
    // Opens the help from the menu, closes it and chooses an option so that run() returns.
    const auto help_shown = [&] {
        t.keys.push_back(term::Key::function(1));
        t.type("xa");  // "x" closes the help; "a" chooses Alpha
        menu.run();
        // Counted from the end because the list grows with each call: the last screen belongs to
        // the "a", and the one before it, taken when "x" was read, shows the help.
        const term::Grid& screen = t.screens_at_keys.at(t.screens_at_keys.size() - 2);
        Help help;
        // Reads down to the row that begins with the window's lower left corner, a character of
        // three bytes in UTF-8, hence the length of 3.
        for (int r = 2; screen.row_text(r).substr(0, 3) != "\u2514"; ++r) {
            const std::string line = screen.row_text(r);
            // A blank where the key's name would begin marks a line that continues the row above.
            // The first line starts a row in any case, so back() has an entry to add to.
            if (line.substr(4, 1) != " " || help.rows.empty()) help.rows.emplace_back();
            help.rows.back() += line;
            if (line.find("Control-C") != std::string::npos) help.interrupt = help.rows.size() - 1;
        }
        return help;
    };
    // Taken before the registration below, since afterwards the runtime's own wording is no longer
    // shown.
    Help own = help_shown();
    // The last member names the runtime's row that this one stands in for; the registered wording
    // is placed by it.
    constexpr forms::KeyHelp worded[] = {{"Control-C", "everywhere", "interrupt: the application's words",
                                          forms::everywhere, forms::OptionRow::interrupt}};
    forms::register_key_help(worded);
    Help registered = help_shown();
    EXPECT_NE(own.rows.at(own.interrupt).find("interrupt: ends the program"), std::string::npos);
    EXPECT_NE(registered.rows.at(registered.interrupt).find("interrupt: the application's words"), std::string::npos);
    EXPECT_EQ(registered.interrupt, own.interrupt);
    // With the interrupt row taken out of both lists the rest must be equal, so registering
    // changed neither the other rows nor their order.
    own.rows.erase(own.rows.begin() + static_cast<std::ptrdiff_t>(own.interrupt));
    registered.rows.erase(registered.rows.begin() + static_cast<std::ptrdiff_t>(registered.interrupt));
    EXPECT_EQ(registered.rows, own.rows);

    // A row that names no row of the runtime's to replace is refused by the error stop, even if
    // its key and text are in order.
    constexpr forms::KeyHelp names_no_row[] = {{"Control-G", "here", "go somewhere", forms::Place::menu}};
    EXPECT_THROW(forms::register_key_help(names_no_row), fatal::FatalError);
}

TEST_F(Dialogs, InterruptRunsItsHandlerWithTheFlagSetAndGoesOn) {
    auto d = logged_array(3);
    int calls = 0;
    d->on_key("INTERRUPT", [&] {
        EXPECT_TRUE(forms::int_flag);
        forms::int_flag = false;
        if (++calls == 2) forms::exit_dialog();
    });
    t_.press(KeyCode::interrupt).press(KeyCode::tab).press(KeyCode::interrupt);
    d->run();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(events(), "BR1 BF.a AF.a BF.b");
    EXPECT_FALSE(forms::int_flag);
}

// Thirty runs of 400 random keys each. Neither the accept nor the interrupt is among the keys, so
// a run goes on until the three closing presses, and what is checked are the bounds that must hold
// at each row event.
TEST_F(Dialogs, RandomKeysKeepTheArrayConsistent) {
    const term::Key keys[] = {
        term::Key::character(U'1'),
        term::Key::character(U'7'),
        term::Key::character(U'x'),
        term::Key::character(U' '),
        term::Key::of(KeyCode::tab),
        term::Key::of(KeyCode::back_tab),
        term::Key::of(KeyCode::enter),
        term::Key::of(KeyCode::up),
        term::Key::of(KeyCode::down),
        term::Key::of(KeyCode::left),
        term::Key::of(KeyCode::right),
        term::Key::of(KeyCode::home),
        term::Key::of(KeyCode::end),
        term::Key::of(KeyCode::backspace),
        term::Key::of(KeyCode::delete_char),
        term::Key::control('O'),
        term::Key::control('U'),
        term::Key::control('N'),
        term::Key::control('P'),
        term::Key::function(9),
    };
    // Runs of the seeds from the first on, each with keys of its own.
    const unsigned first = testseed::seed("Dialogs.RandomKeysKeepTheArrayConsistent", 1);
    for (unsigned run = 0; run < 30; ++run) {
        const unsigned seed = first + run;
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A generator for each run, so a run depends on its seed alone for its keys and not on how
        // many runs came before.
        testseed::Picks picks(seed);
        for (int i = 0; i < 400; ++i) t_.keys.push_back(keys[picks.below(std::size(keys))]);
        // A way out whatever the field holds: empty it, then accept.
        t_.press(KeyCode::home).press(KeyCode::delete_char, 12).press(KeyCode::escape);
        // The count goes back to 3 for each run, but the rows keep what earlier runs left in them.
        auto d = logged_array(3);
        // The bounds follow from the setup: five rows are bound, three lines are shown, and an
        // input array has at least one row even after its last one is deleted.
        const auto check = [] {
            EXPECT_GE(forms::arr_count(), 1);
            EXPECT_LE(forms::arr_count(), 5);
            EXPECT_GE(forms::arr_curr(), 1);
            EXPECT_LE(forms::arr_curr(), forms::arr_count());
            EXPECT_GE(forms::scr_line(), 1);
            EXPECT_LE(forms::scr_line(), 3);
        };
        // These take the place of the logging handlers for rows. F9 is among the random keys, so
        // the bounds are checked in the middle of editing as well.
        d->before_row(check).after_row(check).on_key("F9", check);
        d->run();
        EXPECT_TRUE(t_.keys.empty());
        // The check above is not fatal, so keys left by a failed run are removed lest they run on
        // into the next one.
        t_.keys.clear();
    }
}

// Unlike the interrupt, the quit key does not end a dialog that has no handler for it: the Tab and
// the accept after it run their usual events.
TEST_F(Dialogs, QuitOnlyRaisesItsFlag) {
    auto d = logged_array(3);
    t_.press(KeyCode::quit).press(KeyCode::tab).press(KeyCode::escape);
    d->run();
    EXPECT_TRUE(forms::quit_flag);
    EXPECT_EQ(events(), "BR1 BF.a AF.a BF.b AF.b IN");
}

// An input array needs a row for the cursor, so a count of 0 becomes 1. The row opened is set to
// NULL although rows_[0] held 10, and the rows after it are left as they were.
TEST_F(Dialogs, InputArrayWithNoRowsOpensAnEmptyRow) {
    auto d = logged_array(0);
    t_.press(KeyCode::escape);
    d->run();
    EXPECT_EQ(forms::arr_count(), 1);
    EXPECT_TRUE(rows_[0].a.is_null());
    EXPECT_TRUE(rows_[1].a == 20);
}

// Leaving by the interrupt skips the step that enters the text, so "77" does not reach the
// variable and a is still 10.
TEST_F(Dialogs, InterruptWithoutHandlerEndsWithTheFlagAndKeepsTheTypedText) {
    auto d = logged_array(3);
    t_.type("77").press(KeyCode::interrupt);
    d->run();
    EXPECT_TRUE(forms::int_flag);
    EXPECT_TRUE(rows_[0].a == 10);  // never assigned
}

// Inserting at row 2 gives 10, 5, 20, 30: the rows in use move down one, over the 40 that lay past
// the count. The new row is NULL except for what is typed into it.
TEST_F(Dialogs, InsertAndDeleteMoveTheRowsOfTheProgramArray) {
    auto d = logged_array(3);
    t_.press(KeyCode::down).control('O').type("5").press(KeyCode::escape);
    d->run();
    EXPECT_EQ(forms::arr_count(), 4);
    EXPECT_TRUE(rows_[0].a == 10);
    EXPECT_TRUE(rows_[1].a == 5);
    EXPECT_TRUE(rows_[1].b.is_null());
    EXPECT_TRUE(rows_[2].a == 20);
    EXPECT_TRUE(rows_[3].a == 30);
    EXPECT_EQ(line(2), "[     5|      |     ]");

    // Two deletes at row 1 remove 10 and 5. The rows below come up each time and the places given
    // up at the end are set to NULL, so rows 3 and 4 end empty in the program's array as well as
    // on the screen.
    auto e = logged_array(4);
    t_.control('U').control('U').press(KeyCode::escape);
    e->run();
    EXPECT_EQ(forms::arr_count(), 2);
    EXPECT_TRUE(rows_[0].a == 20);
    EXPECT_TRUE(rows_[1].a == 30);
    EXPECT_TRUE(rows_[2].a.is_null());
    EXPECT_TRUE(rows_[3].a.is_null());
    EXPECT_EQ(line(3), "[      |      |     ]");
}

TEST_F(Dialogs, InsertWithoutRoomIsRefusedAndNothingMoves) {
    auto d = logged_array(5);
    t_.control('O').press(KeyCode::escape);
    d->run();
    EXPECT_EQ(events(), "BR1 BF.a AF.a IN");
    EXPECT_EQ(forms::arr_count(), 5);
    EXPECT_EQ(t_.beeps, 1);
    EXPECT_TRUE(rows_[0].a == 10);
}

// Four Downs reach row 5 and the fifth is refused with no AF.a or AR5, so the last events are BR5
// BF.a.
TEST_F(Dialogs, DownPastTheLastRowWithoutRoomIsRefused) {
    auto d = logged_array(5);
    d->on_key("F9", [&] {
        // t_.screen is what the terminal was last sent. The message is read from there because F9
        // is itself the key that ends an error, while the screen shown when it was pressed still
        // has it.
        EXPECT_EQ(t_.screen.row_text(term::last_row).substr(0, 53),
                  "There are no more rows in the direction you are going");
        EXPECT_EQ(forms::arr_curr(), 5);
        forms::exit_dialog();
    });
    t_.press(KeyCode::down, 4).press(KeyCode::down).keys.push_back(term::Key::function(9));
    d->run();
    EXPECT_EQ(events(), "BR1 BF.a AF.a AR1 BR2 BF.a AF.a AR2 BR3 BF.a AF.a AR3 BR4 BF.a AF.a AR4 BR5 BF.a");
}

// A key's handler that sends the cursor to another field leaves the field
// it was in unentered: the field shows its variable again, typing gone.
TEST_F(Dialogs, NextFieldFromAKeyDropsTextNotEntered) {
    // next_field() from a key skips both the entering of the text and after_field, so BF.c follows
    // BF.a directly. From an after_field handler the same call comes after the text is entered.
    auto d = logged_array(3);
    d->on_key("F9", [] { forms::next_field("c"); });
    t_.type("77");
    t_.keys.push_back(term::Key::function(9));
    t_.press(KeyCode::escape);
    d->run();
    EXPECT_EQ(events(), "BR1 BF.a BF.c AF.c IN");
    EXPECT_TRUE(rows_[0].a == 10);
    EXPECT_EQ(line(1), "[    10|     1|r1   ]");
}

// A key's handler asks for a row at the cursor: the insert key's events,
// the fill between the row opening and after_insert, and the cursor in the
// field named. Every row in use, an empty last row makes the room.
TEST_F(Dialogs, InsertRowFromAKeyTable) {
    // insert_row() finds out for itself whether the last row is empty, where the insert key needs
    // last_row_free for that. With no room it runs no event: the AF.a IN of the last case come
    // from the accept.
    struct Case {
        const char* why;
        int count;
        bool last_empty;
        const char* events;
        int count_after;
        std::vector<int> a;  // rows_[i].a after, 0 for NULL
        const char* error;
    };
    const Case cases[] = {
        {"room past the counted rows",
         3,
         true,
         "BR1 BF.a AF.a AR1 BR2 BF.a AF.a AR2 BI FILL AI BR2 BF.c AF.c IN",
         4,
         {10, 99, 20, 30, 0},
         ""},
        {"all in use, the last row empty",
         5,
         true,
         "BR1 BF.a AF.a AR1 BR2 BF.a AF.a AR2 BI FILL AI BR2 BF.c AF.c IN",
         5,
         {10, 99, 20, 30, 40},
         ""},
        {"all in use, the last row filled",
         5,
         false,
         "BR1 BF.a AF.a AR1 BR2 BF.a AF.a IN",
         5,
         {10, 20, 30, 40, 50},
         "There is no room for another row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        events_.clear();
        // The cases move and fill the rows, so each one starts from 10 to 50 again.
        for (int i = 0; i < 5; ++i)
            rows_[i] = Rec{Integer(10 * (i + 1)), SmallInt(static_cast<std::int16_t>(i + 1)), CharN<5>("r")};
        if (c.last_empty) rows_[4] = Rec{};
        // With three rows counted, row 4 is emptied too, so that nothing but the first three rows
        // holds data.
        if (c.count == 3) rows_[3] = Rec{};
        auto d = logged_array(c.count);
        d->on_key("F9", [this] {
            // The fill runs when the row is open and already the current one, so arr_curr() - 1 is
            // its place in rows_. From row 2, the fill writes 99 into rows_[1], and 20 has moved
            // to rows_[2].
            forms::insert_row(
                [this] {
                    log("FILL");
                    rows_[forms::arr_curr() - 1].a = 99;
                },
                "c");
        });
        t_.press(KeyCode::down);
        t_.keys.push_back(term::Key::function(9));
        t_.press(KeyCode::escape);
        d->run();
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(forms::arr_count(), c.count_after);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(rows_[i].a.is_null() ? 0 : rows_[i].a.value(), c.a[i]) << "row " << i + 1;
        EXPECT_EQ(t_.screen.row_text(23).substr(0, std::string(c.error).size()), c.error);
    }
}

// The text is converted before after_field runs, so a refusal leaves no AF event, the variable
// keeps its value and the text stays as typed. 40000 is a number but more than the 32767 that b's
// 16 bits can hold, hence the other message.
TEST_F(Dialogs, TextThatIsNoNumberStaysInTheFieldWithAnError) {
    struct Case {
        const char* typed;
        bool tab_to_b;
        const char* message;
    };
    const Case cases[] = {
        {"12x", false, "The text in this field is not a number"},
        {"-", false, "The text in this field is not a number"},
        {"40000", true, "The number is out of range for this field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        events_.clear();
        // Set for each case, so that the values compared at the end are known whichever field the
        // case types into.
        for (int i = 0; i < 5; ++i) rows_[i] = Rec{Integer(10 * (i + 1)), SmallInt(3), CharN<5>()};
        auto d = logged_array(3);
        if (c.tab_to_b) t_.press(KeyCode::tab);
        t_.type(c.typed).press(KeyCode::tab);
        d->on_key("F9", [&] {
            EXPECT_EQ(t_.screen.row_text(term::last_row).substr(0, std::string(c.message).size()), c.message);
            // Read while the dialog is running, when the refused text is still in the field.
            EXPECT_EQ(forms::field_text(c.tab_to_b ? "b" : "a"), c.typed);
            forms::exit_dialog();
        });
        t_.keys.push_back(term::Key::function(9));
        d->run();
        EXPECT_EQ(events(), c.tab_to_b ? "BR1 BF.a AF.a BF.b" : "BR1 BF.a");
        EXPECT_TRUE(rows_[0].a == 10);
        EXPECT_TRUE(rows_[0].b == 3);
    }
}

// A refusal counts as entering the field afresh. After "12x" a 5 gives 5, not "12x5", while a
// Backspace takes off just the last character and leaves 12, which is then accepted.
TEST_F(Dialogs, AfterARefusedEntryTheNextCharacterReplacesTheText) {
    struct Case {
        const char* what;
        bool in_b;
        std::function<void(testterm::ScriptedTerminal&)> after_refusal;
        int a;
        int b;
    };
    const Case cases[] = {
        {"no number, then a digit", false, [](auto& t) { t.type("5"); }, 5, 1},
        {"out of range, then a digit", true, [](auto& t) { t.type("7"); }, 10, 7},
        {"no number, then Backspace edits in place", false, [](auto& t) { t.press(KeyCode::backspace); }, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 5; ++i) rows_[i] = Rec{Integer(10 * (i + 1)), SmallInt(1), CharN<5>()};
        auto d = logged_array(3);
        if (c.in_b) t_.press(KeyCode::tab);
        t_.type(c.in_b ? "40000" : "12x").press(KeyCode::tab);
        c.after_refusal(t_);
        t_.press(KeyCode::escape);
        d->run();
        EXPECT_TRUE(rows_[0].a == c.a);
        EXPECT_TRUE(rows_[0].b == c.b);
    }
}

// The cursor enters a field behind its last character. From there two Lefts in "abcde" put it on
// the d, and Control-K leaves "abc".
TEST_F(Dialogs, ControlKClearsFromTheCursorToTheEnd) {
    rows_[0].c = CharN<5>("abcde");
    auto d = logged_array(3);
    // 10: Home, Right, Control-K -> 1. In c: Left twice, Control-K -> abc.
    t_.press(KeyCode::home).press(KeyCode::right).control('K').press(KeyCode::tab).press(KeyCode::tab);
    t_.press(KeyCode::left, 2).control('K').press(KeyCode::escape);
    d->run();
    EXPECT_TRUE(rows_[0].a == 1);
    EXPECT_EQ(rows_[0].c.clipped(), "abc");

    // In a plain field too.
    Integer one;
    forms::InputFields f({{"one", &one}});
    t_.type("456").press(KeyCode::home).press(KeyCode::right).control('K').press(KeyCode::escape);
    f.run();
    EXPECT_TRUE(one == 4);
}

// The refusal beeps and shows a message but, unlike a refused entry, does not start the field
// afresh: the 2 is added to the 1 and gives 12.
TEST_F(Dialogs, ByteThatIsNoCharacterIsRefusedAndTypingGoesOn) {
    auto d = logged_array(3);
    bool checked = false;
    d->on_key("F9", [&] {
        EXPECT_NE(t_.screen.row_text(term::last_row).find("not in the terminal's character set"), std::string::npos);
        // Shows that the handler ran at all; otherwise the check of the message could be passed
        // over unnoticed.
        checked = true;
    });
    t_.type("1").press(KeyCode::invalid_character);
    t_.keys.push_back(term::Key::function(9));
    t_.type("2").press(KeyCode::escape);
    const int beeps = t_.beeps;
    d->run();
    EXPECT_TRUE(checked);
    EXPECT_EQ(t_.beeps - beeps, 1);
    EXPECT_TRUE(rows_[0].a == 12);
}

// Two Backspaces empty the "10", and an empty text is entered as NULL, not as 0. The f and the g
// find the five columns of c full and beep once each.
TEST_F(Dialogs, EmptyFieldIsNullAndTextIsCutToTheWidth) {
    auto d = logged_array(3);
    t_.press(KeyCode::backspace, 2).press(KeyCode::tab).press(KeyCode::tab).type("abcdefg").press(KeyCode::escape);
    d->run();
    EXPECT_TRUE(rows_[0].a.is_null());
    EXPECT_EQ(rows_[0].c.clipped(), "abcde");
    EXPECT_EQ(t_.beeps, 2);  // the two characters that did not fit
}

TEST_F(Dialogs, FieldEditingKeys) {
    // Moving the cursor first turns off the rule that the first character replaces the value, so
    // the 7 typed after Home is put in front of the 10.
    auto d = logged_array(3);
    // 10 -> Home, type 7 -> 710; End, Backspace -> 71; Left, Delete -> 7
    t_.press(KeyCode::home)
        .type("7")
        .press(KeyCode::end)
        .press(KeyCode::backspace)
        .press(KeyCode::left)
        .press(KeyCode::delete_char)
        .press(KeyCode::escape);
    d->run();
    EXPECT_TRUE(rows_[0].a == 7);
}

// Were the typed text added to the value instead, the field would hold 1042.
TEST_F(Dialogs, FirstCharacterTypedReplacesTheValue) {
    auto d = logged_array(3);
    t_.type("42").press(KeyCode::escape);
    d->run();
    EXPECT_TRUE(rows_[0].a == 42);
}

TEST_F(Dialogs, HandlerChangesShowWithTheAttributeLastGiven) {
    auto d = logged_array(3);
    d->before_field("b", [&] {
        // scr_line() and not arr_curr() is wanted here, because a field on the screen is addressed
        // by its line, which differs from the row once the array has scrolled.
        forms::display_to_fields({rows_[0].a}, {forms::array_field("sa", forms::scr_line(), "a")},
                                 forms::Attribute::reverse_bold);
        rows_[0].a = 99;  // shown again by the runtime, keeping reverse and bold
        rows_[1].c = "new";
    });
    t_.press(KeyCode::tab).keys.push_back(term::Key::function(9));
    d->on_key("F9", [] { forms::exit_dialog(); });
    d->run();
    EXPECT_EQ(forms::composed_screen().text(1, 3, 6), "    99");
    // The new value was shown without an attribute being given, so it takes the one last used for
    // that field. Row 2 had none given and stays normal.
    EXPECT_EQ(attr_at(1, 3), term::attr::reverse | term::attr::bold);
    EXPECT_EQ(forms::composed_screen().text(2, 17, 5), "new  ");
    EXPECT_EQ(attr_at(2, 17), term::attr::normal);
}

TEST_F(Dialogs, CursorStandsWhereTypingGoes) {
    auto d = logged_array(3);
    d->on_key("F9", [&] {
        // Window at row 2, column 2 (screen row 2, col 2 0-based inside the border): field b of line 2.
        ASSERT_TRUE(t_.cursor.has_value());
        // The tab and the typing happen on row 2, shown on the window's second line. Column 3 is
        // where a starts, b starts 7 further on, and the two characters typed bring the cursor to
        // 12.
        EXPECT_EQ(t_.cursor->row, 2);
        EXPECT_EQ(t_.cursor->col, 3 + 7 + 2);  // field b starts 7 columns after a; "12" typed
        forms::exit_dialog();
    });
    t_.press(KeyCode::down).press(KeyCode::tab).type("12").keys.push_back(term::Key::function(9));
    d->run();
}

TEST_F(Dialogs, ScrollingKeepsTheCursorRowShown) {
    Rec many[5];
    for (int i = 0; i < 5; ++i) many[i].a = i + 1;
    forms::set_count(5);
    forms::InputArray d(forms::bind_array(many, 5, fields_of), "sa");
    std::vector<std::string> tops;
    d.before_row([&] { tops.push_back(std::to_string(forms::arr_curr()) + "@" + std::to_string(forms::scr_line())); });
    t_.press(KeyCode::down, 4).control('P').control('N').press(KeyCode::escape);
    d.run();
    EXPECT_EQ(tops, (std::vector<std::string>{"1@1", "2@2", "3@3", "4@3", "5@3", "2@2", "5@3"}));
    EXPECT_EQ(line(1), "[     3|      |     ]");
    EXPECT_EQ(line(3), "[     5|      |     ]");
}

TEST_F(Dialogs, InputFieldsStartBlankAndEndAfterTheLastField) {
    Integer one = 5;
    forms::InputFields d({{"one", &one}});
    std::string seen;
    d.after_field("one", [&] { seen += "AF"; }).after_input([&] { seen += " IN"; });
    // Enter in the last field accepts the dialog, so no Escape is needed: the field's check runs
    // first and then after_input.
    t_.type("12").press(KeyCode::enter);
    d.run();
    EXPECT_TRUE(one == 12);
    EXPECT_EQ(seen, "AF IN");

    // A check that sends the cursor back keeps the dialog going.
    Integer two;
    forms::InputFields e({{"one", &two}});
    int checks = 0;
    // The first Enter takes the 3, and the check then changes it to 7 and keeps the cursor in the
    // field. The second Enter has no typing to enter, so the 7 stays and the dialog ends.
    e.after_field("one", [&] {
        if (++checks == 1) {
            two = 7;  // the handler's value shows in the field and is what Return takes next
            forms::next_field("one");
        }
    });
    t_.type("3").press(KeyCode::enter).press(KeyCode::enter);
    e.run();
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(two == 7);
}

TEST_F(Dialogs, DisplayArrayHighlightsAndReturnsTheRow) {
    forms::set_count(5);
    forms::DisplayArray d(forms::bind_array(rows_, 5, fields_of), "sa");
    t_.press(KeyCode::down, 3).press(KeyCode::enter);
    d.run();
    EXPECT_EQ(forms::arr_curr(), 4);
    EXPECT_FALSE(forms::int_flag);
    EXPECT_EQ(line(3), "[    40|     4|r4   ]");
    EXPECT_EQ(attr_at(3, 3), term::attr::reverse);
    EXPECT_EQ(attr_at(2, 3), term::attr::normal);

    forms::set_count(5);
    forms::DisplayArray e(forms::bind_array(rows_, 5, fields_of), "sa");
    t_.press(KeyCode::down).press(KeyCode::interrupt);
    e.run();
    // The interrupt leaves the row where the cursor stood, so a caller has to look at int_flag to
    // tell a choice from a way out.
    EXPECT_EQ(forms::arr_curr(), 2);
    EXPECT_TRUE(forms::int_flag);
}

TEST_F(Dialogs, DisplayArrayWithNoRowsHasNothingToChoose) {
    forms::set_count(0);
    forms::DisplayArray d(forms::bind_array(rows_, 5, fields_of), "sa");
    // With no row to choose, Enter and Escape do not end the dialog and Down has nowhere to go;
    // the interrupt is the one way out.
    t_.press(KeyCode::down).press(KeyCode::enter).press(KeyCode::escape).press(KeyCode::interrupt);
    // Lowered first, so that finding it raised below can only come from this dialog.
    forms::int_flag = false;
    d.run();
    EXPECT_TRUE(forms::int_flag);  // only the interrupt key left it
    EXPECT_TRUE(t_.keys.empty());
    EXPECT_EQ(forms::arr_curr(), 0);
    EXPECT_EQ(forms::arr_count(), 0);
    EXPECT_EQ(line(1), "[      |      |     ]");
}

TEST_F(Dialogs, DisplayArrayFilterReloadsAsTypedAndHomeAndEndGoToTheEnds) {
    forms::set_count(5);
    forms::DisplayArray d(forms::bind_array(rows_, 5, fields_of), "sa");
    std::vector<std::string> asked;
    std::vector<int> seen;
    // Any filter leaves rows 1 and 2; none, all five.
    d.filter(
         [&](const std::string& f) {
             asked.push_back(f);
             return f.empty() ? 5 : 2;
         },
         3)
        .on_cursor_row([&](int row) { seen.push_back(row); });
    // End goes to 5, "a" reloads and puts the cursor on 1, End goes to 2 and Home to 1. "b" and
    // "c" fill the filter's three characters, so "d" beeps and asks nothing. Three of the
    // Backspaces reload and the fourth finds the filter empty. The cursor's row is reported after
    // each of these keys, moved or not.
    t_.press(KeyCode::end).type("a").press(KeyCode::end).press(KeyCode::home).type("bcd");
    t_.press(KeyCode::backspace, 4).press(KeyCode::enter);
    d.run();
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "ab", "abc", "ab", "a", ""}));
    EXPECT_EQ(seen, (std::vector<int>{1, 5, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(t_.beeps, 1);  // "d" found the filter full
    EXPECT_EQ(forms::arr_count(), 5);
    EXPECT_TRUE(t_.keys.empty());
}

TEST_F(Dialogs, BindingAFieldTheFormLacksOrOfAnotherTypeIsTheErrorStop) {
    Integer x;
    SmallInt y;
    forms::InputFields lacks({{"nosuch", &x}});
    // The binding is checked when the dialog runs, not when it is built. A wrong type stops it
    // too, though a SmallInt's value would fit in the field.
    EXPECT_THROW(lacks.run(), fatal::FatalError);
    forms::InputFields wrong_type({{"one", &y}});
    EXPECT_THROW(wrong_type.run(), fatal::FatalError);
}

TEST_F(Dialogs, PromptTakesAnyOneKey) {
    t_.type("y");
    EXPECT_EQ(forms::prompt_char("Save? "), "y");
    // Keys that are no character answer with the control character they begin with.
    t_.press(KeyCode::enter).press(KeyCode::escape).press(KeyCode::up).control('F');
    // Enter is the carriage return. Escape and Up give the same answer because a cursor key's
    // sequence begins with the escape character, and Control-F is 6 as F is the sixth letter.
    EXPECT_EQ(forms::prompt_char("Save? "), "\r");
    EXPECT_EQ(forms::prompt_char("Save? "), "\x1b");
    EXPECT_EQ(forms::prompt_char("Save? "), "\x1b");
    EXPECT_EQ(forms::prompt_char("Save? "), "\x06");
    EXPECT_FALSE(forms::int_flag);
    t_.press(KeyCode::interrupt);
    // No answer is not the same as an empty one: the interrupt and the quit key give nullopt and
    // raise their own flags, so a caller can tell the two apart.
    EXPECT_FALSE(forms::prompt_char("Save? ").has_value());
    EXPECT_TRUE(forms::int_flag);
    t_.press(KeyCode::quit);
    EXPECT_FALSE(forms::prompt_char("Save? ").has_value());
    EXPECT_TRUE(forms::quit_flag);
}

TEST_F(Dialogs, MenuChoosesByLetterMovesAndLeavesOnInterrupt) {
    forms::Menu menu("Title", {{"Alpha", "first"}, {"Beta", "second"}, {"Gamma", "third"}});
    // Leaving the menu is told by the kind of the choice, so the option's text is looked at only
    // when one was chosen.
    const auto chosen = [&menu] {
        const forms::Menu::Choice c = menu.run();
        return c.kind == forms::Menu::Choice::Kind::option ? c.option : "(left)";
    };
    t_.type("b");
    EXPECT_EQ(chosen(), "Beta");
    // The menu keeps its place between runs: after Beta, one Right is enough for Gamma. In the
    // next run Backspace and the blank cancel each other out and Left goes back to Beta.
    t_.press(KeyCode::right).press(KeyCode::enter);
    EXPECT_EQ(chosen(), "Gamma");
    EXPECT_EQ(forms::composed_screen().text(2, 1, 5), "third");
    t_.press(KeyCode::backspace).type(" ").press(KeyCode::left).press(KeyCode::enter);
    EXPECT_EQ(chosen(), "Beta");
    // Moves the highlight without choosing, so the Enter that follows takes Alpha.
    menu.next_option("Alpha");
    t_.press(KeyCode::enter);
    EXPECT_EQ(chosen(), "Alpha");
    t_.press(KeyCode::interrupt);
    EXPECT_EQ(chosen(), "(left)");
    EXPECT_TRUE(forms::int_flag);
}

TEST_F(Dialogs, ErrorLineStaysUntilTheNextKey) {
    forms::error("Something went wrong");
    // The beep comes with the call itself, before any dialog has shown the message.
    EXPECT_EQ(t_.beeps, 1);
    t_.type("x");
    forms::prompt_char("? ");  // shows the screen, then reads the key
    EXPECT_EQ(t_.screen.row_text(term::last_row).substr(0, 20), "Something went wrong");
    t_.type("y");
    forms::prompt_char("? ");
    // The "x" ended the message, but the terminal is sent a screen without it only when the second
    // prompt shows its own.
    EXPECT_EQ(t_.screen.row_text(term::last_row).substr(0, 20), std::string(20, ' '));
}

}  // namespace

namespace {

// A field only passed through keeps its value, whatever it holds; only
// typing sends the field's text back to the variable.
TEST_F(Dialogs, PassingThroughAFieldLeavesItsValueAsStored) {
    // Neither byte can be shown as it is, so a round trip through the field's text would change
    // the value. That makes it visible whether the variable was written back.
    const std::string stored = "\x1b[2\xff";  // an escape character and a byte that is no UTF-8
    rows_[0].c = stored;
    struct Case {
        const char* name;
        std::function<void(testterm::ScriptedTerminal&)> keys;
        std::string expected;
    };
    using T = testterm::ScriptedTerminal;
    const Case cases[] = {
        {"Tab through", [](T& t) { t.press(KeyCode::tab, 3).press(KeyCode::escape); }, stored},
        {"cursor keys inside",
         [](T& t) { t.press(KeyCode::tab, 2).press(KeyCode::left).press(KeyCode::home).press(KeyCode::escape); },
         stored},
        {"typed over", [](T& t) { t.press(KeyCode::tab, 2).type("new").press(KeyCode::escape); }, "new"},
        // Editing works on the text as shown: what goes back is what the operator saw.
        {"one character erased",
         [](T& t) { t.press(KeyCode::tab, 2).press(KeyCode::backspace).press(KeyCode::escape); }, "\xEF\xBF\xBD[2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each case, since the cases that type or erase change it.
        rows_[0].c = stored;
        c.keys(t_);
        auto d = logged_array(3);
        d->run();
        ASSERT_TRUE(rows_[0].c.is_not_null());
        // For the erased case both odd bytes are shown as a replacement character. Backspace
        // removes the last of them, and the text entered keeps the first in place of the escape
        // character.
        EXPECT_EQ(rows_[0].c.clipped(), c.expected);
        EXPECT_NE(line(1).find(c.expected == "new" ? "new" : "\xEF\xBF\xBD[2"), std::string::npos);  // shown harmless
    }
}

}  // namespace

namespace {
// A record with texts held in it and on the heap.
struct Moved {
    Integer n;
    CharN<20> text;
};

// An insert and a delete shift the rows by one either way, and other
// rotations take the general path: each row ends where std::rotate puts it,
// once (a row lost or doubled would show here, or to the sanitizers).
TEST(RotateRecords, MovesEachRowOnceWhereStdRotatePutsIt) {
    // The indexes mean what they do for std::rotate: the row at middle comes to first, and last is
    // one past the end.
    struct Case {
        int first, middle, last;
    };
    // {0, 1, 6} is a delete at the top, each row moving up one, and {0, 5, 6} an insert there,
    // each moving down one. {0, 2, 6} takes the general path, and {1, 1, 4} and {3, 6, 6} have an
    // empty side, so nothing may move.
    const Case cases[] = {{0, 1, 6}, {2, 3, 6}, {0, 5, 6}, {1, 4, 5}, {0, 2, 6}, {1, 1, 4}, {3, 6, 6}, {0, 4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.middle) + " " + std::to_string(c.last));
        std::vector<std::string> expected;
        Moved rows[6];
        for (int i = 0; i < 6; ++i) {
            // Short texts and texts too long to lie in the value, NULL too.
            std::string tail;
            for (int k = 0; k < (i % 2 == 0 ? 2 : 18); ++k)
                tail += i % 2 == 0 ? "*" : "\xC3\xA4";  // 37 bytes: on the heap
            // The text begins with the row's number, so "2**" or "3" with eighteen letters tells
            // where the row started. Row 4 is the NULL one. The long texts are 19 characters and
            // so fit the 20 of the field.
            expected.push_back(i == 4 ? "NULL" : std::to_string(i) + tail);
            rows[i].n = i;
            if (i != 4) rows[i].text = expected.back();
        }
        std::rotate(expected.begin() + c.first, expected.begin() + c.middle, expected.begin() + c.last);
        forms::rotate_records(rows + c.first, rows + c.middle, rows + c.last);
        std::vector<std::string> got;
        for (const Moved& r : rows) {
            got.push_back(r.text.is_null() ? "NULL" : std::string(r.text.clipped()));
            // The declared length has to survive the move, in the NULL row as well.
            EXPECT_EQ(r.text.size(), 20U);
            // The number goes with its text.
            ASSERT_TRUE(r.n.is_not_null());
            // The text's first digit is the row it was made for, and the NULL text belongs to
            // number 4, so a number parted from its text would show here.
            EXPECT_EQ(r.n.value(), r.text.is_null() ? 4 : got.back()[0] - '0');
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
