// The one-key prompt and the line-of-text prompt, each a modal on the prompt
// line of the current window, cleared when it ends.
#include "forms/prompts.h"

#include <algorithm>

#include "forms/runtime.h"
#include "forms/runtime_impl.h"
#include "values/utf8.h"

namespace forms {

namespace {

// The one character a key gives a prompt: a character as itself; any other
// key as the control character it begins with when typed (Return CR, Tab HT,
// Backspace DEL, a control letter its code; Escape, the cursor and function
// keys and bytes that are no character ESC), so that every key is an answer.
std::string key_as_text(const term::Key& key) {
    using term::KeyCode;
    std::string s;
    switch (key.code) {
        case KeyCode::character:
            values::utf8::append(s, key.ch);
            return s;
        case KeyCode::enter:
            return "\r";
        case KeyCode::tab:
            return "\t";
        case KeyCode::backspace:
            return "\x7f";
        case KeyCode::control:
            return std::string(1, static_cast<char>(key.ch & 0x1FU));
        default:
            return "\x1b";
    }
}

class Prompt final : public detail::Modal {
public:
    Prompt(detail::Window& w, int row, std::u32string text) : w_(w), row_(row), text_(std::move(text)) {
        w_.content.clear_row(row_);
        end_col_ = w_.content.put(row_, 0, text_);
    }
    void handle(const term::Key& key) override {
        using term::KeyCode;
        if (key.code == KeyCode::paste) return;  // a paste is no answer
        done_ = true;
        if (key.code == KeyCode::interrupt) {
            int_flag = true;
        } else if (key.code == KeyCode::quit) {
            quit_flag = true;
        } else {
            answer_ = key_as_text(key);
        }
    }
    bool done() const override { return done_; }
    std::optional<term::Position> cursor() const override {
        return term::Position{w_.row + row_, w_.col + std::min(end_col_, w_.cols - 1)};
    }
    const std::optional<std::string>& answer() const { return answer_; }

private:
    detail::Window& w_;
    int row_;
    std::u32string text_;
    int end_col_ = 0;
    bool done_ = false;
    std::optional<std::string> answer_;
};

// A line of text typed after the prompt text, up to Return.
class TextPrompt final : public detail::Modal {
public:
    TextPrompt(detail::Window& w, int row, const std::u32string& text) : w_(w), row_(row) {
        w_.content.clear_row(row_);
        start_col_ = w_.content.put(row_, 0, text);
    }
    void handle(const term::Key& key) override {
        using term::KeyCode;
        switch (key.code) {
            case KeyCode::character:
                if (start_col_ + static_cast<int>(typed_.size()) < w_.cols - 1) typed_ += key.ch;
                break;
            case KeyCode::backspace:
                if (!typed_.empty()) typed_.pop_back();
                break;
            case KeyCode::enter:
                answer_ = values::utf8::from_u32(typed_);
                done_ = true;
                break;
            case KeyCode::interrupt:
                int_flag = true;
                done_ = true;
                break;
            case KeyCode::quit:
                quit_flag = true;
                done_ = true;
                break;
            default:
                break;
        }
        std::u32string cells = typed_;
        cells.resize(static_cast<std::size_t>(std::max(0, w_.cols - start_col_)), U' ');
        w_.content.put(row_, start_col_, cells);
    }
    bool done() const override { return done_; }
    std::optional<term::Position> cursor() const override {
        return term::Position{w_.row + row_,
                              w_.col + std::min(start_col_ + static_cast<int>(typed_.size()), w_.cols - 1)};
    }
    const std::optional<std::string>& answer() const { return answer_; }

private:
    detail::Window& w_;
    int row_;
    int start_col_ = 0;
    std::u32string typed_;
    bool done_ = false;
    std::optional<std::string> answer_;
};

// A prompt of either kind on the prompt line of the current window, cleared after.
template <typename PromptKind>
std::optional<std::string> run_prompt(std::string_view text) {
    auto& r = detail::rt();
    detail::Window& w = r.current_or_screen();
    const int row = w.line(r.options.prompt_line);
    PromptKind prompt(w, row, values::utf8::printable(text));
    r.run_modal(prompt);
    w.content.clear_row(row);
    return prompt.answer();
}

}  // namespace

std::optional<std::string> prompt_text(std::string_view text) { return run_prompt<TextPrompt>(text); }
std::optional<std::string> prompt_char(std::string_view text) { return run_prompt<Prompt>(text); }

}  // namespace forms
