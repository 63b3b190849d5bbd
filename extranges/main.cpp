// extranges: maintenance of the extension ranges of sites.
//
// Exit status: 0 after a normal run; 1 after the error stop (a runtime or
// SQL error, reported on standard error with the module and line of the
// failing statement); 128 + the signal's number after SIGTERM or SIGHUP.
#include <clocale>
#include <cstdio>
#include <memory>

#include "db/database.h"
#include "extranges.h"
#include "fatal/fatal.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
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
    try {
        // The database opens before the terminal is touched, so a failed open
        // leaves the screen as it was.
        database = db::Database::open(db::database_setting());
        db::set_connection(database.get());
        init_globals();

        terminal = term::open_curses_terminal();
        session = std::make_unique<forms::Session>(*terminal);
        forms::clear_screen();
        forms::defer_interrupt();
        forms::defer_quit();
        forms::set_prompt_line(-1);
        forms::set_message_line(-2);
        forms::set_insert_key("CONTROL - O");
        forms::set_delete_key("CONTROL - U");
        forms::set_next_key("CONTROL - N");
        forms::set_previous_key("CONTROL - P");
        forms::set_form_line(1);
        siteform_open = FALSE;
        changes_made = 0;

        prepare_window();

        forms::clear_screen();
        forms::refresh_screen();
        database->close();
        db::set_connection(nullptr);
        restore_terminal();
        return 0;
    } catch (const fatal::FatalError& e) {
        restore_terminal();
        report(e.report());
        return fatal::exit_status;
    } catch (const term::Terminated& t) {
        restore_terminal();
        return 128 + t.signal;
    } catch (const std::exception& e) {
        restore_terminal();
        report(std::string("extranges: ") + e.what() + "\n");
        return fatal::exit_status;
    }
}
