// The Debian package of the build, unpacked into a scratch root as dpkg would
// install it, runs there with its own files and server engines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "editor_screen.h"
#include "pty_terminal.h"
#include "test_db.h"

using harness::PtyTerminal;
using testdb::Kind;

namespace {

// The Debian package, unpacked into a scratch root: the program there runs
// with its own files, as it will where the package is installed.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::path& deb = deb_;
        for (const auto& entry : std::filesystem::directory_iterator(PACKAGE_DIR))
            if (entry.path().extension() == ".deb") deb = entry.path();
        ASSERT_FALSE(deb.empty()) << "no package in " << PACKAGE_DIR;
        EXPECT_EQ(deb.filename().string().rfind("extranges_" EXTRANGES_VERSION "_", 0), 0U) << deb;
        root_ = std::filesystem::temp_directory_path() / ("extranges-root-" + std::to_string(getpid()));
        std::filesystem::remove_all(root_);
        const harness::Finished x = harness::run_command({"/usr/bin/dpkg", "-x", deb.string(), root_.string()});
        ASSERT_EQ(x.status, 0) << x.err;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string program() const { return (root_ / "usr/bin/extranges").string(); }
    std::filesystem::path root_;
    std::filesystem::path deb_;
};

TEST_F(Package, HoldsItsFilesAndRunsFromTheScratchRoot) {
    for (const char* file : {"usr/share/man/man1/extranges.1.gz", "usr/share/extranges/forms/extrng.form",
                             "usr/share/extranges/db/schema.sql", "usr/share/extranges/db/schema-mariadb.sql",
                             "usr/share/doc/extranges/copyright", "usr/share/bash-completion/completions/extranges"})
        EXPECT_TRUE(std::filesystem::is_regular_file(root_ / file)) << file;
    const harness::Finished v = harness::run_command({program(), "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, EXTRANGES_VERSION_TEXT "\n");

    testdb::Scratch db(testdb::Kind::sqlite, true);
    const harness::Finished exported =
        harness::run_command({program(), "export", "1"}, {{"EXTRANGES_DATABASE", db.setting()}});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(exported.out.starts_with("lorange,hirange,code1,code2,codedesc\r\n1000,1099,")) << exported.out;

    ASSERT_EQ(chdir("/"), 0);
    PtyTerminal::Options o;
    o.argv = {program()};
    o.env = {{"EXTRANGES_DATABASE", db.setting()}, {"KORVA_SITE", "Tall"}};
    PtyTerminal t(o);
    ASSERT_TRUE(t.settle()) << t.error_output();
    // The editor of site 1, at once.
    EXPECT_EQ(t.text(editor_screen::title_row, editor_screen::title_col, 17), " Extension Range ");
    t.control('C');  // nothing changed: it ends without a question
    EXPECT_EQ(t.wait_exit(), 0) << t.error_output();
}

// The installed manual page as man shows it: the header is the program's
// own, not groff's "BSD General Commands Manual", and the footer names the
// program and this build's version.
TEST_F(Package, ManualPageHeaderAndFooterAreTheProgramsOwn) {
    const harness::Finished shown =
        harness::run_command({"/usr/bin/man", "-l", (root_ / "usr/share/man/man1/extranges.1.gz").string()},
                             {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> lines;
    std::istringstream text(shown.out);
    for (std::string line; std::getline(text, line);)
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    ASSERT_GE(lines.size(), 2U) << shown.out;
    const std::string& header = lines.front();
    EXPECT_TRUE(header.starts_with("EXTRANGES(1) ")) << header;
    EXPECT_NE(header.find(" General Commands Manual "), std::string::npos) << header;
    EXPECT_EQ(header.find("BSD"), std::string::npos) << header;
    const std::string& footer = lines.back();
    EXPECT_TRUE(footer.starts_with("extranges " EXTRANGES_VERSION " ")) << footer;
    EXPECT_TRUE(footer.ends_with(" extranges " EXTRANGES_VERSION)) << footer;
}

// Installed by dpkg into a root of its own and purged, the package leaves
// nothing behind: no maintainer script, no file or folder of its own.
TEST_F(Package, InstallsAndPurgesLeavingNothingBehind) {
    const std::filesystem::path root = root_.string() + "-dpkg";
    std::filesystem::remove_all(root);
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        std::filesystem::create_directories(root / dir);
    for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) std::ofstream(root / file) << "";
    // The scratch root has none of the libraries the package needs.
    const std::vector<std::string> dpkg = {"/usr/bin/dpkg", "--root=" + root.string(), "--force-depends",
                                           "--force-script-chrootless", "--force-not-root"};
    const auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = dpkg;
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::run_command(argv, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
    };
    const harness::Finished installed = run({"-i", deb_.string()});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "usr/bin/extranges"));
    for (const auto& entry : std::filesystem::directory_iterator(root / "var/lib/dpkg/info")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".postinst") || name.ends_with(".postrm") || name.ends_with(".preinst") ||
                     name.ends_with(".prerm"))
            << name;
    }
    const harness::Finished purged = run({"--purge", "extranges"});
    ASSERT_EQ(purged.status, 0) << purged.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path().filename() != "var") left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::filesystem::remove_all(root);
}

// A new site has no database yet: the package suggests the tool that makes
// one, and the program's report names the schema file where it is installed.
TEST_F(Package, SaysHowToMakeADatabaseWithTheToolItSuggests) {
    const harness::Finished suggests = harness::run_command({"/usr/bin/dpkg-deb", "-f", deb_.string(), "Suggests"});
    ASSERT_EQ(suggests.status, 0) << suggests.err;
    EXPECT_EQ(suggests.out, "sqlite3\n");
    const std::filesystem::path folder = root_ / "tmp";
    std::filesystem::create_directories(folder);
    const harness::Finished missing =
        harness::run_command({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" check", folder.string(), program()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("; to make a new database: sqlite3 vormid.db < " +
                               (root_ / "usr/share/extranges/db/schema.sql").string() + ")\n"),
              std::string::npos)
        << missing.err;
}

TEST_F(Package, HoldsOnePluginPerServerEngineAndNothingElseThere) {
    std::set<std::string> plugins;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "usr" / EXTRANGES_PLUGIN_SUBDIR))
        plugins.insert(entry.path().filename().string());
    EXPECT_EQ(plugins, (std::set<std::string>{"libextranges-odbc.so", "libextranges-postgresql.so"}));
}

// The program of the package reaches each server through the plugin beside it.
TEST_F(Package, ReachesEachServerThroughItsPlugin) {
    for (const Kind kind : {Kind::postgresql, Kind::odbc}) {
        SKIP_UNLESS_CONFIGURED(kind);
        SCOPED_TRACE(testdb::name(kind));
        testdb::Scratch db(kind, true);
        const harness::Finished exported =
            harness::run_command({program(), "export", "1"}, {{"EXTRANGES_DATABASE", db.setting()}});
        EXPECT_EQ(exported.status, 0) << exported.err;
        EXPECT_TRUE(exported.out.starts_with("lorange,hirange,code1,code2,codedesc\r\n1000,1099,")) << exported.out;
    }
}

}  // namespace
