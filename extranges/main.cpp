// extranges: maintenance of the extension ranges of sites.
//
// Exit status: 0 after a normal run; 1 after the error stop (a runtime or
// SQL error, reported on standard error with the module and line of the
// failing statement); 128 + the signal's number after SIGTERM or SIGHUP.
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "db/database.h"
#include "extranges.h"
#include "fatal/fatal.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "screen_options.h"
#include "term/terminal.h"
#include "values/utf8.h"

namespace {

// Reports go to a terminal too: no control character may pass.
void print(const std::string& text, std::FILE* to) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = values::utf8::decode(text, pos);
        values::utf8::append(out, c == U'\n' ? c : (values::utf8::is_control(c) ? U'?' : c));
    }
    std::fputs(out.c_str(), to);
}

void report(const std::string& text) { print(text, stderr); }

// After the terminal is restored, on every way out: a save that was made
// before an error stop is worth knowing too.
void print_outcomes() {
    for (const std::string& line : extranges::outcome_lines()) print(line + "\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    using namespace extranges;
    std::setlocale(LC_ALL, "");
    std::unique_ptr<db::Database> database;
    std::unique_ptr<term::Terminal> terminal;
    std::unique_ptr<forms::Session> session;
    const auto restore_terminal = [&] {
        session.reset();
        terminal.reset();
        print_outcomes();
    };
    // Typed work is kept before the program ends without the operator's word.
    const auto kept = [] {
        const std::optional<std::string> file = keep_unsaved_edits();
        return file ? "  " + *file + "\n" : std::string();
    };
    try {
        // The database opens before the terminal is touched, so a failed open
        // leaves the screen as it was.
        database = db::Database::open(db::database_setting());
        db::set_connection(database.get());
        init_globals();

        terminal = term::open_curses_terminal();
        session = std::make_unique<forms::Session>(*terminal);
        forms::clear_screen();
        set_screen_options();
        siteform_open = FALSE;
        changes_made = 0;

        prepare_window();

        forms::clear_screen();
        forms::refresh_screen();
        database->close();
        db::set_connection(nullptr);
        // A termination asked for while no key was read still ends as one.
        const int signal = terminal->pending_termination();
        restore_terminal();
        return signal != 0 ? 128 + signal : 0;
    } catch (const fatal::FatalError& e) {
        const std::string file = kept();
        restore_terminal();
        report(e.report() + file);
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
