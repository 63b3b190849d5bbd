// The site's rows past the 10000 that the editor's array holds. They are
// never shown or edited, only checked against and written back, so they are
// packed: a row takes its own bytes (about 30 for a usual row, against 160 as
// a RangeRecord), in blocks that never move, so that the store needs no size
// in advance and is never held twice while it grows. Their bounds are kept
// apart too, indexed for the rules' questions.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "records.h"
#include "row_rules.h"

namespace site_ranges {

class RangeStore {
public:
    RangeStore() = default;
    // keep_bounds false: a store only written back and read through, never
    // asked about (bounds() may not be called), which saves 12 bytes a row.
    explicit RangeStore(bool keep_bounds) : keep_bounds_(keep_bounds) {}
    void push_back(const RangeRecord& r);
    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    void clear();
    // The rows' bounds, in the order added; built at the first question
    // after a change.
    const BoundsIndex& bounds() const;

    // The rows in the order they were added, each unpacked in turn.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RangeRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const RangeRecord*;
        using reference = const RangeRecord&;

        const_iterator() = default;
        reference operator*() const { return row_; }
        pointer operator->() const { return &row_; }
        const_iterator& operator++();
        bool operator==(const const_iterator& o) const { return index_ == o.index_; }

    private:
        friend class RangeStore;
        const_iterator(const RangeStore* store, std::size_t index);
        void unpack();
        const RangeStore* store_ = nullptr;
        std::size_t index_ = 0;  // rows read so far
        std::size_t block_ = 0;
        std::size_t offset_ = 0;
        RangeRecord row_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, rows_}; }

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t used = 0;
    };
    std::vector<Block> blocks_;
    std::size_t rows_ = 0;
    // The bounds in the order added, until the index takes them.
    mutable std::vector<Bounds> bounds_;
    bool keep_bounds_ = true;
    mutable std::optional<BoundsIndex> index_;
};

}  // namespace site_ranges
