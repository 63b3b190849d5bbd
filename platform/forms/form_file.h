// Form files: a picture of the screen with its fields marked, then the
// fields' types and the screen arrays. The format is described in doc/HACKING.md.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "forms/runtime.h"

namespace forms {

enum class FieldType { smallint, integer, character };

struct FieldDef {
    std::string tag;   // the name used in the picture
    std::string name;  // the name the program uses
    FieldType type = FieldType::character;
    int length = 0;  // CHAR(n)
};

struct FieldPos {
    int row = 0;  // 0-based within the form
    int col = 0;
    int width = 0;
};

struct ScreenArray {
    std::string name;
    std::vector<int> fields;  // indexes into Form::fields, in the order given
    int lines = 0;
};

// What a field instance shows now; the runtime keeps it to redraw a value
// that a handler changed with the attribute the field was last given.
struct Shown {
    Attribute attr = Attribute::none;
    std::u32string text;
};

struct Form {
    std::string name;
    std::string path;
    std::vector<std::u32string> picture;  // the fixed text; field areas are blank
    int rows = 0;
    int cols = 0;
    std::vector<FieldDef> fields;
    std::vector<std::vector<FieldPos>> positions;  // per field: one, or one per array line
    std::vector<ScreenArray> arrays;
    std::vector<std::vector<Shown>> shown;  // parallel to positions

    int field_index(std::string_view name) const;  // -1 when absent
    const ScreenArray* array(std::string_view name) const;
};

class FormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a form file's text; errors name the file and the line.
Form parse_form(std::string_view text, const std::string& path);
// Loads NAME.form from the forms folder.
Form load_form(const std::string& file);
// The forms folder: EXTRANGES_FORMS, or the one installed beside the program.
std::string forms_dir();

}  // namespace forms
