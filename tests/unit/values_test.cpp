/*
 * Checks nullable truths, integers and fixed-width texts, and the helpers for case, wildcard
 * matching, UTF-8, number parsing and a one-based array. Most tests walk a table, with
 * SCOPED_TRACE naming the case that failed. NULL runs through much of it: comparisons with it give
 * NULL, which a condition treats as not true. Text widths and lengths count characters, while
 * storage is in bytes, so many cases mix letters of one to four bytes.
 */
#include "values/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "values/program_array.h"
#include "values/utf8.h"

using namespace values;

namespace {

const Truth T = true;
const Truth F = false;
const Truth N = Truth::null();

std::string name(Truth t) { return t.is_null() ? "NULL" : t.is_true() ? "TRUE" : "FALSE"; }

// A macro, so that a failure is reported at the line of the test that uses it. Comparing names
// keeps NULL apart from FALSE, and the message reads in words.
#define EXPECT_TRUTH(expected, actual) EXPECT_EQ(name(expected), name(actual))

TEST(Truth, ConnectivesFollowThreeValuedLogic) {
    struct Case {
        Truth a, b, and_, or_;
    };
    // The nine rows are the full three by three combinations. A value that settles the result wins
    // over NULL: FALSE and NULL is FALSE, TRUE or NULL is TRUE. Otherwise NULL stays, as in FALSE
    // or NULL.
    const Case cases[] = {
        {T, T, T, T}, {T, F, F, T}, {T, N, N, T}, {F, T, F, T}, {F, F, F, F},
        {F, N, F, N}, {N, T, N, T}, {N, F, F, N}, {N, N, N, N},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.a) + " op " + name(c.b));
        // These operators are overloaded for Truth, so both operands are evaluated; there is no
        // short circuit as with bool.
        EXPECT_TRUTH(c.and_, c.a && c.b);
        EXPECT_TRUTH(c.or_, c.a || c.b);
    }
    EXPECT_TRUTH(N, !N);
    EXPECT_TRUTH(F, !T);
    EXPECT_TRUTH(T, !F);
}

TEST(Truth, NullConditionTakesTheFalseBranchBothWays) {
    Integer lorange;  // NULL
    int taken = 0;
    if (lorange == 5) ++taken;
    // Negating NULL gives NULL again, so this branch is not taken either. Code that turns a
    // condition around therefore cannot count on one of the two branches running.
    if (!(lorange == 5)) ++taken;
    if (lorange != 5) ++taken;
    EXPECT_EQ(taken, 0);
}

TEST(Int, ComparisonsWithNullYieldNull) {
    const SmallInt null_small;
    const Integer one = 1;
    // The two integer types compare with each other and with plain numbers, and one NULL operand
    // on either side is enough to make the result NULL.
    EXPECT_TRUTH(N, null_small == one);
    EXPECT_TRUTH(N, one < null_small);
    EXPECT_TRUTH(N, null_small >= 0);
    EXPECT_TRUTH(N, SmallInt() == SmallInt());
    // The trap std::optional sets: an empty optional is "less than" 1.
    EXPECT_FALSE(static_cast<bool>(null_small < 1));
    EXPECT_TRUTH(T, SmallInt(3) == Integer(3));
    EXPECT_TRUTH(T, Integer(-7) >= -10);
    EXPECT_TRUTH(F, Integer(-7) > -5);
}

TEST(Char, AssignmentPadsCutsAndCountsCharacters) {
    struct Case {
        std::size_t n;
        const char* in;
        const char* padded;
        std::size_t length;
    };
    // The width counts characters: "Põlva" is five characters in six bytes, so width 20 adds 15
    // blanks. The length leaves out trailing blanks but counts leading and inner ones, so " a b "
    // has length 4.
    const Case cases[] = {
        {4, "AB", "AB  ", 2},     {4, "KORVA", "KORV", 4}, {20, "Põlva", "Põlva               ", 5},
        {3, "õäöü", "õäö", 3},    {4, "    ", "    ", 0},  {4, "", "    ", 0},
        {5, " a b ", " a b ", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Char v(c.n, c.in);
        EXPECT_FALSE(v.is_null());
        EXPECT_EQ(v.padded(), c.padded);
        EXPECT_EQ(length(v), c.length);
    }
}

TEST(Char, BlanksAreNotNullAndNullHasNoLength) {
    const Char blanks(4, "    ");
    const Char null(4);
    EXPECT_TRUE(blanks.is_not_null());
    EXPECT_TRUE(null.is_null());
    // NULL and blanks both have length 0, so the length cannot tell them apart. clipped() can: it
    // gives an empty optional for NULL and an empty text for blanks.
    EXPECT_EQ(length(null), 0U);
    EXPECT_FALSE(clipped(null).has_value());
    EXPECT_EQ(*clipped(blanks), "");
}

TEST(Char, ComparesWithoutTrailingBlanks) {
    // The widths need not agree, since trailing blanks are left out on both sides. A leading blank
    // still counts, as the third check shows.
    EXPECT_TRUTH(T, Char(4, "AB") == Char(10, "AB      "));
    EXPECT_TRUTH(T, Char(4, "AB") == std::string_view("AB"));
    EXPECT_TRUTH(F, Char(4, "AB") == Char(4, " AB"));
    EXPECT_TRUTH(N, Char(4) == Char(4, "AB"));
    EXPECT_TRUTH(N, Char(4) != Char(4, "AB"));
    EXPECT_TRUTH(N, Char(4) == Char(4));
}

// Texts around the length a value holds in itself (Char::inline_bytes) and
// around the most a width can hold (four bytes a character).
TEST(Char, KeepsTheCharRulesAtEveryLength) {
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
    const std::size_t in_value = Char::inline_bytes;
    // Wide enough for a text past what the value holds in itself.
    const std::size_t wide = in_value + 8;
    // Builds k characters of four bytes each, the most that a character takes in UTF-8, so that
    // byte counts and character counts lie far apart.
    const auto clefs = [&](std::size_t k) {
        std::string out;
        for (std::size_t i = 0; i < k; ++i) out += clef;
        return out;
    };
    struct Case {
        std::size_t n;
        std::string in;
        std::string clipped;
    };
    // Each row gives the width, the text and what clipped() must return: the text is cut to n
    // characters, then loses its trailing blanks. Since in_value / 4 + 1 clefs take more than
    // in_value bytes, that is the first count of clefs to outgrow the value. In the row with two
    // ä, the first ends exactly at in_value bytes and the second goes two bytes past.
    const Case cases[] = {
        {3, clefs(3), clefs(3)},                                               // 12 bytes, the width's most
        {5, clefs(5), clefs(5)},                                               // 20 bytes
        {in_value / 4 + 1, clefs(in_value / 4 + 1), clefs(in_value / 4 + 1)},  // just past the value's bytes
        {20, std::string(20, 'x') + clef, std::string(20, 'x')},               // cut after the 20th
        {4, "ab" + clef + "cdef", "ab" + clef + "c"},                          // cut past a long character
        {3, "a" + clefs(3), "a" + clefs(2)},
        {wide, std::string(in_value, 'a'), std::string(in_value, 'a')},
        {wide, std::string(in_value + 1, 'a'), std::string(in_value + 1, 'a')},
        {wide, std::string(in_value, 'a') + "    ", std::string(in_value, 'a')},  // blanks past the value's bytes
        {wide, "   " + std::string(in_value, 'a') + "  ", "   " + std::string(in_value, 'a')},
        {4, clefs(3) + "a", clefs(3) + "a"},
        {wide, std::string(in_value - 2, 'a') + "\xC3\xA4\xC3\xA4",
         std::string(in_value - 2, 'a') + "\xC3\xA4\xC3\xA4"},
        {20, std::string(20, ' '), ""},
        {Char::max_width, std::string(Char::max_width, 'w') + "x", std::string(Char::max_width, 'w')},
        {2, std::string("a\0b", 3), std::string("a\0", 2)},  // a NUL is a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " '" + c.in + "'");
        const Char v(c.n, c.in);
        ASSERT_TRUE(v.is_not_null());
        EXPECT_EQ(v.clipped(), c.clipped);
        // Counted in characters, the padded text fills the width exactly, whatever its size in
        // bytes.
        EXPECT_EQ(utf8::count(v.padded()), c.n);
        // Copies, moves and assignments over values of every kind of length
        // give the same text and width; a copy keeps its text when the
        // value it came from changes.
        const std::string long_text(in_value + 7, 'o');  // on the heap
        Char source(v);
        const Char copied(source);
        // Changing the source after the copy shows that the two share no storage. The source keeps
        // its width of c.n, so the long text is cut to that many characters, which is what the
        // move below must carry over.
        source.assign(long_text);
        EXPECT_EQ(copied.clipped(), c.clipped);
        Char moved(std::move(source));
        EXPECT_EQ(moved.clipped(), utf8::prefix(long_text, c.n));
        // The target starts out empty, short or longer than the inline bytes, so each new text
        // replaces both kinds of storage.
        for (const std::string& before : {std::string(), std::string("ab"), std::string(in_value + 7, 'q')}) {
            Char over(wide, before);
            over = v;
            EXPECT_EQ(over.clipped(), c.clipped);
            // Assigning one Char to another takes over the width as well: the target began with
            // width wide and ends with c.n. assign(), used below, keeps the target's own width and
            // cuts the text to it.
            EXPECT_EQ(over.size(), c.n);
            Char moved_over(wide, before);
            moved_over = Char(v);
            EXPECT_EQ(moved_over.clipped(), c.clipped);
            Char assigned(c.n, before);
            assigned.assign(c.in);
            EXPECT_EQ(assigned.clipped(), c.clipped);
        }
    }
}

TEST(Char, NullEmptyAndAssignmentAcrossWidths) {
    CharN<20> desc;
    desc = std::string(19, 'd') + "e";
    CharN<3> code;
    // A CharN keeps its declared width on assignment. The 20 characters are cut to three here, and
    // on the way back "ddd" is padded with 17 blanks; what was cut does not return.
    code = desc;
    EXPECT_EQ(code.clipped(), "ddd");
    EXPECT_EQ(code.size(), 3U);
    desc = code;
    EXPECT_EQ(desc.clipped(), "ddd");
    EXPECT_EQ(desc.padded(), "ddd" + std::string(17, ' '));
    // NULL passes between different widths as NULL and not as blanks. clipped() gives "" in both
    // cases, so callers who care must ask is_null().
    desc = CharN<3>::null();
    EXPECT_TRUE(desc.is_null());
    EXPECT_EQ(desc.clipped(), "");
    desc = "";
    EXPECT_TRUE(desc.is_not_null());
    EXPECT_EQ(desc.clipped(), "");
    EXPECT_TRUTH(T, desc == CharN<3>("   "));
    EXPECT_TRUTH(N, desc == CharN<3>::null());
    desc.set_null();
    EXPECT_TRUE(desc.is_null());
    // One call covers both outcomes: a text is assigned as usual, and an empty optional sets NULL.
    desc.assign_null_or(std::string(18, 'z'));
    EXPECT_EQ(desc.clipped(), std::string(18, 'z'));
    desc.assign_null_or(std::nullopt);
    EXPECT_TRUE(desc.is_null());
    // The width alone is refused, before there is any text to hold.
    EXPECT_THROW(Char(Char::max_width + 1), std::length_error);
}

TEST(Char, TakesPartsOfItsOwnText) {
    // The lengths lie on both sides of the inline limit, because a value's text may sit in the
    // object or outside it, and a value assigned from itself has to survive either way.
    for (const std::size_t len : {std::size_t{10}, Char::inline_bytes + 1, std::size_t{30}}) {
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
        SCOPED_TRACE(len);
        Char v(40, text);
        v.assign(v);
        EXPECT_EQ(v.clipped(), text);
        // The reference keeps the compiler from warning about a plain self-assignment.
        const Char& same = v;
        v = same;
        EXPECT_EQ(v.clipped(), text);
        // The argument points into the storage that is about to be overwritten, so assign() must
        // not free or clobber it before the text has been moved.
        v.assign(v.clipped().substr(2));  // shorter, from its own storage
        EXPECT_EQ(v.clipped(), text.substr(2));
        Char w(40, text);
        // Keeps the last five letters: for length 30 that is "zabcd", for length 10 "fghij".
        w.assign(w.clipped().substr(len - 5));  // from past the inline length to within it
        EXPECT_EQ(w.clipped(), text.substr(len - 5));
    }
}

TEST(Upshift, IsUnicodeAware) {
    // Each letter is mapped as a character and not byte by byte, so õ becomes Õ although both take
    // two bytes. Digits and signs stay, and NULL stays NULL.
    EXPECT_EQ(upshift("õ"), "Õ");
    EXPECT_EQ(upshift("põlva šõž"), "PÕLVA ŠÕŽ");
    EXPECT_EQ(upshift("y1-"), "Y1-");
    EXPECT_TRUE(upshift(Char(1)).is_null());
    EXPECT_EQ(upshift(Char(1, "n")).clipped(), "N");
}

TEST(Matches, PatternTable) {
    struct Case {
        const char* text;
        const char* pattern;
        bool result;
    };
    // The pattern must cover the whole text, so "[YN]" takes exactly one character and "YN" fails.
    // A backslash makes the next character plain: in "[a\-z]" the hyphen is a member and not a
    // range, so "b" fails. An unclosed "[" and a final backslash stand for themselves, and a "]"
    // placed first in a set, or right after "^", is a member. For "abcabd" and "*ab?" the star
    // must pass over the first "ab", since text is left after it.
    const Case cases[] = {
        {"Y", "[Yy]", true},
        {"y", "[Yy]", true},
        {"n", "[Yy]", false},
        {"N", "[YN]", true},
        {"", "[YN]", false},
        {"YN", "[YN]", false},
        {"Q", "[^YN]", true},
        {"Y", "[^YN]", false},
        {"5", "[0-9]", true},
        {"a", "[0-9]", false},
        {"Tallinn", "T*", true},
        {"Tallinn", "*inn", true},
        {"Tallinn", "T?llinn", true},
        {"Tallinn", "T?inn", false},
        {"", "*", true},
        {"a*b", "a\\*b", true},
        {"axb", "a\\*b", false},
        {"a?", "a\\?", true},
        {"ab", "a\\?", false},
        {"[", "[", true},
        {"õ", "[õÕ]", true},
        {"Õ", "?", true},
        {"-", "[a\\-z]", true},
        {"b", "[a\\-z]", false},
        {"aXbYc", "a*b*c", true},
        {"aab", "*ab", true},
        {"abcabd", "*ab?", true},
        {"abcab", "a*b*b", true},
        {"abcac", "a*b*b", false},
        {"", "*?", false},
        {"x", "?*", true},
        {"[a", "[*", true},
        {"]", "[]]", true},
        {"x", "[^]]", true},
        {"a\\", "a\\", true},
        // Seven '*' against 82 characters once took 25 seconds of backtracking.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*b",
         false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " matches " + c.pattern);
        EXPECT_TRUTH(Truth(c.result), matches(std::optional<std::string>(c.text), c.pattern));
    }
}

TEST(Matches, NullAndPaddedOperands) {
    EXPECT_TRUTH(N, matches(Char(1), "[Yy]"));
    // An empty optional counts as NULL here too, so a clipped CHAR that is NULL does not turn into
    // a text that merely fails to match.
    EXPECT_TRUTH(N, matches(clipped(Char(1)), "[YN]"));
    EXPECT_TRUTH(T, matches(Char(1, "y"), "[Yy]"));
    // A blank CHAR(1) reply is a character, not NULL.
    EXPECT_TRUTH(F, matches(clipped(Char(1, " ")), "[YN]"));
    // CHAR operands are matched padded, as stored.
    EXPECT_TRUTH(F, matches(Char(3, "Y"), "[Yy]"));
    // The stored text is "Y" and two blanks. The set takes the letter and the star the blanks,
    // which is why the pattern without a star fails.
    EXPECT_TRUTH(T, matches(Char(3, "Y"), "[Yy]*"));
}

TEST(Utf8, ControlCharactersNeverSurvive) {
    // The literal is split before "c" because c is a hex digit and would be read as part of the
    // escape \x9b. The text holds ESC, BEL, DEL, the two-byte control U+009B and a byte that is
    // not UTF-8.
    const std::u32string out = utf8::printable(
        "a\x1b[2Jb\x07\x7f\xc2\x9b"
        "c\xff");
    for (char32_t c : out) EXPECT_FALSE(utf8::is_control(c));
    EXPECT_EQ(out.front(), U'a');
    EXPECT_EQ(utf8::from_u32(utf8::printable("Põlva")), "Põlva");
    EXPECT_EQ(utf8::count("\xe2\x82"), 2U);  // a cut sequence counts byte by byte
}

// Invisible formatting characters reorder or hide what a terminal shows
// (U+202E turns "txt.exe" around): printable() replaces each as it does a
// control character; their neighbours, visible or not, stay.
TEST(Utf8, InvisibleFormattingCharactersBecomeReplacements) {
    struct Case {
        char32_t c;
        bool replaced;
    };
    // The cases sit on the edges of the ranges: U+200A and U+2010 stay while U+200B to U+200F go,
    // and U+2027 and U+202F stay around U+2028 to U+202E.
    const Case cases[] = {
        {0x061C, true},  {0x200A, false}, {0x200B, true},  {0x200C, true},  {0x200D, true},  {0x200E, true},
        {0x200F, true},  {0x2010, false}, {0x2027, false}, {0x2028, true},  {0x2029, true},  {0x202A, true},
        {0x202B, true},  {0x202C, true},  {0x202D, true},  {0x202E, true},  {0x202F, false}, {0x205F, false},
        {0x2060, true},  {0x2063, true},  {0x2066, true},  {0x2067, true},  {0x2068, true},  {0x2069, true},
        {0x206A, false}, {0xFEFE, false}, {0xFEFF, true},  {0xFFFD, false}, {0x061B, false}, {U'õ', false},
        {U'Ä', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        std::string text = "a";
        utf8::append(text, c.c);
        text += "b";
        // The count of characters stays the same: each one replaced becomes a single U+FFFD
        // between its neighbours. is_unprintable() has to agree with what printable() did.
        EXPECT_EQ(utf8::printable(text), std::u32string({U'a', c.replaced ? U'\uFFFD' : c.c, U'b'}));
        EXPECT_EQ(utf8::is_unprintable(c.c), c.replaced);
    }
}

TEST(Utf8, FoldsCaseAsUnicodeSimpleFolding) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Folding can change the number of bytes: the Kelvin sign shrinks from three to one, and an
    // invalid byte grows from one to the three of U+FFFD. Offsets into the original text therefore
    // do not hold in the folded one.
    const Case cases[] = {
        {"Tallinn", "tallinn"},
        {"ÜLIKOOL", "ülikool"},
        {"Õismäe", "õismäe"},
        {"ŠOKOLAAD Žirafid", "šokolaad žirafid"},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},                    // final and medial sigma alike
        {"\xe2\x84\xaa", "k"},                     // the Kelvin sign
        {"STRASSE straße", "strasse straße"},      // simple folding: ß stays one letter
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret, past the first 65536
        {"100% A_b", "100% a_b"},
        {"a\xff-B", "a\xef\xbf\xbd-b"},  // an invalid byte as U+FFFD
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8::folded(c.text), c.folded);
    }
    EXPECT_EQ(utf8::fold(U'A'), U'a');
    EXPECT_EQ(utf8::fold(U'a'), U'a');
    EXPECT_EQ(utf8::fold(U'\u0130'), U'\u0130');  // dotted capital I has no simple folding
    // The last code point of Unicode has no folding and must come back unchanged.
    EXPECT_EQ(utf8::fold(0x10FFFF), 0x10FFFFU);
}

TEST(Utf8, ValidTextTable) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The invalid rows each break a different rule: a byte that UTF-8 does not use, a sequence cut
    // short, an overlong form of "/", the surrogate U+D800, U+110000 past the last code point, and
    // a continuation byte with no lead. U+FFFD written out in the text is valid, so its presence
    // does not prove that the input was damaged.
    const Case cases[] = {
        {"", true},
        {"Põlva", true},
        {"\xef\xbf\xbd", true},  // U+FFFD itself
        {"\xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"T\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"a\x80"
         "b",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8::valid(c.text), c.valid);
    }
}

}  // namespace

namespace {

TEST(ParseNumber, TextTable) {
    using K = values::NumberText::Kind;
    struct Case {
        const char* text;
        K kind;
        long long value;
    };
    // Blanks around the number are allowed, but only one sign, directly before the digits. Twenty
    // nines are well formed yet too big for long long, so they are out_of_range and not
    // not_a_number. The smallest long long is included because its positive counterpart does not
    // fit the type, so it cannot be read as a positive number and then negated.
    const Case cases[] = {
        {"", K::blank, 0},
        {"   ", K::blank, 0},
        {" 42 ", K::number, 42},
        {"+7", K::number, 7},
        {"-32768", K::number, -32768},
        {"12x", K::not_a_number, 0},
        {"-", K::not_a_number, 0},
        {"+", K::not_a_number, 0},
        {"1 2", K::not_a_number, 0},
        {"99999999999999999999", K::out_of_range, 0},
        {"+-5", K::not_a_number, 0},
        {"-+5", K::not_a_number, 0},
        {"++5", K::not_a_number, 0},
        {"--5", K::not_a_number, 0},
        {"+ 5", K::not_a_number, 0},
        {"-0", K::number, 0},
        {"-9223372036854775808", K::number, std::numeric_limits<long long>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const values::NumberText n = values::parse_number(c.text);
        EXPECT_EQ(n.kind, c.kind);
        // The value is compared only for numbers; the zeros in the other rows are fillers.
        if (c.kind == K::number) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

}  // namespace

namespace {

// An insert and a delete anywhere in the array, the rows near the start and
// near the end among them, ending at the last row or short of it, and a
// general rotation: every row ends where std::rotate puts it, read through
// the subscripts and through data().
TEST(ProgramArray, RotatesAsStdRotateFromEitherSide) {
    constexpr int n = 7;
    struct Case {
        int first, middle, last;
    };
    // Deletes (middle = first + 1), inserts (middle = last - 1), a general one.
    const std::vector<Case> steps = {{2, 3, n + 1},
                                     {6, n, n + 1},
                                     {1, 2, n + 1},
                                     {1, n, n + 1},
                                     {3, 4, n + 1},
                                     {2, n, n + 1},
                                     {5, 6, n + 1},
                                     {n - 1, n, n + 1},
                                     {2, 3, 5},
                                     {2, 4, 5},
                                     {1, 4, 6},
                                     {4, 5, n + 1},
                                     {3, n, n + 1},
                                     {7, 8, 8},
                                     {1, 1, 8},
                                     // Ending short of the last row (the empty rows past the count).
                                     {2, 3, 6},
                                     {2, 5, 6},
                                     {1, 2, n},
                                     {1, n - 1, n},
                                     {3, 4, n},
                                     {2, 5, 6},
                                     {1, 2, 3},
                                     {1, 2, 2}};
    // Records moved by their bytes, and values moved as values.
    ProgramArray<CharN<20>, n> rows;
    ProgramArray<std::string, n> strings;
    std::vector<std::string> expected;
    for (int i = 1; i <= n; ++i) {
        // Texts held in the value and texts too long for it, and a NULL.
        expected.push_back(i == 4 ? "NULL" : std::to_string(i) + std::string(i % 2 == 0 ? 1 : 14, '-'));
        // Row 4 is never assigned, so it stays NULL. The string array holds the word "NULL" there,
        // which lets one expected list serve both arrays.
        if (i != 4) rows(i) = expected.back();
        strings(i) = expected.back();
    }
    const auto seen = [](CharN<20>& c) { return c.is_null() ? std::string("NULL") : std::string(c.clipped()); };
    for (const Case& c : steps) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.middle) + " " + std::to_string(c.last));
        rows.rotate(c.first, c.middle, c.last);
        strings.rotate(c.first, c.middle, c.last);
        // The vector counts from 0, so each of the three positions is lowered by one.
        std::rotate(expected.begin() + c.first - 1, expected.begin() + c.middle - 1, expected.begin() + c.last - 1);
        std::vector<std::string> got;
        std::vector<std::string> got_strings;
        for (int i = 1; i <= n; ++i) {
            got.push_back(seen(rows(i)));
            got_strings.push_back(strings(i));
        }
        // A fatal check, because the arrays are not reset between steps: each rotation starts from
        // the order the last one left, and a wrong step would spoil the rest.
        ASSERT_EQ(got, expected);
        ASSERT_EQ(got_strings, expected);
    }
    std::vector<std::string> in_order;
    // data() points at row 1, and the n rows lie next to each other in order, so a plain pointer
    // can walk them.
    const CharN<20>* row_1 = rows.data();
    for (const CharN<20>* r = row_1; r != row_1 + n; ++r)
        in_order.push_back(r->is_null() ? "NULL" : std::string(r->clipped()));
    EXPECT_EQ(in_order, expected);
    EXPECT_EQ(std::vector<std::string>(strings.data(), strings.data() + n), expected);
    // Refused because middle lies before first. The next call is refused because last may be at
    // most n + 1, one past the final row.
    EXPECT_THROW(rows.rotate(3, 2, 5), std::out_of_range);
    EXPECT_THROW(rows.rotate(1, 2, n + 2), std::out_of_range);
}

}  // namespace
