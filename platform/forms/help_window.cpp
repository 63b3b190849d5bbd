// The help window: the keys of the menu or dialog at hand, over the screen,
// until any key.
#include <algorithm>
#include <string>
#include <vector>

#include "forms/key_help.h"
#include "forms/runtime_impl.h"
#include "term/screen_size.h"
#include "values/utf8.h"

namespace forms::detail {

namespace {

constexpr int top = 1;  // 0-based screen position of the first line inside the border
constexpr int left = 1;
// The whole screen inside the border.
constexpr int width = term::screen_cols - 2 * left;
constexpr int most_rows = term::screen_rows - 2 * top;
constexpr int gap = 2;
constexpr std::size_t widest_keys = 25;  // longer key names go on two lines

// Splits text at blanks into lines of at most width characters.
std::vector<std::u32string> wrapped(const std::u32string& text, std::size_t line_width) {
    std::vector<std::u32string> lines;
    std::u32string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(U' ', pos);
        if (end == std::u32string::npos) end = text.size();
        const std::u32string word = text.substr(pos, end - pos);
        if (!line.empty() && line.size() + 1 + word.size() > line_width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += U' ';
        line += word.substr(0, line_width);
        pos = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// A row that names no place is for the README alone.
std::vector<KeyHelp> listed(const Runtime& r, const HelpTopic& topic) {
    const std::vector<KeyHelp> runtime = runtime_keys(r.options.key_help);
    std::vector<KeyHelp> out;
    for (const std::span<const KeyHelp> part : {std::span<const KeyHelp>(runtime), topic.own})
        for (const KeyHelp& k : part)
            if (works_in(k.places, topic.place)) out.push_back(k);
    return out;
}

}  // namespace

void show_help(Runtime& r, const HelpTopic& topic) {
    const std::vector<KeyHelp> keys = listed(r, topic);
    std::size_t key_width = 0;
    for (const KeyHelp& k : keys) key_width = std::max(key_width, values::utf8::to_u32(k.keys).size());
    key_width = std::min(key_width, widest_keys);
    const std::size_t text_width = width - 2 - key_width - gap;

    // Each key's lines, kept together on one page.
    using Line = std::pair<std::u32string, std::u32string>;
    std::vector<std::vector<Line>> pages(1);
    const std::size_t page_lines = most_rows - 1;  // below the title line
    for (const KeyHelp& k : keys) {
        const std::vector<std::u32string> names = wrapped(values::utf8::to_u32(k.keys), key_width);
        const std::vector<std::u32string> texts = wrapped(values::utf8::to_u32(k.does), text_width);
        const std::size_t n = std::max(names.size(), texts.size());
        if (!pages.back().empty() && pages.back().size() + n > page_lines) pages.emplace_back();
        for (std::size_t i = 0; i < n; ++i)
            pages.back().emplace_back(i < names.size() ? names[i] : std::u32string(),
                                      i < texts.size() ? texts[i] : std::u32string());
    }
    // A list longer than the screen is shown a page at a time: no key is
    // left out of sight.
    for (std::size_t page = 0; page < pages.size(); ++page) {
        const std::vector<Line>& lines = pages[page];
        const int rows = pages.size() == 1 ? std::min(most_rows, static_cast<int>(lines.size()) + 1) : most_rows;
        auto w = std::make_unique<Window>();
        w->name = "keys";
        w->row = top;
        w->col = left;
        w->rows = rows;
        w->cols = width;
        w->border = true;
        w->content = term::Grid(rows, width);
        w->content.put(0, 1, std::u32string_view(U" Keys "), term::attr::reverse);
        const bool last = page + 1 == pages.size();
        const std::string note = pages.size() == 1
                                     ? "(any key closes this list)"
                                     : "(page " + std::to_string(page + 1) + " of " + std::to_string(pages.size()) +
                                           (last ? "; any key closes this list)" : "; any key: the next page)");
        w->content.put(0, 8, values::utf8::to_u32(note));
        for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) + 1 < rows; ++i) {
            const auto& [name, text] = lines[i];
            w->content.put(static_cast<int>(i) + 1, 1, name);
            w->content.put(static_cast<int>(i) + 1, 1 + static_cast<int>(key_width) + gap, text);
        }
        r.windows.push_back(std::move(w));
        for (;;) {
            r.present(std::nullopt);
            const term::KeyCode code = r.terminal.read_key().code;
            if (code != term::KeyCode::resize && code != term::KeyCode::paste) break;
        }
        r.windows.pop_back();
    }
}

}  // namespace forms::detail

namespace forms {

void register_key_help(std::span<const KeyHelp> rows, Here here) {
    auto& key_help = detail::rt().options.key_help;
    for (const KeyHelp& k : rows) {
        if (k.option == OptionRow::none)
            detail::runtime_error(here, std::string("the key help row \"") + k.keys + "\" names no row of the runtime");
        key_help.push_back(k);
    }
}

}  // namespace forms
