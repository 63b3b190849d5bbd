#include "command_line.h"

#include <CLI/CLI.hpp>

#include "commands.h"

namespace admin {

namespace {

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
    app.require_subcommand(0, 1);

    CLI::App* exp = app.add_subcommand("export", "Write a site's ranges as CSV to FILE or standard output");
    exp->add_option("SITE", cl.site, "site id or site code")->required()->check(site_check);
    exp->add_option("FILE", cl.file, "file to write (default or -: standard output)");
    exp->callback([&] { cl.command = CommandLine::Command::export_ranges; });

    CLI::App* imp = app.add_subcommand("import", "Replace a site's ranges by the ranges of a CSV file");
    imp->add_option("SITE", cl.site, "site id or site code")->required()->check(site_check);
    imp->add_option("FILE", cl.file, "file to read (-: standard input)")->required();
    imp->add_flag("--dry-run", cl.dry_run, "check the file and write nothing");
    imp->callback([&] { cl.command = CommandLine::Command::import_ranges; });

    CLI::App* chk = app.add_subcommand("check", "Report stored ranges that break the editor's rules");
    chk->add_option("SITE", cl.check_site, "site id or site code (default: every site)")->check(site_check);
    chk->callback([&] { cl.command = CommandLine::Command::check; });

    CLI::App* his = app.add_subcommand("history", "List the saves and imports of a site, newest first");
    his->add_option("SITE", cl.site, "site id or site code")->required()->check(site_check);
    his->callback([&] { cl.command = CommandLine::Command::history; });

    // Set after the commands, which would otherwise take it as their own:
    // a command's help is its usage and options alone.
    app.footer(footer);
    for (CLI::App* command : {exp, imp, chk, his}) command->footer("See extranges(1).");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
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
            cl.exit_status = 2;
        }
    }
    return cl;
}

}  // namespace admin
