// The commands for administrators: export, import, check and history of a
// site's ranges. Each returns the program's exit status: 0 done, 1 refused
// (the message is on err). A database error is the error stop, as in the editor.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "db/database.h"

namespace admin {

struct Output {
    std::ostream& out;
    std::ostream& err;
    // out is a terminal: control and invisible formatting characters of stored text are made harmless.
    bool out_is_terminal = false;
    // out's file descriptor, when it has one: the export writes there itself,
    // so that a failed write can say why. -1: the export writes to out.
    int out_fd = -1;
};

// Why a SITE argument is no site id or site code at all (a control character
// in a code: a code is cut to four characters, and must not be cut from
// "Tall\n"), or nullopt.
std::optional<std::string> site_argument_problem(const std::string& site);

// How check, history and the dry runs print: prose, or one JSON document
// (keys named as the columns, values typed).
enum class Format { text, json };

struct ImportOptions {
    bool dry_run = false;  // check and say what would change; write nothing
    bool restore = false;  // take every row shape the editor keeps stored, each said as a warning
    Format format = Format::text;
};

// SITE is a site id or, as KORVA_SITE, the first four characters of its name
// (a longer code is cut to four). FILE empty or "-": standard output; a
// regular FILE is replaced only by a complete export. Stored values are read
// exactly: one that the editor would refuse ends the export with status 1.
int export_site(db::Database& db, const std::string& site, const std::string& file, Output o);
// Every site of site, in id order, with a leading column siteid, read in one
// statement (one snapshot), as export_site writes one.
int export_all_sites(db::Database& db, const std::string& file, Output o);
// Replaces the site's ranges by the file's ("-": standard input), only when
// every row keeps the editor's rules, and says what changed; a dry run says
// what would change and writes nothing. The file is read as it comes, a
// record at most csv::max_record_bytes.
int import_site(db::Database& db, const std::string& site, const std::string& file, ImportOptions options, Output o);
inline int import_site(db::Database& db, const std::string& site, const std::string& file, bool dry_run, Output o) {
    return import_site(db, site, file, ImportOptions{.dry_run = dry_run}, o);
}
// An all-sites file: each site named is replaced, all in one transaction,
// the sites' save locks taken in id order; sites not named are left alone.
int import_all_sites(db::Database& db, const std::string& file, ImportOptions options, Output o);
// Every site, or one, read exactly: each stored value the editor would
// refuse, and the stored ranges that break the rules.
int check_sites(db::Database& db, const std::optional<std::string>& site, Output o, Format format = Format::text);
// The site's saves and imports, newest first; with changes, the rows each
// removed and added.
int show_history(db::Database& db, const std::string& site, Output o, bool changes = false,
                 Format format = Format::text);
// Takes back the save ID of the site: the rows it added go, the rows it
// removed come back, unless a later save has changed them (a clash).
int revert_save(db::Database& db, const std::string& site, const std::string& save_id, bool dry_run, Output o,
                Format format = Format::text);

}  // namespace admin
