// The examples of the manual page and the README run as they are written:
// an example that no longer works fails here. They run by the shell, with
// the program first on PATH, against a PostgreSQL server of their own (the
// examples create the database vormid and roles), and in a folder of their
// own for the SQLite examples, which use the default vormid.db there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "command.h"
#include "editor_screen.h"
#include "program.h"
#include "pty_terminal.h"
#include "test_db.h"

namespace fs = std::filesystem;
using harness::Finished;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell text of an mdoc example: its escapes undone.
std::string from_mdoc(std::string line) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\e", "\\"}, {"\\&", ""}, {"\\-", "-"}}) {
        for (std::size_t p = line.find(from); p != std::string::npos; p = line.find(from, p + to.size()))
            line.replace(p, from.size(), to);
    }
    return line;
}

// The examples of the manual page's EXAMPLES: each literal block, and each
// one-line display, in order.
std::vector<std::string> man_examples() {
    std::istringstream page(read_text(EXTRANGES_MAN_PAGE));
    std::vector<std::string> out;
    bool in_examples = false;
    bool in_block = false;
    std::string block;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".Sh ")) in_examples = line == ".Sh EXAMPLES";
        if (!in_examples) continue;
        if (line.starts_with(".Bd -literal")) {
            in_block = true;
            block.clear();
        } else if (line == ".Ed") {
            in_block = false;
            out.push_back(block);
        } else if (in_block) {
            block += from_mdoc(line) + "\n";
        } else if (line.starts_with(".Dl ")) {
            out.push_back(from_mdoc(line.substr(4)) + "\n");
        }
    }
    return out;
}

// The README's indented block that follows a paragraph ending in `intro`.
std::string readme_block(const std::string& intro) {
    const std::string text = read_text(EXTRANGES_README);
    const std::size_t at = text.find(intro + "\n\n");
    if (at == std::string::npos) return {};
    std::istringstream rest(text.substr(at + intro.size() + 2));
    std::string block;
    for (std::string line; std::getline(rest, line) && line.starts_with("    ");) block += line.substr(4) + "\n";
    return block;
}

const std::map<std::string, std::string> system_path = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};

class DocExamples : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(testdb::Kind::postgresql);
        dir_ = fs::temp_directory_path() / ("xe" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_symlink(harness::program_path(), dir_ / "bin/extranges");
        // The examples name the installed files; here they are the build tree's.
        share_ = fs::path(harness::program_path()).parent_path() / "share/extranges";
        const Finished started = harness::run_command(
            {std::string(EXTRANGES_SOURCE_DIR) + "/scripts/pg_throwaway.sh", "start", (dir_ / "pg").string()},
            system_path);
        ASSERT_EQ(started.status, 0) << started.err;
        env_ = {{"PATH", (dir_ / "bin").string() + ":" + system_path.at("PATH")},
                {"PGHOST", (dir_ / "pg").string()},
                {"PGUSER", "postgres"},
                {"HOME", dir_.string()}};
        // The examples make their database themselves.
        ASSERT_EQ(shell("dropdb vormid").status, 0);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        harness::run_command(
            {std::string(EXTRANGES_SOURCE_DIR) + "/scripts/pg_throwaway.sh", "stop", (dir_ / "pg").string()},
            system_path);
        fs::remove_all(dir_);
    }
    // The example as the shell runs it, in the examples' folder.
    Finished shell(std::string script) const {
        for (std::size_t p = script.find("/usr/share/extranges"); p != std::string::npos;
             p = script.find("/usr/share/extranges", p))
            script.replace(p, 20, share_.string());
        return harness::run_command({"/bin/bash", "-euo", "pipefail", "-c", "cd '" + dir_.string() + "'\n" + script},
                                    env_);
    }
    fs::path dir_;
    fs::path share_;
    std::map<std::string, std::string> env_;
};

TEST_F(DocExamples, TheManualPagesExamplesRunAsWritten) {
    const std::vector<std::string> examples = man_examples();
    ASSERT_EQ(examples.size(), 5U) << "the manual page's EXAMPLES changed: keep this test in step";

    // A new SQLite database, in the folder, that the program then opens.
    const Finished made = shell(examples[0]);
    ASSERT_EQ(made.status, 0) << examples[0] << made.err;
    const Finished checked = shell("extranges check");
    EXPECT_EQ(checked.status, 0) << checked.err;
    fs::remove(dir_ / "vormid.db");

    // Setting up the server: the database, its tables and the roles.
    const Finished setup = shell(examples[1]);
    ASSERT_EQ(setup.status, 0) << examples[1] << setup.err;
    const Finished demo = shell("psql -q -v ON_ERROR_STOP=1 -d vormid -f /usr/share/extranges/db/demo.sql");
    ASSERT_EQ(demo.status, 0) << demo.err;
    const Finished roles =
        shell("psql -At -d vormid -c \"SELECT has_table_privilege('alice', 'extranges', 'DELETE')\"");
    EXPECT_EQ(roles.out, "t\n") << roles.err;

    // Editing a site at once, on a terminal. bash runs the program in its own
    // process (dash waits for it), so the terminal watches the program.
    harness::PtyTerminal::Options o;
    o.argv = {"/bin/bash", "-c", examples[2]};
    o.env = env_;
    harness::PtyTerminal t(o);
    ASSERT_TRUE(t.settle()) << t.error_output();
    EXPECT_NE(t.row(editor_screen::site_row).find("Site 1 Tallinn Kesklinn"), std::string::npos) << t.screen_dump();
    t.press(harness::Key::escape);
    ASSERT_TRUE(t.settle());
    t.type("e");
    EXPECT_EQ(t.wait_exit(), 0) << t.error_output();

    // Copying a site's ranges, on the default SQLite file of the folder.
    testdb::Scratch sqlite(testdb::Kind::sqlite, true);
    fs::copy_file(sqlite.setting().substr(7), dir_ / "vormid.db");
    const Finished copy = shell(examples[3]);
    ASSERT_EQ(copy.status, 0) << examples[3] << copy.err;
    EXPECT_NE(copy.out.find("Site 12 Narva Kindlus: 4 ranges imported"), std::string::npos) << copy.out;
    EXPECT_NE(copy.out.find("import"), std::string::npos) << copy.out;

    // Every site backed up and restored, on the same file.
    const Finished backup = shell(examples[4]);
    ASSERT_EQ(backup.status, 0) << examples[4] << backup.err;
    EXPECT_NE(backup.out.find("12 sites checked, nothing written (dry run)\n"), std::string::npos) << backup.out;
    EXPECT_TRUE(backup.out.ends_with("12 sites imported\n")) << backup.out;
}

TEST_F(DocExamples, TheReadmesOperatorGrantsGiveARoleWhatTheEditorNeeds) {
    const std::string grants = readme_block("schema):");
    ASSERT_NE(grants.find("GRANT SELECT ON site TO operator;"), std::string::npos) << grants;
    ASSERT_EQ(shell("createdb vormid && psql -q -v ON_ERROR_STOP=1 -d vormid -f /usr/share/extranges/db/schema.sql "
                    "-f /usr/share/extranges/db/demo.sql && psql -q -d vormid -c 'CREATE ROLE operator LOGIN'")
                  .status,
              0);
    const Finished granted = shell("psql -q -v ON_ERROR_STOP=1 -d vormid <<'SQL'\n" + grants + "SQL\n");
    ASSERT_EQ(granted.status, 0) << granted.err;
    // The role opens the editor with nothing refused, and its save is stored.
    harness::PtyTerminal::Options o;
    o.argv = {"/bin/bash", "-c", "EXTRANGES_DATABASE=postgresql://operator@/vormid KORVA_SITE=Tall extranges"};
    o.env = env_;
    harness::PtyTerminal t(o);
    ASSERT_TRUE(t.settle()) << t.error_output();
    EXPECT_EQ(t.text(editor_screen::error_row, 0, 1), "└") << t.screen_dump();  // the border, no error line
    t.control('U');
    ASSERT_TRUE(t.settle());
    t.press(harness::Key::escape);
    ASSERT_TRUE(t.settle());
    t.type("e");
    ASSERT_TRUE(t.settle());
    t.type("y");
    EXPECT_EQ(t.wait_exit(), 0) << t.error_output();
    EXPECT_EQ(shell("psql -At -d vormid -c 'SELECT count(*) FROM extranges WHERE siteid = 1'").out, "3\n");
}

}  // namespace
