/*
 * Checks which character set term::Locale reports and which characters it counts as one column
 * wide, under UTF-8, plain ASCII and Latin-1. A guard switches LC_CTYPE first and the term::Locale
 * is built after it, so the object is made under the locale being tested. Each test then walks a
 * table of characters with the answers expected. The Latin-1 test compiles its own locale into a
 * temporary directory and is skipped where that fails.
 */
#include "term/locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The locale for the test's length, then the one before.
class InLocale {
public:
    // The old name is copied into a string because the next setlocale call, in the body, may
    // overwrite what the returned pointer shows. An unknown name leaves the locale as it was and
    // ok() false.
    explicit InLocale(const char* name) : before_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_CTYPE, before_.c_str()); }
    InLocale(const InLocale&) = delete;
    InLocale& operator=(const InLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string before_;
    bool ok_ = false;
};

struct Shown {
    char32_t ch;
    bool one_column;
};

TEST(Locale, Utf8ShowsEveryCharacterOneColumnWide) {
    const InLocale in("C.UTF-8");
    ASSERT_TRUE(in.ok());
    const term::Locale locale;
    EXPECT_TRUE(locale.utf8());
    EXPECT_TRUE(locale.charset().utf8);
    // False covers both ways to miss one column: 界 and the emoji take two, the combining accent
    // U+0301 takes none.
    for (const Shown s : {Shown{U'a', true}, Shown{U'Ü', true}, Shown{U'õ', true}, Shown{U'┌', true},
                          Shown{U'界', false}, Shown{U'\u0301', false}, Shown{U'\U0001F600', false}}) {
        SCOPED_TRACE(static_cast<unsigned>(s.ch));
        EXPECT_EQ(locale.one_column(s.ch), s.one_column);
    }
}

TEST(Locale, AsciiHasNoHighBytesAndShowsOnlyAscii) {
    const InLocale in("C");
    ASSERT_TRUE(in.ok());
    const term::Locale locale;
    EXPECT_FALSE(locale.utf8());
    for (const char32_t c : locale.charset().high) EXPECT_EQ(c, 0U);
    for (const Shown s :
         {Shown{U'a', true}, Shown{U'~', true}, Shown{U'\x7F', false}, Shown{U'Ü', false}, Shown{U'┌', false}}) {
        SCOPED_TRACE(static_cast<unsigned>(s.ch));
        EXPECT_EQ(locale.one_column(s.ch), s.one_column);
    }
}

TEST(Locale, Latin1ReadsEachByteAsItsCharacterAndShowsOnlyItsOwn) {
    // A locale of our own (LOCPATH), since the machine may have none installed.
    char dir[] = "/tmp/extranges-locale-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string command =
        std::string("localedef -i et_EE -f ISO-8859-1 ") + dir + "/et_EE.ISO-8859-1 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        // The directory goes first, because GTEST_SKIP returns from the test.
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "localedef cannot make the locale et_EE.ISO-8859-1 here";
    }
    // Set before setlocale looks for the locale. The inner block ends before the variable and the
    // directory go, so the former locale is back by then.
    setenv("LOCPATH", dir, 1);
    {
        const InLocale in("et_EE.ISO-8859-1");
        ASSERT_TRUE(in.ok());
        const term::Locale locale;
        EXPECT_FALSE(locale.utf8());
        // The table begins at byte 0x80, so byte 0xDC is entry 0x5C, that is 92.
        EXPECT_EQ(locale.charset().high[0xDC - 0x80], U'Ü');
        EXPECT_EQ(locale.charset().high[0xF5 - 0x80], U'õ');
        EXPECT_EQ(locale.charset().high[0x85 - 0x80], U'\u0085');  // a C1 control: the decoder drops it
        for (const Shown s : {Shown{U'a', true}, Shown{U'Ü', true}, Shown{U'\u00A0', true}, Shown{U'\u0085', false},
                              Shown{U'€', false}, Shown{U'Š', false}, Shown{U'┌', false}}) {
            SCOPED_TRACE(static_cast<unsigned>(s.ch));
            EXPECT_EQ(locale.one_column(s.ch), s.one_column);
        }
    }
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

}  // namespace
