// A screen's worth of character cells: what the forms runtime draws and the
// terminal shows. Tests read it to see what an operator would see.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace term {

namespace attr {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t reverse = 1;
inline constexpr std::uint8_t bold = 2;
inline constexpr std::uint8_t underline = 4;
}  // namespace attr

struct Cell {
    char32_t ch = U' ';
    std::uint8_t attr = attr::normal;
    // Always zero: with no padding, cells compare as their bytes.
    std::uint8_t unused[3] = {};
    friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(std::has_unique_object_representations_v<Cell>);

struct Position {
    int row = 0;  // 0-based
    int col = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

class Grid {
public:
    Grid() = default;
    Grid(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}
    // A grid copied or moved in has every row written.
    Grid(const Grid& other) : rows_(other.rows_), cols_(other.cols_), cells_(other.cells_) {}
    Grid(Grid&& other) noexcept : rows_(other.rows_), cols_(other.cols_), cells_(std::move(other.cells_)) {}
    Grid& operator=(const Grid& other) {
        rows_ = other.rows_;
        cols_ = other.cols_;
        cells_ = other.cells_;
        written_ = all_rows;
        return *this;
    }
    Grid& operator=(Grid&& other) noexcept {
        rows_ = other.rows_;
        cols_ = other.cols_;
        cells_ = std::move(other.cells_);
        written_ = all_rows;
        return *this;
    }
    ~Grid() = default;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool contains(int r, int c) const { return r >= 0 && c >= 0 && r < rows_ && c < cols_; }
    Cell& at(int r, int c) {
        mark_written(r);
        return cells_[index(r, c)];
    }
    const Cell& at(int r, int c) const { return cells_[index(r, c)]; }

    void clear();
    void clear_row(int r);
    // Writes text from (r, c), cut at the right edge; control and invisible
    // formatting characters are shown as U+FFFD. Returns the column after the last character written.
    int put(int r, int c, std::u32string_view text, std::uint8_t a = attr::normal);
    int put(int r, int c, std::string_view utf8, std::uint8_t a = attr::normal);
    void copy_from(const Grid& src, int at_row, int at_col);
    // Row src_row of src at (at_row, at_col), the part that falls on this grid.
    void copy_row_from(const Grid& src, int src_row, int at_row, int at_col);
    // The rows written to since the last call, as bits from row 0 (bit 63
    // stands for every row from 63 on), and none from now: the runtime
    // composes again only the screen rows under them.
    std::uint64_t take_written_rows() { return std::exchange(written_, 0); }
    static constexpr std::uint64_t all_rows = ~std::uint64_t{0};
    // Row r is the same in both (grids of one size): compared as bytes, as
    // the display does for each row of each screen it shows.
    bool same_row(const Grid& other, int r) const {
        const auto n = static_cast<std::size_t>(cols_);
        return rows_ == other.rows_ && cols_ == other.cols_ &&
               std::memcmp(&cells_[index(r, 0)], &other.cells_[other.index(r, 0)], n * sizeof(Cell)) == 0;
    }

    // For tests and notices: a row as UTF-8, trailing blanks kept.
    std::string row_text(int r) const;
    std::string text(int r, int c, int n) const;

    friend bool operator==(const Grid& a, const Grid& b) {
        return a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.cells_ == b.cells_;
    }

private:
    std::size_t index(int r, int c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c);
    }
    void mark_written(int r) { written_ |= std::uint64_t{1} << std::clamp(r, 0, 63); }

    int rows_ = 0;
    int cols_ = 0;
    std::vector<Cell> cells_;
    std::uint64_t written_ = all_rows;
};

}  // namespace term
