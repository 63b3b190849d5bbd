#include "term/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "term/terminal.h"

namespace term {

int escape_delay_ms(const char* value) {
    if (value == nullptr || *value == '\0') return default_escape_delay_ms;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (*end != '\0' || ms < 0 || ms > 10000) return default_escape_delay_ms;
    return static_cast<int>(ms);
}

TerminalInput::TerminalInput(int input_fd, int wake_fd, Charset charset, int escape_delay_ms)
    : input_fd_(input_fd), wake_fd_(wake_fd), decoder_(charset), escape_delay_ms_(escape_delay_ms) {}

bool TerminalInput::wait(const Clock::time_point* deadline) {
    long long wait_ms = decoder_.waiting() ? escape_delay_ms_ : -1;
    if (deadline != nullptr) {
        const long long left = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count());
        if (wait_ms < 0 || left < wait_ms) wait_ms = left;
    }
    const timespec limit{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    // ppoll with no time limit is the one wait for keys; test harnesses
    // recognise it as "waiting for the keyboard".
    pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ppoll(fds, 2, wait_ms >= 0 ? &limit : nullptr, nullptr);
    if (n < 0) {
        if (errno == EINTR) return true;
        throw std::runtime_error("cannot read the terminal");
    }
    if (n == 0) {
        if (!decoder_.waiting()) return false;
        decoder_.expire();
        return true;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        char buf[4096];
        const ssize_t got = read(input_fd_, buf, sizeof buf);
        if (got > 0) {
            decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
            return true;
        }
        // End of input, or the line is gone: as a hang-up.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) throw Terminated{SIGHUP};
        return true;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw Terminated{SIGHUP};
    return true;
}

}  // namespace term
