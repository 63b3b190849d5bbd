// The program's arrays: rows numbered 1 to N, each subscript checked.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "fatal/fatal.h"
#include "fatal/source_location.h"
#include "values/values.h"

namespace values {

// A program array with rows numbered 1 to N. A subscript outside them, or
// NULL, is a runtime error (the error stop), never a read past the end.
// The rows are made on first use, each holding the value fill() last gave:
// a program that never opens the editor never pays for 10000 rows.
//
// The rows lie in a ring: row 1 is at slot offset_, and row i at the slot
// i - 1 further on, wrapping past the end. An insert or a delete near the
// first rows then moves those rows, not every row after them.
template <typename T, int N>
class ProgramArray {
public:
    static constexpr int size = N;
    T& operator()(const values::Integer& i, fatal::SourceLocation here = fatal::SourceLocation::current()) {
        return row(checked(i, here));
    }
    T& operator()(int i, fatal::SourceLocation here = fatal::SourceLocation::current()) {
        return row(checked(values::Integer(i), here));
    }
    // Row 1 of the rows in order, contiguous until the next rotate(). After
    // a rotate() this puts the rows in order first, which moves them: a
    // reference to a row taken before then refers to another row.
    T* data() {
        if (offset_ != 0) {
            std::rotate(rows().begin(), rows().begin() + static_cast<std::ptrdiff_t>(offset_), rows().end());
            offset_ = 0;
        }
        return rows().data();
    }
    // Every row := value.
    void fill(const T& value) {
        start_ = value;
        offset_ = 0;
        if (rows_) rows_->fill(value);
    }
    // std::rotate of rows [first, last) so that row middle comes first
    // (1-based), as an insert or a delete asks. A shift by one moves the
    // rows of the range, or, when they are more, turns the ring and moves
    // the rows before the range and after it back into their places.
    void rotate(int first, int middle, int last);

private:
    // Row i + 1, for i below 2 N: past N - 1 the count goes on round the ring.
    T& row(std::size_t i) {
        std::size_t at = i + offset_;
        while (at >= N) at -= N;
        return rows()[at];
    }
    std::array<T, N>& rows() {
        if (!rows_) {
            rows_ = std::make_unique<std::array<T, N>>();
            rows_->fill(start_);
        }
        return *rows_;
    }
    // Row `to` := row `from` (0-based), the row that was at `to` already
    // held elsewhere: each row ends in one place.
    void move_row(std::size_t from, std::size_t to) {
        if constexpr (trivially_relocatable<T>)
            std::memcpy(static_cast<void*>(&row(to)), static_cast<const void*>(&row(from)), sizeof(T));
        else
            row(to) = std::move(row(from));
    }
    // Rotates rows [first, last) (0-based, counted round the ring: below
    // 2 N) by one, in the direction named.
    enum class Shift { last_to_first, first_to_last };
    void shift(std::size_t first, std::size_t last, Shift direction);
    static std::size_t checked(const values::Integer& i, const fatal::SourceLocation& here);
    T start_{};
    std::unique_ptr<std::array<T, N>> rows_;
    std::size_t offset_ = 0;
};

namespace detail {

// The row held aside while the others shift: as bytes for a record that may
// be moved by them, else as a moved value.
template <typename T, bool bytes = trivially_relocatable<T>>
struct HeldRow {
    explicit HeldRow(T& from) { std::memcpy(held, static_cast<const void*>(&from), sizeof(T)); }
    void put(T& to) { std::memcpy(static_cast<void*>(&to), held, sizeof(T)); }
    alignas(T) std::byte held[sizeof(T)];
};
template <typename T>
struct HeldRow<T, false> {
    explicit HeldRow(T& from) : held(std::move(from)) {}
    void put(T& to) { to = std::move(held); }
    T held;
};

}  // namespace detail

template <typename T, int N>
void ProgramArray<T, N>::shift(std::size_t first, std::size_t last, Shift direction) {
    if (direction == Shift::last_to_first) {
        detail::HeldRow<T> held(row(last - 1));
        for (std::size_t i = last - 1; i > first; --i) move_row(i - 1, i);
        held.put(row(first));
    } else {
        detail::HeldRow<T> held(row(first));
        for (std::size_t i = first; i + 1 < last; ++i) move_row(i + 1, i);
        held.put(row(last - 1));
    }
}

template <typename T, int N>
void ProgramArray<T, N>::rotate(int first, int middle, int last) {
    if (first < 1 || first > middle || middle > last || last > N + 1)
        throw std::out_of_range("rotating rows " + std::to_string(first) + ", " + std::to_string(middle) + ", " +
                                std::to_string(last) + " of " + std::to_string(N));
    if (first == middle || middle == last) return;
    constexpr auto n = static_cast<std::size_t>(N);
    const auto f = static_cast<std::size_t>(first - 1);
    const auto m = static_cast<std::size_t>(middle - 1);
    const auto l = static_cast<std::size_t>(last - 1);
    // Turning the ring by one shifts every row by one; the rows outside the
    // range, before it and after it, then go back: the fewer rows to move
    // when the range is most of the array.
    const bool turn = f + (n - l) < l - f;
    if (m == f + 1) {  // row first goes to the end of the range (a delete)
        if (!turn) return shift(f, l, Shift::first_to_last);
        offset_ = offset_ + 1 == n ? 0 : offset_ + 1;
        // Row j now holds the row that was j + 1 (row n - 1 the row 0); the
        // rows from l - 1 round to f - 1 go one on, the last of them to l - 1.
        shift(l - 1, n + f, Shift::last_to_first);
    } else if (m + 1 == l) {  // the range's last row comes to first (an insert)
        if (!turn) return shift(f, l, Shift::last_to_first);
        offset_ = offset_ == 0 ? n - 1 : offset_ - 1;
        // Row j now holds the row that was j - 1 (row 0 the row n - 1); the
        // rows from l round to f go one back, the first of them to f.
        shift(l, n + f + 1, Shift::first_to_last);
    } else {
        T* rows_in_order = data();
        std::rotate(rows_in_order + f, rows_in_order + m, rows_in_order + l);
    }
}

[[noreturn]] inline void subscript_error(const fatal::SourceLocation& here, const values::Integer& i, int size) {
    fatal::stop(here, fatal::status::subscript_out_of_range,
                "array subscript " + (i.is_null() ? std::string("NULL") : std::to_string(i.value())) +
                    " is out of range 1 to " + std::to_string(size));
}

template <typename T, int N>
std::size_t ProgramArray<T, N>::checked(const values::Integer& i, const fatal::SourceLocation& here) {
    if (i.is_null() || i.value() < 1 || i.value() > N) subscript_error(here, i, N);
    return static_cast<std::size_t>(i.value() - 1);
}

}  // namespace values
