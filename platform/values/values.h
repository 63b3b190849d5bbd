// The three value types of the program (SMALLINT, INTEGER, CHAR(n)), each able
// to hold NULL, and the three-valued truth that their comparisons yield.
//
// Invariant: no condition of the program is decided by std::optional's own
// operators (an empty optional compares less than any value); every comparison
// goes through Truth, which is true only when it is TRUE, so a NULL operand
// takes the FALSE branch of both a test and its negation.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace values {

// The values a program's conditions hold as numbers: TRUE and FALSE (NULL is
// the third).
inline constexpr int TRUE = 1;
inline constexpr int FALSE = 0;

class Truth {
public:
    constexpr Truth(bool b) : state_(b ? State::True : State::False) {}  // NOLINT(google-explicit-constructor)
    static constexpr Truth null() { return Truth(State::Null); }

    constexpr bool is_null() const { return state_ == State::Null; }
    constexpr bool is_true() const { return state_ == State::True; }
    constexpr bool is_false() const { return state_ == State::False; }

    // A condition that yields NULL counts as FALSE.
    constexpr explicit operator bool() const { return is_true(); }

    friend constexpr Truth operator!(Truth t) {
        if (t.is_null()) return null();
        return Truth(!t.is_true());
    }
    friend constexpr Truth operator&&(Truth a, Truth b) {
        if (a.is_false() || b.is_false()) return false;
        if (a.is_null() || b.is_null()) return null();
        return true;
    }
    friend constexpr Truth operator||(Truth a, Truth b) {
        if (a.is_true() || b.is_true()) return true;
        if (a.is_null() || b.is_null()) return null();
        return false;
    }
    // Identity, for tests and tables; not a condition of the program.

private:
    enum class State : std::uint8_t { False, True, Null };
    constexpr explicit Truth(State s) : state_(s) {}
    State state_;
};

// SMALLINT and INTEGER. Arithmetic that leaves the type's range is the
// caller's business; the program only counts and compares.
template <typename T>
class Int {
public:
    using value_type = T;
    constexpr Int() = default;     // NULL
    constexpr Int(T v) : v_(v) {}  // NOLINT(google-explicit-constructor)
    static constexpr Int null() { return Int(); }

    constexpr bool is_null() const { return !v_.has_value(); }
    constexpr bool is_not_null() const { return v_.has_value(); }
    // Precondition: not NULL.
    constexpr T value() const { return *v_; }
    constexpr void set_null() { v_.reset(); }

    // Assignment across the integer types; a value outside T's range is an
    // error the caller must rule out (see fits()).
    template <typename U>
    static constexpr bool fits(U v) {
        return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    }

private:
    std::optional<T> v_;
};

using SmallInt = Int<std::int16_t>;
using Integer = Int<std::int32_t>;

namespace detail {
template <typename X>
struct int_of {};
template <typename T>
struct int_of<Int<T>> {
    using type = T;
};
template <typename X>
concept NullableInt = requires {
    typename int_of<X>::type;
};
template <typename X>
concept PlainInt = std::is_integral_v<X> && !std::is_same_v<X, bool>;

template <NullableInt A, NullableInt B, typename Cmp>
constexpr Truth compare(const A& a, const B& b, Cmp cmp) {
    if (a.is_null() || b.is_null()) return Truth::null();
    return cmp(static_cast<std::int64_t>(a.value()), static_cast<std::int64_t>(b.value()));
}
template <PlainInt P>
constexpr Integer widen(P p) {
    return Integer(static_cast<std::int32_t>(p));
}
}  // namespace detail

// Comparisons between nullable integers, and against plain integer literals.
#define VALUES_INT_COMPARISON(op)                                                            \
    template <detail::NullableInt A, detail::NullableInt B>                                  \
    constexpr Truth operator op(const A& a, const B& b) {                                    \
        return detail::compare(a, b, [](std::int64_t x, std::int64_t y) { return x op y; }); \
    }                                                                                        \
    template <detail::NullableInt A, detail::PlainInt P>                                     \
    constexpr Truth operator op(const A& a, P p) {                                           \
        return a op detail::widen(p);                                                        \
    }                                                                                        \
    template <detail::PlainInt P, detail::NullableInt B>                                     \
    constexpr Truth operator op(P p, const B& b) {                                           \
        return detail::widen(p) op b;                                                        \
    }
VALUES_INT_COMPARISON(==)
VALUES_INT_COMPARISON(!=)
VALUES_INT_COMPARISON(<)
VALUES_INT_COMPARISON(<=)
VALUES_INT_COMPARISON(>)
VALUES_INT_COMPARISON(>=)
#undef VALUES_INT_COMPARISON

// CHAR(n): n characters (Unicode code points of UTF-8 text), blank padded on
// the right, cut after n characters, compared without trailing blanks.
// The text is kept clipped; padding is added where a full-width value is asked for.
//
// Invariant: no member points into the object itself. A text of up to
// inline_bytes bytes lies in the object; a longer one on the heap, owned
// through a pointer kept in the same bytes. So a Char may be moved by
// copying its bytes, the source then forgotten (see trivially_relocatable),
// and a record of a few of them stays small: 32 bytes each. 28 bytes hold a
// description of 20 characters, up to 8 of them accented letters, so that
// loading and merging a site's rows seldom takes memory from the heap.
class Char {
public:
    // The widest CHAR: its longest text, four bytes a character, has a
    // length that the value can hold. A wider one is a std::length_error.
    static constexpr std::size_t max_width = 16383;
    // The longest text kept in the object itself.
    static constexpr std::size_t inline_bytes = 28;

    explicit Char(std::size_t n) : n_(width(n)) {}  // NULL
    Char(std::size_t n, std::string_view text) : n_(width(n)) { assign(text); }
    Char(const Char& other);
    Char(Char&& other) noexcept;
    Char& operator=(const Char& other);
    Char& operator=(Char&& other) noexcept;
    ~Char() { release(); }

    std::size_t size() const { return n_; }
    bool is_null() const { return bytes_ == null_bytes; }
    bool is_not_null() const { return bytes_ != null_bytes; }
    void set_null() { release(); }

    // Assigns by the CHAR rules: cut after n characters, trailing blanks dropped.
    void assign(std::string_view text);
    // Assigning another CHAR of any width, NULL included.
    void assign(const Char& other);
    void assign_null_or(const std::optional<std::string>& text);

    // Without trailing blanks; empty for NULL. Valid until the value changes.
    std::string_view clipped() const { return {on_heap() ? heap_text() : store_, is_null() ? 0U : bytes_}; }
    // Exactly n characters; precondition: not NULL.
    std::string padded() const;

private:
    static constexpr std::uint16_t null_bytes = std::numeric_limits<std::uint16_t>::max();
    static std::uint16_t width(std::size_t n);
    bool on_heap() const { return bytes_ != null_bytes && bytes_ > inline_bytes; }
    // On the heap, store_ holds the text's address and then its capacity.
    char* heap_text() const {
        char* text = nullptr;
        std::memcpy(static_cast<void*>(&text), store_, sizeof text);
        return text;
    }
    std::uint16_t heap_capacity() const;
    void release();
    // The text, already cut and clipped.
    void store(std::string_view kept);

    std::uint16_t n_;
    std::uint16_t bytes_ = null_bytes;  // of the clipped text
    char store_[inline_bytes] = {};
};
static_assert(Char::inline_bytes >= sizeof(char*) + sizeof(std::uint16_t));
static_assert(4 * Char::max_width < std::numeric_limits<std::uint16_t>::max());

// Whether a T may be moved to another place by copying its bytes, the source
// then forgotten without its destructor running: true of trivially copyable
// types and of those that hold no pointer into themselves and say so here.
template <typename T>
inline constexpr bool trivially_relocatable = std::is_trivially_copyable_v<T>;
template <>
inline constexpr bool trivially_relocatable<Char> = true;

// CHAR(N) with its width in the type, for records and program variables.
template <std::size_t N>
class CharN : public Char {
public:
    CharN() : Char(N) {}
    CharN(std::string_view text) : Char(N, text) {}  // NOLINT(google-explicit-constructor)
    CharN(const char* text) : Char(N, text) {}       // NOLINT(google-explicit-constructor)
    CharN& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    CharN& operator=(const char* text) {
        assign(std::string_view(text));
        return *this;
    }
    CharN& operator=(const Char& other) {
        assign(other);
        return *this;
    }
    static CharN null() { return CharN(); }
};
template <std::size_t N>
inline constexpr bool trivially_relocatable<CharN<N>> = trivially_relocatable<Char> && sizeof(CharN<N>) == sizeof(Char);

Truth operator==(const Char& a, const Char& b);
Truth operator!=(const Char& a, const Char& b);
Truth operator==(const Char& a, std::string_view b);
Truth operator!=(const Char& a, std::string_view b);

// A number as typed or stored as text: blanks around it, an optional sign.
struct NumberText {
    enum class Kind { blank, number, not_a_number, out_of_range } kind;
    long long value = 0;  // for a number
};
NumberText parse_number(std::string_view text);

// Value operations.
std::size_t length(const Char& c);  // characters up to the last non-blank; 0 for NULL
// Trailing blanks removed; NULL stays NULL.
std::optional<std::string> clipped(const Char& c);
std::string upshift(std::string_view text);  // upper case, Unicode aware
Char upshift(const Char& c);                 // same width; NULL stays NULL
// A CHAR takes part padded to its width; pass it clipped for the text alone.
Truth matches(const Char& text, std::string_view pattern);
Truth matches(const std::optional<std::string>& text, std::string_view pattern);

}  // namespace values
