// Recovery files: ranges an operator typed that could not be saved, kept as
// CSV so that no typed work is lost. One file per occasion, at
// $XDG_STATE_HOME/extranges/site-<siteid>-<YYYYmmddTHHMMSS>.csv (by default
// under $HOME/.local/state), readable by the operator only, with a companion
// file of the same name and ".base" that says what the rows were typed over
// and in which database. The folder extranges and the files in it are never
// reached through a symbolic link, and nothing the program did not create
// has its mode changed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "range_rules.h"
#include "records.h"

namespace site_ranges {

// The folder of the recovery files; throws std::runtime_error when neither
// XDG_STATE_HOME nor HOME gives one.
std::filesystem::path recovery_folder();

// A field that the file holds as text because the text is no value of the
// field: what was typed into it, rows[row]'s field (0 lorange to 4 codedesc).
struct TextField {
    std::size_t row = 0;
    std::size_t field = 0;
    std::string text;
};

// The file's text, as range_csv writes it (the export's form): the header
// line lorange,hirange,code1,code2,codedesc, then one line per row (RFC 4180:
// CRLF line ends, a field with a comma, quote, line break or a blank at
// either end in quotes, quotes doubled). CHAR values lose their trailing
// blanks; NULL is an empty field, an empty text "". A text field stands in
// for its row's value.
std::string recovery_csv(const std::vector<RangeRecord>& rows, const std::optional<TextField>& text = std::nullopt);

// What a recovery file's rows were typed over, kept in its companion file.
struct KeptBase {
    // Database::identity() of the database the rows were kept from.
    std::string database;
    // The site's saves the audit counted when the base was read; none where
    // there is no audit.
    std::optional<long long> saves;
    // The rows the next save would have compared with: as the editor loaded
    // them, or as it last read them for a merge or a load of kept rows.
    std::vector<RangeRecord> rows;
    // For each kept row, 1 + the index of the base row it came from; 0 for a
    // row typed anew. Fewer entries than kept rows: the rest are 0.
    std::vector<std::size_t> from;
};

// For each kept row, the base row it stands for: 1 + the index of an equal
// base row (each base row standing for one kept row at most), 0 for a row
// equal to none, which counts as typed.
std::vector<std::size_t> kept_rows_from(const std::vector<RangeRecord>& base, const std::vector<RangeRecord>& kept);

// The companion file's text, and back; nullopt when the text is none.
std::string kept_base_text(const KeptBase& base);
std::optional<KeptBase> read_kept_base_text(std::string_view text);

// Writes the rows to a new recovery file of the site, mode 0600, through a
// temporary name so that a file of that name is always complete, and its
// base to the companion file first; returns its path. Throws
// std::runtime_error saying why when it cannot be written: also when the
// folder is a symbolic link or no folder.
std::filesystem::path write_recovery_file(const SmallInt& siteid, const std::vector<RangeRecord>& rows,
                                          const std::optional<TextField>& text, const KeptBase& base);

// A recovery file of a site, and when it was written, from its name:
// "2026-12-18 12:00"; its base, where it has a companion file.
struct KeptRanges {
    std::filesystem::path path;
    std::string kept_at;
    std::optional<KeptBase> base;
};

// The site's newest recovery file in the folder not yet dealt with (the
// latest time in the name, then the highest number within one second); only
// plain files that this user owns, and only those kept from this database
// (by its Database::identity()) or from a version that did not say where.
// None when there is none or no folder.
std::optional<KeptRanges> newest_recovery_file(const std::filesystem::path& folder, const SmallInt& siteid,
                                               const std::string& database);

// The rows of a recovery file as the texts it holds, header and form
// checked: the values themselves are for the editor's fields to take.
struct KeptRows {
    std::vector<RangeText> rows;
    std::vector<std::size_t> lines;  // the line of each row
    // Why the file is no recovery file at all (cannot be read, no CSV, not
    // the header, a line of another number of fields).
    std::optional<std::string> unreadable;
};
KeptRows read_kept_rows(const std::filesystem::path& path);

// The rows of a recovery file, read as a range file in which a row may lack
// its high bound, as the editor keeps it; problems say why a file does not
// read back (one that cannot be read is a problem of line 0).
RangeFile read_recovery_file(const std::filesystem::path& path);

// What became of a recovery file that is offered no more: its rows stored
// again, put aside by the operator, or found to be no recovery file. The
// file and its companion keep their rows under the suffix.
enum class DealtWith { restored, discarded, unreadable };
// Renames the file and its companion. Throws std::runtime_error saying why
// when it cannot.
void mark_dealt_with(const std::filesystem::path& path, DealtWith how);
inline void mark_restored(const std::filesystem::path& path) { mark_dealt_with(path, DealtWith::restored); }

}  // namespace site_ranges
