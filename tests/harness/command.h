// Running a program without a terminal, as a script would: standard input
// from a text, standard output and error read apart.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace harness {

struct Finished {
    int status = -1;  // the exit status, or -signal
    std::string out;
    std::string err;
};

// env is added to the same small clean environment the terminal tests use.
Finished run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     const std::string& input = {});

}  // namespace harness
