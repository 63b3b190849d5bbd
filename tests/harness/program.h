// Starting the real extranges binary on a pseudo-terminal for end-to-end tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pty_terminal.h"

namespace harness {

// The program on a 24x80 terminal with EXTRANGES_DATABASE set to the setting.
std::unique_ptr<PtyTerminal> start_program(const std::string& database_setting,
                                           std::map<std::string, std::string> env = {}, bool alt_screen = true);
std::string program_path();

}  // namespace harness
