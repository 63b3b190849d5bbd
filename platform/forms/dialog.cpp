#include "forms/dialog.h"

#include <algorithm>
#include <map>
#include <optional>

#include "forms/form_file.h"
#include "forms/runtime_impl.h"
#include "values/utf8.h"

namespace forms {

struct Dialog::Setup {
    enum class Mode { fields, input_array, display_array };
    Mode mode = Mode::fields;
    std::vector<std::pair<std::string, VarRef>> plain;
    ArrayBinding rows;
    std::string screen_array;
    Attribute attribute = Attribute::none;
    std::vector<std::pair<term::Key, Handler>> keys;
    std::map<std::string, Handler> before_field;
    std::map<std::string, Handler> after_field;
    Handler before_row;
    Handler after_row;
    Handler before_insert;
    Handler after_insert;
    Handler before_delete;
    Handler after_delete;
    Handler after_input;
    std::span<const KeyHelp> help;
    std::function<void(int)> cursor_row;
    std::string no_room;
};

namespace {

using Mode = Dialog::Setup::Mode;
using term::KeyCode;

constexpr const char* no_more_rows = "There are no more rows in the direction you are going";
constexpr const char* no_room = "There is no room for another row";

template <typename V>
std::u32string text_of_value(const V& v) {
    if (v.is_null()) return {};
    if constexpr (std::is_same_v<V, values::Char>)
        return values::utf8::printable(v.clipped());
    else
        return values::utf8::to_u32(std::to_string(v.value()));
}

std::u32string text_of(const VarRef& ref) {
    return std::visit([](const auto* v) { return text_of_value(*v); }, ref);
}

std::u32string text_of(const Value& value) {
    return std::visit([](const auto& v) { return text_of_value(v); }, value);
}

// A field's cells: numbers stand to the right, except while being edited.
std::u32string field_cells(const std::u32string& text, int width, bool number, bool editing) {
    const auto w = static_cast<std::size_t>(width);
    std::u32string cells = text.substr(0, w);
    if (number && !editing) cells.insert(0, w - cells.size(), U' ');
    cells.resize(w, U' ');
    return cells;
}

bool type_matches(FieldType t, const VarRef& ref) {
    switch (t) {
        case FieldType::smallint:
            return std::holds_alternative<values::SmallInt*>(ref);
        case FieldType::integer:
            return std::holds_alternative<values::Integer*>(ref);
        case FieldType::character:
            return std::holds_alternative<values::Char*>(ref);
    }
    return false;
}

void set_null(const VarRef& ref) {
    std::visit([](auto* v) { v->set_null(); }, ref);
}

enum class Outcome { go_on, next_field, exit };

class Engine;
std::vector<Engine*> g_running;
struct Last {
    int curr = 0;
    int count = 0;
    int line = 0;
} g_last;
// True from the end of a dialog that ran inside a handler until the outer
// dialog runs its next handler: the built-ins then answer for the dialog
// that just ended (the picker's chosen row, say).
bool g_last_fresh = false;
int g_set_count = 0;

class Engine final : public detail::Modal {
public:
    Engine(Dialog::Setup& s, const Here& here) : s_(s), w_(detail::rt().current_or_screen()), here_(here) {
        if (w_.form == nullptr) detail::runtime_error(here, "no form is shown in the window " + w_.name);
        form_ = w_.form;
        first_row_ = w_.form_line - 1;
        if (s_.mode == Mode::fields) {
            for (const auto& [name, ref] : s_.plain) add_slot(name, ref);
            lines_ = 1;
            count_ = size_ = 1;
        } else {
            const ScreenArray* a = form_->array(s_.screen_array);
            if (a == nullptr)
                detail::runtime_error(here, "the form " + form_->name + " has no screen array " + s_.screen_array);
            if (s_.rows.size < 1) detail::runtime_error(here, "the program array has no rows");
            const std::vector<VarRef> first = s_.rows.fields(1);
            if (first.size() != a->fields.size())
                detail::runtime_error(
                    here, "the screen array " + s_.screen_array + " has " + std::to_string(a->fields.size()) +
                              " fields but the program array's rows have " + std::to_string(first.size()));
            for (std::size_t k = 0; k < first.size(); ++k)
                add_slot(form_->fields[static_cast<std::size_t>(a->fields[k])].name, first[k]);
            lines_ = a->lines;
            size_ = s_.rows.size;
            count_ = std::clamp(g_set_count, 0, size_);
            if (s_.mode == Mode::input_array && count_ == 0) {
                count_ = 1;  // the cursor's row opens empty
                for (const VarRef& r : s_.rows.fields(1)) set_null(r);
            }
            cur_row_ = count_ > 0 ? 1 : 0;
        }
    }

    void start() {
        g_running.push_back(this);
        if (s_.mode == Mode::fields) {
            for (const auto& [name, ref] : s_.plain) set_null(ref);
        }
        draw_all_lines();
        if (s_.mode == Mode::display_array) {
            if (cur_row_ > 0) {
                if (const Outcome o = run_handler(s_.before_row); o == Outcome::exit) return end();
                paint_line_highlight(true);
            }
            return;
        }
        if (s_.mode != Mode::fields) {
            const Outcome o = run_handler(s_.before_row);
            if (o == Outcome::exit) return end();
            if (o == Outcome::next_field) return enter_field(slot_of(*pending_next_));
        }
        enter_field(0);
    }

    void finish_run() {
        g_last = {curr(), count(), line()};
        g_last_fresh = true;
        g_running.pop_back();
    }

    void handle(const term::Key& key) override {
        for (const auto& [k, h] : s_.keys) {
            if (k == key) return on_key(key, h);
        }
        if (key.code == KeyCode::interrupt) {
            int_flag = true;
            return end();
        }
        if (key.code == KeyCode::quit) {
            // Deferred, the quit key only raises its flag: leaving a dialog
            // is the interrupt key's work.
            quit_flag = true;
            return;
        }
        const detail::Options& o = detail::rt().options;
        if (s_.mode == Mode::display_array) return display_key(key);
        if (key.code == KeyCode::escape) return accept();
        if (s_.mode == Mode::input_array) {
            if (key == o.insert_key) return insert_row();
            if (key == o.delete_key) return delete_row();
            if (key == o.next_key || key.code == KeyCode::page_down) return page(+1);
            if (key == o.previous_key || key.code == KeyCode::page_up) return page(-1);
            if (key.code == KeyCode::up) return go_row(cur_row_ - 1, cur_field_);
            if (key.code == KeyCode::down) return go_row(cur_row_ + 1, cur_field_);
        } else {
            if (key.code == KeyCode::up) return previous_field();
            if (key.code == KeyCode::down) return next_field_move();
        }
        if (key.code == KeyCode::enter || key.code == KeyCode::tab) return next_field_move();
        if (key.code == KeyCode::back_tab) return previous_field();
        edit(key);
    }

    bool done() const override { return done_; }

    detail::HelpTopic help() const override {
        const Place place = s_.mode == Mode::fields        ? Place::fields
                            : s_.mode == Mode::input_array ? Place::array
                                                           : Place::list;
        return {place, s_.help};
    }
    void before_key() override {
        if (s_.cursor_row && !done_) s_.cursor_row(cur_row_);
    }

    std::optional<term::Position> cursor() const override {
        if (cur_row_ < 1) return std::nullopt;
        const FieldPos& p = pos(cur_field_, line());
        const int offset = s_.mode == Mode::display_array ? 0 : std::min(static_cast<int>(pos_), p.width - 1);
        return term::Position{w_.row + first_row_ + p.row, w_.col + p.col + offset};
    }

    int curr() const { return cur_row_; }
    int count() const { return count_; }
    int line() const { return cur_row_ < 1 ? 0 : cur_row_ - top_ + 1; }
    void request_next_field(const std::string& name) { pending_next_ = name; }
    void request_exit() { exit_ = true; }
    void request_row(int row) { pending_row_ = row; }
    bool in_field(const std::string& name) const {
        return s_.mode != Mode::display_array && slots_[static_cast<std::size_t>(cur_field_)].name == name;
    }
    std::string field_buffer(const std::string& name) const {
        if (in_field(name)) return values::utf8::from_u32(buf_);
        const int ff = form_->field_index(name);
        if (ff < 0) return {};
        const auto li = static_cast<std::size_t>(std::max(0, line() - 1));
        const auto& shown = form_->shown[static_cast<std::size_t>(ff)];
        return li < shown.size() ? values::utf8::from_u32(shown[li].text) : std::string();
    }
    // display_to_fields wrote into a field: the current field's text follows.
    void displayed(const Form* form, int form_field, int line_no, const std::u32string& text) {
        if (form != form_ || !editing_) return;
        const Slot& s = slots_[static_cast<std::size_t>(cur_field_)];
        const int current_line = s_.mode == Mode::fields ? 1 : line();
        if (s.form_field == form_field && (line_no == current_line || s_.mode == Mode::fields)) {
            buf_ = text;
            pos_ = buf_.size();
            replace_ = true;
            paint_current();
        }
    }

private:
    struct Slot {
        int form_field;
        std::string name;
        FieldType type;
        int length;
    };

    void add_slot(const std::string& name, const VarRef& ref) {
        const int ff = form_->field_index(name);
        if (ff < 0) detail::runtime_error(here_, "the form " + form_->name + " has no field " + name);
        const FieldDef& f = form_->fields[static_cast<std::size_t>(ff)];
        if (!type_matches(f.type, ref))
            detail::runtime_error(
                here_, "the field " + name + " of the form " + form_->name + " has another type than its variable");
        slots_.push_back({ff, name, f.type, f.length});
    }

    int slot_of(const std::string& name) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].name == name) return static_cast<int>(i);
        detail::runtime_error(here_, "next_field names " + name + ", which is not a field of this dialog");
    }

    std::vector<VarRef> refs(int row) const {
        if (s_.mode == Mode::fields) {
            std::vector<VarRef> out;
            for (const auto& p : s_.plain) out.push_back(p.second);
            return out;
        }
        return s_.rows.fields(row);
    }

    const FieldPos& pos(int slot, int line_no) const {
        const auto& all = form_->positions[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)].form_field)];
        return all[static_cast<std::size_t>(s_.mode == Mode::fields ? 0 : line_no - 1)];
    }

    Shown& shown(int slot, int line_no) const {
        auto& all = form_->shown[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)].form_field)];
        return all[static_cast<std::size_t>(s_.mode == Mode::fields ? 0 : line_no - 1)];
    }

    // Writes a field's text; numbers stand to the right unless being edited.
    void paint(int slot, int line_no, const std::u32string& text, Attribute attr, bool editing = false) {
        const FieldPos& p = pos(slot, line_no);
        const bool number = slots_[static_cast<std::size_t>(slot)].type != FieldType::character;
        w_.content.put(first_row_ + p.row, p.col, field_cells(text, p.width, number, editing), detail::cell_attr(attr));
        Shown& sh = shown(slot, line_no);
        sh.attr = attr;
        sh.text = text;
    }

    void draw_line(int line_no) {
        const int row = top_ + line_no - 1;
        const bool filled = row >= 1 && row <= count_;
        const std::vector<VarRef> r = filled ? refs(row) : std::vector<VarRef>();
        for (int k = 0; k < static_cast<int>(slots_.size()); ++k)
            paint(k, line_no, filled ? text_of(r[static_cast<std::size_t>(k)]) : std::u32string(), s_.attribute);
    }

    void draw_all_lines() {
        for (int l = 1; l <= lines_; ++l) draw_line(l);
    }

    void paint_line_highlight(bool on) {
        if (cur_row_ < 1) return;
        const std::vector<VarRef> r = refs(cur_row_);
        for (int k = 0; k < static_cast<int>(slots_.size()); ++k)
            paint(k, line(), text_of(r[static_cast<std::size_t>(k)]), on ? Attribute::reverse : s_.attribute);
    }

    void paint_current() {
        const Shown& sh = shown(cur_field_, line());
        const Attribute attr = sh.attr;
        paint(cur_field_, line(), buf_, attr, true);
        shown(cur_field_, line()).text = buf_;
    }

    // Handlers see the program's variables; what they change shows on screen
    // with the attribute the field last had.
    Outcome run_handler(const Handler& h) {
        if (!h) return Outcome::go_on;
        pending_next_.reset();
        exit_ = false;
        std::vector<std::u32string> before = snapshot();
        g_last_fresh = false;
        h();
        std::vector<std::u32string> after = snapshot();
        std::size_t i = 0;
        for (int l = 1; l <= lines_; ++l) {
            for (int k = 0; k < static_cast<int>(slots_.size()); ++k, ++i) {
                if (before[i] == after[i]) continue;
                const bool current = editing_ && k == cur_field_ && l == line();
                paint(k, l, after[i], shown(k, l).attr, current);
                if (current) {
                    buf_ = after[i];
                    pos_ = buf_.size();
                    replace_ = true;
                }
            }
        }
        if (exit_) return Outcome::exit;
        if (pending_next_) return Outcome::next_field;
        return Outcome::go_on;
    }

    std::vector<std::u32string> snapshot() const {
        std::vector<std::u32string> out;
        out.reserve(static_cast<std::size_t>(lines_) * slots_.size());
        for (int l = 1; l <= lines_; ++l) {
            const int row = top_ + l - 1;
            const bool filled = row >= 1 && row <= count_;
            const std::vector<VarRef> r = filled ? refs(row) : std::vector<VarRef>();
            for (std::size_t k = 0; k < slots_.size(); ++k) out.push_back(filled ? text_of(r[k]) : std::u32string());
        }
        return out;
    }

    void end() { done_ = true; }

    void enter_field(int f) {
        for (int guard = 0; guard < 16; ++guard) {
            cur_field_ = f;
            const auto it = s_.before_field.find(slots_[static_cast<std::size_t>(f)].name);
            const Outcome o = it != s_.before_field.end() ? run_handler(it->second) : Outcome::go_on;
            if (o == Outcome::exit) return end();
            if (o == Outcome::next_field) {
                f = slot_of(*pending_next_);
                continue;
            }
            break;
        }
        buf_ = text_of(refs(cur_row_)[static_cast<std::size_t>(cur_field_)]);
        pos_ = buf_.size();
        replace_ = true;
        editing_ = true;
        paint_current();
    }

    // Takes the text into the variable and runs after_field; false when the
    // move that asked for it must not go on.
    bool leave_field() {
        const VarRef ref = refs(cur_row_)[static_cast<std::size_t>(cur_field_)];
        if (const std::optional<std::string> problem = assign(ref); problem) {
            forms::error(*problem);
            return false;
        }
        editing_ = false;
        paint(cur_field_, line(), text_of(ref), shown(cur_field_, line()).attr);
        const auto it = s_.after_field.find(slots_[static_cast<std::size_t>(cur_field_)].name);
        const Outcome o = it != s_.after_field.end() ? run_handler(it->second) : Outcome::go_on;
        if (o == Outcome::exit) {
            end();
            return false;
        }
        if (o == Outcome::next_field) {
            enter_field(slot_of(*pending_next_));
            return false;
        }
        return true;
    }

    std::optional<std::string> assign(const VarRef& ref) const {
        std::string text = values::utf8::from_u32(buf_);
        const auto last = text.find_last_not_of(' ');
        text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
        if (auto* c = std::get_if<values::Char*>(&ref)) {
            if (text.empty())
                (*c)->set_null();
            else
                (*c)->assign(text);
            return std::nullopt;
        }
        using Kind = values::NumberText::Kind;
        const values::NumberText n = values::parse_number(text);
        if (n.kind == Kind::blank) {
            set_null(ref);
            return std::nullopt;
        }
        if (n.kind == Kind::not_a_number) return "The text in this field is not a number";
        const bool out_of_range = n.kind == Kind::out_of_range;
        const long long v = n.value;
        if (auto* s = std::get_if<values::SmallInt*>(&ref)) {
            if (out_of_range || !values::SmallInt::fits(v)) return "The number is out of range for this field";
            **s = values::SmallInt(static_cast<std::int16_t>(v));
        } else if (auto* i = std::get_if<values::Integer*>(&ref)) {
            if (out_of_range || !values::Integer::fits(v)) return "The number is out of range for this field";
            **i = values::Integer(static_cast<std::int32_t>(v));
        }
        return std::nullopt;
    }

    void scroll_to_show(int row) {
        int top = top_;
        if (row < top) top = row;
        if (row >= top + lines_) top = row - lines_ + 1;
        top = std::clamp(top, 1, std::max(1, count_ - lines_ + 1));
        if (top != top_) {
            top_ = top;
            draw_all_lines();
        }
    }

    bool handle_outcome_in_row(Outcome o) {
        if (o == Outcome::exit) {
            end();
            return true;
        }
        if (o == Outcome::next_field) {
            enter_field(slot_of(*pending_next_));
            return true;
        }
        return false;
    }

    void go_row(int row, int field, std::optional<int> new_top = std::nullopt) {
        const int last_possible = count_ < size_ ? count_ + 1 : count_;
        if (row < 1 || row > last_possible) {
            forms::error(no_more_rows);
            return;
        }
        if (!leave_field()) return;
        if (handle_outcome_in_row(run_handler(s_.after_row))) return;
        const bool opens = row > count_;
        cur_row_ = row;
        if (opens) {
            if (handle_outcome_in_row(run_handler(s_.before_insert))) return;
            for (const VarRef& r : refs(row)) set_null(r);
            count_ = row;
        }
        if (new_top) {
            top_ = *new_top;
            draw_all_lines();
        }
        scroll_to_show(row);
        if (opens) {
            draw_line(line());
            if (handle_outcome_in_row(run_handler(s_.after_insert))) return;
        }
        if (handle_outcome_in_row(run_handler(s_.before_row))) return;
        enter_field(field);
    }

    void next_field_move() {
        const int last = static_cast<int>(slots_.size()) - 1;
        if (cur_field_ < last) {
            if (leave_field()) enter_field(cur_field_ + 1);
            return;
        }
        if (s_.mode == Mode::fields) return accept();
        go_row(cur_row_ + 1, 0);
    }

    void previous_field() {
        if (cur_field_ > 0) {
            if (leave_field()) enter_field(cur_field_ - 1);
            return;
        }
        if (s_.mode == Mode::input_array && cur_row_ > 1) go_row(cur_row_ - 1, static_cast<int>(slots_.size()) - 1);
    }

    void page(int direction) {
        if (direction > 0) {
            if (cur_row_ >= count_) return forms::error(no_more_rows);
            go_row(std::min(cur_row_ + lines_, count_), cur_field_,
                   std::min(top_ + lines_, std::max(1, count_ - lines_ + 1)));
        } else {
            if (cur_row_ <= 1) return forms::error(no_more_rows);
            go_row(std::max(cur_row_ - lines_, 1), cur_field_, std::max(top_ - lines_, 1));
        }
    }

    void accept() {
        if (!leave_field()) return;
        const Outcome o = run_handler(s_.after_input);
        if (o == Outcome::next_field) return enter_field(slot_of(*pending_next_));
        end();
    }

    void insert_row() {
        if (count_ >= size_) return forms::error(s_.no_room.empty() ? no_room : s_.no_room);
        if (!leave_field()) return;
        if (handle_outcome_in_row(run_handler(s_.after_row))) return;
        if (handle_outcome_in_row(run_handler(s_.before_insert))) return;
        for (const VarRef& r : refs(count_ + 1)) set_null(r);
        s_.rows.rotate(cur_row_, count_ + 1, count_ + 2);
        ++count_;
        draw_all_lines();
        if (handle_outcome_in_row(run_handler(s_.after_insert))) return;
        if (handle_outcome_in_row(run_handler(s_.before_row))) return;
        enter_field(0);
    }

    void delete_row() {
        if (run_handler(s_.before_delete) == Outcome::exit) return end();
        s_.rows.rotate(cur_row_, cur_row_ + 1, count_ + 1);
        for (const VarRef& r : refs(count_)) set_null(r);
        --count_;
        if (count_ == 0) count_ = 1;  // the cursor's row stays, empty
        cur_row_ = std::min(cur_row_, count_);
        top_ = std::clamp(top_, 1, std::max(1, count_ - lines_ + 1));
        draw_all_lines();
        scroll_to_show(cur_row_);
        if (run_handler(s_.after_delete) == Outcome::exit) return end();
        if (handle_outcome_in_row(run_handler(s_.before_row))) return;
        enter_field(cur_field_);
    }

    void on_key(const term::Key& key, const Handler& h) {
        if (key.code == KeyCode::interrupt) int_flag = true;
        if (key.code == KeyCode::quit) quit_flag = true;
        pending_row_.reset();
        const Outcome o = run_handler(h);
        if (o == Outcome::exit) return end();
        if (o == Outcome::next_field && s_.mode != Mode::display_array) return enter_field(slot_of(*pending_next_));
        if (pending_row_ && s_.mode == Mode::input_array) {
            const int row = std::clamp(*pending_row_, 1, count_);
            if (row != cur_row_) go_row(row, cur_field_);
        }
    }

    void display_key(const term::Key& key) {
        if (key.code == KeyCode::enter || key.code == KeyCode::escape) return end();
        if (cur_row_ < 1) return;
        const detail::Options& o = detail::rt().options;
        int target = cur_row_;
        std::optional<int> new_top;
        if (key.code == KeyCode::up)
            target = cur_row_ - 1;
        else if (key.code == KeyCode::down)
            target = cur_row_ + 1;
        else if (key == o.next_key || key.code == KeyCode::page_down) {
            target = std::min(cur_row_ + lines_, count_);
            new_top = std::min(top_ + lines_, std::max(1, count_ - lines_ + 1));
        } else if (key == o.previous_key || key.code == KeyCode::page_up) {
            target = std::max(cur_row_ - lines_, 1);
            new_top = std::max(top_ - lines_, 1);
        } else {
            return;
        }
        if (target < 1 || target > count_ || target == cur_row_) return forms::error(no_more_rows);
        if (run_handler(s_.after_row) == Outcome::exit) return end();
        paint_line_highlight(false);
        cur_row_ = target;
        if (new_top) {
            top_ = *new_top;
            draw_all_lines();
        }
        scroll_to_show(target);
        if (run_handler(s_.before_row) == Outcome::exit) return end();
        paint_line_highlight(true);
    }

    void edit(const term::Key& key) {
        const int width = pos(cur_field_, line()).width;
        switch (key.code) {
            case KeyCode::character:
                if (replace_) {
                    buf_.clear();
                    pos_ = 0;
                    replace_ = false;
                }
                if (static_cast<int>(buf_.size()) >= width) {
                    detail::rt().terminal.beep();
                    return;
                }
                buf_.insert(pos_, 1, key.ch);
                ++pos_;
                break;
            case KeyCode::backspace:
                replace_ = false;
                if (pos_ > 0) buf_.erase(--pos_, 1);
                break;
            case KeyCode::delete_char:
                replace_ = false;
                if (pos_ < buf_.size()) buf_.erase(pos_, 1);
                break;
            case KeyCode::left:
                replace_ = false;
                if (pos_ > 0) --pos_;
                break;
            case KeyCode::right:
                replace_ = false;
                if (pos_ < buf_.size()) ++pos_;
                break;
            case KeyCode::home:
                replace_ = false;
                pos_ = 0;
                break;
            case KeyCode::end:
                replace_ = false;
                pos_ = buf_.size();
                break;
            default:
                return;
        }
        paint_current();
    }

    Dialog::Setup& s_;
    detail::Window& w_;
    Form* form_ = nullptr;
    Here here_;
    int first_row_ = 0;
    std::vector<Slot> slots_;
    int lines_ = 1;
    int count_ = 1;
    int size_ = 1;
    int cur_row_ = 1;
    int cur_field_ = 0;
    int top_ = 1;
    std::u32string buf_;
    std::size_t pos_ = 0;
    bool replace_ = true;   // the first character typed replaces the field's text
    bool editing_ = false;  // the cursor's field holds text being edited (between entering and leaving it)
    bool done_ = false;
    bool exit_ = false;
    std::optional<std::string> pending_next_;
    std::optional<int> pending_row_;
};

Engine* innermost(const char* what) {
    if (g_running.empty()) throw std::logic_error(std::string(what) + " is for dialog handlers");
    return g_running.back();
}

}  // namespace

Dialog::Dialog(std::unique_ptr<Setup> setup) : setup_(std::move(setup)) {}
Dialog::~Dialog() = default;

Dialog& Dialog::on_key(const std::string& key, Handler h, fatal::SourceLocation here) {
    const term::Key k = term::key_from_name(key);
    if (k.code == KeyCode::none) detail::runtime_error(here, "unknown key name \"" + key + "\"");
    setup_->keys.emplace_back(k, std::move(h));
    return *this;
}
Dialog& Dialog::before_field(const std::string& field, Handler h) {
    setup_->before_field[field] = std::move(h);
    return *this;
}
Dialog& Dialog::after_field(const std::string& field, Handler h) {
    setup_->after_field[field] = std::move(h);
    return *this;
}
Dialog& Dialog::before_row(Handler h) {
    setup_->before_row = std::move(h);
    return *this;
}
Dialog& Dialog::after_row(Handler h) {
    setup_->after_row = std::move(h);
    return *this;
}
Dialog& Dialog::before_insert(Handler h) {
    setup_->before_insert = std::move(h);
    return *this;
}
Dialog& Dialog::after_insert(Handler h) {
    setup_->after_insert = std::move(h);
    return *this;
}
Dialog& Dialog::before_delete(Handler h) {
    setup_->before_delete = std::move(h);
    return *this;
}
Dialog& Dialog::after_delete(Handler h) {
    setup_->after_delete = std::move(h);
    return *this;
}
Dialog& Dialog::after_input(Handler h) {
    setup_->after_input = std::move(h);
    return *this;
}
Dialog& Dialog::help(std::span<const KeyHelp> keys) {
    setup_->help = keys;
    return *this;
}
Dialog& Dialog::on_cursor_row(std::function<void(int)> h) {
    setup_->cursor_row = std::move(h);
    return *this;
}

void Dialog::run(fatal::SourceLocation here) {
    Engine engine(*setup_, here);
    struct Pop {
        Engine& e;
        ~Pop() { e.finish_run(); }
    } pop{engine};
    engine.start();
    detail::rt().run_modal(engine);
}

namespace {
std::unique_ptr<Dialog::Setup> array_setup(Mode mode, ArrayBinding rows, std::string screen_array,
                                           Attribute attribute) {
    auto setup = std::make_unique<Dialog::Setup>();
    setup->mode = mode;
    setup->rows = std::move(rows);
    setup->screen_array = std::move(screen_array);
    setup->attribute = attribute;
    return setup;
}
}  // namespace

InputFields::InputFields(std::vector<std::pair<std::string, VarRef>> fields, Attribute attribute)
    : Dialog(std::make_unique<Setup>()) {
    setup_->mode = Mode::fields;
    setup_->plain = std::move(fields);
    setup_->attribute = attribute;
}

InputArray::InputArray(ArrayBinding rows, std::string screen_array, Attribute attribute)
    : Dialog(array_setup(Mode::input_array, std::move(rows), std::move(screen_array), attribute)) {}

InputArray& InputArray::no_room_message(std::string text) {
    setup_->no_room = std::move(text);
    return *this;
}

DisplayArray::DisplayArray(ArrayBinding rows, std::string screen_array, Attribute attribute)
    : Dialog(array_setup(Mode::display_array, std::move(rows), std::move(screen_array), attribute)) {}

void next_field(const std::string& field) { innermost("next_field")->request_next_field(field); }
void exit_dialog() { innermost("exit_dialog")->request_exit(); }
void go_to_row(int row) { innermost("go_to_row")->request_row(row); }

namespace {
bool answer_for_last() { return g_running.empty() || g_last_fresh; }
}  // namespace

int arr_curr() { return answer_for_last() ? g_last.curr : g_running.back()->curr(); }
int arr_count() { return answer_for_last() ? g_last.count : g_running.back()->count(); }
int scr_line() { return answer_for_last() ? g_last.line : g_running.back()->line(); }
void set_count(int rows) { g_set_count = rows; }
bool fgl_infield(const std::string& field) { return !g_running.empty() && g_running.back()->in_field(field); }
std::string fgl_getfldbuf(const std::string& field) {
    return g_running.empty() ? std::string() : g_running.back()->field_buffer(field);
}

ScreenField field(const std::string& name) { return ScreenField{"", 0, name}; }
ScreenField array_field(const std::string& array, int line, const std::string& name) {
    return ScreenField{array, line, name};
}

std::vector<ScreenField> screen_record(const std::string& array, int line, fatal::SourceLocation here) {
    detail::Window& w = detail::rt().current_or_screen();
    if (w.form == nullptr) detail::runtime_error(here, "no form is shown in the window " + w.name);
    const ScreenArray* a = w.form->array(array);
    if (a == nullptr) detail::runtime_error(here, "the form " + w.form->name + " has no screen array " + array);
    std::vector<ScreenField> out;
    for (int idx : a->fields) out.push_back({array, line, w.form->fields[static_cast<std::size_t>(idx)].name});
    return out;
}

void display_to_fields(const std::vector<Value>& values, const std::vector<ScreenField>& fields, Attribute attribute,
                       fatal::SourceLocation here) {
    detail::Window& w = detail::rt().current_or_screen();
    Form* form = w.form;
    if (form == nullptr) detail::runtime_error(here, "no form is shown in the window " + w.name);
    if (values.size() != fields.size())
        detail::runtime_error(here, "display_to_fields: as many values as fields are needed");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ScreenField& f = fields[i];
        const int ff = form->field_index(f.field);
        if (ff < 0) detail::runtime_error(here, "the form " + form->name + " has no field " + f.field);
        const auto& positions = form->positions[static_cast<std::size_t>(ff)];
        int li = 0;
        if (!f.array.empty()) {
            const ScreenArray* a = form->array(f.array);
            if (a == nullptr || std::find(a->fields.begin(), a->fields.end(), ff) == a->fields.end())
                detail::runtime_error(here, "the screen array " + f.array + " has no field " + f.field);
            if (f.line < 1 || f.line > a->lines)
                detail::runtime_error(
                    here, "line " + std::to_string(f.line) + " of the screen array " + f.array + " does not exist");
            li = f.line - 1;
        }
        const FieldPos& p = positions[static_cast<std::size_t>(li)];
        const std::u32string text = text_of(values[i]);
        const bool number = form->fields[static_cast<std::size_t>(ff)].type != FieldType::character;
        w.content.put(w.form_line - 1 + p.row, p.col, field_cells(text, p.width, number, false),
                      detail::cell_attr(attribute));
        form->shown[static_cast<std::size_t>(ff)][static_cast<std::size_t>(li)] = Shown{attribute, text};
        for (Engine* e : g_running) e->displayed(form, ff, li + 1, text);
    }
}

}  // namespace forms
