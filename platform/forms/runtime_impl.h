// The runtime's own state, shared by its parts (windows, message lines,
// menus, prompts, forms, dialogs). Not for the application.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forms/dialog.h"
#include "forms/form_file.h"
#include "forms/key_help.h"
#include "forms/runtime.h"
#include "term/terminal.h"

namespace forms::detail {

// The cells' attribute for a display attribute (windows.cpp).
std::uint8_t cell_attr(Attribute a);

struct Window {
    std::string name;
    int row = 0;  // 0-based screen position of the first line inside the border
    int col = 0;
    int rows = 0;
    int cols = 0;
    bool border = false;
    int form_line = 1;
    term::Grid content;
    Form* form = nullptr;  // the form shown in it, if any
    std::string own_form;  // opened with the window, closed with it
    bool has_message = false;
    // Over the border: from its top left corner, and up to its bottom right one.
    std::u32string border_top;
    std::u32string border_bottom;

    // A line option (1-based, negative from the bottom) as a 0-based row.
    int line(int option) const { return option > 0 ? option - 1 : rows + option; }
};

// Text laid over the windows until the next key: the error line, and a
// message whose window has closed (so "Changes Saved" stays readable).
struct Overlay {
    int row = 0;
    int col = 0;
    std::u32string text;
    std::uint8_t attr = 0;
    bool shown = false;
};

// What the help window lists for a modal: the runtime's keys of its place,
// then the keys its owner added. Place::none: F1 is an ordinary key there.
struct HelpTopic {
    Place place = Place::none;
    std::span<const KeyHelp> own;
};

// Something that owns the keyboard until it is done: a menu, a prompt, a dialog.
class Modal {
public:
    virtual ~Modal() = default;
    virtual void handle(const term::Key& key) = 0;
    virtual bool done() const = 0;
    // Where typing goes, in screen coordinates.
    virtual std::optional<term::Position> cursor() const = 0;
    virtual HelpTopic help() const { return {}; }
    // Runs before each key is read, to bring what the screen shows up to date.
    virtual void before_key() {}
};

struct Options {
    bool interrupt_deferred = false;
    bool quit_deferred = false;
    int prompt_line = 1;
    int message_line = 2;
    int form_line = 3;
    int menu_line = 1;
    term::Key insert_key = term::Key::of(term::KeyCode::insert);
    term::Key delete_key = term::Key::of(term::KeyCode::delete_char);
    term::Key next_key = term::Key::of(term::KeyCode::page_down);
    term::Key previous_key = term::Key::of(term::KeyCode::page_up);
    std::vector<KeyHelp> key_help;  // register_key_help: the application's wording of runtime rows
};

class RunningDialog;

// What the running dialogs share, and what the built-ins answer from.
struct DialogState {
    std::vector<RunningDialog*> running;  // innermost last
    // What the last dialog to end left.
    struct Last {
        int curr = 0;
        int count = 0;
        int line = 0;
    } last;
    // True from the end of a dialog that ran inside a handler until the outer
    // dialog runs its next handler: the built-ins then answer for the dialog
    // that just ended (the picker's chosen row, say).
    bool last_fresh = false;
    int set_count = 0;  // set_count(): the rows the next array dialog starts with
    // The text left typed in the cursor's field when an exception ended a
    // dialog (unfinished_text()); reset as each dialog starts.
    std::optional<UnfinishedText> unfinished;
};

class Runtime {
public:
    explicit Runtime(term::Terminal& t);

    term::Terminal& terminal;
    Options options;
    std::vector<std::unique_ptr<Window>> windows;
    std::map<std::string, std::unique_ptr<Form>> forms;
    Overlay error_line;
    Overlay lingering_message;
    term::Grid screen;  // last composed
    DialogState dialogs;

    Window* current_window() { return windows.empty() ? nullptr : windows.back().get(); }
    Window& current_or_screen();
    Window& screen_layer() { return screen_window_; }  // the screen below all windows
    Window* find_window(const std::string& name);

    // The one modal loop: show the screen, read a key, let the modal handle
    // it, until it is done.
    void run_modal(Modal& modal);
    // Shows the screen with the cursor where the innermost modal wants it.
    void present(std::optional<term::Position> cursor);
    // The next key for a modal: a resize is dealt with here; the error line
    // and a lingering message go with the first real key.
    term::Key next_key(const Modal& modal);

    void compose();
    Form& form(const std::string& name, const Here& here);

private:
    // What lies on the screen besides the windows' contents, as last
    // composed: while it stands, only the rows written since change.
    struct Layer {
        const Window* window;
        int row, col, rows, cols;
        bool border;
        std::u32string border_top, border_bottom;
        friend bool operator==(const Layer&, const Layer&) = default;
    };
    bool same_layers() const;
    void compose_row(int r);

    Window screen_window_;  // stands for "screen" when no window is open
    std::vector<Layer> composed_layers_;
    Overlay composed_overlays_[2];
};

Runtime& rt();

// Draws row r of the screen's part of a window, and of its border if it has
// one, over the screen (windows.cpp).
void draw_window_row(term::Grid& screen, const Window& w, int r);

// Keeps the message line of a window that closes readable over what it
// covered, until the next key (message_lines.cpp).
void keep_message_readable(Runtime& r, const Window& w);

// Shows the help window over the screen until any key, then takes it away.
void show_help(Runtime& r, const HelpTopic& topic);

// The runtime's error stop for misuse and bad form files.
[[noreturn]] void runtime_error(const Here& here, const std::string& what);

}  // namespace forms::detail
