// The program's command line: no command runs the maintenance screen; the
// commands export, import, check and history work without a terminal.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace admin {

struct CommandLine {
    enum class Command { screen, export_ranges, import_ranges, check, history, revert, done };
    Command command = Command::screen;
    std::string site;
    std::optional<std::string> check_site;
    std::string file;
    std::string save_id;  // revert's ID
    bool all = false;     // export and import: every site in one file
    bool dry_run = false;
    bool restore = false;
    bool changes = false;  // history: the rows of each save
    bool json = false;     // --format=json
    int exit_status = 0;   // for done: --help or --version (0), a usage error (2)
};

// Usage errors are one line and a hint on err; --help and --version go to out.
CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace admin
