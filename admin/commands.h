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
    // out is a terminal: control characters of stored text are made harmless.
    bool out_is_terminal = false;
};

// SITE is a site id or, as KORVA_SITE, the first four characters of its name.
// FILE empty or "-": standard output.
int export_site(db::Database& db, const std::string& site, const std::string& file, Output o);
// Replaces the site's ranges by the file's ("-": standard input), only when
// every row keeps the editor's rules; dry_run checks and writes nothing.
int import_site(db::Database& db, const std::string& site, const std::string& file, bool dry_run, Output o);
// Every site, or one: the stored ranges that break the rules.
int check_sites(db::Database& db, const std::optional<std::string>& site, Output o);
// The site's saves and imports, newest first.
int show_history(db::Database& db, const std::string& site, Output o);

}  // namespace admin
