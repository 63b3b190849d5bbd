#include "term/locale.h"

#include <langinfo.h>

#include <climits>
#include <cwchar>
#include <string_view>

namespace term {

namespace {

bool locale_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::string_view(codeset) == "UTF-8";
}

}  // namespace

Locale::Locale() : utf8_(locale_is_utf8()) {
    charset_.utf8 = utf8_;
    if (utf8_) return;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const wint_t wc = btowc(b);
        charset_.high[static_cast<std::size_t>(b - 0x80)] = wc == WEOF ? 0 : static_cast<char32_t>(wc);
    }
}

bool Locale::one_column(char32_t ch) const {
    const auto wc = static_cast<wchar_t>(ch);
    // East Asian wide and combining characters would shift the rest of the
    // line and the window's border.
    if (utf8_) return ch < 0x80 || wcwidth(wc) == 1;
    if (ch >= 0x20 && ch < 0x7F) return true;
    if (ch < 0xA0) return false;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(bytes, wc, &state) != static_cast<std::size_t>(-1) && wcwidth(wc) == 1;
}

}  // namespace term
