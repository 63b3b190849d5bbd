// However the program ends, and wherever it stands when it does, the
// terminal's line settings are those it found, its bracketed paste off.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "editor_screen.h"
#include "program.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

enum class End { terminate, hangup, interrupt, quit, error_stop };

std::string end_name(const ::testing::TestParamInfo<End>& info) {
    switch (info.param) {
        case End::terminate:
            return "SIGTERM";
        case End::hangup:
            return "SIGHUP";
        case End::interrupt:
            return "SIGINT";
        case End::quit:
            return "SIGQUIT";
        case End::error_stop:
            return "ErrorStop";
    }
    return "?";
}

using Keys = std::function<void(PtyTerminal&)>;

// A state the program can be in and how to reach it from the start; for the
// error stop, where to stand, what breaks (a form file that goes missing or
// an SQL statement) and the step that then fails.
struct State {
    const char* name;
    Keys enter;
    Keys enter_before_error;
    const char* missing_form;
    const char* breaking_sql;
    Keys fail;
};

void nothing(PtyTerminal& /*t*/) {}
void site(PtyTerminal& t) { t.type("s"); }
void picker(PtyTerminal& t) {
    t.type("s");
    t.press(Key::f6);
}
void site_chosen(PtyTerminal& t) {
    t.type("s1");
    t.press(Key::enter);
}
void array(PtyTerminal& t) { editor_screen::open_editor(t, 1); }
void save_prompt(PtyTerminal& t) {
    array(t);
    t.control('U');
    t.press(Key::escape);
    t.type("e");
}

const State states[] = {
    {"menu", nothing, nothing, "extsite.form", nullptr, site},
    {"field", site, site, nullptr, "ALTER TABLE site RENAME TO site_gone",
     [](PtyTerminal& t) {
         t.type("1");
         t.press(Key::enter);
     }},
    {"picker", picker, picker, nullptr, "ALTER TABLE site RENAME TO site_gone",
     [](PtyTerminal& t) { t.press(Key::enter); }},
    // No statement runs inside the array dialog: its error stop is the one
    // that comes as it opens.
    {"array", array, site_chosen, "extrng.form", nullptr, [](PtyTerminal& t) { t.press(Key::enter); }},
    {"prompt", save_prompt, save_prompt, nullptr, "ALTER TABLE extranges RENAME TO extranges_gone",
     [](PtyTerminal& t) { t.type("y"); }},
};

class TerminalRestore : public ::testing::TestWithParam<End> {};

TEST_P(TerminalRestore, SettingsAreThoseFoundInEveryState) {
    const End end = GetParam();
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        testdb::Scratch db(Kind::sqlite, true);
        // A forms folder of its own, so that one file can go missing.
        const auto forms = std::filesystem::temp_directory_path() /
                           ("extranges-restore-" + std::to_string(getpid()) + "-" + state.name);
        std::filesystem::remove_all(forms);
        std::filesystem::copy(testdb::source_dir() + "/forms", forms);

        // Recovery files of the edits a signal or an error cuts off go there too.
        auto t = harness::start_program(
            db.setting(), {{"EXTRANGES_FORMS", forms.string()}, {"XDG_STATE_HOME", (forms / "state").string()}});
        ASSERT_TRUE(t->settle()) << t->error_output();
        (end == End::error_stop ? state.enter_before_error : state.enter)(*t);
        ASSERT_TRUE(t->settle()) << t->screen_dump() << t->error_output();
        EXPECT_NE(t->stty(), t->stty_before());  // the program has the terminal in its own mode

        int expected_status = 0;
        switch (end) {
            case End::terminate:
            case End::hangup: {
                const int sig = end == End::terminate ? SIGTERM : SIGHUP;
                t->send_signal(sig);
                expected_status = 128 + sig;
                break;
            }
            case End::interrupt:
            case End::quit:
                // Deferred: they act as the keys, and the program goes on until
                // the operator leaves it.
                t->send_signal(end == End::interrupt ? SIGINT : SIGQUIT);
                for (int i = 0; i < 8 && t->settle(); ++i) t->control('C');
                break;
            case End::error_stop:
                if (state.missing_form != nullptr) std::filesystem::remove(forms / state.missing_form);
                if (state.breaking_sql != nullptr) db.exec(state.breaking_sql);
                state.fail(*t);
                expected_status = 1;
                break;
        }
        EXPECT_EQ(t->wait_exit(), expected_status) << t->screen_dump() << t->error_output();
        EXPECT_EQ(t->stty(), t->stty_before());
        EXPECT_EQ(t->bracketed_paste(), false);  // turned on at the start, off again
        if (end == End::error_stop) {
            EXPECT_NE(t->error_output().find("error stop in module"), std::string::npos) << t->error_output();
        }
        std::filesystem::remove_all(forms);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalRestore,
                         ::testing::Values(End::terminate, End::hangup, End::interrupt, End::quit, End::error_stop),
                         end_name);

}  // namespace
