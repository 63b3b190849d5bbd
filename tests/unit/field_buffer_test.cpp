// One field's edit buffer: typing, the editing keys, and the text going to
// and from the bound variable.
#include "forms/field_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/utf8.h"

namespace {

using forms::FieldBuffer;
using term::Key;
using term::KeyCode;
using namespace values;

std::string text(const FieldBuffer& b) { return utf8::from_u32(b.text()); }

// Applies keys in a field of width 6 that entered showing "12345".
FieldBuffer edited(const std::vector<Key>& keys) {
    FieldBuffer b;
    // Loading leaves the cursor after the last character and the buffer in a state where the next
    // typed character replaces the whole text. With five characters in a width of 6 there is room
    // for exactly one more before a character is refused.
    b.load(U"12345");
    for (const Key& k : keys) b.apply(k, 6);
    return b;
}

// Text and cursor are checked together because a key can leave the text right and the cursor
// wrong.
TEST(FieldBuffer, EditingTable) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        const char* text;
        std::size_t cursor;
    };
    const Key left = Key::of(KeyCode::left);
    const Key ctrl_k = Key::control('K');
    // Each row starts from a fresh "12345" with the cursor at 5. A key such as Left or Control-K
    // ends the replace state, so the next character is inserted: Left, Left moves to 3, Control-K
    // cuts "45", and 9 then gives "1239" with the cursor at 4. In the full-field row, 'a' brings
    // the length to 6, so 'b' changes neither text nor cursor.
    const Case cases[] = {
        {"entered: cursor after the text", {}, "12345", 5},
        {"the first character replaces the text", {Key::character(U'9')}, "9", 1},
        {"after Left typing inserts", {left, Key::character(U'9')}, "123495", 5},
        {"Backspace", {Key::of(KeyCode::backspace)}, "1234", 4},
        {"Delete at the end deletes nothing", {Key::of(KeyCode::delete_char)}, "12345", 5},
        {"Home then Delete", {Key::of(KeyCode::home), Key::of(KeyCode::delete_char)}, "2345", 0},
        {"Left at the start stays", {Key::of(KeyCode::home), left}, "12345", 0},
        {"Right at the end stays", {Key::of(KeyCode::right)}, "12345", 5},
        {"End after Home", {Key::of(KeyCode::home), Key::of(KeyCode::end)}, "12345", 5},
        {"a full field refuses characters", {left, Key::character(U'a'), Key::character(U'b')}, "1234a5", 5},
        {"Control-K clears from the cursor", {Key::of(KeyCode::home), Key::of(KeyCode::right), ctrl_k}, "1", 1},
        {"Control-K at the end clears nothing", {ctrl_k}, "12345", 5},
        {"after Control-K typing inserts", {left, left, ctrl_k, Key::character(U'9')}, "1239", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldBuffer b = edited(c.keys);
        EXPECT_EQ(text(b), c.text);
        EXPECT_EQ(b.cursor(), c.cursor);
    }
}

TEST(FieldBuffer, SaysWhatAKeyDid) {
    FieldBuffer b;
    b.load(U"ab");
    EXPECT_EQ(b.apply(Key::of(KeyCode::left), 3), FieldBuffer::Edit::done);
    // Left has already ended the replace state, so x goes in before the b and fills the width of
    // 3; the y after it no longer fits.
    EXPECT_EQ(b.apply(Key::character(U'x'), 3), FieldBuffer::Edit::done);
    EXPECT_EQ(b.apply(Key::character(U'y'), 3), FieldBuffer::Edit::full);
    EXPECT_EQ(b.apply(Key::of(KeyCode::up), 3), FieldBuffer::Edit::not_an_edit);
    EXPECT_EQ(b.apply(Key::of(KeyCode::invalid_character), 3), FieldBuffer::Edit::not_a_character);
    EXPECT_EQ(b.apply(Key::control('F'), 3), FieldBuffer::Edit::not_an_edit);
    // The refused character and the keys that are no edits must leave the text as it was after the
    // x.
    EXPECT_EQ(text(b), "axb");
}

TEST(FieldBuffer, AfterARefusalTheNextCharacterReplacesTheText) {
    FieldBuffer b;
    b.load(U"");
    for (char32_t c : std::u32string(U"4x")) b.apply(Key::character(c), 6);
    // Without this call the 5 would be appended and give "4x5".
    b.refused();
    b.apply(Key::character(U'5'), 6);
    EXPECT_EQ(text(b), "5");
    b.refused();
    b.apply(Key::of(KeyCode::backspace), 6);  // an editing key edits in place
    b.apply(Key::character(U'6'), 6);
    EXPECT_EQ(text(b), "6");
}

// A key marks the buffer as typed only if it changes the text, which keeps a field that was merely
// passed through from being written back.
TEST(FieldBuffer, OnlyTypedOrWrittenTextGoesBack) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        bool typed;
    };
    const Case cases[] = {
        {"passed through", {}, false},
        {"cursor moves only", {Key::of(KeyCode::left), Key::of(KeyCode::home), Key::of(KeyCode::end)}, false},
        {"Delete at the end removes nothing", {Key::of(KeyCode::delete_char)}, false},
        {"Backspace", {Key::of(KeyCode::backspace)}, true},
        {"a character", {Key::character(U'7')}, true},
        {"Control-K at the end", {Key::control('K')}, false},
        {"Control-K after Home", {Key::of(KeyCode::home), Key::control('K')}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edited(c.keys).typed(), c.typed);
    }
    FieldBuffer b;
    // Written text counts as typed without any key, and a plain load afterwards clears the mark
    // again.
    b.load_written(U"12");
    EXPECT_TRUE(b.typed());
    b.load(U"12");
    EXPECT_FALSE(b.typed());
}

TEST(FieldBuffer, StoresIntoTheVariable) {
    struct Case {
        const char* typed;
        const char* error;  // nullptr: stored
        const char* shown;  // what the variable then shows
    };
    // The variable starts at 5, so a refused text must still show "5" afterwards. Blanks around a
    // number are ignored, and blanks alone empty the variable. The 20-digit row exceeds even 64
    // bits and must still be reported as out of range, not as something other than a number.
    const Case smallints[] = {
        {"42", nullptr, "42"},
        {" -7 ", nullptr, "-7"},
        {"   ", nullptr, ""},
        {"4x", "The text in this field is not a number", "5"},
        {"40000", "The number is out of range for this field", "5"},
        {"99999999999999999999", "The number is out of range for this field", "5"},
    };
    for (const Case& c : smallints) {
        SCOPED_TRACE(c.typed);
        SmallInt v(5);
        FieldBuffer b;
        b.load(utf8::to_u32(c.typed));
        const auto problem = b.store(&v);
        EXPECT_EQ(problem.value_or(""), c.error != nullptr ? c.error : "");
        EXPECT_EQ(utf8::from_u32(forms::text_of(forms::VarRef(&v))), c.shown);
    }
    Integer big;
    FieldBuffer b;
    b.load(U"2147483647");
    // An empty result means the text was stored, so false is success here.
    EXPECT_FALSE(b.store(&big));
    EXPECT_EQ(big.value(), 2147483647);

    CharN<5> c("old");
    b.load(U"new  ");
    EXPECT_FALSE(b.store(&c));
    EXPECT_EQ(*clipped(c), "new");
    b.load(U"  ");
    // The variable holds "new" at this point, so the null can only come from storing blanks.
    EXPECT_FALSE(b.store(&c));
    EXPECT_TRUE(c.is_null());
}

TEST(FieldBuffer, TextOfAValueIsHarmlessAndNumbersStandRight) {
    CharN<6> c(std::string("a\x1b[2J"));
    // An escape character reaching the terminal would start a control sequence; this one clears
    // the screen.
    EXPECT_EQ(forms::text_of(forms::VarRef(&c)).find(U'\x1b'), std::u32string::npos);
    EXPECT_EQ(forms::text_of(forms::Value(SmallInt())), U"");
    // The number is padded on the left to the width of 5, unless the last flag is set, which moves
    // it to the left edge. Text longer than the width loses its end.
    EXPECT_EQ(forms::field_cells(U"42", 5, true, false), U"   42");
    EXPECT_EQ(forms::field_cells(U"42", 5, true, true), U"42   ");
    EXPECT_EQ(forms::field_cells(U"abcdef", 3, false, false), U"abc");
}

}  // namespace
