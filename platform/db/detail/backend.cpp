/*
 * Supplies the behaviour an engine's back end inherits when it overrides nothing, and the helpers
 * that back ends and the core share for single-row reads and error texts. The default reads all go
 * through the virtual query() and pull rows with next() until it gives nullptr, so an engine that
 * implements query() gets whole-result reads, marked reads and row locking from it. The text
 * helpers build on each other: single values are joined into a list, which the statement line then
 * quotes.
 */
#include "db/detail/backend.h"

#include <atomic>
#include <stdexcept>
#include <variant>
#include <vector>

#include "values/utf8.h"

namespace db::detail {

Backend::Backend() {
    // One counter serves every back end in the process; the atomic increment keeps numbers
    // distinct when connections open on several threads.
    static std::atomic<unsigned long long> opened{0};
    number_ = ++opened;
}

void Backend::fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& /*waiting*/) {
    const std::unique_ptr<Rows> rows = query(sql, in, FirstRow::on_next);
    while (const Row* r = rows->next()) row(*r);
}

std::optional<std::string> Backend::fetch_all_marked(std::string_view sql, Params in, const RowReader& row,
                                                     const Waiting& waiting) {
    std::optional<std::string> mark = change_mark();
    fetch_all(sql, in, row, waiting);
    return mark;
}

MarkedRead Backend::fetch_all_marked_after(const OneRow& first, std::string_view sql, Params in, const RowReader& row,
                                           const Waiting& waiting) {
    MarkedRead read;
    // Several rows are not an error at this point: the outcome travels in read.first, and the mark
    // and rows are still read.
    read.first = select_row(*this, first.sql, first.in, {first.out.begin(), first.out.size()});
    read.mark = fetch_all_marked(sql, in, row, waiting);
    return read;
}

void Backend::lock_rows(std::string_view sql, Params in) {
    const std::unique_ptr<Rows> rows = query(sql, in, FirstRow::on_next);
    while (rows->next() != nullptr) {
        // reading takes the row locks; nothing to do with the rows
    }
}

void Backend::execute_waiting(std::string_view sql, Params in, const Waiting& /*waiting*/) { execute(sql, in); }

bool Backend::try_advisory_lock(std::string_view /*table*/, int /*key*/) {
    throw std::logic_error("this database has no advisory locks");
}

ErrorReport Backend::describe(const std::exception& e) const { return {-1, e.what()}; }

bool connection_lost_state(std::string_view sqlstate) {
    // For example, 08006 matches by its class, while 57014 (a cancelled query) does not, because
    // class 57 counts only for the three codes listed.
    return sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
}

Found select_row(Backend& backend, std::string_view sql, Params in, std::span<const Target> out) {
    return select_row(*backend.query(sql, in, FirstRow::with_execution), out);
}

Found select_row(Rows& rows, std::span<const Target> out) {
    const Row* row = rows.next();
    if (row == nullptr) return Found::none;
    // The outputs are assigned only once the row is known to be the only one,
    // so the row is read into copies first.
    using Value = std::variant<values::SmallInt, values::Integer, values::Char>;
    std::vector<Value> copies;
    // Without this, a growing vector would move the copies and leave earlier targets pointing at
    // freed memory.
    copies.reserve(out.size());  // the targets below point into it
    std::vector<Target> targets;
    targets.reserve(out.size());
    for (const Target& t : out) {
        // Starting from the caller's variable gives each copy the same type, which std::get relies
        // on below.
        std::visit([&](auto* v) { copies.emplace_back(*v); }, t.ref());
        std::visit([&](auto& c) { targets.emplace_back(c); }, copies.back());
    }
    row->assign(targets);
    // This call ends the validity of row, so the values must have been copied out before it.
    if (rows.next() != nullptr) return Found::several;
    std::size_t k = 0;
    for (const Target& t : out) {
        std::visit(
            [&](auto* v) {
                using V = std::decay_t<decltype(*v)>;
                if constexpr (std::is_same_v<V, values::Char>)
                    v->assign(std::get<values::Char>(copies[k]));
                else
                    *v = std::get<V>(copies[k]);
            },
            t.ref());
        ++k;
    }
    return Found::one;
}

// Appending 7, NULL and the text it's in turn gives 7, NULL, 'it''s'.
void append_shown_value(std::string& out, const Param& p) {
    if (!out.empty()) out += ", ";
    std::visit(
        [&](const auto* v) {
            using V = std::decay_t<decltype(*v)>;
            if (v->is_null()) {
                out += "NULL";
            } else if constexpr (std::is_same_v<V, values::Char>) {
                out += '\'';
                for (const char c : v->clipped()) out += c == '\'' ? std::string("''") : std::string(1, c);
                out += '\'';
            } else {
                out += std::to_string(v->value());
            }
        },
        p.ref());
}

std::string shown_values(Params in) {
    std::string out;
    for (const Param& p : in) append_shown_value(out, p);
    return out;
}

std::string statement_shown(std::string_view doing, std::string_view sql, std::string_view values) {
    constexpr std::size_t shown = 200;
    std::string text(sql);
    // Counting code points instead of bytes keeps the cut from splitting a multi-byte character;
    // exactly 200 stay whole, and 201 become 200 plus the dots.
    std::u32string chars = values::utf8::to_u32(text);
    if (chars.size() > shown) {
        chars.resize(shown);
        text = values::utf8::from_u32(chars) + "...";
    }
    return "while " + std::string(doing) + " \"" + text + "\"" + (values.empty() ? "" : " with " + std::string(values));
}

}  // namespace db::detail
