// The installed program finds its forms and its server engines from any
// working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pty_terminal.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;

namespace {

std::unique_ptr<PtyTerminal> start_installed(const std::string& setting) {
    PtyTerminal::Options o;
    o.argv = {std::string(INSTALL_PREFIX) + "/bin/extranges"};
    o.env = {{"EXTRANGES_DATABASE", setting}};
    return std::make_unique<PtyTerminal>(o);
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

}  // namespace
