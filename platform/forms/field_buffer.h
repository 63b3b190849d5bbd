// The text being edited in one field: the characters, the cursor within
// them and whether the next character typed replaces them all; and the
// conversions between that text and the program variable the field binds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "term/keys.h"
#include "values/values.h"

namespace forms {

// A program variable that a field shows and edits.
using VarRef = std::variant<values::SmallInt*, values::Integer*, values::Char*>;
// A value to display.
using Value = std::variant<values::SmallInt, values::Integer, values::Char>;

// What a field shows for a value: blank for NULL, a CHAR without its
// trailing blanks and with control characters made harmless.
std::u32string text_of(const VarRef& ref);
std::u32string text_of(const Value& value);
void set_null(const VarRef& ref);
// A field's cells for its text: numbers stand to the right, except while
// being edited.
std::u32string field_cells(const std::u32string& text, int width, bool number, bool editing);

class FieldBuffer {
public:
    // The field is entered showing text: the cursor after it, and the first
    // character typed replaces it. Text loaded from the variable has nothing
    // to give back to it.
    void load(std::u32string text);
    // As load, for text the program wrote into the field: it goes back to
    // the variable like typed text.
    void load_written(std::u32string text);

    enum class Edit { done, full, not_a_character, not_an_edit };
    // A character or an editing key (Left, Right, Home, End, Backspace,
    // Delete, Control-K: the rest of the field) in a field of width columns.
    // A character that finds the field full is refused, and so are bytes that
    // are no character in the terminal's character set; a key that edits
    // nothing is not_an_edit.
    Edit apply(const term::Key& key, int width);
    // The text was refused on leaving: as on entering the field, the next
    // character typed replaces it.
    void refused() { replace_ = true; }

    // Stores the text, trailing blanks dropped, in the variable: an empty
    // text is NULL. The error message when it is no value of the variable's
    // type; the variable is then unchanged.
    std::optional<std::string> store(const VarRef& ref) const;

    const std::u32string& text() const { return text_; }
    // Whether the text changed since it was loaded (or was written), so
    // that leaving the field gives it back to the variable. A field only
    // passed through keeps its variable as it was: the text shown may be a
    // harmless copy.
    bool typed() const { return typed_; }
    std::size_t cursor() const { return cursor_; }

private:
    std::u32string text_;
    std::size_t cursor_ = 0;
    bool replace_ = true;
    bool typed_ = false;
};

}  // namespace forms
