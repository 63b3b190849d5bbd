// A message for an operation that may take long (a load or a save): nothing
// while it is short, its text on the message line once it has run for
// `delay`, with the rows done so far when they are known.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace forms {

class ProgressNotice {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds delay{300};

    explicit ProgressNotice(std::string text, Clock clock = std::chrono::steady_clock::now);

    // Called now and then while the operation runs; rows < 0 when not known.
    void update(long long rows);
    // Whether the message line shows the notice.
    bool shown() const { return shown_; }
    // Clears the message line when the notice is on it.
    void clear();

private:
    std::string text_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
    std::string last_;
    bool shown_ = false;
};

}  // namespace forms
