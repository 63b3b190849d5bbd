// extranges: maintenance of the extension ranges of sites.
//
// Exit status: 0 after a normal run; 1 after the error stop (a runtime or
// SQL error, reported on standard error with the module and line of the
// failing statement), after giving up waiting for another program's lock
// on the database, when a command refuses, when typed ranges could be
// neither saved nor kept in a recovery file, or when the site KORVA_SITE
// names could not be opened; 2 for a usage error; 128 + the signal's number
// after SIGTERM or SIGHUP.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "admin/command_line.h"
#include "admin/commands.h"
#include "db/database.h"
#include "extranges.h"
#include "fatal/fatal.h"
#include "lock_waits.h"
#include "operator_aids.h"
#include "site_ranges/schema.h"
#include "start_up.h"
#include "term/terminal.h"
#include "values/utf8.h"

namespace {

using admin::CommandLine;

// Reports go to a terminal too: no control or invisible formatting character may pass.
void print(const std::string& text, std::FILE* to) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = values::utf8::decode(text, pos);
        values::utf8::append(out, c == U'\n' ? c : (values::utf8::is_unprintable(c) ? U'?' : c));
    }
    std::fputs(out.c_str(), to);
}

void report(const std::string& text) { print(text, stderr); }

// After the terminal is restored, on every way out: a save that was made
// before an error stop is worth knowing too. What the operator must still
// act on goes to standard error.
void print_outcomes() {
    for (const extranges::OutcomeLine& line : extranges::outcome_lines()) {
        std::FILE* to = line.to_act_on ? stderr : stdout;
        print(line.text + "\n", to);
        std::fflush(to);
    }
}

// The report of a statement that gave up waiting for another program's lock.
void gave_up_waiting() { report("extranges: gave up waiting for the database\n"); }

// The database, checked for the tables the program uses and the right to
// read them. Both come before the terminal is touched, so a failure leaves
// the screen as it was.
std::unique_ptr<db::Database> open_database() {
    auto database = db::Database::open(db::database_setting());
    site_ranges::check_schema(*database);
    db::set_connection(database.get());
    return database;
}

int run_command(const CommandLine& cl) {
    // Keys typed while a command waits for the database are dropped, but
    // not standard input that a command reads.
    const bool reads_input = cl.command == CommandLine::Command::import_ranges && cl.file == "-";
    extranges::StartUpLockWait lock_wait(!reads_input);
    const extranges::LockWaitScope said_on_stderr(lock_wait);
    try {
        const std::unique_ptr<db::Database> database = open_database();
        const admin::Output o{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, STDOUT_FILENO};
        const admin::Format format = cl.json ? admin::Format::json : admin::Format::text;
        int status = 1;
        switch (cl.command) {
            case CommandLine::Command::export_ranges:
                status = cl.all ? admin::export_all_sites(*database, cl.file, o)
                                : admin::export_site(*database, cl.site, cl.file, o);
                break;
            case CommandLine::Command::import_ranges: {
                const admin::ImportOptions options{.dry_run = cl.dry_run, .restore = cl.restore, .format = format};
                status = cl.all ? admin::import_all_sites(*database, cl.file, options, o)
                                : admin::import_site(*database, cl.site, cl.file, options, o);
                break;
            }
            case CommandLine::Command::check:
                status = admin::check_sites(*database, cl.check_site, o, format);
                break;
            case CommandLine::Command::history:
                status = admin::show_history(*database, cl.site, o, cl.changes, format);
                break;
            case CommandLine::Command::revert:
                status = admin::revert_save(*database, cl.site, cl.save_id, cl.dry_run, o, format);
                break;
            case CommandLine::Command::screen:
            case CommandLine::Command::done:
                break;
        }
        database->close();
        db::set_connection(nullptr);
        return status;
    } catch (const db::GaveUpWaiting&) {
        gave_up_waiting();
        extranges::drop_typed_keys();
        return fatal::exit_status;
    } catch (const fatal::FatalError& e) {
        report(e.report());
        extranges::drop_typed_keys();
        return fatal::exit_status;
    } catch (const std::exception& e) {
        report(std::string("extranges: ") + e.what() + "\n");
        return fatal::exit_status;
    }
}

int run_screen() {
    using namespace extranges;
    std::unique_ptr<db::Database> database;
    std::unique_ptr<term::Terminal> terminal;
    std::unique_ptr<ScreenProgram> program;
    const auto restore_terminal = [&] {
        program.reset();
        terminal.reset();
        print_outcomes();
    };
    // Typed work is kept before the program ends without the operator's word.
    const auto kept = [&] {
        if (!program) return std::string();
        const std::optional<KeptEdits> file = keep_unsaved_edits(program->editor());
        return file ? "  " + file->said() + "\n" : std::string();
    };
    try {
        {
            StartUpLockWait lock_wait(true);
            const LockWaitScope said_on_stderr(lock_wait);
            database = open_database();
        }
        terminal = term::open_curses_terminal();
        program = std::make_unique<ScreenProgram>(*terminal);
        program->run();
        database->close();
        db::set_connection(nullptr);
        // A termination asked for while no key was read still ends as one.
        const int signal = terminal->pending_termination();
        const bool failed = program->editor().ends_in_failure;
        restore_terminal();
        if (signal != 0) return 128 + signal;
        return failed ? 1 : 0;
    } catch (const db::GaveUpWaiting&) {
        const std::string file = kept();
        restore_terminal();
        gave_up_waiting();
        report(file);
        drop_typed_keys();
        return fatal::exit_status;
    } catch (const fatal::FatalError& e) {
        const std::string file = kept();
        restore_terminal();
        report(e.report() + file);
        // Keys typed while the program could not take them are not the shell's.
        drop_typed_keys();
        return fatal::exit_status;
    } catch (const term::Terminated& t) {
        const std::string file = kept();
        restore_terminal();
        if (!file.empty()) report("extranges: ended by a signal\n" + file);
        return 128 + t.signal;
    } catch (const std::exception& e) {
        const std::string file = kept();
        restore_terminal();
        report(std::string("extranges: ") + e.what() + "\n" + file);
        return fatal::exit_status;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const CommandLine cl = admin::parse_command_line(argc, argv, std::cout, std::cerr);
    switch (cl.command) {
        case CommandLine::Command::done:
            return cl.exit_status;
        case CommandLine::Command::screen:
            return run_screen();
        default:
            return run_command(cl);
    }
}
