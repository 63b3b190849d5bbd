// The real program killed at random points of a save: the site holds exactly
// the rows it had or exactly the rows being saved, never a mix, and an SQLite
// file stays sound. EXTRANGES_KILL_TRIALS sets the number of kills (20 by
// default; scripts/soak.sh kill N runs more); the points differ from run to
// run unless EXTRANGES_TEST_SEED gives the seed a run printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "editor_screen.h"
#include "engine_name.h"
#include "program.h"
#include "test_db.h"
#include "test_seed.h"

using harness::Key;
using testdb::Kind;
using namespace values;

namespace {

constexpr int site = 50;
constexpr int site_rows = 10000;

int trials() {
    const char* v = std::getenv("EXTRANGES_KILL_TRIALS");
    return v != nullptr ? std::max(1, std::atoi(v)) : 20;
}

std::string text_of(const Integer& v) { return v.is_null() ? "NULL" : std::to_string(v.value()); }
std::string text_of(const Char& v) { return v.is_null() ? "NULL" : "'" + std::string(v.clipped()) + "'"; }

// The site's rows as a sorted list: the save writes them in array order.
std::vector<std::string> stored_rows(db::Database& conn) {
    db::Cursor c(conn, "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ?");
    c.open({SmallInt(site)});
    std::vector<std::string> out;
    Integer lo;
    Integer hi;
    CharN<3> code1;
    CharN<2> code2;
    CharN<20> desc;
    while (c.fetch({lo, hi, code1, code2, desc}))
        out.push_back(text_of(lo) + "|" + text_of(hi) + "|" + text_of(code1) + "|" + text_of(code2) + "|" +
                      text_of(desc));
    c.close();
    std::sort(out.begin(), out.end());
    return out;
}

// The rows once the first row's description is the given text.
std::vector<std::string> with_first_description(std::vector<std::string> rows, const std::string& desc) {
    const std::string first = "10|15|";
    for (std::string& r : rows) {
        if (!r.starts_with(first)) continue;
        r.erase(r.rfind('|') + 1);
        r.append("'").append(desc).append("'");
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class KillDuringSave : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam());
        db_->exec("INSERT INTO site VALUES (" + std::to_string(site) + ", 'Kill site');\n");
        testdb::add_ranges(*db_->connect(), site, site_rows, {.codedesc = "r", .numbered = true});
    }

    // Starts the program on the site, changes the first description and
    // answers the save question; returns once the save has begun.
    std::unique_ptr<harness::PtyTerminal> start_save(const std::string& desc) {
        // Without the leak check at exit, the measured save is the save, and
        // the random kills fall inside it rather than after the commit.
        auto t = harness::start_program(db_->setting(), {{"KORVA_SITE", "Kill"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_TRUE(t->settle()) << t->error_output();
        editor_screen::change_first_description_and_exit(*t, desc);
        EXPECT_TRUE(t->settle()) << t->screen_dump();
        t->type("y");
        EXPECT_TRUE(t->wait_busy());
        return t;
    }

    std::unique_ptr<testdb::Scratch> db_;
};

TEST_P(KillDuringSave, SiteHoldsTheOldRowsOrTheNewOnes) {
    auto conn = db_->connect();
    std::vector<std::string> before = stored_rows(*conn);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(site_rows));

    // One save to the end tells how long a save takes.
    auto first = start_save("whole");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(first->wait_exit(std::chrono::seconds(120)), 0) << first->error_output();
    const auto save_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    before = with_first_description(before, "whole");
    ASSERT_EQ(stored_rows(*conn), before);

    const unsigned seed =
        testseed::fresh_seed("KillDuringSave.SiteHoldsTheOldRowsOrTheNewOnes on " + testdb::name(GetParam()));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int killed = 0;
    int new_rows = 0;
    for (int trial = 1; trial <= trials(); ++trial) {
        const std::string desc = "k" + std::to_string(trial);
        auto t = start_save(desc);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<long long>(0, save_time.count())(random));
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay.count()) + " us");
        std::this_thread::sleep_for(delay);
        t->send_signal(SIGKILL);
        const std::optional<int> status = t->wait_exit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        if (*status == -SIGKILL) ++killed;

        if (GetParam() == Kind::sqlite) {
            CharN<20> check;
            conn->select_one("PRAGMA integrity_check", {}, {check});
            EXPECT_EQ(check.clipped(), "ok");
        }
        const std::vector<std::string> after = stored_rows(*conn);
        const std::vector<std::string> saved = with_first_description(before, desc);
        if (after == saved) {
            ++new_rows;
        } else {
            ASSERT_EQ(after.size(), before.size()) << "a mix of two saves";
            ASSERT_TRUE(after == before) << "neither the old rows nor the new ones";
        }
        before = after;
    }
    // Most kills land inside the save; a run where none did tested nothing.
    EXPECT_GT(killed, 0);
    std::printf("%s: %d kills, %d ended with the new rows, save %lld ms\n", testdb::name(GetParam()).c_str(), killed,
                new_rows, static_cast<long long>(save_time.count() / 1000));
}

INSTANTIATE_TEST_SUITE_P(Engines, KillDuringSave, ::testing::Values(Kind::sqlite, Kind::postgresql),
                         testdb::engine_name);

}  // namespace
