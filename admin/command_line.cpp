/*
 * Turns the program's arguments into one CommandLine value that says which command to run and with
 * what. Each subcommand binds its options to fields of that value or to two shared locals, and its
 * callback records the chosen command once parsing succeeds. Rules that tie several arguments
 * together, such as --all with FILE, are checked after the parse, when the locals are moved into
 * their final fields. Help, version and usage errors all end as the command done with an exit
 * status, so a caller gets a value back and has no parser exception to handle.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include "commands.h"

namespace admin {

namespace {

// Shown at the end of the main help. It repeats facts fixed in code, such as exit status 2 for a
// usage error and the siteid column of --all, so a change there needs one here.
constexpr const char* footer = R"(Settings (environment):
  EXTRANGES_DATABASE  FILE or sqlite:FILE (default vormid.db here), postgresql://URI, odbc:CONNECTION
  KORVA_SITE          first four characters of a site's name: edit that site at once
  EXTR_CODE_HDR       header text of the range editor (up to 32 characters)
  EXTRANGES_FORMS     folder of the form files (default: the installed ones)
  ESCDELAY            milliseconds to wait after Escape for the rest of a key (default 25)
  XDG_STATE_HOME      where recovery files go (default $HOME/.local/state)

Keys (screen): F1 lists the keys that work where the cursor is; Escape
  accepts, Control-C interrupts, Return/Tab next field, Up/Down rows,
  Control-N/Control-P pages, Control-O/Control-U insert/delete a row,
  F6 or Control-F the list of sites.

SITE is a site id or the first four characters of the site's name.
  export --all and import --all take every site in one file, with a
  leading column siteid; history shows each save's id, revert takes one back.
Range files are CSV (RFC 4180, UTF-8) with the header
  lorange,hirange,code1,code2,codedesc

Exit status: 0 done; 1 refused (no such site, a bad file, problems found)
  or the error stop; 2 a usage error; 128+N after signal N.
See extranges(1).)";

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CommandLine cl;
    // The program's name alone starts the screens: the parser need not be
    // built at every start.
    if (argc <= 1) return cl;
    // A SITE that no command could take is a usage error, before the database is opened.
    const CLI::Validator site_check(
        [](const std::string& site) { return site_argument_problem(site).value_or(std::string()); }, "", "site");
    CLI::App app("extranges: the extension ranges of sites, edited at a terminal or exported and imported as CSV.",
                 "extranges");
    app.set_version_flag("--version", EXTRANGES_VERSION_TEXT, "Print the version and exit");
    // Zero commands is allowed: the arguments then parse with no callback run, and the command
    // stays at its default, screen.
    app.require_subcommand(0, 1);

    // One variable serves every command that has --format, since at most one command can be given.
    // The membership check is exact, so "JSON" is refused.
    std::string format = "text";
    const auto format_option = [&](CLI::App* command) {
        command->add_option("--format", format, "text (the default) or json: one JSON document")
            ->check(CLI::IsMember({"text", "json"}));
    };
    // With --all the one argument is FILE: it comes in the place of SITE.
    std::string first;
    CLI::App* exp =
        app.add_subcommand("export", "Write a site's ranges (or every site's) as CSV to FILE or standard output");
    exp->add_flag("--all", cl.all, "every site, with a leading column siteid");
    // Not marked required, because --all may come without it; the check after the parse refuses a
    // missing SITE when --all is absent.
    exp->add_option("SITE", first, "site id or site code")->check(site_check);
    exp->add_option("FILE", cl.file, "file to write (default or -: standard output)");
    exp->callback([&] { cl.command = CommandLine::Command::export_ranges; });

    CLI::App* imp =
        app.add_subcommand("import", "Replace a site's ranges (or those of every site in the file) by a CSV file's");
    imp->add_flag("--all", cl.all, "a file of every site, with a leading column siteid");
    imp->add_option("SITE", first, "site id or site code")->check(site_check);
    imp->add_option("FILE", cl.file, "file to read (-: standard input)");
    imp->add_flag("--dry-run", cl.dry_run, "check the file, say what would change, and write nothing");
    imp->add_flag("--restore", cl.restore, "a backup: take every row shape the editor keeps stored, with a warning");
    format_option(imp);
    imp->callback([&] { cl.command = CommandLine::Command::import_ranges; });

    CLI::App* chk = app.add_subcommand("check", "Report stored ranges that break the editor's rules");
    // Bound to an optional, so that leaving SITE out stays distinct from giving one: check_sites
    // takes the unset value as every site.
    chk->add_option("SITE", cl.check_site, "site id or site code (default: every site)")->check(site_check);
    format_option(chk);
    chk->callback([&] { cl.command = CommandLine::Command::check; });

    CLI::App* his = app.add_subcommand("history", "List the saves and imports of a site, newest first");
    // With no --all here, the argument goes straight to its field and the parser itself can insist
    // on it.
    his->add_option("SITE", cl.site, "site id or site code")->required()->check(site_check);
    his->add_flag("-v,--changes", cl.changes, "the rows each save removed (-) and added (+)");
    format_option(his);
    his->callback([&] { cl.command = CommandLine::Command::history; });

    CLI::App* rev = app.add_subcommand("revert", "Take back a save of a site, by the id history shows");
    rev->add_option("SITE", cl.site, "site id or site code")->required()->check(site_check);
    // Kept as text; nothing here checks its form.
    rev->add_option("ID", cl.save_id, "the save's id")->required();
    rev->add_flag("--dry-run", cl.dry_run, "say what would change and write nothing");
    format_option(rev);
    rev->callback([&] { cl.command = CommandLine::Command::revert; });

    // Set after the commands, which would otherwise take it as their own:
    // a command's help is its usage and options alone.
    app.footer(footer);
    for (CLI::App* command : {exp, imp, chk, his, rev}) command->footer("See extranges(1).");

    // Only prints and marks the result; it does not throw or return for its caller. Each use must
    // be followed by a return, or the later checks would go on with the refused arguments.
    const auto usage = [&](const std::string& what) {
        err << "extranges: " << what << "\nTry 'extranges --help' for more information.\n";
        cl.command = CommandLine::Command::done;
        cl.exit_status = 2;
    };
    try {
        app.parse(argc, argv);
        cl.json = format == "json";
        if (cl.command == CommandLine::Command::export_ranges || cl.command == CommandLine::Command::import_ranges) {
            const bool importing = cl.command == CommandLine::Command::import_ranges;
            // Positionals fill in order: "export 12 out.csv" gives first "12" and file "out.csv",
            // while "export --all out.csv" gives first "out.csv" and an empty file. Two arguments
            // with --all therefore show as a non-empty file.
            if (cl.all) {
                if (!cl.file.empty()) {
                    usage("with --all, give FILE alone: every site is in it");
                    return cl;
                }
                // May still be empty: export then writes to standard output, and import is refused
                // below.
                cl.file = first;
            } else {
                cl.site = first;
            }
            if (!cl.all && cl.site.empty()) {
                usage(std::string(importing ? "import" : "export") + ": SITE is required (or --all)");
                return cl;
            }
            if (importing && cl.file.empty()) {
                usage("import: FILE is required");
                return cl;
            }
            // A real import reports its result as text only, so JSON is refused here rather than
            // ignored.
            if (importing && cl.json && !cl.dry_run) {
                usage("import: --format=json goes with --dry-run");
                return cl;
            }
        }
        if (cl.command == CommandLine::Command::revert && cl.json && !cl.dry_run) {
            usage("revert: --format=json goes with --dry-run");
            return cl;
        }
    } catch (const CLI::CallForHelp& e) {
        // Help and version derive from ParseError, so their handlers must stand before the general
        // one.
        cl.command = CommandLine::Command::done;
        cl.exit_status = app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        cl.command = CommandLine::Command::done;
        cl.exit_status = app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        cl.command = CommandLine::Command::done;
        // A subcommand's own help is asked for through the main app too.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            cl.exit_status = app.exit(e, out, err);
        } else {
            err << "extranges: " << e.what() << "\nTry 'extranges --help' for more information.\n";
            // The parser's own error codes are replaced by the single documented status for usage
            // errors.
            cl.exit_status = 2;
        }
    }
    return cl;
}

}  // namespace admin
