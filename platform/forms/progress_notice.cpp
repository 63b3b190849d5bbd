#include "forms/progress_notice.h"

#include "forms/runtime.h"

namespace forms {

ProgressNotice::ProgressNotice(std::string text, Clock clock)
    : text_(std::move(text)), clock_(std::move(clock)), start_(clock_()) {}

void ProgressNotice::update(long long rows) {
    const auto now = clock_();
    if (now - start_ < delay) return;
    // A count that changes by the millisecond is redrawn at most ten times a second.
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    std::string text = text_;
    if (rows >= 0) text += " " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
    if (shown_ && text == last_) return;
    message(text);
    refresh_screen();
    last_ = std::move(text);
    drawn_ = now;
    shown_ = true;
}

void ProgressNotice::clear() {
    if (!shown_) return;
    message("");
    refresh_screen();
    shown_ = false;
}

}  // namespace forms
