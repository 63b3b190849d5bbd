#include "values/values.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <clocale>

#include "values/utf8.h"

namespace values {

namespace {

std::string_view without_trailing_blanks(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

const std::string& empty_string() {
    static const std::string empty;
    return empty;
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

void Char::assign(std::string_view text) {
    const std::string_view kept = without_trailing_blanks(utf8::prefix(text, n_));
    // In place: a value that already holds text keeps its storage.
    if (text_)
        text_->assign(kept);
    else
        text_.emplace(kept);
}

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

const std::string& Char::clipped() const { return text_ ? *text_ : empty_string(); }

std::string Char::padded() const {
    std::string out = clipped();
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
    return std::string_view(a.clipped()) == without_trailing_blanks(b);
}
Truth operator!=(const Char& a, std::string_view b) { return !(a == b); }

NumberText parse_number(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {NumberText::Kind::blank};
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.front() == '+') text.remove_prefix(1);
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
    return c.clipped();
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
// the next pattern character.
bool match_class(std::u32string_view pat, std::size_t& p, char32_t c, bool& ok) {
    // p is just past '['.
    bool negate = false;
    if (p < pat.size() && pat[p] == U'^') {
        negate = true;
        ++p;
    }
    bool found = false;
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
        if (c >= lo && c <= hi) found = true;
    }
    if (p >= pat.size()) {
        ok = false;
        return false;
    }     // unterminated class
    ++p;  // past ']'
    ok = true;
    return found != negate;
}

bool match_here(std::u32string_view pat, std::size_t p, std::u32string_view txt, std::size_t t) {
    while (p < pat.size()) {
        const char32_t pc = pat[p];
        if (pc == U'*') {
            while (p < pat.size() && pat[p] == U'*') ++p;
            if (p == pat.size()) return true;
            for (std::size_t k = t; k <= txt.size(); ++k)
                if (match_here(pat, p, txt, k)) return true;
            return false;
        }
        if (t >= txt.size()) return false;
        if (pc == U'?') {
            ++p;
        } else if (pc == U'[') {
            std::size_t q = p + 1;
            bool ok = false;
            const bool hit = match_class(pat, q, txt[t], ok);
            if (!ok) {  // a lone '[' stands for itself
                if (txt[t] != U'[') return false;
                ++p;
            } else {
                if (!hit) return false;
                p = q;
            }
        } else {
            char32_t lit = pc;
            if (pc == U'\\' && p + 1 < pat.size()) lit = pat[++p];
            if (txt[t] != lit) return false;
            ++p;
        }
        ++t;
    }
    return t == txt.size();
}

bool matches_text(std::string_view text, std::string_view pattern) {
    const std::u32string pat = utf8::to_u32(pattern);
    const std::u32string txt = utf8::to_u32(text);
    return match_here(pat, 0, txt, 0);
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
