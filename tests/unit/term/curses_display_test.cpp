// The display on a pseudo-terminal, its output read back through libvterm:
// the screen as an operator's terminal would show it.
#include "term/curses_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "term/screen_size.h"
#include "values/utf8.h"

namespace {

// A pseudo-terminal with a terminal emulator behind it. The display writes to the slave side
// through out(); the accessors first drain the master side into the emulator, so they see all that
// has been flushed. Declare it before the display, so that the streams outlive the display using
// them.
class Pty {
public:
    Pty(int rows, int cols, const char* term_type) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        // Without this, read() would block once the pending output is used up instead of ending
        // its loop.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Each stream gets its own duplicate, because fclose closes the descriptor it holds and
        // slave_ is closed separately.
        out_ = fdopen(dup(slave_), "w");
        in_ = fdopen(dup(slave_), "r");
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        // Changes the environment of the whole process, so it must come before the display is
        // constructed, and a later Pty replaces the value.
        setenv("TERM", term_type, 1);
    }
    ~Pty() {
        std::fclose(out_);
        std::fclose(in_);
        close(slave_);
        close(master_);
        vterm_free(vt_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::FILE* out() const { return out_; }
    std::FILE* in() const { return in_; }

    // Reads what was written so far into the emulator.
    void read() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            // Covers both nothing left to read, reported as an error on a non-blocking descriptor,
            // and the end of the output.
            if (n <= 0) break;
            // Keeps the raw bytes as well, for tests that look at what was sent rather than how it
            // appears.
            written_.append(buf, static_cast<std::size_t>(n));
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        }
    }
    // Changes the kernel's window size and the emulator together. The display is not told; a test
    // has to call its resize itself.
    void resize(int rows, int cols) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &ws);
        vterm_set_size(vt_, rows, cols);
    }
    // Takes a width in columns, not bytes, so n is 10 for ten characters even where UTF-8 needs
    // more bytes.
    std::string text(int r, int c, int n) {
        read();
        std::string out;
        for (int i = c; i < c + n; ++i) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{r, i}, &cell);
            // An empty cell holds no character; it is returned as a space so that expected strings
            // can spell out blanks.
            if (cell.chars[0] == 0)
                out += ' ';
            else
                values::utf8::append(out, cell.chars[0]);
        }
        return out;
    }
    bool reverse(int r, int c) {
        read();
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        return cell.attrs.reverse != 0;
    }
    std::pair<int, int> cursor() {
        read();
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row, pos.col};
    }
    // The reference is to the growing buffer, so any later accessor call adds to it.
    const std::string& written() {
        read();
        return written_;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string written_;
};

class Display : public ::testing::Test {
public:
    // The name is copied into before_ first, since a later setlocale call may overwrite the string
    // it returned.
    Display() : before_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Display() override { std::setlocale(LC_CTYPE, before_.c_str()); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

private:
    std::string before_;
};

term::Grid screen_with(int r, int c, std::string_view text, std::uint8_t a = term::attr::normal) {
    term::Grid g(term::screen_rows, term::screen_cols);
    g.put(r, c, text, a);
    return g;
}

TEST_F(Display, ShowsTheGridWithItsAttributesAndTheCursor) {
    Pty pty(term::screen_rows, term::screen_cols, "xterm-256color");
    const term::Locale locale;
    term::CursesDisplay d(pty.out(), pty.in(), locale);
    term::Grid g = screen_with(0, 0, "┌─ Ülo õde");
    g.put(5, 10, "Row", term::attr::reverse);
    d.present(g, term::Position{5, 11});
    EXPECT_EQ(pty.text(0, 0, 10), "┌─ Ülo õde");
    EXPECT_EQ(pty.text(5, 10, 3), "Row");
    EXPECT_TRUE(pty.reverse(5, 10));
    EXPECT_FALSE(pty.reverse(0, 0));
    EXPECT_EQ(pty.cursor(), std::make_pair(5, 11));
    // Only what changed is sent again.
    const std::size_t sent = pty.written().size();
    // Only the last of the three letters differs from what is on the screen.
    g.put(5, 10, "Rox", term::attr::reverse);
    d.present(g, term::Position{5, 11});
    EXPECT_EQ(pty.text(5, 10, 3), "Rox");
    EXPECT_LT(pty.written().size() - sent, 40U);  // a whole screen is thousands
}

TEST_F(Display, CharactersNotOneColumnWideAreShownAsReplacement) {
    Pty pty(term::screen_rows, term::screen_cols, "xterm-256color");
    const term::Locale locale;
    term::CursesDisplay d(pty.out(), pty.in(), locale);
    term::Grid g(term::screen_rows, term::screen_cols);
    // The second character is two columns wide and the combining accent has no width. Each becomes
    // one replacement character, so the row still lines up: five columns, then a blank.
    g.put(2, 0, U"a界b\u0301c");
    d.present(g, std::nullopt);
    EXPECT_EQ(pty.text(2, 0, 6), "a\uFFFDb\uFFFDc ");
}

TEST_F(Display, OutsideUtf8BordersAreLineDrawingAndOtherCharactersAQuestionMark) {
    // Must precede term::Locale and the display; the fixture's destructor restores the earlier
    // locale.
    std::setlocale(LC_CTYPE, "C");
    Pty pty(term::screen_rows, term::screen_cols, "xterm-r6");
    const term::Locale locale;
    term::CursesDisplay d(pty.out(), pty.in(), locale);
    d.present(screen_with(0, 0, "┌─┐ Ülo"), std::nullopt);
    EXPECT_EQ(pty.text(0, 0, 7), "┌─┐ ?lo");
}

TEST_F(Display, ATooSmallTerminalShowsANoticeUntilItIsLargeEnough) {
    Pty pty(20, 60, "xterm-256color");
    const term::Locale locale;
    term::CursesDisplay d(pty.out(), pty.in(), locale);
    // The picture cannot be shown at 20 by 60, but the display has to remember it and its cursor
    // for the repaint below.
    d.present(screen_with(3, 0, "the picture"), term::Position{3, 0});
    EXPECT_TRUE(d.too_small_shown());
    EXPECT_EQ(pty.text(0, 0, 26), "The terminal is too small:");
    // The text is 39 columns long; the seven blanks check that nothing follows it.
    EXPECT_EQ(pty.text(1, 0, 46), "extranges needs 24 lines by 80 columns.       ");
    // The terminal grows first, then the display is told, so the repaint lands on a screen of the
    // new size.
    pty.resize(term::screen_rows, term::screen_cols);
    d.resize(term::screen_rows, term::screen_cols);
    d.invalidate();
    d.repaint();  // what the program last showed
    EXPECT_FALSE(d.too_small_shown());
    EXPECT_EQ(pty.text(0, 0, 26), std::string(26, ' '));
    EXPECT_EQ(pty.text(3, 0, 11), "the picture");
    EXPECT_EQ(pty.cursor(), std::make_pair(3, 0));
}

TEST_F(Display, RepaintDrawsEverythingOverOtherOutput) {
    Pty pty(term::screen_rows, term::screen_cols, "xterm-256color");
    const term::Locale locale;
    term::CursesDisplay d(pty.out(), pty.in(), locale);
    d.present(screen_with(7, 4, "kept"), term::Position{7, 4});
    EXPECT_EQ(pty.text(7, 4, 4), "kept");
    // Another program writes over the screen, unknown to ncurses.
    const std::string wall = "\x1b[H\x1b[2JBroadcast message";
    // Goes straight to the descriptor, past the stream, so ncurses still believes that its own
    // picture is on the screen.
    ASSERT_EQ(write(fileno(pty.out()), wall.data(), wall.size()), static_cast<ssize_t>(wall.size()));
    EXPECT_EQ(pty.text(7, 4, 4), "    ");
    d.repaint();
    EXPECT_EQ(pty.text(7, 4, 4), "kept");
    // Blank cells must be sent as well, or the foreign message would remain where the grid has
    // nothing.
    EXPECT_EQ(pty.text(0, 0, 9), "         ");
}

TEST_F(Display, BracketedPasteIsOnWhileTheScreenIsTakenWhereTerminfoSaysHow) {
    struct Case {
        const char* term_type;
        bool paste;
    };
    for (const Case c : {Case{"xterm-256color", true}, Case{"xterm-r6", false}}) {
        SCOPED_TRACE(c.term_type);
        Pty pty(term::screen_rows, term::screen_cols, c.term_type);
        const term::Locale locale;
        // Lives outside the block because the display must be destroyed, and its closing output
        // sent, before the order is checked.
        std::size_t at_leave = 0;
        {
            term::CursesDisplay d(pty.out(), pty.in(), locale);
            EXPECT_EQ(d.bracketed_paste(), c.paste);
            d.present(screen_with(0, 0, "x"), std::nullopt);
            d.leave();
            at_leave = pty.written().size();
            // Presenting after leave() takes the screen again, which should turn paste mode back
            // on.
            d.present(screen_with(0, 0, "y"), std::nullopt);
        }
        const std::string& out = pty.written();
        const std::string on = c.paste ? "\x1b[?2004h" : "";
        const std::string off = c.paste ? "\x1b[?2004l" : "";
        // Both sequences contain 2004, so one search shows that neither was sent to the terminal
        // type without them.
        EXPECT_EQ(out.find("2004") == std::string::npos, !c.paste);
        if (!c.paste) continue;
        // On, off at the leave, on again at the return, off at the end.
        const std::size_t first_on = out.find(on);
        const std::size_t first_off = out.find(off);
        const std::size_t second_on = out.find(on, first_on + 1);
        const std::size_t last_off = out.rfind(off);
        EXPECT_LT(first_on, first_off);
        EXPECT_LT(first_off, at_leave);
        // Equality is allowed: the second switch-on may be the very first thing sent after the
        // leave.
        EXPECT_LE(at_leave, second_on);
        EXPECT_LT(second_on, last_off);
        // npos is the largest value, so the comparison above would also hold for a sequence that
        // was not found.
        EXPECT_NE(last_off, std::string::npos);
    }
}

TEST(DisplayCheck, NoTerminalOrAnUnknownTypeIsRefusedWithNothingWritten) {
    Pty pty(term::screen_rows, term::screen_cols, "nonexistent");
    const term::Locale locale;
    EXPECT_THROW(term::CursesDisplay(pty.out(), pty.in(), locale), std::runtime_error);
    // A known type now, so that the second refusal can only come from the output being a file.
    setenv("TERM", "xterm-256color", 1);
    std::FILE* file = std::tmpfile();
    try {
        term::CursesDisplay d(file, pty.in(), locale);
        ADD_FAILURE() << "a file taken for a terminal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "standard output is not a terminal");
    }
    std::fclose(file);
    // Covers both attempts: the checks must come before any setup sequence is sent.
    EXPECT_EQ(pty.written(), "");
}

}  // namespace
