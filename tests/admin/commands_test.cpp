// The admin commands on a real database of every engine: what they print,
// their exit status, and what the tables hold afterwards.
#include "admin/commands.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "admin/export_file.h"
#include "db/database.h"
#include "engine_name.h"
#include "fatal/fatal.h"
#include "site_ranges/range_csv.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/range_rules.h"
#include "site_ranges/records.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/schema.h"
#include "test_db.h"

using testdb::Kind;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

class Commands : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        scratch_ = std::make_unique<testdb::Scratch>(GetParam(), true);
        db_ = scratch_->connect();
    }
    void TearDown() override {
        std::error_code ec;
        if (!file_.empty()) std::filesystem::remove(file_, ec);
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    template <typename F>
    Result run(F command) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = command(admin::Output{out, err, false});
        return {status, out.str(), err.str()};
    }
    // A file of this text, named as a user would name it.
    const std::string& file(const std::string& text) {
        file_ = (std::filesystem::temp_directory_path() / ("ranges-" + std::to_string(getpid()) + ".csv")).string();
        std::ofstream(file_, std::ios::binary) << text;
        return file_;
    }
    // A site's rows, every field as text, in lorange order.
    std::vector<std::vector<csv::Field>> rows(int site) {
        db::Cursor c(*db_,
                     "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? "
                     "ORDER BY lorange ASC");
        std::vector<std::vector<csv::Field>> out;
        c.open({values::SmallInt(static_cast<std::int16_t>(site))});
        for (site_ranges::RangeRecord r; c.fetch({r.lorange, r.hirange, r.code1, r.code2, r.codedesc});)
            out.push_back(site_ranges::range_fields_text(r));
        c.close();
        return out;
    }
    long long count(const std::string& sql) { return scratch_->count(sql); }
    // A folder of the test's own, removed at the end.
    const std::string& scratch_dir() {
        dir_ = (std::filesystem::temp_directory_path() / ("export-" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        return dir_;
    }

    std::unique_ptr<testdb::Scratch> scratch_;
    std::unique_ptr<db::Database> db_;
    std::string file_;
    std::string dir_;
};

std::string login() { return getpwuid(getuid())->pw_name; }

// A command's first line (the summary of what changed follows it).
std::string first_line(const std::string& out) { return out.substr(0, out.find('\n') + 1); }

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(Commands, ExportThenImportLeavesTheTableIdentical) {
    scratch_->exec(
        "INSERT INTO extranges VALUES (1, -2147483648, -100, '', ' x', 'a, \"b\" Õ');\n"
        "INSERT INTO extranges VALUES (1, 2147483000, 2147483647, 'ÄÖÜ', NULL, 'Jõgeva Šõmpa Ääremaa');\n");
    const auto before = rows(1);
    const Result exported = run([&](admin::Output o) { return admin::export_site(*db_, "1", "", o); });
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
    EXPECT_TRUE(exported.out.starts_with("lorange,hirange,code1,code2,codedesc\r\n-2147483648,-100,\"\",\" x\","))
        << exported.out;

    const std::string& f = file(exported.out);
    const Result again = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Site 1 Tallinn Kesklinn: 6 ranges imported\n  no changes\n");
    EXPECT_EQ(rows(1), before);
    // The same file copies the site's ranges to another, named by its code.
    const Result copy = run([&](admin::Output o) { return admin::import_site(*db_, "Narv", f, false, o); });
    EXPECT_EQ(first_line(copy.out), "Site 12 Narva Kindlus: 6 ranges imported\n");
    EXPECT_EQ(rows(12), before);
}

// On a terminal, stored text can neither drive it (escape sequences) nor
// turn or hide what it shows (bidirectional and zero-width characters); to
// a file or a pipe it goes as stored.
TEST_P(Commands, ExportToATerminalMakesControlAndFormattingCharactersHarmless) {
    struct Case {
        const char* stored;
        const char* on_terminal;
    };
    const Case cases[] = {
        {"a\x1b[2J", "a\uFFFD[2J"},
        {"Kesk\u202Enilla\u202C", "Kesk\uFFFDnilla\uFFFD"},
        {"\u2066x\u2069 \u200By\u200F", "\uFFFDx\uFFFD \uFFFDy\uFFFD"},
        {"\u061C\u2028\u2029\uFEFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"Jõgeva\u00A0Šõmpa", "Jõgeva\u00A0Šõmpa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        scratch_->exec("DELETE FROM extranges WHERE siteid = 12");
        db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                     {values::SmallInt(12), values::Integer(1), values::Integer(2), values::CharN<3>(),
                      values::CharN<2>(), values::CharN<20>(c.stored)});
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(admin::export_site(*db_, "12", "", admin::Output{out, err, true}), 0) << err.str();
        EXPECT_EQ(out.str(), std::string("lorange,hirange,code1,code2,codedesc\r\n1,2,,,") + c.on_terminal + "\r\n");
        const Result piped = run([&](admin::Output o) { return admin::export_site(*db_, "12", "", o); });
        EXPECT_EQ(piped.out, std::string("lorange,hirange,code1,code2,codedesc\r\n1,2,,,") + c.stored + "\r\n");
    }
    // The history is for reading: its stored text is made harmless wherever it goes.
    scratch_->exec(
        "INSERT INTO extranges_audit (siteid, saved_at, saved_by, rows_before, rows_after, source) VALUES (12, "
        "CURRENT_TIMESTAMP, 'mari\u202Egnp.exe', 1, 2, 'import')");
    const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "12", o); });
    EXPECT_NE(h.out.find("  import  1 -> 2 ranges  mari\uFFFDgnp.exe\n"), std::string::npos) << h.out;
}

// Values stored outside the column types (SQLite keeps any value in any
// column; a server's table may have been widened): the check names each
// one as the editor does when it refuses to open the site, and the export
// stops at the first, so that no backup holds a changed value.
TEST_P(Commands, CheckAndExportReadStoredValuesExactly) {
    const bool sqlite = GetParam() == Kind::sqlite;
    if (GetParam() == Kind::mariadb)
        scratch_->exec(
            "ALTER TABLE extranges MODIFY lorange VARCHAR(40), MODIFY hirange VARCHAR(40), MODIFY code1 VARCHAR(40), "
            "MODIFY codedesc VARCHAR(40);");
    else if (!sqlite)
        scratch_->exec(
            "ALTER TABLE extranges ALTER COLUMN lorange TYPE TEXT;\nALTER TABLE extranges ALTER COLUMN hirange TYPE "
            "TEXT;\nALTER TABLE extranges ALTER COLUMN code1 TYPE VARCHAR(40);\nALTER TABLE extranges ALTER COLUMN "
            "codedesc TYPE VARCHAR(40);");
    struct Case {
        const char* values;  // of site 12, after its good row 1 to 2
        const char* refused;
        const char* on_a_server;  // the same stored as text there; nullptr: SQLite only
    };
    const Case cases[] = {
        {"'abc', 10, NULL, NULL, NULL", "Row 2: lorange is not a number", "Row 2: lorange is not a number"},
        {"10, 30.5, NULL, NULL, NULL", "Range 10: hirange is not an integer", "Range 10: hirange is not a number"},
        {"20, 9999999999, NULL, NULL, NULL", "Range 20: hirange is out of range for INTEGER",
         "Range 20: hirange is out of range for INTEGER"},
        {"30, X'3132', NULL, NULL, NULL", "Range 30: hirange holds binary data", nullptr},
        {"40, '12abc', NULL, NULL, NULL", "Range 40: hirange is not a number", "Range 40: hirange is not a number"},
        {"50, 55, 'ABCD', NULL, NULL", "Range 50: code1 is longer than 3 characters",
         "Range 50: code1 is longer than 3 characters"},
        {"60, 70, NULL, NULL, 'Jõgeva Šõmpa Ääremaa, 31 mrk'", "Range 60: codedesc is longer than 20 characters",
         "Range 60: codedesc is longer than 20 characters"},
    };
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    const std::string dir = scratch_dir();
    const std::string old_copy = dir + "/site12.csv";
    for (const Case& c : cases) {
        const char* refused = sqlite ? c.refused : c.on_a_server;
        if (refused == nullptr) continue;
        SCOPED_TRACE(c.values);
        scratch_->exec(std::string("DELETE FROM extranges WHERE siteid = 12;\n"
                                   "INSERT INTO extranges VALUES (12, 1, 2, 'OK', NULL, NULL);\n"
                                   "INSERT INTO extranges VALUES (12, ") +
                       c.values + ");");
        const Result checked = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("12"), o); });
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(checked.out, std::string("site 12: ") + refused + "\n1 site checked: 1 problem\n");
        // To standard output the rows before it have gone out.
        const Result piped = run([&](admin::Output o) { return admin::export_site(*db_, "12", "", o); });
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.out, header + "1,2,OK,,\r\n");
        EXPECT_EQ(piped.err, std::string("extranges: site 12: ") + refused + "; the export stops there\n");
        // A file is left as it was, and nothing beside it.
        std::ofstream(old_copy, std::ios::binary) << "the old copy\n";
        const Result to_file = run([&](admin::Output o) { return admin::export_site(*db_, "12", old_copy, o); });
        EXPECT_EQ(to_file.status, 1);
        EXPECT_EQ(to_file.err,
                  std::string("extranges: site 12: ") + refused + "; nothing written to " + old_copy + "\n");
        EXPECT_EQ(file_text(old_copy), "the old copy\n");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"site12.csv"});
    }
    // All at once: every one named, in lorange order, and the bounds of a row
    // with a refused code still take part in the rules.
    std::string all =
        "DELETE FROM extranges WHERE siteid = 12;\nINSERT INTO extranges VALUES (12, 65, 66, NULL, NULL, NULL);";
    std::string listed;
    std::size_t n = 0;
    for (const Case& c : cases) {
        const char* refused = sqlite ? c.refused : c.on_a_server;
        if (refused == nullptr) continue;
        all += std::string("\nINSERT INTO extranges VALUES (12, ") + c.values + ");";
        ++n;
    }
    scratch_->exec(all);
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        const char* refused = sqlite ? cases[i].refused : cases[i].on_a_server;
        if (refused != nullptr) listed += std::string("site 12: ") + refused + "\n";
        if (i == std::size(cases) - 1) listed += "site 12: rows 60 to 70 and 65 to 66 overlap\n";
    }
    listed += "site 12: Row " + std::to_string(n + 1) + ": lorange is not a number\n";
    const Result checked = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, listed + "12 sites checked: " + std::to_string(n + 1) + " problems\n");
}

// A code that several sites share names no site: the command says which
// sites, as the editor does for KORVA_SITE, and changes nothing.
TEST_P(Commands, ASharedSiteCodeNamesItsSites) {
    scratch_->exec("INSERT INTO site VALUES (13, 'Tallinna Sadam');\nINSERT INTO site VALUES (14, 'Tall');");
    const std::string shared =
        "extranges: site code Tall is shared by:\n  1 Tallinn Kesklinn\n  13 Tallinna Sadam\n  14 Tall\n";
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    const std::function<int(admin::Output)> commands[] = {
        [&](admin::Output o) { return admin::export_site(*db_, "Tall", "", o); },
        [&](admin::Output o) { return admin::export_site(*db_, "Tallinna", "", o); },  // cut to four, as KORVA_SITE
        [&](admin::Output o) { return admin::import_site(*db_, "Tall", f, false, o); },
        [&](admin::Output o) { return admin::check_sites(*db_, std::string("Tall"), o); },
        [&](admin::Output o) { return admin::show_history(*db_, "Tall", o); },
    };
    for (const auto& command : commands) {
        const Result r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, shared);
    }
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
    // A code of one site is that site.
    const Result narva = run([&](admin::Output o) { return admin::export_site(*db_, "Narva Kindlus", "", o); });
    EXPECT_EQ(narva.status, 0) << narva.err;
}

TEST_P(Commands, ARecoveryFileImportsAsItWasWritten) {
    const std::vector<site_ranges::RangeRecord> typed = {
        {10, 20, values::CharN<3>("a,b"), values::CharN<2>(""), values::CharN<20>("say \"hi\"")},
        {30, 40, values::CharN<3>(" x"), values::CharN<2>(), values::CharN<20>()},
    };
    const std::string& f = file(site_ranges::recovery_csv(typed));
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "12", f, false, o); });
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<csv::Field>> want;
    want.reserve(typed.size());
    for (const auto& row : typed) want.push_back(site_ranges::range_fields_text(row));
    EXPECT_EQ(rows(12), want);
}

TEST_P(Commands, BadFileWritesNothingAndNamesEveryBadLine) {
    const auto before = rows(1);
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n100,200,,,\n150,160,,,\n300,,,,\n9,8,,,\n");
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f + ":3: rows 100 to 200 and 150 to 160 overlap\n" + f + ":4: hirange is missing\n" + f +
                         ":5: lorange 9 is above hirange 8\nextranges: 3 problems; nothing imported\n");
    EXPECT_EQ(rows(1), before);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 0);
}

TEST_P(Commands, DryRunChecksAndWritesNothing) {
    const auto before = rows(1);
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, true, o); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_line(r.out), "Site 1 Tallinn Kesklinn: 1 ranges checked, nothing written (dry run)\n");
    EXPECT_EQ(rows(1), before);
}

TEST_P(Commands, HeaderOnlyEmptiesTheSiteAndSaysSo) {
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n");
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_line(r.out), "Site 1 Tallinn Kesklinn: 0 ranges imported; the site has no ranges now\n");
    EXPECT_NE(r.out.find("\n  removed all 4 rows of site 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1"), 0);
}

TEST_P(Commands, UnknownSiteIsRefused) {
    for (const char* site : {"99", "Zzzz", "70000", ""}) {
        SCOPED_TRACE(site);
        const Result r = run([&](admin::Output o) { return admin::export_site(*db_, site, "", o); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("extranges: no site ") + site +
                             " (give a site id or the first four characters of its name)\n");
    }
}

TEST_P(Commands, ImportAddsOneAuditRowInItsTransaction) {
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1,2,,,\n3,4,,,\n");
    ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }).status, 0);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE siteid = 1 AND rows_before = 4 AND rows_after = 2 "
                    "AND source = 'import' AND saved_at IS NOT NULL"),
              1);
    values::Char by(80);
    db_->select_one("SELECT saved_by FROM extranges_audit", {}, {by});
    EXPECT_TRUE(by.clipped().starts_with(login())) << by.clipped();
    if (GetParam() != Kind::sqlite) {
        EXPECT_NE(by.clipped().find('('), std::string::npos) << by.clipped();  // and the database user
    }

    const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "1", o); });
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(h.out.starts_with("Site 1 Tallinn Kesklinn: 1 save, newest first\n")) << h.out;
    EXPECT_NE(h.out.find("  import  4 -> 2 ranges  " + login()), std::string::npos) << h.out;
}

// Each import gets an id in its audit row, and records under it the rows
// it removed and added, as multisets of the rows stored before: a row kept
// as it was is neither, a row stored twice and written once is removed once.
TEST_P(Commands, ImportRecordsItsIdAndTheRowsItChanged) {
    scratch_->exec("INSERT INTO extranges VALUES (1, 3000, 3000, 'DIR', NULL, 'Direktor');");
    const std::string& f = file(
        "lorange,hirange,code1,code2,codedesc\n1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatud\n"
        "2000,2049,IT,KL,IT-osakond\n3000,3000,DIR,,Direktor\n4000,4009,,,\n");
    ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }).status, 0);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE siteid = 1 AND rows_before = 5 AND rows_after = 5"), 1);
    const long long id = count("SELECT save_id FROM extranges_audit WHERE siteid = 1");
    EXPECT_GT(id, 0);
    struct Change {
        const char* sign;
        const char* rows;  // lorange, in order
        long long n;
    };
    for (const Change& c : {Change{"-", "1100 3000", 2}, Change{"+", "1100 4000", 2}}) {
        SCOPED_TRACE(c.sign);
        std::string have;
        db::Cursor cur(*db_,
                       "SELECT lorange FROM extranges_change WHERE siteid = 1 AND save_id = ? AND sign = ? ORDER BY "
                       "lorange ASC");
        cur.open({values::Integer(static_cast<std::int32_t>(id)), values::CharN<1>(c.sign)});
        for (values::Integer lo; cur.fetch({lo});) have += (have.empty() ? "" : " ") + std::to_string(lo.value());
        cur.close();
        EXPECT_EQ(have, c.rows);
    }
    EXPECT_EQ(count("SELECT count(*) FROM extranges_change"), 4);
    // A second import gets an id of its own.
    ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }).status, 0);
    EXPECT_EQ(count("SELECT count(DISTINCT save_id) FROM extranges_audit WHERE siteid = 1"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_change"), 4);  // nothing changed the second time
}

// A database made before the change table and the save id: imports go on
// as before, with an audit row and no id.
TEST_P(Commands, WithoutTheChangeTableOrTheSaveIdImportStillAudits) {
    // An audit table as made before save_id (MariaDB's TIMESTAMP takes no zone).
    const std::string saved_at = GetParam() == Kind::mariadb ? "TIMESTAMP(6) NULL" : "TIMESTAMP WITH TIME ZONE";
    scratch_->exec(
        "DROP TABLE extranges_change;\nDROP TABLE extranges_audit;\nCREATE TABLE extranges_audit (siteid "
        "SMALLINT, saved_at " +
        saved_at + ", saved_by VARCHAR(80), rows_before INTEGER, rows_after INTEGER, source CHAR(6));");
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE rows_before = 4 AND rows_after = 1"), 1);
}

TEST_P(Commands, WithoutTheAuditTableImportStillWorks) {
    scratch_->exec("DROP TABLE extranges_audit");
    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    EXPECT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }).status, 0);
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1"), 1);
    const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "1", o); });
    EXPECT_EQ(h.status, 1);
    EXPECT_NE(h.err.find("no table extranges_audit"), std::string::npos) << h.err;
}

TEST_P(Commands, CheckReportsOverlapsReversedAndMissingBounds) {
    const Result clean = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "12 sites checked: no problems\n");
    scratch_->exec(
        "INSERT INTO extranges VALUES (12, 100, 200, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 150, 160, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 300, NULL, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 500, 400, NULL, NULL, NULL);\n");
    const Result r = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "site 12: rows 100 to 200 and 150 to 160 overlap\n"
              "site 12: row 300 to NULL: hirange is missing\n"
              "site 12: row 500 to 400: lorange 500 is above hirange 400\n"
              "12 sites checked: 3 problems\n");
    const Result one = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("1"), o); });
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "1 site checked: no problems\n");
}

// A stored row without a low bound: the editor keeps it from a save only
// until the operator types a low bound or deletes it; check names it.
TEST_P(Commands, CheckReportsARowWithoutALowBound) {
    scratch_->exec("INSERT INTO extranges VALUES (12, NULL, 500, 'NUL', 'NL', 'Null low');\n");
    const Result r = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("12"), o); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "site 12: row NULL to 500: lorange is missing\n1 site checked: 1 problem\n");
}

// Every site is checked by one statement: a site id that two site rows
// share is checked and counted for each (as the site list names it twice),
// a site row with no id for none, and the sites' rows never mix, however
// their ranges interleave.
TEST_P(Commands, CheckOfEverySiteCountsEachSiteRowAndKeepsSitesApart) {
    scratch_->exec(
        "INSERT INTO site VALUES (20, 'Kaks');\n"
        "INSERT INTO site VALUES (20, 'Kaks teist');\n"
        "INSERT INTO site VALUES (NULL, 'Nimeta');\n"
        "INSERT INTO site VALUES (21, 'Naaber');\n"
        "INSERT INTO extranges VALUES (20, 100, 200, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (21, 150, 160, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (20, 190, 210, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (21, 300, NULL, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (22, 100, 300, NULL, NULL, NULL);\n");
    const Result r = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "site 20: rows 100 to 200 and 190 to 210 overlap\n"
              "site 20: rows 100 to 200 and 190 to 210 overlap\n"
              "site 21: row 300 to NULL: hirange is missing\n"
              "15 sites checked: 3 problems\n");
    // One site alone reads the same rows.
    const Result one = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("21"), o); });
    EXPECT_EQ(one.out, "site 21: row 300 to NULL: hirange is missing\n1 site checked: 1 problem\n");
}

// The sites and their ranges come in id order whatever lies between them:
// the rows of an id that no site has are never read, a site without ranges
// between two with some is checked, and a row without a low bound (which
// sorts with its site's own line) belongs to its site, once per site row.
TEST_P(Commands, CheckOfEverySiteReadsEachSitesRowsWhateverLiesBetween) {
    scratch_->exec(
        "INSERT INTO site VALUES (30, 'Kolmkümmend');\n"
        "INSERT INTO site VALUES (30, 'Kolmkümmend teine');\n"
        "INSERT INTO site VALUES (32, 'Tühi vahel');\n"
        "INSERT INTO site VALUES (34, 'Nelikümmend');\n"
        "INSERT INTO extranges VALUES (31, 1, 10, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (31, 5, 6, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (33, 1, NULL, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (30, 600, 700, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (30, NULL, 500, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (34, 5, 4, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (34, NULL, NULL, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (35, 1, 2, NULL, NULL, NULL);\n");
    const std::string site_34 =
        "site 34: row NULL to NULL: lorange is missing\n"
        "site 34: row NULL to NULL: hirange is missing\n"
        "site 34: row 5 to 4: lorange 5 is above hirange 4\n";
    const Result r = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "site 30: row NULL to 500: lorange is missing\n"
              "site 30: row NULL to 500: lorange is missing\n" +
                  site_34 + "16 sites checked: 5 problems\n");
    const Result one = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("34"), o); });
    EXPECT_EQ(one.out, site_34 + "1 site checked: 3 problems\n");

    // The export reads them so too: each site once, its id alone when it has no ranges.
    const std::string all = scratch_dir() + "/all.csv";
    ASSERT_EQ(run([&](admin::Output o) { return admin::export_all_sites(*db_, all, o); }).status, 0);
    const std::string text = file_text(all);
    EXPECT_TRUE(text.ends_with("\r\n12\r\n30,,500,,,\r\n30,600,700,,,\r\n32\r\n34,,,,,\r\n34,5,4,,,\r\n")) << text;
}

// A site's rows that keep every rule, then one that does not: what it
// breaks is named as for a site whose rows all go to the rules, the rows
// before it included.
TEST_P(Commands, CheckNamesWhatBreaksTheRulesAfterRowsThatKeepThem) {
    struct Case {
        const char* rows;  // of site 12, in lorange order
        const char* problems;
    };
    const Case cases[] = {
        {"(12, 10, 15, 'ABC', 'XY', 'vahemik'), (12, 20, 25, NULL, NULL, NULL), (12, 26, 30, 'A', NULL, 'b c')", ""},
        {"(12, 10, 15, 'ABC', 'XY', 'vahemik'), (12, 20, 25, NULL, NULL, NULL), (12, 22, 30, NULL, NULL, NULL)",
         "site 12: rows 20 to 25 and 22 to 30 overlap\n"},
        {"(12, 10, 100, NULL, NULL, NULL), (12, 120, 130, NULL, NULL, NULL), (12, 125, 126, NULL, NULL, NULL), "
         "(12, 128, 140, NULL, NULL, NULL)",
         "site 12: rows 120 to 130 and 125 to 126 overlap\nsite 12: rows 120 to 130 and 128 to 140 overlap\n"},
        {"(12, 10, 15, NULL, NULL, NULL), (12, 20, 25, NULL, NULL, 'a\x01b'), (12, 22, 23, NULL, NULL, NULL)",
         "site 12: row 20 to 25: codedesc holds a control character\nsite 12: rows 20 to 25 and 22 to 23 overlap\n"},
        {"(12, 10, 15, NULL, NULL, 'Jõgeva'), (12, 20, 25, NULL, NULL, NULL), (12, 24, 30, NULL, NULL, NULL)",
         "site 12: rows 20 to 25 and 24 to 30 overlap\n"},
        {"(12, 10, 15, NULL, NULL, NULL), (12, 40, 35, NULL, NULL, NULL), (12, 50, 60, NULL, NULL, NULL)",
         "site 12: row 40 to 35: lorange 40 is above hirange 35\n"},
        {"(12, 10, 15, NULL, NULL, NULL), (12, 20, NULL, NULL, NULL, NULL)",
         "site 12: row 20 to NULL: hirange is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        scratch_->exec(std::string("DELETE FROM extranges WHERE siteid = 12;\nINSERT INTO extranges VALUES ") + c.rows +
                       ";");
        const std::string problems = c.problems;
        const std::size_t n = static_cast<std::size_t>(std::count(problems.begin(), problems.end(), '\n'));
        const std::string counted =
            n == 0 ? std::string("no problems") : std::to_string(n) + (n == 1 ? " problem" : " problems");
        const auto expected = [&](const char* checked) {
            std::string out = problems;
            return out.append(checked).append(counted).append("\n");
        };
        const Result one = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("12"), o); });
        EXPECT_EQ(one.status, n == 0 ? 0 : 1);
        EXPECT_EQ(one.out, expected("1 site checked: "));
        const Result every = run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o); });
        EXPECT_EQ(every.out, expected("12 sites checked: "));
    }
}

TEST_P(Commands, SchemaCheckNamesTheMissingTableOrColumn) {
    EXPECT_NO_THROW(site_ranges::check_schema(*db_));
    struct Case {
        const char* sql;
        const char* named;
    };
    const Case cases[] = {
        {"DROP TABLE extranges", "the database has no table extranges; create it with "},
        {"DROP TABLE site;\nCREATE TABLE site (siteid SMALLINT);", "the table site has no column sitenm1; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        scratch_->exec(c.sql);
        try {
            site_ranges::check_schema(*db_);
            ADD_FAILURE() << "no error stop";
        } catch (const fatal::FatalError& e) {
            EXPECT_TRUE(e.detail().starts_with(c.named)) << e.detail();
            EXPECT_NE(e.detail().find("schema.sql"), std::string::npos) << e.detail();
        }
    }
}

TEST_P(Commands, SchemaRunsTwice) {
    EXPECT_NO_THROW(scratch_->exec_file(testdb::schema_file(GetParam())));
    EXPECT_EQ(count("SELECT count(*) FROM extranges"), 20);
}

// What the import reads from: a file of any kind, said what it is when it
// is no file to read.
TEST_P(Commands, ImportSaysWhatItCannotRead) {
    const std::string dir = scratch_dir();
    const std::string socket_path = dir + "/socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    struct Case {
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {dir, "extranges: cannot read " + dir + ": it is a directory\n"},
        {socket_path, "extranges: cannot read " + socket_path + ": it is a socket\n"},
        {dir + "/absent.csv", "extranges: cannot read " + dir + "/absent.csv: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", c.file, false, o); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    ::close(sock);
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
    // A FIFO is read as it comes, as a pipe is.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer(
        [&] { std::ofstream(fifo, std::ios::binary) << "lorange,hirange,code1,code2,codedesc\r7,8,,,\r"; });
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", fifo, false, o); });
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows(1), (std::vector<std::vector<csv::Field>>{{"7", "8", std::nullopt, std::nullopt, std::nullopt}}));
}

// The import sends its rows into the database as it reads them, past every
// batch and COPY piece: a problem that only the last row shows still leaves
// the site as it was, with no audit row, and is named at its line.
TEST_P(Commands, AProblemOnTheLastOfManyRowsWritesNothing) {
    constexpr int rows_before_last = 5000;
    std::string good = "lorange,hirange,code1,code2,codedesc\r\n";
    for (int i = 1; i <= rows_before_last; ++i)
        good +=
            std::to_string(10 * i) + "," + std::to_string(10 * i + 5) + ",ABC,XY,vahemik " + std::to_string(i) + "\r\n";
    const std::string last_line = std::to_string(rows_before_last + 2);
    struct Case {
        const char* last_row;
        std::string problem;
    };
    const Case cases[] = {
        {"12,13,,,", "rows 10 to 15 and 12 to 13 overlap"},
        {"+4,10,,,", "rows +4 to 10 and 10 to 15 overlap"},  // named as written
        {"99999,99990,,,", "lorange 99999 is above hirange 99990"},
        {"99999,100000,ABCD,,", "code1 \"ABCD\" is longer than 3 characters"},
    };
    const auto before = rows(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_row);
        const std::string& f = file(good + c.last_row + "\r\n");
        const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(f).append(":").append(last_line).append(": ").append(c.problem).append(
                             "\nextranges: 1 problem; nothing imported\n"));
        EXPECT_EQ(rows(1), before);
        EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 0);
    }
    // Without the problem, all of them go in, and the audit row counts both sides.
    const std::string& f = file(good);
    const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
    EXPECT_EQ(first_line(r.out), "Site 1 Tallinn Kesklinn: 5000 ranges imported\n") << r.err;
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1 AND codedesc = 'vahemik 5000'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 1"), rows_before_last);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE rows_before = 4 AND rows_after = 5000"), 1);
}

// A row the database itself refuses, after many have been sent, is the
// error stop; the site's rows are as they were, and the connection goes on.
TEST_P(Commands, ARowTheDatabaseRefusesLeavesTheSiteAsItWas) {
    if (GetParam() == Kind::sqlite)
        scratch_->exec(
            "CREATE TRIGGER refuse_4242 BEFORE INSERT ON extranges WHEN NEW.lorange = 42420 BEGIN SELECT "
            "RAISE(ABORT, 'no 42420'); END;");
    else
        scratch_->exec("ALTER TABLE extranges ADD CONSTRAINT refuse_4242 CHECK (lorange <> 42420)");
    std::string text = "lorange,hirange,code1,code2,codedesc\n";
    for (int i = 1; i <= 6000; ++i) text += std::to_string(10 * i) + "," + std::to_string(10 * i + 5) + ",,,\n";
    const std::string& f = file(text);
    const auto before = rows(1);
    EXPECT_THROW(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }), fatal::FatalError);
    EXPECT_EQ(rows(1), before);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 0);
}

// A dry run reads and checks as the import does, past every batch, and
// writes nothing either way.
TEST_P(Commands, ADryRunOfManyRowsWritesNothing) {
    std::string text = "lorange,hirange,code1,code2,codedesc\n";
    for (int i = 1; i <= 3000; ++i) text += std::to_string(10 * i) + "," + std::to_string(10 * i + 5) + ",,,\n";
    const auto before = rows(1);
    const std::string& good = file(text);
    const Result checked = run([&](admin::Output o) { return admin::import_site(*db_, "1", good, true, o); });
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(first_line(checked.out), "Site 1 Tallinn Kesklinn: 3000 ranges checked, nothing written (dry run)\n");
    const std::string& bad = file(text + "x,1,,,\n25,26,,,\n");
    const Result refused = run([&](admin::Output o) { return admin::import_site(*db_, "1", bad, true, o); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, bad + ":3002: lorange \"x\" is not a number\n" + bad +
                               ":3003: rows 20 to 25 and 25 to 26 overlap\nextranges: 2 problems; nothing imported\n");
    EXPECT_EQ(rows(1), before);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 0);
}

// Every site in one file and back: each site as it was, the empty ones
// too, with an audit row per site named and nothing recorded as changed.
TEST_P(Commands, AllSitesExportThenImportLeavesEverySiteAsItWas) {
    scratch_->exec(
        "INSERT INTO extranges VALUES (5, -7, 9, '', ' x', 'a, \"b\" Õ');\n"
        "INSERT INTO extranges VALUES (5, 10, 10, 'ÄÖÜ', NULL, NULL);\n"
        "INSERT INTO site VALUES (5, 'Võru teine');");
    std::map<int, std::vector<std::vector<csv::Field>>> before;
    for (int site = 1; site <= 12; ++site) before[site] = rows(site);
    const std::string dir = scratch_dir();
    const std::string all = dir + "/all.csv";
    const Result exported = run([&](admin::Output o) { return admin::export_all_sites(*db_, all, o); });
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string text = file_text(all);
    EXPECT_TRUE(text.starts_with("siteid,lorange,hirange,code1,code2,codedesc\r\n1,1000,1099,VAS,KL,Vastuvõtt\r\n"))
        << text;
    EXPECT_NE(
        text.find("\r\n5,-7,9,\"\",\" x\",\"a, \"\"b\"\" Õ\"\r\n5,10,10,ÄÖÜ,,\r\n5,100,199,EMO,VH,Erakorraline\r\n"
                  "5,200,250,KIR,VH,Kirurgia\r\n5,251,299,SIS,VH,Sisehaigused\r\n6,10,19,"),
        std::string::npos)
        << text;                                        // site 5 once, though two site rows share its id
    EXPECT_TRUE(text.ends_with("\r\n12\r\n")) << text;  // a site with no ranges: its id alone

    scratch_->exec("DELETE FROM extranges;\nINSERT INTO extranges VALUES (12, 1, 2, NULL, NULL, NULL);");
    const Result imported = run([&](admin::Output o) { return admin::import_all_sites(*db_, all, {}, o); });
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(imported.out.ends_with("\n12 sites imported\n")) << imported.out;
    for (int site = 1; site <= 12; ++site) EXPECT_EQ(rows(site), before[site]) << "site " << site;
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE source = 'import'"), 12);
    // Again over the same rows: nothing is recorded as changed.
    const long long changes = count("SELECT count(*) FROM extranges_change");
    ASSERT_EQ(run([&](admin::Output o) { return admin::import_all_sites(*db_, all, {}, o); }).status, 0);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_change"), changes);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 24);
}

// One bad line anywhere in an all-sites file writes nothing to any site.
TEST_P(Commands, AllSitesImportWithOneBadLineWritesNothing) {
    const std::string head = "siteid,lorange,hirange,code1,code2,codedesc\n1,5,6,,,\n1,7,8,,,\n";
    struct Case {
        const char* what;
        std::string text;
        std::string problems;  // after FILE
    };
    const Case cases[] = {
        {"a bad row in the second site", head + "2,9,1,,,\n", ":4: lorange 9 is above hirange 1\n"},
        {"an overlap within a site", head + "2,1,10,,,\n2,5,6,,,\n", ":5: rows 1 to 10 and 5 to 6 overlap\n"},
        {"a site in two blocks", head + "2,1,2,,,\n1,9,9,,,\n",
         ":5: site 1 appears again: a site's lines must follow each other\n"},
        {"a site that is not there", head + "99,1,2,,,\n", ":4: no site 99\n"},
        {"a site id that is none", head + "x,1,2,,,\n", ":4: siteid \"x\" is not a site id\n"},
        {"a single-site file", "lorange,hirange,code1,code2,codedesc\n",
         ":1: the first line must be the header siteid,lorange,hirange,code1,code2,codedesc\n"},
    };
    const auto before = rows(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& f = file(c.text);
        for (const bool dry_run : {false, true}) {
            const Result r = run([&](admin::Output o) {
                return admin::import_all_sites(*db_, f, admin::ImportOptions{.dry_run = dry_run}, o);
            });
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, f + c.problems + "extranges: 1 problem; nothing imported\n");
        }
        EXPECT_EQ(rows(1), before);
        EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 2"), 2);
        EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 0);
    }
}

// What a dry run says it would change, against site 1's four stored rows;
// the import says the same once it has committed.
TEST_P(Commands, DryRunSaysWhatWouldChange) {
    const std::string header = "lorange,hirange,code1,code2,codedesc\n";
    const std::string stored =
        "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatupidamine\n2000,2049,IT,KL,IT-osakond\n3000,3000,DIR,,"
        "Direktor\n";
    struct Case {
        const char* what;
        std::string rows;
        std::string summary;
    };
    const Case cases[] = {
        {"the same rows, another order",
         "3000,3000,DIR,,Direktor\n1000,1099,VAS,KL,Vastuvõtt\n2000,2049,IT,KL,IT-osakond\n1100,1199,RAA,KL,"
         "Raamatupidamine\n",
         "  no changes\n"},
        {"a row added", stored + "4000,4009,,,\n", "  1 added, 0 removed, 0 changed\n  + 4000,4009,,,\n"},
        {"a row removed", "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatupidamine\n3000,3000,DIR,,Direktor\n",
         "  0 added, 1 removed, 0 changed\n  - 2000,2049,IT,KL,IT-osakond\n"},
        {"code2 01 turned into 1 by a spreadsheet",
         "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,1,Raamatupidamine\n2000,2049,IT,KL,IT-osakond\n3000,3000,DIR,,"
         "Direktor\n",
         "  0 added, 0 removed, 1 changed\n  changed:\n  - 1100,1199,RAA,KL,Raamatupidamine\n  + "
         "1100,1199,RAA,1,Raamatupidamine\n"},
        {"the site emptied", "",
         "  would remove all 4 rows of site 1\n  0 added, 4 removed, 0 changed\n  - 1000,1099,VAS,KL,Vastuvõtt\n  - "
         "1100,1199,RAA,KL,Raamatupidamine\n  - 2000,2049,IT,KL,IT-osakond\n  - 3000,3000,DIR,,Direktor\n"},
        {"many added: the first five and a count",
         stored + "4000,4000,,,\n4001,4001,,,\n4002,4002,,,\n4003,4003,,,\n4004,4004,,,\n4005,4005,,,\n4006,4006,,,\n",
         "  7 added, 0 removed, 0 changed\n  + 4000,4000,,,\n  + 4001,4001,,,\n  + 4002,4002,,,\n  + 4003,4003,,,\n  + "
         "4004,4004,,,\n  ... and 2 more added\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_->exec("DELETE FROM extranges WHERE siteid = 1");
        scratch_->exec_file(testdb::source_dir() + "/db/demo.sql");  // site 1's rows again (and the rest twice)
        scratch_->exec("DELETE FROM site WHERE siteid > 0;\nINSERT INTO site VALUES (1, 'Tallinn Kesklinn');");
        const auto before = rows(1);
        const std::string& f = file(header + c.rows);
        const std::size_t n = static_cast<std::size_t>(std::count(c.rows.begin(), c.rows.end(), '\n'));
        const Result dry = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, true, o); });
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(dry.out, "Site 1 Tallinn Kesklinn: " + std::to_string(n) +
                               " ranges checked, nothing written (dry run)\n" + c.summary);
        EXPECT_EQ(rows(1), before);
        const Result wet = run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); });
        std::string said = c.summary;
        if (said.starts_with("  would remove")) said.replace(2, std::string("would remove").size(), "removed");
        EXPECT_TRUE(wet.out.ends_with(" ranges imported\n" + said) ||
                    wet.out.ends_with("; the site has no ranges now\n" + said))
            << wet.out;
    }
}

// Spreadsheet habits: rows of commas only are skipped, as the editor's save
// skips blank rows, a first line sep=, is no header, and a file saved with
// another separator says so instead of three unrelated errors.
TEST_P(Commands, SpreadsheetHabits) {
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string out_or_err;  // the first line out, or all of err
    };
    const Case cases[] = {
        {"rows of commas only", "lorange,hirange,code1,code2,codedesc\r\n1,2,,,\r\n,,,,\r\n,,,,\r\n3,4,,,\r\n", 0,
         "Site 12 Narva Kindlus: 2 ranges checked, nothing written (dry run)\n"},
        {"a first line sep=,", "sep=,\r\nlorange,hirange,code1,code2,codedesc\r\n1,2,,,\r\n", 0,
         "Site 12 Narva Kindlus: 1 ranges checked, nothing written (dry run)\n"},
        {"separated by semicolons", "lorange;hirange;code1;code2;codedesc\r\n1;2;;;\r\n3;4;;;\r\n", 1,
         ":1: the fields are separated by ';': save the file as CSV with commas\n"},
        {"separated by tabs", "lorange\thirange\tcode1\tcode2\tcodedesc\n1\t2\t\t\t\n", 1,
         ":1: the fields are separated by '\\t': save the file as CSV with commas\n"},
        {"an empty text is a value", "lorange,hirange,code1,code2,codedesc\n\"\",1,,,\n", 1,
         ":2: lorange is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& f = file(c.text);
        const Result r = run([&](admin::Output o) { return admin::import_site(*db_, "12", f, true, o); });
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(first_line(r.out), c.out_or_err) << r.err;
            const Result wet = run([&](admin::Output o) { return admin::import_site(*db_, "12", f, false, o); });
            EXPECT_EQ(wet.status, 0) << wet.err;
        } else {
            EXPECT_EQ(r.err, f + c.out_or_err + "extranges: 1 problem; nothing imported\n");
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM extranges WHERE siteid = 12 AND lorange IS NULL"), 0);
}

// history --changes shows what each save removed and added; a revert takes
// a save back and is itself a save with its changes, which can be reverted.
TEST_P(Commands, HistoryShowsTheChangesAndARevertTakesASaveBack) {
    const std::string& f = file(
        "lorange,hirange,code1,code2,codedesc\n1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatud\n"
        "3000,3000,DIR,,Direktor\n4000,4009,,,\n");
    const auto before = rows(1);
    ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", f, false, o); }).status, 0);
    const auto imported = rows(1);
    const std::string id = std::to_string(count("SELECT save_id FROM extranges_audit"));
    const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "1", o, true); });
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("  import  4 -> 4 ranges  " + login()), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("  save " + id +
                         "\n    - 1100,1199,RAA,KL,Raamatupidamine\n    - 2000,2049,IT,KL,IT-osakond\n"
                         "    + 1100,1199,RAA,KL,Raamatud\n    + 4000,4009,,,\n"),
              std::string::npos)
        << h.out;
    // Without --changes, the counts alone.
    const Result plain = run([&](admin::Output o) { return admin::show_history(*db_, "1", o); });
    EXPECT_EQ(plain.out.find("    +"), std::string::npos) << plain.out;

    const Result dry = run([&](admin::Output o) { return admin::revert_save(*db_, "1", id, true, o); });
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "Site 1 Tallinn Kesklinn: save " + id +
                           " would be taken back, 4 ranges; nothing written (dry run)\n  1 added, 1 removed, 1 "
                           "changed\n  + 2000,2049,IT,KL,IT-osakond\n  - 4000,4009,,,\n  changed:\n  - "
                           "1100,1199,RAA,KL,Raamatud\n  + 1100,1199,RAA,KL,Raamatupidamine\n");
    EXPECT_EQ(rows(1), imported);
    const Result reverted = run([&](admin::Output o) { return admin::revert_save(*db_, "1", id, false, o); });
    EXPECT_EQ(reverted.status, 0) << reverted.err;
    EXPECT_EQ(rows(1), before);
    EXPECT_EQ(count("SELECT count(*) FROM extranges_audit WHERE source = 'revert' AND rows_before = 4 AND "
                    "rows_after = 4"),
              1);
    // The revert reverted: the import's rows again.
    const std::string revert_id = std::to_string(count("SELECT save_id FROM extranges_audit WHERE source = 'revert'"));
    EXPECT_EQ(run([&](admin::Output o) { return admin::revert_save(*db_, "1", revert_id, false, o); }).status, 0);
    EXPECT_EQ(rows(1), imported);

    struct Refused {
        std::string id;
        std::string err;
    };
    const Refused refused[] = {
        {"123", "extranges: site 1 has no save 123 (history shows its saves)\n"},
        {"x", "extranges: site 1 has no save x (history shows its saves)\n"},
    };
    for (const Refused& c : refused) {
        const Result r = run([&](admin::Output o) { return admin::revert_save(*db_, "1", c.id, false, o); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // A save recorded before the change table was there.
    scratch_->exec(
        "INSERT INTO extranges_audit (siteid, saved_at, saved_by, rows_before, rows_after, source, save_id) "
        "VALUES (1, CURRENT_TIMESTAMP, 'old', 3, 4, 'editor', 77)");
    const Result old = run([&](admin::Output o) { return admin::revert_save(*db_, "1", "77", false, o); });
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err, "extranges: no changes recorded for save 77\n");
}

// A revert whose rows a later save has changed is a clash, named as the
// editor names one, and writes nothing.
TEST_P(Commands, ARevertThatClashesWithALaterSaveWritesNothing) {
    const std::string header = "lorange,hirange,code1,code2,codedesc\n";
    const std::string stored =
        "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatupidamine\n2000,2049,IT,KL,IT-osakond\n3000,3000,DIR,,"
        "Direktor\n";
    struct Case {
        const char* what;
        std::string first;  // the save reverted
        std::string later;
        std::string clash;
    };
    const Case cases[] = {
        {"a row it added was removed later", stored + "4000,4009,,,\n", stored,
         "Clash: theirs deleted, yours 4000 to 4009"},
        {"a row it added was changed later", stored + "4000,4009,,,\n", stored + "4000,4009,,,Later\n",
         "Clash: theirs 4000 to 4009 'Later', yours 4000 to 4009 'NULL'"},
        {"a row it removed would overlap a later one",
         "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatupidamine\n3000,3000,DIR,,Direktor\n",
         "1000,1099,VAS,KL,Vastuvõtt\n1100,1199,RAA,KL,Raamatupidamine\n2010,2020,,,\n3000,3000,DIR,,Direktor\n",
         "Clash: theirs 2010 to 2020, yours 2000 to 2049"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_->exec("DELETE FROM extranges_audit;\nDELETE FROM extranges_change;");
        const std::string& restore = file(header + stored);
        ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", restore, false, o); }).status, 0);
        scratch_->exec("DELETE FROM extranges_audit;\nDELETE FROM extranges_change;");
        ASSERT_EQ(run([&](admin::Output o) {
                      return admin::import_site(*db_, "1", file(header + c.first), false, o);
                  }).status,
                  0);
        const std::string id = std::to_string(count("SELECT save_id FROM extranges_audit"));
        ASSERT_EQ(run([&](admin::Output o) {
                      return admin::import_site(*db_, "1", file(header + c.later), false, o);
                  }).status,
                  0);
        const auto before = rows(1);
        for (const bool dry_run : {true, false}) {
            const Result r = run([&](admin::Output o) { return admin::revert_save(*db_, "1", id, dry_run, o); });
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "extranges: save " + id + " cannot be taken back: " + c.clash + "; nothing written\n");
        }
        EXPECT_EQ(rows(1), before);
        EXPECT_EQ(count("SELECT count(*) FROM extranges_audit"), 2);
    }
}

// The JSON documents, parsed back by the same library: keys named as the
// columns, numbers as numbers, NULL as null.
TEST_P(Commands, JsonDocumentsParseBackTyped) {
    scratch_->exec(
        "INSERT INTO extranges VALUES (12, 100, 200, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 150, 160, NULL, NULL, NULL);");
    const Result checked =
        run([&](admin::Output o) { return admin::check_sites(*db_, std::nullopt, o, admin::Format::json); });
    EXPECT_EQ(checked.status, 1);
    const nlohmann::json c = nlohmann::json::parse(checked.out);
    EXPECT_EQ(c["sites_checked"], 12);
    ASSERT_EQ(c["problems"].size(), 1U);
    EXPECT_EQ(c["problems"][0]["siteid"], 12);
    EXPECT_EQ(c["problems"][0]["problem"], "rows 100 to 200 and 150 to 160 overlap");

    const std::string& f = file("lorange,hirange,code1,code2,codedesc\n1000,1099,VAS,KL,Vastuvõtt\n4000,,,,\n");
    const Result refused = run([&](admin::Output o) {
        return admin::import_site(*db_, "1", f, admin::ImportOptions{.dry_run = true, .format = admin::Format::json},
                                  o);
    });
    EXPECT_EQ(refused.status, 1);
    const nlohmann::json r = nlohmann::json::parse(refused.out);
    EXPECT_EQ(r["problems"][0]["line"], 3);
    EXPECT_EQ(r["problems"][0]["problem"], "hirange is missing");
    EXPECT_TRUE(r["sites"].empty());

    const std::string& g = file("lorange,hirange,code1,code2,codedesc\n1000,1099,VAS,KL,Vastuvõtt\n4000,4009,,,\n");
    const Result dry = run([&](admin::Output o) {
        return admin::import_site(*db_, "1", g, admin::ImportOptions{.dry_run = true, .format = admin::Format::json},
                                  o);
    });
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(
        std::all_of(dry.out.begin(), dry.out.end(), [](char ch) { return ch == '\n' || (ch >= ' ' && ch <= '~'); }))
        << "ASCII only: " << dry.out;
    const nlohmann::json d = nlohmann::json::parse(dry.out);
    ASSERT_EQ(d["sites"].size(), 1U);
    const nlohmann::json& site = d["sites"][0];
    EXPECT_EQ(site["siteid"], 1);
    EXPECT_EQ(site["sitenm1"], "Tallinn Kesklinn");
    EXPECT_EQ(site["rows_before"], 4);
    EXPECT_EQ(site["rows_after"], 2);
    EXPECT_EQ(site["removes_all"], false);
    EXPECT_EQ(site["added"],
              nlohmann::json::parse(R"([{"lorange":4000,"hirange":4009,"code1":null,"code2":null,"codedesc":null}])"));
    EXPECT_EQ(site["removed"].size(), 3U);
    EXPECT_EQ(site["removed"][2]["codedesc"], "Direktor");
    EXPECT_TRUE(site["removed"][2]["code2"].is_null());

    ASSERT_EQ(run([&](admin::Output o) { return admin::import_site(*db_, "1", g, false, o); }).status, 0);
    const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "1", o, true, admin::Format::json); });
    EXPECT_EQ(h.status, 0) << h.err;
    const nlohmann::json hist = nlohmann::json::parse(h.out);
    ASSERT_EQ(hist["saves"].size(), 1U);
    const nlohmann::json& save = hist["saves"][0];
    EXPECT_EQ(save["save_id"], count("SELECT save_id FROM extranges_audit"));
    EXPECT_EQ(save["source"], "import");
    EXPECT_EQ(save["rows_before"], 4);
    EXPECT_EQ(save["rows_after"], 2);
    EXPECT_TRUE(save["saved_by"].get<std::string>().starts_with(login()));
    EXPECT_EQ(save["changes"].size(), 4U);
    EXPECT_EQ(save["changes"][3], nlohmann::json::parse(R"({"sign":"+","row":{"lorange":4000,"hirange":4009,)"
                                                        R"("code1":null,"code2":null,"codedesc":null}})"));
    // An all-sites dry run: a site object per site named, in id order.
    const std::string& all = file("siteid,lorange,hirange,code1,code2,codedesc\n12,1,2,,,\n1\n");
    const Result every = run([&](admin::Output o) {
        return admin::import_all_sites(*db_, all, admin::ImportOptions{.dry_run = true, .format = admin::Format::json},
                                       o);
    });
    EXPECT_EQ(every.status, 0) << every.err;
    const nlohmann::json e = nlohmann::json::parse(every.out);
    ASSERT_EQ(e["sites"].size(), 2U);
    EXPECT_EQ(e["sites"][0]["siteid"], 1);
    EXPECT_EQ(e["sites"][0]["removes_all"], true);
    EXPECT_EQ(e["sites"][0]["rows_before"], 2);
    EXPECT_EQ(e["sites"][1]["siteid"], 12);
    EXPECT_EQ(e["sites"][1]["rows_before"], 2);
    EXPECT_EQ(e["sites"][1]["added"][0]["lorange"], 1);
    EXPECT_EQ(e["sites"][1]["removed"].size(), 2U);
    // Stored text that is not UTF-8 comes out with U+FFFD (SQLite keeps any bytes).
    if (GetParam() == Kind::sqlite) {
        scratch_->exec(
            "INSERT INTO extranges_audit (siteid, saved_at, saved_by, rows_before, rows_after, source) "
            "VALUES (1, CURRENT_TIMESTAMP, 'm' || X'FF' || 'ri', 1, 2, 'editor')");
        const nlohmann::json bad = nlohmann::json::parse(
            run([&](admin::Output o) { return admin::show_history(*db_, "1", o, false, admin::Format::json); }).out);
        EXPECT_EQ(bad["saves"][0]["saved_by"], "m\uFFFDri");
        EXPECT_TRUE(bad["saves"][0]["save_id"].is_null());
    }
}

// history shows every time in the local zone with its offset, to the
// second, the same on every engine: SQLite stores UTC without a zone, a
// server with one.
TEST_P(Commands, HistoryTimesAreLocalWithTheirOffset) {
    // SQLite keeps UTC without a zone; MariaDB's TIMESTAMP takes the session's (UTC) time.
    const bool zoneless = GetParam() == Kind::sqlite || GetParam() == Kind::mariadb;
    const char* stored = zoneless ? "'2026-12-18 23:35:14.666'" : "'2026-12-18 23:35:14.666+00'";
    scratch_->exec(std::string("INSERT INTO extranges_audit (siteid, saved_at, saved_by, rows_before, rows_after, "
                               "source) VALUES (1, ") +
                   stored + ", 'op', 1, 2, 'editor')");
    struct Case {
        const char* tz;
        const char* shown;
    };
    const Case cases[] = {
        {"UTC0", "2026-12-18 23:35:14 +00:00"},
        {"EET-2EEST,M3.5.0/3,M10.5.0/4", "2026-12-19 01:35:14 +02:00"},
        {"IST-5:30", "2026-12-19 05:05:14 +05:30"},
        {"NST+3:30", "2026-12-18 20:05:14 -03:30"},
    };
    const char* old = std::getenv("TZ");
    const std::string kept = old != nullptr ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        const Result h = run([&](admin::Output o) { return admin::show_history(*db_, "1", o); });
        EXPECT_EQ(h.out, std::string("Site 1 Tallinn Kesklinn: 1 save, newest first\n") + c.shown +
                             "  editor  1 -> 2 ranges  op\n");
    }
    if (old != nullptr)
        ::setenv("TZ", kept.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A backup restores: the rows the editor can have stored and keeps
// untouched (a bound missing, an overlap, the bounds out of order) go back
// as exported, into the same site (untouched rows, matched as multisets),
// and with --restore into an emptied site, each said as a warning; a plain
// import refuses them as new rows.
TEST_P(Commands, ABackupOfWhatTheEditorKeepsRestores) {
    scratch_->exec(
        "INSERT INTO extranges VALUES (12, 700, NULL, NULL, NULL, 'half');\n"
        "INSERT INTO extranges VALUES (12, NULL, 500, 'NUL', NULL, 'no low');\n"
        "INSERT INTO extranges VALUES (12, 100, 200, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 150, 160, NULL, NULL, 'inside');\n"
        "INSERT INTO extranges VALUES (12, 900, 800, NULL, NULL, 'turned');\n"
        "INSERT INTO extranges VALUES (12, -5, 5, NULL, NULL, NULL);\n"
        "INSERT INTO extranges VALUES (12, 0, 0, NULL, NULL, 'zero');\n"
        "INSERT INTO extranges VALUES (12, 150, 160, NULL, NULL, 'inside');");
    const auto stored = rows(12);
    const Result exported = run([&](admin::Output o) { return admin::export_site(*db_, "12", "", o); });
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string& f = file(exported.out);
    // In the export's order: lorange, NULL first.
    const std::string warnings = f + ":2: warning: lorange is missing (kept as stored)\n" + f +
                                 ":6: warning: rows 100 to 200 and 150 to 160 overlap (kept as stored)\n" + f +
                                 ":7: warning: rows 100 to 200 and 150 to 160 overlap (kept as stored)\n" + f +
                                 ":8: warning: hirange is missing (kept as stored)\n" + f +
                                 ":9: warning: lorange 900 is above hirange 800 (kept as stored)\n";
    struct Case {
        const char* what;
        const char* before;  // SQL run first
        bool restore;
        int status;
        std::string err;
    };
    const std::string header_problems = "extranges: ";
    const Case cases[] = {
        {"into the same site, untouched", "", false, 0, ""},
        {"a stored row matches once: one copy of the overlap more is new",
         "DELETE FROM extranges WHERE siteid = 12 AND codedesc = 'inside';\nINSERT INTO extranges VALUES (12, 150, "
         "160, "
         "NULL, NULL, 'inside');",
         false, 1, f + ":7: rows 100 to 200 and 150 to 160 overlap\nextranges: 1 problem; nothing imported\n"},
        {"into an emptied site, plain", "DELETE FROM extranges WHERE siteid = 12", false, 1, ""},
        {"into an emptied site, restored", "DELETE FROM extranges WHERE siteid = 12", true, 0, warnings},
        {"into the same site, restored", "", true, 0, warnings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_->exec("DELETE FROM extranges WHERE siteid = 12");
        for (const auto& r : stored) {
            std::string values;
            for (std::size_t k = 0; k < r.size(); ++k)
                values += std::string(k == 0 ? "" : ", ") + (!r[k] ? "NULL" : k < 2 ? *r[k] : "'" + *r[k] + "'");
            scratch_->exec("INSERT INTO extranges VALUES (12, " + values + ")");
        }
        if (*c.before != 0) scratch_->exec(c.before);
        const auto before = rows(12);
        const Result r = run([&](admin::Output o) {
            return admin::import_site(*db_, "12", f, admin::ImportOptions{.restore = c.restore}, o);
        });
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(rows(12), stored);
        } else {
            if (!c.err.empty()) {
                EXPECT_EQ(r.err, c.err);
            }
            EXPECT_NE(r.err.find("; nothing imported\n"), std::string::npos) << r.err;
            EXPECT_EQ(rows(12), before);
        }
    }
    // Every site of the database, into an emptied one.
    const std::string dir = scratch_dir();
    const std::string all = dir + "/all.csv";
    ASSERT_EQ(run([&](admin::Output o) { return admin::export_all_sites(*db_, all, o); }).status, 0);
    std::map<int, std::vector<std::vector<csv::Field>>> every;
    for (int site = 1; site <= 12; ++site) every[site] = rows(site);
    scratch_->exec("DELETE FROM extranges");
    const Result plain = run([&](admin::Output o) { return admin::import_all_sites(*db_, all, {}, o); });
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(count("SELECT count(*) FROM extranges"), 0);
    const Result restored =
        run([&](admin::Output o) { return admin::import_all_sites(*db_, all, {.restore = true}, o); });
    EXPECT_EQ(restored.status, 0) << restored.err;
    for (int site = 1; site <= 12; ++site) EXPECT_EQ(rows(site), every[site]) << "site " << site;
}

// One set of rules on every face: the same rows through the import (as new
// rows, and written back over the same stored rows), check, a recovery
// file's load (F8), the editor's save rules and the merge.
TEST_P(Commands, EveryFaceGivesTheSameAnswer) {
    using site_ranges::RangeRecord;
    // Whether each face refuses the rows. The rules (0 is never held, what
    // an overlap is) are one; where the faces part, it is by what they take:
    // a half row is what the editor keeps and a recovery file holds, never
    // a new row of an import; rows written back as stored are untouched;
    // check reports what breaks the rules however it came to be stored.
    struct Refused {
        bool import_new;
        bool f8;
        bool save;
        bool merge;
        bool written_back;
        bool check;
        bool operator==(const Refused&) const = default;
    };
    struct Case {
        const char* what;
        std::vector<RangeRecord> rows;
        Refused refused;
    };
    const Case cases[] = {
        {"0 in -5 to 5", {{-5, 5, {}, {}, {}}, {0, 0, {}, {}, {}}}, {false, false, false, false, false, false}},
        {"0 to 9 over -5 to 5", {{-5, 5, {}, {}, {}}, {0, 9, {}, {}, {}}}, {true, true, true, true, false, true}},
        {"an overlap", {{100, 200, {}, {}, {}}, {150, 160, {}, {}, {}}}, {true, true, true, true, false, true}},
        {"a half row", {{700, {}, {}, {}, {}}, {800, 900, {}, {}, {}}}, {true, false, false, false, false, true}},
        {"a half row inside a range",
         {{700, {}, {}, {}, {}}, {600, 900, {}, {}, {}}},
         {true, true, true, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = site_ranges::range_csv(c.rows);
        Refused have{};
        have.f8 = !site_ranges::read_range_file(text, site_ranges::HalfRows::allowed).problems.empty();
        have.save = !site_ranges::check_rows(c.rows).empty();
        have.merge = !site_ranges::merge_ranges({}, c.rows, {}).clashes.empty();  // as another operator's rows
        scratch_->exec("DELETE FROM extranges WHERE siteid = 12");
        const std::string& f = file(text);
        have.import_new = run([&](admin::Output o) { return admin::import_site(*db_, "12", f, true, o); }).status != 0;
        for (const RangeRecord& r : c.rows)
            db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                         {values::SmallInt(12), r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
        have.written_back =
            run([&](admin::Output o) { return admin::import_site(*db_, "12", f, true, o); }).status != 0;
        have.check = run([&](admin::Output o) { return admin::check_sites(*db_, std::string("12"), o); }).status != 0;
        EXPECT_TRUE(have == c.refused) << "import " << have.import_new << ", F8 " << have.f8 << ", save " << have.save
                                       << ", merge " << have.merge << ", written back " << have.written_back
                                       << ", check " << have.check;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Commands, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);

// Where an export goes, and what is left there when it cannot finish: a
// regular file is replaced whole, keeping its mode; anything else is
// written in place; a failure says why.
TEST(ExportFile, ReplacedWholeOrWrittenInPlace) {
    testdb::Scratch scratch(Kind::sqlite, true);
    const auto db = scratch.connect();
    const auto dir = std::filesystem::temp_directory_path() / ("export-files-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    const std::string d = dir.string();
    const mode_t mask = ::umask(022);
    const std::string site1 = "lorange,hirange,code1,code2,codedesc\r\n1000,1099,VAS,KL,Vastuvõtt\r\n";
    struct Case {
        const char* what;
        std::function<std::string()> make;  // FILE
        int status;
        std::string err;        // after "extranges: cannot write FILE: "
        std::string read_back;  // FILE's text afterwards; empty: not a file
        mode_t mode;            // FILE's afterwards; 0: not checked
    };
    const Case cases[] = {
        {"absent", [&] { return d + "/new.csv"; }, 0, "", site1, 0644},
        {"a regular file, its mode kept",
         [&] {
             std::ofstream(d + "/old.csv") << "the old copy\n";
             ::chmod((d + "/old.csv").c_str(), 0640);
             return d + "/old.csv";
         },
         0, "", site1, 0640},
        {"a link to a file, written through",
         [&] {
             std::ofstream(d + "/target.csv") << "the old copy\n";
             std::filesystem::create_symlink("target.csv", d + "/link.csv");
             return d + "/link.csv";
         },
         0, "", site1, 0},
        {"no such folder", [&] { return d + "/no/dir/x.csv"; }, 1, "No such file or directory", "", 0},
        {"a folder", [&] { return std::string(d); }, 1, "Is a directory", "", 0},
        {"a device that is full", [] { return std::string("/dev/full"); }, 1, "No space left on device", "", 0},
        {"a device", [] { return std::string("/dev/null"); }, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = c.make();
        std::ostringstream out;
        std::ostringstream err;
        const int status = admin::export_site(*db, "1", f, admin::Output{out, err, false});
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), c.err.empty() ? std::string() : "extranges: cannot write " + f + ": " + c.err + "\n");
        if (!c.read_back.empty()) {
            EXPECT_TRUE(file_text(f).starts_with(c.read_back)) << file_text(f);
        }
        if (c.mode != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"link.csv", "new.csv", "old.csv", "target.csv"}));

    // A FIFO is written in place, to whoever reads it.
    const std::string fifo = d + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = file_text(fifo); });
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(admin::export_site(*db, "1", fifo, admin::Output{out, err, false}), 0) << err.str();
    reader.join();
    EXPECT_TRUE(read.starts_with(site1)) << read;
    ::umask(mask);
    std::filesystem::remove_all(dir);
}

// An export interrupted by a signal that ends the program leaves nothing
// beside FILE; one killed outright leaves its new file, which the next
// export of FILE removes and names.
TEST(ExportFile, AnInterruptedExportLeavesNothingBehind) {
    const auto dir = std::filesystem::temp_directory_path() / ("export-signals-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    const std::string target = (dir / "out.csv").string();
    std::ofstream(target) << "the old copy\n";
    const auto others = [&] {
        std::vector<std::string> names = names_in(dir.string());
        std::erase(names, "out.csv");
        return names;
    };
    // An export in a process of its own, stopped half-way until a signal comes.
    const auto start = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            std::string why;
            std::optional<admin::ExportFile> f = admin::ExportFile::open(target, -1, why);
            if (!f || f->write("lorange,hirange,code1,code2,codedesc\r\n")) ::_exit(3);
            for (;;) ::pause();
        }
        for (int i = 0; i < 500 && others().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return child;
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t child = start();
        ASSERT_GT(child, 0);
        ASSERT_EQ(others().size(), 1U) << "the export's new file is there while it writes";
        const std::string temp = others().front();
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;  // ended by the signal, as before
        EXPECT_EQ(file_text(target), "the old copy\n");
        if (sig != SIGKILL) {
            EXPECT_EQ(others(), std::vector<std::string>{});
            continue;
        }
        // Killed outright, it could remove nothing: the next export does.
        EXPECT_EQ(others(), std::vector<std::string>{temp});
        testdb::Scratch scratch(Kind::sqlite, true);
        const auto db = scratch.connect();
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(admin::export_site(*db, "1", target, admin::Output{out, err, false}), 0);
        EXPECT_EQ(err.str(), "extranges: removed " + (dir / temp).string() + ", left by an export that was killed\n");
        EXPECT_EQ(others(), std::vector<std::string>{});
        EXPECT_TRUE(file_text(target).starts_with("lorange,hirange,code1,code2,codedesc\r\n1000,"))
            << file_text(target);
    }
    // A new file of an export that still runs is not touched.
    const pid_t running = start();
    const std::vector<std::string> its = others();
    ASSERT_EQ(its.size(), 1U);
    testdb::Scratch scratch(Kind::sqlite, true);
    const auto db = scratch.connect();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(admin::export_site(*db, "1", target, admin::Output{out, err, false}), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(others(), its);
    ::kill(running, SIGTERM);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(others(), std::vector<std::string>{});
    std::filesystem::remove_all(dir);
}

}  // namespace
