// A dialog while it runs: the shared base of the field input, array input
// and array display types. It runs the order of events written in dialog.h
// (handlers, next_field, exit_dialog, the interrupt and quit keys), moves
// between the fields of the cursor's row and edits the current one; the
// types above it add their keys and their rows. Private to the runtime.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forms/dialog.h"
#include "forms/field_buffer.h"
#include "forms/runtime_impl.h"
#include "forms/viewport.h"

namespace forms {

// The handlers registered on a dialog.
struct Dialog::Events {
    std::vector<std::pair<term::Key, Handler>> keys;
    std::map<std::string, Handler> before_field;
    std::map<std::string, Handler> after_field;
    Handler before_row;
    Handler after_row;
    Handler before_insert;
    Handler after_insert;
    Handler before_delete;
    Handler after_delete;
    Handler after_input;
    std::span<const KeyHelp> help;                     // the dialog's own keys, for the help window
    std::function<void(int)> cursor_row;               // before each key, with the cursor's row
    std::function<void(const std::u32string&)> paste;  // a paste holding rows
    std::string no_room;                               // the insert key's refusal, when the application words it
    std::function<bool()> last_row_free;            // with every row in use: may the last row fall off for an insert?
    std::function<int(const std::string&)> reload;  // a list's rows for the filter typed
    int filter_width = 0;
};

namespace detail {

inline constexpr const char* no_more_rows = "There are no more rows in the direction you are going";
inline constexpr const char* not_a_character = "A character typed is not in the terminal's character set (see LANG)";

// Writes a field's text on one line of the form in a window (line 1 for a
// field outside a screen array) and keeps it as what the field shows;
// numbers stand to the right unless being edited.
void paint_field(Window& w, Form& form, int form_field, int line_no, const std::u32string& text, Attribute attr,
                 bool editing = false);

class RunningDialog : public Modal {
public:
    RunningDialog(const Dialog::Events& events, Attribute attribute, const Here& here);
    RunningDialog(const RunningDialog&) = delete;
    RunningDialog& operator=(const RunningDialog&) = delete;
    ~RunningDialog() override = default;

    // Runs the dialog to its end; the built-ins answer for it meanwhile, and
    // after it for what it left.
    void run();

    void handle(const term::Key& key) final;
    bool done() const final { return done_; }
    std::optional<term::Position> cursor() const override;
    HelpTopic help() const final { return {help_place(), events_.help}; }
    void before_key() final {
        if (events_.cursor_row && !done_) events_.cursor_row(curr());
    }

    // For the built-ins.
    int curr() const { return view_.current(); }
    int count() const { return view_.count(); }
    int line() const { return view_.line(); }
    void request_next_field(const std::string& name) { pending_next_ = name; }
    void request_exit() { exit_ = true; }
    void request_row(int row) { pending_row_ = row; }
    void request_insert(Handler fill, std::string field) { pending_insert_ = {std::move(fill), std::move(field)}; }
    void request_pass_key() { pass_key_ = true; }
    void drop_typed_text();
    virtual bool in_field(const std::string& name) const;
    std::string field_buffer(const std::string& name) const;
    // display_to_fields wrote into a field: the current field's text follows.
    void displayed(const Form* form, int form_field, int line_no, const std::u32string& text);

protected:
    enum class Outcome { go_on, next_field, exit };

    // Which of the runtime's keys the help window lists.
    virtual Place help_place() const = 0;
    // go_to_row from an on_key or after_input handler, into the given field;
    // field_left: the accept has already left the cursor's field. Only an
    // input array moves; false where the dialog has no rows to move to.
    virtual bool go_to_row(int /*row*/, int /*field*/, bool /*field_left*/) { return false; }
    // insert_row from an on_key handler; only an input array inserts.
    virtual void insert_at_cursor(const Handler& /*fill*/, const std::string& /*field*/) {}
    // The first events, once the dialog owns the keyboard.
    virtual void begin() = 0;
    // A key that no handler and neither the interrupt nor the quit key took.
    virtual void handle_key(const term::Key& key) = 0;
    // The variables of a row, in the order of the dialog's fields.
    virtual std::vector<VarRef> refs(int row) const = 0;
    // Return or Tab in the last field; Shift-Tab in the first.
    virtual void past_last_field() = 0;
    virtual void before_first_field() {}
    // Whether a display_to_fields on line_no reaches the cursor's field.
    virtual bool is_cursor_line(int line_no) const { return line_no == line(); }
    // A handler called next_field where the dialog has no field to go to.
    virtual void follow_next_field() { enter_field(slot_of(*pending_next_)); }

    // The screen cell offset columns into the cursor's field (at most its last).
    term::Position cell_in_field(int offset) const;
    void add_slot(const std::string& name, const VarRef& ref);
    int slot_of(const std::string& name) const;
    int field_count() const { return static_cast<int>(slots_.size()); }

    void draw_line(int line_no);
    void draw_all_lines();
    // Scrolls to show the cursor on row, redrawing when the top row moved.
    void show_row(int row);
    void paint_line_highlight(bool on);

    // Handlers see the program's variables; what they change shows on screen
    // with the attribute the field last had.
    Outcome run_handler(const Handler& h);
    // After a handler inside a move: true when it ended the dialog or sent
    // the cursor to another field, so that the move is over.
    bool handled(Outcome o);

    void end() { done_ = true; }
    void enter_field(int f);
    // Takes typed text into the variable and runs after_field; false when
    // the move that asked for it must not go on.
    bool leave_field();
    void next_field_move();
    void previous_field();
    void accept();
    // Return, Tab, Shift-Tab, the field editing keys and a paste.
    void field_key(const term::Key& key);
    void type_paste(const std::u32string& text);

    const Dialog::Events& events_;
    Attribute attribute_;
    Window& w_;
    Form* form_ = nullptr;
    Here here_;
    int first_row_ = 0;
    Viewport view_;
    int cur_field_ = 0;

private:
    struct Slot {
        int form_field;
        std::string name;
    };

    void on_key(const term::Key& key, const Handler& h);
    const FieldPos& pos(int slot, int line_no) const;
    const Shown& shown(int slot, int line_no) const;
    // paint_field for a field of the dialog.
    void paint(int slot, int line_no, const std::u32string& text, Attribute attr, bool editing = false);
    void paint_current();
    // The values of the fields on the lines shown, line by line; none on a
    // line past the rows. Kept as values: a handler changes few of them, and
    // only those are turned into text.
    std::vector<std::optional<Value>> snapshot() const;

    std::vector<Slot> slots_;
    FieldBuffer buffer_;
    bool editing_ = false;  // the cursor's field holds text being edited (between entering and leaving it)
    bool done_ = false;
    bool exit_ = false;
    std::optional<std::string> pending_next_;
    std::optional<int> pending_row_;
    struct PendingInsert {
        Handler fill;
        std::string field;
    };
    std::optional<PendingInsert> pending_insert_;
    bool pass_key_ = false;
};

// The base of the array dialogs: a program array through a screen array,
// starting with the rows set_count() gave (at most all of them).
class RunningArray : public RunningDialog {
public:
    RunningArray(const ArrayBinding& rows, const std::string& screen_array, const Dialog::Events& events,
                 Attribute attribute, const Here& here);

protected:
    std::vector<VarRef> refs(int row) const override { return rows_.fields(row); }
    const ArrayBinding& rows_;
};

}  // namespace detail
}  // namespace forms
