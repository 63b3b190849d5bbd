// The form-file parser on any text: it either refuses with a FormError that
// names the file, or gives a form whose fields all lie inside its picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "forms/form_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const forms::Form form = forms::parse_form(text, "fuzz.form");
        if (form.positions.size() != form.fields.size()) __builtin_trap();
        for (const auto& per_field : form.positions)
            for (const forms::FieldPos& p : per_field)
                if (p.row < 0 || p.row >= form.rows || p.col < 0 || p.width < 1 || p.col + p.width > form.cols)
                    __builtin_trap();
        for (const forms::ScreenArray& a : form.arrays)
            for (const int f : a.fields)
                if (f < 0 || static_cast<std::size_t>(f) >= form.fields.size()) __builtin_trap();
    } catch (const forms::FormError& e) {
        if (std::string_view(e.what()).find("fuzz.form") == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
