// What the commands print about sites and their rows: stored text made
// harmless for reading, a save's changes as lines or as JSON, and times in
// the local time zone.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "site_ranges/records.h"
#include "site_ranges/site_save.h"

namespace admin {

// Stored or typed text on its way to a terminal or a log: no control or
// invisible formatting character passes.
std::string shown(std::string_view text);

struct Site {
    values::SmallInt id;
    std::string name;
    // "Site 7 Tallinn", as the success lines begin.
    std::string title() const;
};

// SITE, as the commands take it (a site id, or the first four characters of
// its name); nullopt, said on err, when it names no one site.
std::optional<Site> find_site(db::Database& db, const std::string& arg, std::ostream& err);

// A command's wait for a site's save lock: said on err once, waited for
// in steps (Control-C ends the program, as any wait of a command).
site_ranges::SiteLockWait said_lock_wait(const values::SmallInt& siteid, std::ostream& err);

// A row in the export's form, without its line end, made harmless.
std::string row_line(const site_ranges::RangeRecord& r);
// A row as a JSON object keyed by the columns; NULL is null.
nlohmann::json row_json(const site_ranges::RangeRecord& r);
// One JSON document, ASCII (other characters escaped, so that no terminal
// can be driven by it), text that is not UTF-8 with U+FFFD.
void write_json(std::ostream& out, const nlohmann::json& document);

// A save's changes as a reader wants them: a row whose bounds are those of a
// removed row and whose other fields differ is a changed row (the pair).
// Each kind is counted whole, and its first `limit` rows kept, so that a
// save of a million rows is summed up in a few.
struct ChangeSummary {
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t changed = 0;
    std::vector<site_ranges::RangeRecord> added_rows;
    std::vector<site_ranges::RangeRecord> removed_rows;
    std::vector<std::pair<site_ranges::RangeRecord, site_ranges::RangeRecord>> changed_rows;  // from, to
    std::size_t rows_before = 0;
    std::size_t rows_after = 0;
};
// The rows of each kind the lines show; every row, for a JSON document.
inline constexpr std::size_t rows_shown = 5;
inline constexpr std::size_t all_rows = static_cast<std::size_t>(-1);
ChangeSummary summarize(const site_ranges::SaveChanges& changes, std::size_t rows_before, std::size_t rows_after,
                        std::size_t limit = rows_shown);

// The summary's lines under a site's title line: the counts, then the first
// few rows of each kind as "+" and "-" lines and a count of the rest; a
// site left empty says so first ("would remove all 4 rows of site 1").
void write_summary(std::ostream& out, const ChangeSummary& s, const Site& site, bool dry_run);
nlohmann::json summary_json(const ChangeSummary& s, const Site& site);

// A time as the database gives it as text (SQLite: UTC without a zone;
// a server: with its offset), in the local time zone with its offset, to
// the second: "2026-12-19 01:42:37 +02:00"; iso: "2026-12-19T01:42:37+02:00".
// The text as it is when it is no time.
std::string local_time(std::string_view stored, bool iso = false);

}  // namespace admin
