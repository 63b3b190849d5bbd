#include "range_merge.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "range_rules.h"
#include "values/utf8.h"

namespace site_ranges {

namespace {

// NULL after every value.
int compare(const Integer& a, const Integer& b) {
    if (a.is_null() || b.is_null()) return static_cast<int>(a.is_null()) - static_cast<int>(b.is_null());
    return a.value() < b.value() ? -1 : static_cast<int>(a.value() > b.value());
}

int compare(const values::Char& a, const values::Char& b) {
    if (a.is_null() || b.is_null()) return static_cast<int>(a.is_null()) - static_cast<int>(b.is_null());
    const int c = a.clipped().compare(b.clipped());
    return c < 0 ? -1 : static_cast<int>(c > 0);
}

int compare_texts(const RangeRecord& a, const RangeRecord& b) {
    if (int c = compare(a.code1, b.code1)) return c;
    if (int c = compare(a.code2, b.code2)) return c;
    return compare(a.codedesc, b.codedesc);
}

// lorange order first, so that the merged rows come out as a load reads them.
int compare(const RangeRecord& a, const RangeRecord& b) {
    if (int c = compare(a.lorange, b.lorange)) return c;
    if (int c = compare(a.hirange, b.hirange)) return c;
    return compare_texts(a, b);
}

bool same(const RangeRecord& a, const RangeRecord& b) { return compare(a, b) == 0; }

// Indices of rows, in row order (equal rows in their given order).
template <class RowAt>
std::vector<std::size_t> in_row_order(std::size_t n, RowAt&& row_at) {
    std::vector<std::size_t> out(n);
    std::iota(out.begin(), out.end(), std::size_t{0});
    const auto before = [&](std::size_t a, std::size_t b) { return compare(row_at(a), row_at(b)) < 0; };
    // Rows read from the database come in lorange order already.
    if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
    return out;
}

enum class Fate { kept, changed, deleted };

// Mine's rows grouped by the base row they stand on, in one array: a site of
// 10000 rows takes two allocations, not 10000.
class RowsByBase {
public:
    RowsByBase(std::span<const EditedRow> mine, std::size_t nb, std::vector<std::size_t>& added) : start_(nb + 1) {
        for (const EditedRow& r : mine)
            if (r.base < nb) ++start_[r.base + 1];
        for (std::size_t b = 0; b < nb; ++b) start_[b + 1] += start_[b];
        rows_.resize(start_[nb]);
        std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
        for (std::size_t m = 0; m < mine.size(); ++m) {
            if (mine[m].base < nb)
                rows_[next[mine[m].base]++] = m;
            else
                added.push_back(m);
        }
    }
    // Indices into mine, in mine's order.
    std::span<const std::size_t> operator[](std::size_t b) const {
        return {rows_.data() + start_[b], start_[b + 1] - start_[b]};
    }

private:
    std::vector<std::size_t> start_;
    std::vector<std::size_t> rows_;
};

// Where a merged row comes from: a row both sides hold, or one side's change.
enum class Origin { shared, theirs, yours };

struct Candidate {
    const RangeRecord* row;
    RowIdentity identity;  // into theirs
    Origin origin;
};

// The rows theirs added, in row order, and which of them is most likely a
// base row's new version when their fate of it cannot be told.
class TheirAdditions {
public:
    TheirAdditions(std::span<const RangeRecord> theirs, std::vector<std::size_t> added)
        : theirs_(theirs),
          added_(std::move(added)),
          used_(added_.size()),
          named_(added_.size()),
          over_removed_(added_.size()) {
        for (std::size_t p = 0; p < added_.size(); ++p) {
            const RangeRecord& r = at(p);
            if (const std::optional<Held> h = held(r)) {
                placed_.push_back({*h, p});
                reach_.push_back(reach_.empty() ? h->hi : std::max(reach_.back(), h->hi));
            }
        }
    }

    std::size_t size() const { return added_.size(); }
    const RangeRecord& at(std::size_t p) const { return theirs_[added_[p]]; }
    std::size_t theirs_index(std::size_t p) const { return added_[p]; }
    bool used(std::size_t p) const { return used_[p] != 0; }

    // Marks an addition equal to row, not yet used, as made by both sides.
    bool use_equal(const RangeRecord& row) {
        const auto first =
            std::lower_bound(added_.begin(), added_.end(), row,
                             [&](std::size_t t, const RangeRecord& r) { return compare(theirs_[t], r) < 0; });
        for (auto p = static_cast<std::size_t>(first - added_.begin()); p < added_.size() && same(at(p), row); ++p)
            if (used_[p] == 0) {
                used_[p] = 1;
                return true;
            }
        return false;
    }

    // Marks the additions that share a number with a base row they removed:
    // that row's new version.
    void removed_ranges(std::vector<Held> removed) {
        std::sort(removed.begin(), removed.end(), [](const Held& a, const Held& b) { return a.lo < b.lo; });
        std::vector<std::int32_t> reach;
        reach.reserve(removed.size());
        for (const Held& h : removed) reach.push_back(reach.empty() ? h.hi : std::max(reach.back(), h.hi));
        for (const Placed& x : placed_) {
            const auto end = std::upper_bound(removed.begin(), removed.end(), x.held.hi,
                                              [](std::int32_t hi, const Held& h) { return hi < h.lo; });
            const auto n = static_cast<std::size_t>(end - removed.begin());
            if (n > 0 && reach[n - 1] >= x.held.lo) over_removed_[x.p] = 1;
        }
    }

    // Their additions over r's range (sharing a number with it), in row
    // order: their new version of r.
    std::vector<std::size_t> over(const RangeRecord& r) const {
        std::vector<std::size_t> out;
        const std::optional<Held> h = held(r);
        if (!h) return out;
        const auto end = std::upper_bound(placed_.begin(), placed_.end(), h->hi,
                                          [](std::int32_t hi, const Placed& x) { return hi < x.held.lo; });
        for (auto i = static_cast<std::size_t>(end - placed_.begin()); i > 0 && reach_[i - 1] >= h->lo; --i)
            if (placed_[i - 1].held.hi >= h->lo) out.push_back(placed_[i - 1].p);
        std::reverse(out.begin(), out.end());
        return out;
    }

    // Whether an addition over no range they removed is made by them alone:
    // one that may be any removed row's new version.
    bool any_loose() const {
        for (std::size_t p = 0; p < added_.size(); ++p)
            if (used_[p] == 0 && over_removed_[p] == 0) return true;
        return false;
    }

    // Their likely version of base row r where it cannot be told: an
    // addition of theirs alone over no range they removed, not yet named,
    // with r's texts, else the first such; nullopt when none is left.
    std::optional<std::size_t> name_loose(const RangeRecord& r) {
        const auto loose = [&](std::size_t p) { return used_[p] == 0 && named_[p] == 0 && over_removed_[p] == 0; };
        std::optional<std::size_t> found;
        if (by_texts_.empty())  // only once a clash asks
            for (std::size_t p = 0; p < added_.size(); ++p) by_texts_[texts_key(at(p))].push_back(p);
        if (const auto same_texts = by_texts_.find(texts_key(r)); same_texts != by_texts_.end())
            for (const std::size_t p : same_texts->second)
                if (loose(p)) {
                    found = p;
                    break;
                }
        for (; !found && first_loose_ < added_.size(); ++first_loose_)
            if (loose(first_loose_)) found = first_loose_;
        if (found) named_[*found] = 1;
        return found;
    }

private:
    struct Placed {
        Held held;
        std::size_t p;
    };
    static std::string texts_key(const RangeRecord& r) {
        std::string key;
        for (const values::Char* c :
             {static_cast<const values::Char*>(&r.code1), static_cast<const values::Char*>(&r.code2),
              static_cast<const values::Char*>(&r.codedesc)}) {
            key += c->is_null() ? '\x01' : '\x02';
            if (c->is_not_null()) key += c->clipped();
            key += '\0';
        }
        return key;
    }

    std::span<const RangeRecord> theirs_;
    std::vector<std::size_t> added_;  // into theirs, in row order
    std::vector<char> used_;          // made by both sides
    std::vector<char> named_;         // named as a clash's version
    std::vector<char> over_removed_;  // shares a number with a base row they removed
    std::map<std::string, std::vector<std::size_t>> by_texts_;
    std::vector<Placed> placed_;
    std::vector<std::int32_t> reach_;  // the highest bound among placed_ up to here
    std::size_t first_loose_ = 0;
};

// Runs the overlap rule over the rows, sorting them: any of theirs that
// breaks a rule goes, as a clash, until none is left; returns the rows'
// records. restore(row) gives the operator's version of a row of theirs
// that went, if any.
template <class Restore>
std::vector<RangeRecord> drop_their_rule_breakers(std::vector<Candidate>& rows, std::vector<MergeClash>& clashes,
                                                  Restore&& restore) {
    const auto before = [](const Candidate& a, const Candidate& b) { return compare(*a.row, *b.row) < 0; };
    std::stable_sort(rows.begin(), rows.end(), before);
    for (;;) {
        std::vector<RangeRecord> records;
        records.reserve(rows.size());
        for (const Candidate& c : rows) records.push_back(*c.row);
        std::vector<char> dropped(rows.size());
        bool any = false;
        const auto drop = [&](std::size_t i, MergeClash clash) {
            dropped[i] = 1;
            any = true;
            clashes.push_back(std::move(clash));
        };
        for (const Problem& p : check_rows(records)) {
            const bool later_theirs = rows[p.row].origin == Origin::theirs;
            if (p.kind != Problem::Kind::overlap) {
                if (later_theirs && dropped[p.row] == 0) drop(p.row, {{}, {}, p.what});
                continue;
            }
            const bool earlier_theirs = rows[p.other].origin == Origin::theirs;
            if ((!later_theirs && !earlier_theirs) || dropped[p.row] != 0 || dropped[p.other] != 0) continue;
            const std::size_t t = later_theirs ? p.row : p.other;
            const std::size_t o = later_theirs ? p.other : p.row;
            if (rows[o].origin == Origin::yours)
                drop(t, {records[t], records[o], {}});
            else
                drop(t, {{}, {}, p.what});  // their rows among themselves
        }
        if (!any) return records;
        std::vector<Candidate> kept;
        kept.reserve(rows.size());
        bool restored = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (dropped[i] == 0)
                kept.push_back(rows[i]);
            else if (const std::optional<Candidate> mine = restore(*rows[i].row)) {
                kept.push_back(*mine);
                restored = true;
            }
        }
        rows = std::move(kept);
        if (restored) std::stable_sort(rows.begin(), rows.end(), before);
    }
}

// A version of a clashing row: its bounds, and the first text that differs
// from the other version's when the bounds are the same.
std::string version_text(const std::optional<RangeRecord>& r, const std::optional<RangeRecord>& other) {
    if (!r) return "deleted";
    std::string out = bounds_text(*r);
    if (!other || compare(r->lorange, other->lorange) != 0 || compare(r->hirange, other->hirange) != 0) return out;
    const values::Char* mine[] = {&r->code1, &r->code2, &r->codedesc};
    const values::Char* others[] = {&other->code1, &other->code2, &other->codedesc};
    for (std::size_t f = 0; f < 3; ++f)
        if (compare(*mine[f], *others[f]) != 0)
            return out + " '" + std::string(mine[f]->is_null() ? "" : mine[f]->clipped()) + "'";
    return out;
}

}  // namespace

std::string clash_text(const MergeClash& clash, std::size_t i, std::size_t n, std::size_t width) {
    std::string out = "Clash " + std::to_string(i) + " of " + std::to_string(n) + ": ";
    if (!clash.rule.empty())
        out += clash.rule;
    else
        out +=
            "theirs " + version_text(clash.theirs, clash.yours) + ", yours " + version_text(clash.yours, clash.theirs);
    if (values::utf8::count(out) <= width) return out;
    const std::size_t cut = width < 3 ? width : width - 3;
    return std::string(values::utf8::prefix(out, cut)) + (width < 3 ? "" : "...");
}

std::optional<std::string> Merged::clash_line(std::size_t width) const {
    if (clashes.empty()) return std::nullopt;
    return clash_text(clashes.front(), 1, clashes.size(), width);
}

std::vector<EditedRow> as_loaded(std::span<const RangeRecord> rows) {
    std::vector<EditedRow> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rows[i], i});
    return out;
}

std::vector<RowIdentity> matched_identities(std::span<const RangeRecord> base, std::span<const RangeRecord> rows) {
    const std::vector<std::size_t> b_order = in_row_order(
        base.size(), [&](std::size_t i) -> auto& { return base[i]; });
    const std::vector<std::size_t> r_order = in_row_order(
        rows.size(), [&](std::size_t i) -> auto& { return rows[i]; });
    std::vector<RowIdentity> out(rows.size(), new_row);
    for (std::size_t bi = 0, ri = 0; bi < b_order.size() && ri < r_order.size();) {
        const int c = compare(base[b_order[bi]], rows[r_order[ri]]);
        if (c == 0)
            out[r_order[ri++]] = b_order[bi++];
        else if (c < 0)
            ++bi;
        else
            ++ri;
    }
    return out;
}

Merged merge_ranges(std::span<const RangeRecord> base, std::span<const RangeRecord> theirs,
                    std::span<const EditedRow> mine, const std::optional<std::string>& unfit_theirs) {
    Merged out;
    if (unfit_theirs) {
        // Their rows are not all known: an overwrite stores the operator's.
        for (const std::size_t m : in_row_order(
                 mine.size(), [&](std::size_t i) -> auto& { return mine[i].row; })) {
            out.rows.push_back(mine[m].row);
            out.identities.push_back(new_row);
        }
        out.clashes.push_back({{}, {}, *unfit_theirs});
        return out;
    }

    // Mine's fate of each base row, from the identities.
    const std::size_t nb = base.size();
    std::vector<std::size_t> mine_added;
    const RowsByBase made(mine, nb, mine_added);
    std::vector<Fate> mine_fate(nb, Fate::changed);
    for (std::size_t b = 0; b < nb; ++b) {
        if (made[b].empty()) mine_fate[b] = Fate::deleted;
        if (made[b].size() == 1 && same(mine[made[b].front()].row, base[b])) mine_fate[b] = Fate::kept;
    }

    // Theirs matched to the base as multisets; of equal base copies those
    // mine kept take their copies first, then those mine deleted.
    const std::vector<std::size_t> b_order = in_row_order(
        nb, [&](std::size_t i) -> auto& { return base[i]; });
    const std::vector<std::size_t> t_order = in_row_order(
        theirs.size(), [&](std::size_t i) -> auto& { return theirs[i]; });
    std::vector<RowIdentity> theirs_copy(nb, new_row);
    std::vector<std::size_t> added;
    const auto rank = [&](std::size_t b) {
        return static_cast<int>(mine_fate[b] == Fate::kept ? 0 : mine_fate[b] == Fate::deleted ? 1 : 2);
    };
    std::vector<std::size_t> copies;
    for (std::size_t bi = 0, ti = 0; bi < nb || ti < t_order.size();) {
        const RangeRecord& least =
            bi < nb && (ti == t_order.size() || compare(base[b_order[bi]], theirs[t_order[ti]]) <= 0)
                ? base[b_order[bi]]
                : theirs[t_order[ti]];
        std::size_t bj = bi;
        while (bj < nb && same(base[b_order[bj]], least)) ++bj;
        std::size_t tj = ti;
        while (tj < t_order.size() && same(theirs[t_order[tj]], least)) ++tj;
        copies.assign(b_order.begin() + static_cast<std::ptrdiff_t>(bi),
                      b_order.begin() + static_cast<std::ptrdiff_t>(bj));
        if (copies.size() > 1)
            std::stable_sort(copies.begin(), copies.end(),
                             [&](std::size_t x, std::size_t y) { return rank(x) < rank(y); });
        std::size_t k = 0;
        for (; k < copies.size() && ti + k < tj; ++k) theirs_copy[copies[k]] = t_order[ti + k];
        for (std::size_t t = ti + k; t < tj; ++t) added.push_back(t_order[t]);
        bi = bj;
        ti = tj;
    }
    const bool they_added = !added.empty();
    TheirAdditions additions(theirs, std::move(added));
    std::vector<Held> removed;
    for (std::size_t b = 0; b < nb; ++b)
        if (const std::optional<Held> h = held(base[b]); h && theirs_copy[b] == new_row) removed.push_back(*h);
    additions.removed_ranges(std::move(removed));

    // Rows both sides made are kept once: mine's changes in base order, then
    // mine's additions.
    std::vector<char> made_by_both(mine.size());
    for (std::size_t b = 0; b < nb; ++b)
        if (mine_fate[b] == Fate::changed)
            for (const std::size_t m : made[b]) made_by_both[m] = additions.use_equal(mine[m].row) ? 1 : 0;
    for (const std::size_t m : mine_added) made_by_both[m] = additions.use_equal(mine[m].row) ? 1 : 0;

    const bool loose_additions = additions.any_loose();
    std::vector<Candidate> rows;
    rows.reserve(std::max(mine.size(), theirs.size()));
    std::vector<char> overwritten(additions.size());
    for (std::size_t b = 0; b < nb; ++b) {
        const RowIdentity t = theirs_copy[b];
        if (t != new_row) {
            if (mine_fate[b] == Fate::kept) rows.push_back({&theirs[t], t, Origin::shared});
            if (mine_fate[b] == Fate::changed)
                for (const std::size_t m : made[b])
                    if (made_by_both[m] == 0) rows.push_back({&mine[m].row, t, Origin::yours});
            continue;
        }
        if (mine_fate[b] == Fate::kept) continue;  // their change
        // Their version: the rows they added over its range; else, when
        // they added rows elsewhere, it cannot be told.
        const std::vector<std::size_t> theirs_now = additions.over(base[b]);
        std::vector<const RangeRecord*> mine_now;
        for (const std::size_t m : made[b]) mine_now.push_back(&mine[m].row);
        const auto same_as_theirs = [&] {
            std::vector<const RangeRecord*> their_rows;
            their_rows.reserve(theirs_now.size());
            for (const std::size_t p : theirs_now) their_rows.push_back(&additions.at(p));
            const auto by_row = [](const RangeRecord* x, const RangeRecord* y) { return compare(*x, *y) < 0; };
            std::sort(their_rows.begin(), their_rows.end(), by_row);
            std::vector<const RangeRecord*> m = mine_now;
            std::sort(m.begin(), m.end(), by_row);
            return std::equal(their_rows.begin(), their_rows.end(), m.begin(), m.end(),
                              [](const RangeRecord* x, const RangeRecord* y) { return same(*x, *y); });
        };
        const bool all_made_by_both =
            std::all_of(made[b].begin(), made[b].end(), [&](std::size_t m) { return made_by_both[m] != 0; });
        if (!theirs_now.empty()) {
            if (mine_fate[b] == Fate::changed && same_as_theirs()) continue;  // the same change
        } else if (!they_added) {
            if (mine_fate[b] == Fate::deleted) continue;  // deleted by both
        } else if (!loose_additions && all_made_by_both) {
            // Whatever they made of it, the operator made too.
            continue;
        }
        // A clash: the operator's version stands in the rows an overwrite
        // stores, and theirs goes.
        MergeClash clash;
        std::vector<std::size_t> theirs_version = theirs_now;
        if (theirs_version.empty() && they_added)
            if (const std::optional<std::size_t> p = additions.name_loose(base[b])) theirs_version.push_back(*p);
        // Named by a row of theirs the operator did not make, where there is one.
        const auto named = std::find_if(theirs_version.begin(), theirs_version.end(),
                                        [&](std::size_t p) { return !additions.used(p); });
        if (named != theirs_version.end()) clash.theirs = additions.at(*named);
        if (!clash.theirs && !theirs_version.empty()) clash.theirs = additions.at(theirs_version.front());
        for (const std::size_t p : theirs_version)
            if (!additions.used(p)) overwritten[p] = 1;
        for (const std::size_t m : made[b]) {
            if (made_by_both[m] != 0) continue;
            if (!clash.yours) clash.yours = mine[m].row;
            rows.push_back({&mine[m].row, new_row, Origin::yours});
        }
        if (!clash.yours && !made[b].empty()) clash.yours = mine[made[b].front()].row;
        out.clashes.push_back(std::move(clash));
    }
    for (std::size_t p = 0; p < additions.size(); ++p)
        if (overwritten[p] == 0)
            rows.push_back(
                {&additions.at(p), additions.theirs_index(p), additions.used(p) ? Origin::shared : Origin::theirs});
    for (const std::size_t m : mine_added)
        if (made_by_both[m] == 0) rows.push_back({&mine[m].row, new_row, Origin::yours});

    // A row of theirs that goes over the rule may be their change of a row
    // the operator kept: the operator's version, the row as loaded, comes
    // back when it is over the same range.
    std::vector<std::size_t> their_changes;
    for (std::size_t b = 0; b < nb; ++b)
        if (theirs_copy[b] == new_row && mine_fate[b] == Fate::kept && held(base[b])) their_changes.push_back(b);
    std::vector<char> restored(their_changes.size());
    out.rows = drop_their_rule_breakers(rows, out.clashes, [&](const RangeRecord& gone) -> std::optional<Candidate> {
        const std::optional<Held> h = held(gone);
        for (std::size_t i = 0; h && i < their_changes.size(); ++i) {
            const Held r = *held(base[their_changes[i]]);
            if (restored[i] == 0 && r.lo <= h->hi && h->lo <= r.hi) {
                restored[i] = 1;
                return Candidate{&mine[made[their_changes[i]].front()].row, new_row, Origin::yours};
            }
        }
        return std::nullopt;
    });
    out.identities.reserve(rows.size());
    for (const Candidate& c : rows) out.identities.push_back(c.identity);
    return out;
}

}  // namespace site_ranges
