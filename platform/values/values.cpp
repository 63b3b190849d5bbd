#include "values/values.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "values/utf8.h"

namespace values {

namespace {

std::string_view without_trailing_blanks(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Case mapping must not depend on the user's locale: "õ" upshifts to "Õ"
// under any LANG, so a UTF-8 locale of our own is used.
locale_t utf8_ctype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l != nullptr ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return loc;
}

}  // namespace

std::uint16_t Char::width(std::size_t n) {
    if (n > max_width) throw std::length_error("CHAR(" + std::to_string(n) + ") is wider than the widest CHAR");
    return static_cast<std::uint16_t>(n);
}

Char::Char(const Char& other) : n_(other.n_) {
    if (other.is_not_null()) store(other.clipped());
}

Char::Char(Char&& other) noexcept : n_(other.n_), bytes_(other.bytes_) {
    std::memcpy(store_, other.store_, sizeof store_);
    other.bytes_ = null_bytes;  // a text on the heap now belongs to this one
}

Char& Char::operator=(const Char& other) {
    if (this == &other) return *this;
    n_ = other.n_;
    if (other.is_null())
        set_null();
    else
        store(other.clipped());
    return *this;
}

Char& Char::operator=(Char&& other) noexcept {
    if (this == &other) return *this;
    release();
    n_ = other.n_;
    bytes_ = other.bytes_;
    std::memcpy(store_, other.store_, sizeof store_);
    other.bytes_ = null_bytes;
    return *this;
}

std::uint16_t Char::heap_capacity() const {
    std::uint16_t capacity = 0;
    std::memcpy(&capacity, store_ + sizeof(char*), sizeof capacity);
    return capacity;
}

void Char::release() {
    if (on_heap()) delete[] heap_text();
    bytes_ = null_bytes;
}

void Char::store(std::string_view kept) {
    const auto size = static_cast<std::uint16_t>(kept.size());  // at most 4 * max_width
    if (size <= inline_bytes) {
        // kept may lie in this value's own heap text: copied before it goes.
        char copy[inline_bytes];
        kept.copy(copy, size);
        release();
        std::memcpy(store_, copy, size);
    } else if (on_heap() && heap_capacity() >= size) {
        // In place: a value that already holds a long text keeps its storage.
        std::memmove(heap_text(), kept.data(), size);
    } else {
        char* text = new char[size];
        kept.copy(text, size);
        release();
        std::memcpy(store_, static_cast<const void*>(&text), sizeof text);
        std::memcpy(store_ + sizeof text, &size, sizeof size);
    }
    bytes_ = size;
}

void Char::assign(std::string_view text) { store(without_trailing_blanks(utf8::prefix(text, n_))); }

void Char::assign(const Char& other) {
    if (other.is_null())
        set_null();
    else
        assign(other.clipped());
}

void Char::assign_null_or(const std::optional<std::string>& text) {
    if (text)
        assign(*text);
    else
        set_null();
}

std::string Char::padded() const {
    std::string out(clipped());
    out.append(n_ - utf8::count(out), ' ');
    return out;
}

Truth operator==(const Char& a, const Char& b) {
    if (a.is_null() || b.is_null()) return Truth::null();
    return a.clipped() == b.clipped();
}
Truth operator!=(const Char& a, const Char& b) { return !(a == b); }
Truth operator==(const Char& a, std::string_view b) {
    if (a.is_null()) return Truth::null();
    return a.clipped() == without_trailing_blanks(b);
}
Truth operator!=(const Char& a, std::string_view b) { return !(a == b); }

NumberText parse_number(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {NumberText::Kind::blank};
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // One sign at most: from_chars takes '-' itself, so a '+' is dropped only
    // before a digit ("+-5" is no number).
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ptr != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return {NumberText::Kind::not_a_number};
    if (ec == std::errc::result_out_of_range) return {NumberText::Kind::out_of_range};
    return {NumberText::Kind::number, v};
}

std::size_t length(const Char& c) { return utf8::count(c.clipped()); }

std::optional<std::string> clipped(const Char& c) {
    if (c.is_null()) return std::nullopt;
    return std::string(c.clipped());
}

std::string upshift(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_ctype();
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = utf8::decode(text, pos);
        utf8::append(out, static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc)));
    }
    return out;
}

Char upshift(const Char& c) {
    Char out(c.size());
    if (c.is_not_null()) out.assign(upshift(c.clipped()));
    return out;
}

namespace {

// Pattern test over characters: '*' any run, '?' any one character,
// '[...]' a class with ranges and a leading '^' for negation, '\' escapes
// the next pattern character. The pattern is read once into elements that
// each match one character, except '*'; the match then needs at most
// pattern length times text length steps, whatever the pattern.
struct Element {
    enum class Kind : std::uint8_t { any_run, any_one, literal, set } kind;
    char32_t literal = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool accepts(char32_t c) const {
        switch (kind) {
            case Kind::any_one:
                return true;
            case Kind::literal:
                return c == literal;
            case Kind::set: {
                bool found = false;
                for (const auto& [lo, hi] : ranges) found = found || (c >= lo && c <= hi);
                return found != negate;
            }
            case Kind::any_run:
                break;
        }
        return false;
    }
};

// Reads the class that starts just past the '[' at p; false when it is not
// closed (a lone '[' then stands for itself).
bool read_class(std::u32string_view pat, std::size_t& p, Element& out) {
    out.kind = Element::Kind::set;
    if (p < pat.size() && pat[p] == U'^') {
        out.negate = true;
        ++p;
    }
    bool first = true;
    while (p < pat.size() && (pat[p] != U']' || first)) {
        first = false;
        char32_t lo = pat[p++];
        if (lo == U'\\' && p < pat.size()) lo = pat[p++];
        char32_t hi = lo;
        if (p + 1 < pat.size() && pat[p] == U'-' && pat[p + 1] != U']') {
            ++p;
            hi = pat[p++];
            if (hi == U'\\' && p < pat.size()) hi = pat[p++];
        }
        out.ranges.emplace_back(lo, hi);
    }
    if (p >= pat.size()) return false;
    ++p;  // past ']'
    return true;
}

std::vector<Element> compile(std::u32string_view pat) {
    std::vector<Element> out;
    for (std::size_t p = 0; p < pat.size();) {
        const char32_t pc = pat[p];
        Element e{.kind = Element::Kind::literal, .literal = 0, .negate = false, .ranges = {}};
        if (pc == U'*') {
            ++p;
            if (!out.empty() && out.back().kind == Element::Kind::any_run) continue;
            e.kind = Element::Kind::any_run;
        } else if (pc == U'?') {
            ++p;
            e.kind = Element::Kind::any_one;
        } else if (pc == U'[') {
            std::size_t q = p + 1;
            if (read_class(pat, q, e)) {
                p = q;
            } else {
                e = Element{.kind = Element::Kind::literal, .literal = U'[', .negate = false, .ranges = {}};
                ++p;
            }
        } else {
            if (pc == U'\\' && p + 1 < pat.size()) ++p;
            e.literal = pat[p++];
        }
        out.push_back(std::move(e));
    }
    return out;
}

// On a mismatch the last '*' takes one more character and the rest of the
// pattern is tried again from there; earlier '*'s never need to give back.
bool match_elements(const std::vector<Element>& pat, std::u32string_view txt) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = none;
    std::size_t star_t = 0;
    while (t < txt.size()) {
        if (p < pat.size() && pat[p].kind == Element::Kind::any_run) {
            star = p++;
            star_t = t;
        } else if (p < pat.size() && pat[p].accepts(txt[t])) {
            ++p;
            ++t;
        } else if (star != none) {
            p = star + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p].kind == Element::Kind::any_run) ++p;
    return p == pat.size();
}

bool matches_text(std::string_view text, std::string_view pattern) {
    return match_elements(compile(utf8::to_u32(pattern)), utf8::to_u32(text));
}

}  // namespace

Truth matches(const std::optional<std::string>& text, std::string_view pattern) {
    if (!text) return Truth::null();
    return matches_text(*text, pattern);
}

Truth matches(const Char& text, std::string_view pattern) {
    if (text.is_null()) return Truth::null();
    return matches_text(text.padded(), pattern);
}

}  // namespace values
