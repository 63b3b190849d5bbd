// The notice of a long load or save, on a scripted terminal with a clock the
// test moves: what reaches the screen, and when.
#include "forms/progress_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "extranges/screen_options.h"
#include "forms/runtime.h"
#include "scripted_terminal.h"

namespace {

using std::chrono::milliseconds;

class Notice : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<forms::Session>(t_);
        extranges::set_screen_options();
        // The editor's window: its message line is the screen's line 21.
        forms::open_window("w", 8, 5, 15, 70, {.border = true});
    }
    void TearDown() override { session_.reset(); }
    // The message line as the terminal last received it.
    std::string message_line() const {
        std::string s = t_.screen.text(20, 4, 40);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    forms::ProgressNotice::Clock clock() {
        return [this] { return now_; };
    }

    testterm::ScriptedTerminal t_;
    std::unique_ptr<forms::Session> session_;
    std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
};

TEST_F(Notice, ShowsOnlyOnceTheOperationHasRunForADelay) {
    struct Step {
        int at_ms;         // since the notice was made
        long long rows;    // what the operation reports
        const char* line;  // the message line afterwards
    };
    const Step steps[] = {
        {0, 1024, ""},
        {299, 5000, ""},
        {300, -1, "Loading ..."},
        {350, 1024, "Loading ..."},  // less than 100 ms since the last drawing
        {400, 2048, "Loading ... 2048 rows"},
        {450, 3072, "Loading ... 2048 rows"},
        {2000, 1, "Loading ... 1 row"},
    };
    forms::ProgressNotice notice("Loading ...", clock());
    const auto start = now_;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at_ms);
        now_ = start + milliseconds(s.at_ms);
        notice.update(s.rows);
        EXPECT_EQ(message_line(), s.line);
        EXPECT_EQ(notice.shown(), *s.line != '\0');
    }
    notice.clear();
    EXPECT_EQ(message_line(), "");
    EXPECT_FALSE(notice.shown());
}

TEST_F(Notice, AShortOperationLeavesTheMessageLineAlone) {
    forms::message("Earlier message");
    forms::refresh_screen();
    const int presents = t_.presents;
    forms::ProgressNotice notice("Saving ...", clock());
    for (int i = 0; i < 29; ++i) {
        now_ += milliseconds(10);
        notice.update(i * 1000LL);
    }
    notice.clear();
    EXPECT_EQ(t_.presents, presents);
    EXPECT_EQ(message_line(), "Earlier message");
}

}  // namespace
