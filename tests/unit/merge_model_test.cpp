// Two editors at random against a model of the merge's rule. The model
// shares no code with the merge: rows are strings, the sets are plain
// vectors walked pairwise, and the rule is the table below as data. A
// second oracle knows what each editor truly did to every row, and holds the
// merge to its promise: it never loses a change without naming a clash.
//
// EXTRANGES_TEST_SEED=N runs seed N again; EXTRANGES_MERGE_TRIALS=N runs N
// trials (scripts/soak.sh merge N).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "site_ranges/range_merge.h"
#include "test_seed.h"

using site_ranges::EditedRow;
using site_ranges::RangeRecord;
using site_ranges::RowIdentity;

namespace {

// A row as the model sees it: its bounds and its one text, code1.
struct Row {
    int lo = 0;
    int hi = 0;
    std::string code;  // "" for NULL
    bool operator==(const Row&) const = default;
    bool overlaps(const Row& o) const { return lo <= o.hi && o.lo <= hi; }
    std::string shown() const {
        return std::to_string(lo) + "-" + std::to_string(hi) + (code.empty() ? "" : " " + code);
    }
};

RangeRecord record(const Row& r) {
    RangeRecord out{r.lo, r.hi, {}, {}, {}};
    if (!r.code.empty()) out.code1 = r.code.c_str();
    return out;
}
Row model_row(const RangeRecord& r) {
    return {r.lorange.value(), r.hirange.value(), r.code1.is_null() ? "" : std::string(r.code1.clipped())};
}

std::vector<std::string> sorted_texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(r.shown());
    std::sort(out.begin(), out.end());
    return out;
}

enum class Fate { kept, changed, deleted };
const char* const fate_names[] = {"kept", "changed", "deleted"};

// The rule, as a table. Their side of a base row: kept (they hold an equal
// row matched to it), changed (they added rows over its range), deleted
// (they no longer hold it and added no row), unknown (they added rows, none
// over its range). A loose row is one they alone added, over no range of a
// base row they no longer hold.
enum class TheirSide { kept, changed, deleted, unknown };
enum class Outcome {
    keep,              // the base row stays
    drop,              // it goes
    mine,              // my rows for it
    same_or_clash,     // my rows are their rows over its range, else a clash
    same_if_no_loose,  // they made every row I made of it and none is loose, else a clash
    drop_if_no_loose,  // none is loose, else a clash
    clash,
};
constexpr Outcome rule[3][4] = {
    //                 kept            changed                 deleted         unknown
    /* mine kept    */ {Outcome::keep, Outcome::drop, Outcome::drop, Outcome::drop},
    /* mine changed */ {Outcome::mine, Outcome::same_or_clash, Outcome::clash, Outcome::same_if_no_loose},
    /* mine deleted */ {Outcome::drop, Outcome::clash, Outcome::drop, Outcome::drop_if_no_loose},
};
// Of equal base copies, theirs are matched to those I kept, then deleted,
// then changed.
int copy_rank(Fate f) { return f == Fate::kept ? 0 : f == Fate::deleted ? 1 : 2; }

struct ModelResult {
    bool clash = false;
    std::vector<Row> rows;       // when no clash
    std::vector<Row> mine_made;  // my rows a clash keeps: my changes and my additions
};

// An editor's rows: each with the base row it stands on, -1 for new.
struct EditorRow {
    Row row;
    int base = -1;
};

ModelResult model(const std::vector<Row>& base, const std::vector<Row>& theirs, const std::vector<EditorRow>& mine) {
    const int n = static_cast<int>(base.size());
    std::vector<std::vector<Row>> made(static_cast<std::size_t>(n));
    std::vector<Row> mine_added;
    for (const EditorRow& r : mine) {
        if (r.base < 0)
            mine_added.push_back(r.row);
        else
            made[static_cast<std::size_t>(r.base)].push_back(r.row);
    }
    std::vector<Fate> fate(static_cast<std::size_t>(n), Fate::changed);
    for (int b = 0; b < n; ++b) {
        const auto& m = made[static_cast<std::size_t>(b)];
        if (m.empty()) fate[static_cast<std::size_t>(b)] = Fate::deleted;
        if (m.size() == 1 && m[0] == base[static_cast<std::size_t>(b)]) fate[static_cast<std::size_t>(b)] = Fate::kept;
    }
    // Theirs matched: base rows by rank, then place.
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int b = 0; b < n; ++b) order[static_cast<std::size_t>(b)] = b;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return copy_rank(fate[static_cast<std::size_t>(a)]) < copy_rank(fate[static_cast<std::size_t>(b)]);
    });
    std::vector<bool> theirs_taken(theirs.size());
    std::vector<bool> they_kept(static_cast<std::size_t>(n));
    for (const int b : order)
        for (std::size_t t = 0; t < theirs.size(); ++t)
            if (!theirs_taken[t] && theirs[t] == base[static_cast<std::size_t>(b)]) {
                theirs_taken[t] = true;
                they_kept[static_cast<std::size_t>(b)] = true;
                break;
            }
    std::vector<Row> added;
    for (std::size_t t = 0; t < theirs.size(); ++t)
        if (!theirs_taken[t]) added.push_back(theirs[t]);
    std::vector<bool> added_both(added.size());
    // A row I made that they added too, not yet matched, is made by both.
    const auto made_by_both = [&](const Row& r) {
        for (std::size_t a = 0; a < added.size(); ++a)
            if (!added_both[a] && added[a] == r) {
                added_both[a] = true;
                return true;
            }
        return false;
    };
    std::vector<std::vector<bool>> made_both(static_cast<std::size_t>(n));
    for (int b = 0; b < n; ++b)
        if (fate[static_cast<std::size_t>(b)] == Fate::changed) {
            std::vector<bool>& both = made_both[static_cast<std::size_t>(b)];
            both.reserve(made[static_cast<std::size_t>(b)].size());
            for (const Row& r : made[static_cast<std::size_t>(b)]) both.push_back(made_by_both(r));
        }
    std::vector<bool> add_both;
    add_both.reserve(mine_added.size());
    for (const Row& r : mine_added) add_both.push_back(made_by_both(r));

    ModelResult out;
    std::vector<std::pair<Row, bool>> result;  // the row, whether it is theirs alone
    const auto over_base = [&](int b) {
        std::vector<Row> rows;
        for (const Row& r : added)
            if (r.overlaps(base[static_cast<std::size_t>(b)])) rows.push_back(r);
        return rows;
    };
    bool loose = false;
    for (std::size_t a = 0; a < added.size(); ++a) {
        bool over_removed = false;
        for (int b = 0; b < n; ++b)
            if (!they_kept[static_cast<std::size_t>(b)] && added[a].overlaps(base[static_cast<std::size_t>(b)]))
                over_removed = true;
        if (!added_both[a] && !over_removed) loose = true;
    }
    for (int b = 0; b < n; ++b) {
        const auto ub = static_cast<std::size_t>(b);
        const std::vector<Row> theirs_now = over_base(b);
        const TheirSide side = they_kept[ub]         ? TheirSide::kept
                               : !theirs_now.empty() ? TheirSide::changed
                               : added.empty()       ? TheirSide::deleted
                                                     : TheirSide::unknown;
        Outcome o = rule[static_cast<int>(fate[ub])][static_cast<int>(side)];
        const bool all_both = std::all_of(made_both[ub].begin(), made_both[ub].end(), [](bool x) { return x; });
        if (o == Outcome::same_or_clash)
            o = sorted_texts(theirs_now) == sorted_texts(made[ub]) ? Outcome::drop : Outcome::clash;
        if (o == Outcome::same_if_no_loose || o == Outcome::drop_if_no_loose)
            o = !loose && all_both ? Outcome::drop : Outcome::clash;
        if (o == Outcome::keep) result.push_back({base[ub], false});
        if (o == Outcome::clash) out.clash = true;
        if (fate[ub] == Fate::changed)
            for (std::size_t i = 0; i < made[ub].size(); ++i)
                if (!made_both[ub][i]) {
                    out.mine_made.push_back(made[ub][i]);
                    if (o == Outcome::mine) result.push_back({made[ub][i], false});
                }
    }
    for (std::size_t a = 0; a < added.size(); ++a) result.push_back({added[a], !added_both[a]});
    for (std::size_t i = 0; i < mine_added.size(); ++i)
        if (!add_both[i]) {
            result.push_back({mine_added[i], false});
            out.mine_made.push_back(mine_added[i]);
        }
    // The overlap rule: a row of theirs alone over any other clashes.
    for (std::size_t i = 0; i < result.size(); ++i)
        for (std::size_t j = i + 1; j < result.size(); ++j)
            if ((result[i].second || result[j].second) && result[i].first.overlaps(result[j].first)) out.clash = true;
    if (!out.clash)
        for (const auto& [r, _] : result) out.rows.push_back(r);
    return out;
}

// What an editor truly did to each base row, and the rows it added.
struct Truth {
    std::vector<Fate> fate;
    std::vector<Row> now;  // the row, for a change
    std::vector<Row> added;
};

bool contains_all(std::vector<std::string> big, const std::vector<std::string>& small) {
    for (const std::string& s : small) {
        const auto at = std::find(big.begin(), big.end(), s);
        if (at == big.end()) return false;
        big.erase(at);
    }
    return true;
}

// The rows the two editors' true edits make when none of them clash;
// nullopt when a row was changed two ways (a row both made, or one side's
// version that the other side made too, is no clash: nothing of it is lost).
std::optional<std::vector<Row>> true_outcome(const std::vector<Row>& base, const Truth& a, const Truth& b) {
    std::vector<Row> shared;
    std::vector<Row> a_rows = a.added;
    std::vector<Row> b_rows = b.added;
    const auto changed_rows = [](const Truth& t, std::size_t i) {
        return t.fate[i] == Fate::changed ? std::vector<Row>{t.now[i]} : std::vector<Row>{};
    };
    std::vector<Row> a_made = a.added;
    std::vector<Row> b_made = b.added;
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (const Row& r : changed_rows(a, i)) a_made.push_back(r);
        for (const Row& r : changed_rows(b, i)) b_made.push_back(r);
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        const Fate fa = a.fate[i];
        const Fate fb = b.fate[i];
        if (fa == Fate::kept && fb == Fate::kept) shared.push_back(base[i]);
        if (fa == Fate::kept || fb == Fate::kept) {
            for (const Row& r : changed_rows(a, i)) a_rows.push_back(r);
            for (const Row& r : changed_rows(b, i)) b_rows.push_back(r);
            continue;
        }
        const std::vector<Row> va = changed_rows(a, i);
        const std::vector<Row> vb = changed_rows(b, i);
        if (va != vb && !(contains_all(sorted_texts(b_made), sorted_texts(va)) &&
                          contains_all(sorted_texts(a_made), sorted_texts(vb))))
            return std::nullopt;
        a_rows.insert(a_rows.end(), va.begin(), va.end());
        b_rows.insert(b_rows.end(), vb.begin(), vb.end());
    }
    // Rows both made count once: the union of the two multisets.
    std::vector<Row> out = shared;
    std::vector<Row> rest = b_rows;
    for (const Row& r : a_rows) {
        out.push_back(r);
        if (const auto at = std::find(rest.begin(), rest.end(), r); at != rest.end()) rest.erase(at);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Random editors over a small space of ranges, so that the two sides' moves
// and additions meet often.
class Trial {
public:
    explicit Trial(std::uint64_t seed, bool copies) : rng_(seed) {
        const int n = pick(2, 8);
        for (int i = 1; i <= n; ++i) base.push_back({100 * i + 10, 100 * i + 60, code()});
        if (copies) base.insert(base.begin() + pick(0, n - 1), base[static_cast<std::size_t>(pick(0, n - 1))]);
        for (int side = 0; side < 2; ++side) edit(side == 0 ? theirs_rows : mine_rows, side == 0 ? a : b);
        std::shuffle(mine_rows.begin(), mine_rows.end(), rng_);
        std::shuffle(theirs_rows.begin(), theirs_rows.end(), rng_);
    }
    std::vector<Row> base;
    std::vector<EditorRow> theirs_rows;
    std::vector<EditorRow> mine_rows;
    Truth a;  // theirs
    Truth b;  // mine

    std::string describe() const {
        std::ostringstream s;
        s << "base:";
        for (const Row& r : base) s << " [" << r.shown() << "]";
        for (const auto* side : {&theirs_rows, &mine_rows}) {
            s << (side == &theirs_rows ? "\ntheirs:" : "\nmine:");
            for (const EditorRow& r : *side) s << " [" << r.row.shown() << " @" << r.base << "]";
        }
        for (const Truth* t : {&a, &b}) {
            s << (t == &a ? "\ntheirs did:" : "\nmine did:");
            for (std::size_t i = 0; i < t->fate.size(); ++i) s << " " << fate_names[static_cast<int>(t->fate[i])];
        }
        return s.str();
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string code() {
        const char* const codes[] = {"", "A", "B"};
        return codes[pick(0, 2)];
    }
    // A range where a move or an addition may land: in a gap between the
    // rows, or far above them.
    Row somewhere() {
        const int k = pick(0, static_cast<int>(base.size()) + 1);
        switch (pick(0, 2)) {
            case 0:
                return {100 * k + 70, 100 * k + 80, code()};
            case 1:
                return {100 * k + 75, 100 * k + 95, code()};
            default:
                return {5000000 + 10 * k, 5000000 + 10 * k + 5, code()};
        }
    }
    // No two of the editor's rows overlap, but copies of a stored row that
    // both stand as loaded; a deleted row (base -2) counts for nothing.
    bool fits(const std::vector<EditorRow>& rows) const {
        const auto as_loaded = [&](const EditorRow& r) {
            return r.base >= 0 && r.row == base[static_cast<std::size_t>(r.base)];
        };
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = i + 1; j < rows.size(); ++j)
                if (rows[i].base != -2 && rows[j].base != -2 && rows[i].row.overlaps(rows[j].row) &&
                    !(as_loaded(rows[i]) && as_loaded(rows[j])))
                    return false;
        return true;
    }
    // One editor's session: each row kept, changed in place, moved or
    // deleted, then a few rows added, none overlapping another of its rows.
    void edit(std::vector<EditorRow>& rows, Truth& truth) {
        for (std::size_t i = 0; i < base.size(); ++i) rows.push_back({base[i], static_cast<int>(i)});
        truth.fate.assign(base.size(), Fate::kept);
        truth.now.assign(base.size(), Row{});
        // Some sessions touch few rows, some many.
        const int kept = std::array{50, 70, 85}[static_cast<std::size_t>(pick(0, 2))];
        const int step = (100 - kept) / 5;
        for (std::size_t i = 0; i < base.size(); ++i) {
            const int roll = pick(0, 99);
            if (roll < kept) continue;
            if (roll < kept + step * 3 / 2) {
                rows[i].row.code = rows[i].row.code == "C" ? "D" : "C";
            } else if (roll < kept + step * 5 / 2) {
                rows[i].row.hi += pick(-40, 45);
            } else if (roll < kept + step * 7 / 2) {
                rows[i].row = somewhere();
            } else {
                rows[i].base = -2;  // deleted
                truth.fate[i] = Fate::deleted;
                continue;
            }
            if (!fits(rows) || rows[i].row.hi < rows[i].row.lo) {
                rows[i].row = base[i];
                continue;
            }
            if (!(rows[i].row == base[i])) {
                truth.fate[i] = Fate::changed;
                truth.now[i] = rows[i].row;
            }
        }
        std::erase_if(rows, [](const EditorRow& r) { return r.base == -2; });
        for (int n = pick(0, 2); n > 0; --n) {
            rows.push_back({somewhere(), -1});
            if (fits(rows))
                truth.added.push_back(rows.back().row);
            else
                rows.pop_back();
        }
    }
    std::mt19937_64 rng_;
};

std::vector<std::string> texts(const std::vector<RangeRecord>& rows) {
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const RangeRecord& r : rows) out.push_back(model_row(r));
    return sorted_texts(out);
}

int trials_to_run() {
    const char* s = std::getenv("EXTRANGES_MERGE_TRIALS");
    return s != nullptr && *s != '\0' ? std::max(1, std::atoi(s)) : 3000;
}

TEST(MergeRanges, RandomTwoEditorsAgainstAModel) {
    const unsigned seed = testseed::seed("MergeRanges.RandomTwoEditorsAgainstAModel", 27);
    const int trials = trials_to_run();
    int clashes = 0;
    int failures = 0;
    for (int trial = 0; trial < trials && failures < 3; ++trial) {
        // Every fifth trial has a row stored twice, where the truth of which
        // copy an editor changed cannot be told; the model still holds.
        const bool copies = trial % 5 == 4;
        const Trial t(static_cast<std::uint64_t>(seed) + static_cast<std::uint64_t>(trial), copies);
        std::vector<RangeRecord> base;
        for (const Row& r : t.base) base.push_back(record(r));
        std::vector<RangeRecord> theirs;
        for (const EditorRow& r : t.theirs_rows) theirs.push_back(record(r.row));
        std::vector<EditedRow> mine;
        for (const EditorRow& r : t.mine_rows)
            mine.push_back({record(r.row), r.base < 0 ? site_ranges::new_row : static_cast<RowIdentity>(r.base)});
        std::vector<Row> theirs_model;
        for (const EditorRow& r : t.theirs_rows) theirs_model.push_back(r.row);

        const site_ranges::Merged m = site_ranges::merge_ranges(base, theirs, mine);
        const ModelResult want = model(t.base, theirs_model, t.mine_rows);
        const auto fail = [&](const std::string& what) {
            ++failures;
            ADD_FAILURE() << what << "\nEXTRANGES_TEST_SEED=" << seed << " trial " << trial << "\n"
                          << t.describe() << "\nmerged: " << ::testing::PrintToString(texts(m.rows))
                          << "\nclash: " << m.clash_line().value_or("none");
        };
        const bool clashed = !m.clashes.empty();
        clashes += clashed ? 1 : 0;
        if (clashed != want.clash) {
            fail(want.clash ? "the model clashes, the merge does not" : "the merge clashes, the model does not");
            continue;
        }
        if (!clashed) {
            if (texts(m.rows) != sorted_texts(want.rows)) fail("merged rows differ from the model's");
            // The next merge's base is the rows as read: unchanged since, it
            // gives the merged rows back.
            std::vector<EditedRow> again;
            for (std::size_t i = 0; i < m.rows.size(); ++i) again.push_back({m.rows[i], m.identities[i]});
            const site_ranges::Merged next = site_ranges::merge_ranges(theirs, theirs, again);
            if (!next.clashes.empty() || texts(next.rows) != texts(m.rows)) fail("identities do not carry over");
            if (!copies) {
                const std::optional<std::vector<Row>> truth = true_outcome(t.base, t.a, t.b);
                if (!truth)
                    fail("a change was lost without a clash");
                else if (sorted_texts(*truth) != texts(m.rows))
                    fail("merged rows differ from what the editors did: " +
                         ::testing::PrintToString(sorted_texts(*truth)));
            }
            continue;
        }
        // At a clash, what Y stores: every row I made stays, every row is
        // mine or theirs, and no two overlap (each editor's rows kept the rules).
        const std::vector<std::string> stored = texts(m.rows);
        if (!contains_all(stored, sorted_texts(want.mine_made))) fail("Y lost a row of mine");
        std::vector<Row> either = theirs_model;
        for (const EditorRow& r : t.mine_rows) either.push_back(r.row);
        for (const RangeRecord& r : m.rows)
            if (std::find(either.begin(), either.end(), model_row(r)) == either.end())
                fail("Y stores a row neither side has: " + model_row(r).shown());
        for (std::size_t i = 0; i < m.rows.size(); ++i)
            for (std::size_t j = i + 1; j < m.rows.size(); ++j)
                if (model_row(m.rows[i]).overlaps(model_row(m.rows[j])) && !copies) fail("Y stores rows that overlap");
        // Their change in place of a row I kept, over no other row's range
        // and none of mine, clashed with nothing: Y keeps it.
        if (!copies)
            for (std::size_t i = 0; i < t.base.size(); ++i) {
                if (t.a.fate[i] != Fate::changed || t.b.fate[i] != Fate::kept) continue;
                const Row& now = t.a.now[i];
                bool alone = now.overlaps(t.base[i]);
                for (std::size_t j = 0; j < t.base.size(); ++j)
                    if (j != i && now.overlaps(t.base[j])) alone = false;
                for (const EditorRow& r : t.mine_rows)
                    if (now.overlaps(r.row) && r.base != static_cast<int>(i)) alone = false;
                if (alone && std::find(stored.begin(), stored.end(), now.shown()) == stored.end())
                    fail("Y dropped their change that clashed with nothing: " + now.shown());
            }
    }
    std::printf("%d trials, %d clashed\n", trials, clashes);
}

}  // namespace
