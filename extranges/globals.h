// The records and the program-wide variables of the range maintenance.
// main, prepare_window, input_site, input_range_array, valid_range and
// save_changes read and assign them directly; the siteid and fglwinyn
// modules touch none of them.
#pragma once

#include <array>
#include <memory>
#include <source_location>

#include "values/values.h"

namespace extranges {

using values::CharN;
using values::Integer;
using values::SmallInt;

inline constexpr int TRUE = 1;
inline constexpr int FALSE = 0;

// One row of extranges without its siteid; one line of sa_extranges.
struct RangeRecord {
    Integer lorange;
    Integer hirange;
    CharN<3> code1;
    CharN<2> code2;
    CharN<20> codedesc;
};

// One line of the site picker.
struct SiteRecord {
    SmallInt siteid;
    CharN<20> sitenm1;
};

// A program array with rows numbered 1 to N. A subscript outside them, or
// NULL, is a runtime error (the error stop), never a read past the end.
// The rows are made on first use, each holding the value fill() last gave:
// a program that never opens the editor never pays for 10000 rows.
template <typename T, int N>
class ProgramArray {
public:
    static constexpr int size = N;
    T& operator()(const Integer& i, std::source_location here = std::source_location::current()) {
        return rows()[checked(i, here)];
    }
    T& operator()(int i, std::source_location here = std::source_location::current()) {
        return rows()[checked(Integer(i), here)];
    }
    // Every row := value.
    void fill(const T& value) {
        start_ = value;
        if (rows_) rows_->fill(value);
    }

private:
    std::array<T, N>& rows() {
        if (!rows_) {
            rows_ = std::make_unique<std::array<T, N>>();
            rows_->fill(start_);
        }
        return *rows_;
    }
    static std::size_t checked(const Integer& i, const std::source_location& here);
    T start_{};
    std::unique_ptr<std::array<T, N>> rows_;
};

void subscript_error(const std::source_location& here, const Integer& i, int size);

template <typename T, int N>
std::size_t ProgramArray<T, N>::checked(const Integer& i, const std::source_location& here) {
    if (i.is_null() || i.value() < 1 || i.value() > N) subscript_error(here, i, N);
    return static_cast<std::size_t>(i.value() - 1);
}

inline constexpr int pa_extranges_size = 10000;

inline SmallInt input_siteid;
inline CharN<4> sitecode;
inline SmallInt siteform_open;
inline SmallInt changes_made;
inline Integer total_idx;
inline Integer idx;
inline Integer screen_idx;
inline CharN<80> fgltext1;
inline CharN<1> answer;
inline ProgramArray<RangeRecord, pa_extranges_size> pa_extranges;
inline RangeRecord pa_extrange_save;

// Gives every program-wide variable its starting value; once, at start.
void init_globals();

}  // namespace extranges
