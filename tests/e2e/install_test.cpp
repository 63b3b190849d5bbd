// The installed program finds its forms and its server engines from any
// working directory; each server engine brings only its own libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.h"
#include "engine_name.h"
#include "pty_terminal.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

std::unique_ptr<PtyTerminal> start_installed(const std::string& setting) {
    PtyTerminal::Options o;
    o.argv = {std::string(INSTALL_PREFIX) + "/bin/extranges"};
    o.env = {{"EXTRANGES_DATABASE", setting}};
    return std::make_unique<PtyTerminal>(o);
}

TEST(Installed, HoldsOnePluginPerServerEngine) {
    for (const char* file : {"bin/extranges", EXTRANGES_PLUGIN_SUBDIR "/libextranges-postgresql.so",
                             EXTRANGES_PLUGIN_SUBDIR "/libextranges-odbc.so", "share/extranges/forms/extrng.form"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(INSTALL_PREFIX) / file)) << file;
}

TEST(Installed, RunsFromAnotherFolderWithItsForms) {
    testdb::Scratch db(testdb::Kind::sqlite, true);
    ASSERT_EQ(chdir("/"), 0);
    auto t = start_installed(db.setting());
    ASSERT_TRUE(t->settle()) << t->error_output();
    t->type("s");
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(4, 3, 7), "Site id");
    t->control('C');
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST(Installed, FindsItsServerEngines) {
    SKIP_UNLESS_CONFIGURED(testdb::Kind::postgresql);
    testdb::Scratch db(testdb::Kind::postgresql, true);
    auto t = start_installed(db.setting());
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// The completion installed for bash offers the commands, their options and,
// where a command takes a FILE, file names.
TEST(Installed, BashCompletesCommandsOptionsAndFiles) {
    const std::string completion = std::string(INSTALL_PREFIX) + "/share/bash-completion/completions/extranges";
    struct Case {
        std::string words;  // the line so far, the word being completed last
        std::string offered;
    };
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("xc" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"site1.csv", "site12.csv", "other.csv"}) std::ofstream(dir / name) << "";
    const std::string in_dir = dir.string() + "/";
    const Case cases[] = {
        {"extranges ''", "--help --version check export history import revert"},
        {"extranges im", "import"},
        {"extranges import --", "--all --dry-run --format=json --format=text --help --restore"},
        {"extranges export --all " + in_dir + "o", in_dir + "other.csv"},
        {"extranges export 1 " + in_dir + "site", in_dir + "site1.csv " + in_dir + "site12.csv"},
        {"extranges import --dry-run 1 " + in_dir + "o", in_dir + "other.csv"},
        {"extranges export ''", ""},
        {"extranges check -", "--format=json --format=text --help"},
        {"extranges history 1 --c", "--changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = "source '" + completion + "'; COMP_WORDS=(" + c.words +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _extranges; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
        const harness::Finished f = harness::run_command({"/bin/bash", "-c", script});
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        std::string offered = f.out;
        while (!offered.empty() && offered.back() == ' ') offered.pop_back();
        EXPECT_EQ(offered, c.offered);
    }
    std::filesystem::remove_all(dir);
}

// The files the running program has mapped, one line each.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// A library in the program's maps, by the start of its file name.
bool maps_library(const std::string& maps, const std::string& name) {
    return maps.find("/" + name) != std::string::npos;
}

class InstalledEngine : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { SKIP_UNLESS_CONFIGURED(GetParam()); }
};

TEST_P(InstalledEngine, LoadsOnlyItsOwnClientLibraries) {
    struct Libraries {
        std::vector<std::string> loaded;
        std::vector<std::string> absent;
    };
    // PostgreSQL's plugin speaks to libpq itself and ODBC's to the driver
    // manager, with no SOCI at all; ODBC's PostgreSQL driver loads libpq
    // itself: only our PostgreSQL plugin must stay out.
    const Libraries expected = [&]() -> Libraries {
        switch (GetParam()) {
            case Kind::sqlite:
                return {{}, {"libextranges-", "libsoci_", "libpq.so", "libodbc.so"}};
            case Kind::postgresql:
                return {{"libextranges-postgresql.so", "libpq.so"}, {"libextranges-odbc.so", "libsoci_", "libodbc.so"}};
            case Kind::odbc:
            case Kind::mariadb:
                return {{"libextranges-odbc.so", "libodbc.so"}, {"libextranges-postgresql.so", "libsoci_"}};
        }
        return {};
    }();
    testdb::Scratch db(GetParam(), true);
    auto t = start_installed(db.setting());
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");  // the database is open
    const std::string maps = mapped_files(t->pid());
    for (const std::string& name : expected.loaded) EXPECT_TRUE(maps_library(maps, name)) << name << " not loaded";
    for (const std::string& name : expected.absent) EXPECT_FALSE(maps_library(maps, name)) << name << " loaded";
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, InstalledEngine, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);

// The installed program copied into a prefix of its own, without the
// server engines' plugins.
class WithoutPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ = std::filesystem::temp_directory_path() / ("extranges-prefix-" + std::to_string(getpid()));
        std::filesystem::remove_all(prefix_);
        std::filesystem::create_directories(prefix_ / "bin");
        std::filesystem::copy_file(std::filesystem::path(INSTALL_PREFIX) / "bin/extranges", program());
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(prefix_); }
    std::string program() const { return (prefix_ / "bin/extranges").string(); }
    std::filesystem::path prefix_;
};

struct MissingCase {
    const char* setting;
    const char* missing;  // the text that names the missing library
};

TEST_F(WithoutPlugins, AServerNamedSaysWhichLibraryIsMissing) {
    const std::string dir = (prefix_ / EXTRANGES_PLUGIN_SUBDIR).string();
    const MissingCase cases[] = {
        {"postgresql://operator:s3cret@localhost/vormid",
         "the PostgreSQL engine is not installed: libextranges-postgresql.so is not in "},
        {"postgres://localhost", "the PostgreSQL engine is not installed: libextranges-postgresql.so is not in "},
        {"odbc:DRIVER={PostgreSQL Unicode};Servername=localhost;PWD=s3cret",
         "the ODBC engine is not installed: libextranges-odbc.so is not in "},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.setting);
        const harness::Finished x =
            harness::run_command({program(), "export", "1"}, {{"EXTRANGES_DATABASE", c.setting}});
        EXPECT_EQ(x.status, 1);
        EXPECT_NE(x.err.find(std::string("cannot open database: ") + c.missing + dir + " ("), std::string::npos)
            << x.err;
        EXPECT_NE(x.err.find("EXTRANGES_DATABASE"), std::string::npos) << x.err;
        EXPECT_EQ(x.err.find("s3cret"), std::string::npos) << x.err;
        EXPECT_EQ(x.out, "");
    }
}

TEST_F(WithoutPlugins, APluginThatCannotBeLoadedNamesThePackageItNeeds) {
    std::filesystem::create_directories(prefix_ / EXTRANGES_PLUGIN_SUBDIR);
    std::ofstream(prefix_ / EXTRANGES_PLUGIN_SUBDIR "/libextranges-postgresql.so") << "not a library\n";
    const harness::Finished x =
        harness::run_command({program(), "export", "1"}, {{"EXTRANGES_DATABASE", "postgresql://localhost/vormid"}});
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("cannot open database: the PostgreSQL engine cannot be loaded (libextranges-postgresql.so "
                         "needs the package libpq"),
              std::string::npos)
        << x.err;
    EXPECT_NE(x.err.find((prefix_ / EXTRANGES_PLUGIN_SUBDIR "/libextranges-postgresql.so").string()), std::string::npos)
        << x.err;

    // The other engine's plugin is looked for on its own.
    const harness::Finished odbc =
        harness::run_command({program(), "export", "1"}, {{"EXTRANGES_DATABASE", "odbc:DSN=vormid"}});
    EXPECT_EQ(odbc.status, 1);
    EXPECT_NE(odbc.err.find("the ODBC engine is not installed: libextranges-odbc.so"), std::string::npos) << odbc.err;
}

}  // namespace
