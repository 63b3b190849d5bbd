// The keys the operator can press, written once: the help window (F1) lists
// those of the dialog or menu at hand, and the README's key table is printed
// from the same rows.
#pragma once

#include <span>
#include <string>

namespace forms {

// Where a key works; a row may name several places.
enum class Place : unsigned { none = 0, menu = 1, fields = 2, array = 4, list = 8 };

constexpr Place operator|(Place a, Place b) {
    return static_cast<Place>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool works_in(Place set, Place one) { return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0; }

inline constexpr Place everywhere = Place::menu | Place::fields | Place::array | Place::list;

struct KeyHelp {
    const char* keys;   // as the operator names them: "Control-N, Control-P"
    const char* where;  // as the README's table says it: "arrays"
    const char* does;
    Place places;  // where the help window lists it
};

// The runtime's own keys.
std::span<const KeyHelp> runtime_keys();

// The README's table: the runtime's keys, then the application's.
std::string key_table_markdown(std::span<const KeyHelp> application_keys);

}  // namespace forms
