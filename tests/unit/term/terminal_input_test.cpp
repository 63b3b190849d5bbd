/*
 * Drives TerminalInput through two pipes, one for the keyboard and one for the wake-up byte of a
 * signal. The tests write bytes, call wait() and then drain next(). wait() returns true when bytes
 * came, a signal woke it or a delay ran out, so a true result may still leave no key to fetch;
 * false means that the caller's deadline passed. The end of input is thrown as term::Terminated.
 * Several tests depend on real time, with delays chosen well apart from the pauses they make.
 */
#include "term/terminal_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string_view>
#include <vector>

#include "term/terminal.h"

using term::Key;
using term::KeyCode;
using term::TerminalInput;

namespace term {
// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of Key.
// Failure messages then show the code and the character as numbers.
void PrintTo(const Key& k, std::ostream* os) {
    *os << "{code " << static_cast<int>(k.code) << ", ch " << static_cast<unsigned>(k.ch) << "}";
}
}  // namespace term

namespace {

// The keyboard and the signals' pipe, as pipes the test writes.
class Input : public ::testing::Test {
public:
    Input() {
        // A throw, because gtest's ASSERT macros cannot be used in a constructor.
        if (pipe(keyboard_) != 0 || pipe(wake_) != 0) throw std::runtime_error("pipe failed");
    }
    ~Input() override {
        // A test that closes an end itself sets it to -1, so that the descriptor is not closed a
        // second time here.
        for (int fd : {keyboard_[0], keyboard_[1], wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

protected:
    void type(std::string_view bytes) const {
        ASSERT_EQ(write(keyboard_[1], bytes.data(), bytes.size()), bytes.size());
    }
    // Drains the decoder until next() has nothing more, so an empty result means that no key is
    // complete yet.
    std::vector<Key> keys(TerminalInput& in) {
        std::vector<Key> out;
        while (const auto k = in.next()) out.push_back(*k);
        return out;
    }
    TerminalInput input(int escape_delay_ms = 25, int paste_quiet_ms = term::default_paste_quiet_ms) {
        return TerminalInput(keyboard_[0], wake_[0], term::Charset{}, escape_delay_ms, paste_quiet_ms);
    }
    // Waits until a key is decoded or the time is out.
    std::vector<Key> keys_within(TerminalInput& in, int ms) {
        // The deadline is fixed once, so wake-ups that bring no key do not extend the total time.
        // An empty result means that the time ran out.
        const auto deadline = in_ms(ms);
        std::vector<Key> got;
        while (got.empty() && in.wait(&deadline)) got = keys(in);
        return got;
    }
    static TerminalInput::Clock::time_point in_ms(int ms) {
        return TerminalInput::Clock::now() + std::chrono::milliseconds(ms);
    }

    int keyboard_[2] = {-1, -1};
    int wake_[2] = {-1, -1};
};

TEST_F(Input, BytesReadBecomeKeys) {
    TerminalInput in = input();
    type("a\x1b[B");
    ASSERT_TRUE(in.wait(nullptr));
    EXPECT_EQ(keys(in), (std::vector<Key>{Key::character(U'a'), Key::of(KeyCode::down)}));
}

TEST_F(Input, ALoneEscapeIsTheEscapeKeyOnceTheDelayPasses) {
    TerminalInput in = input(40);
    type("\x1b");
    ASSERT_TRUE(in.wait(nullptr));
    EXPECT_TRUE(keys(in).empty());  // it may begin a sequence
    const auto before = TerminalInput::Clock::now();
    ASSERT_TRUE(in.wait(nullptr));  // no deadline, yet the delay ends the wait
    EXPECT_GE(TerminalInput::Clock::now() - before, std::chrono::milliseconds(40));
    EXPECT_EQ(keys(in), std::vector<Key>{Key::of(KeyCode::escape)});
}

TEST_F(Input, TheRestOfASequenceWithinTheDelayMakesOneKey) {
    // The delay of five seconds keeps the half sequence from being ended between the two writes.
    // The parts join to ESC [1;5B, which gives one plain down key.
    TerminalInput in = input(5000);
    type("\x1b[1;");
    ASSERT_TRUE(in.wait(nullptr));
    type("5B");
    ASSERT_TRUE(in.wait(nullptr));
    EXPECT_EQ(keys(in), std::vector<Key>{Key::of(KeyCode::down)});
}

TEST_F(Input, ADeadlineWithNothingReadIsFalse) {
    TerminalInput in = input();
    const auto start = TerminalInput::Clock::now();
    const auto deadline = in_ms(30);
    EXPECT_FALSE(in.wait(&deadline));
    EXPECT_GE(TerminalInput::Clock::now() - start, std::chrono::milliseconds(25));  // to the millisecond
}

TEST_F(Input, ASignalWakesTheWaitAndIsLeftForTheCaller) {
    TerminalInput in = input();
    // wait() must report this byte and leave it on the pipe. Had it been read there, the read
    // below would block.
    ASSERT_EQ(write(wake_[1], "\x1c", 1), 1);
    const auto deadline = in_ms(5000);
    EXPECT_TRUE(in.wait(&deadline));
    EXPECT_LT(TerminalInput::Clock::now(), deadline);
    EXPECT_TRUE(keys(in).empty());
    char byte = 0;
    EXPECT_EQ(read(wake_[0], &byte, 1), 1);
}

TEST_F(Input, APasteGoneQuietWithoutItsEndMarkEndsAndLaterKeysAreKeys) {
    struct Case {
        const char* name;
        std::string_view bytes;  // sent, then nothing for longer than the quiet time
        std::u32string pasted;
    };
    for (const Case& c : {Case{"no end mark", "\x1b[200~1000,1004", U"1000,1004"},
                          Case{"part of the end mark", "\x1b[200~ab\x1b[20", U"ab"}}) {
        SCOPED_TRACE(c.name);
        // A lone escape waits 25 ms and a paste 50 ms of quiet. In the second case the bytes ESC
        // [20 could begin the end mark, so they are held back and do not show in the pasted text.
        TerminalInput in = input(25, 50);
        type(c.bytes);
        const std::vector<Key> pasted = keys_within(in, 2000);
        ASSERT_EQ(pasted.size(), 1U);
        EXPECT_EQ(pasted[0].code, KeyCode::paste);
        EXPECT_EQ(pasted[0].text, c.pasted);
        // A plain character here shows that paste mode has ended; otherwise the x would be taken
        // as pasted text.
        type("x");
        const std::vector<Key> after = keys_within(in, 2000);
        ASSERT_EQ(after.size(), 1U);
        EXPECT_EQ(after[0], Key::character(U'x'));
    }
}

TEST_F(Input, APasteThatPausesLessThanTheQuietTimeStaysOnePaste) {
    // The pause of about 100 ms is a quarter of the quiet time. The loop below first wakes for the
    // bytes typed, with no key to show, and ends when the deadline makes wait() false.
    TerminalInput in = input(25, 400);
    type("\x1b[200~Valve,");
    // A deadline shorter than the quiet time passes: nothing is ended.
    const auto soon = in_ms(100);
    while (in.wait(&soon)) EXPECT_TRUE(keys(in).empty());
    type(" north\x1b[201~");
    const std::vector<Key> got = keys_within(in, 2000);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].text, U"Valve, north");
}

TEST_F(Input, TheEndOfInputIsAHangUp) {
    TerminalInput in = input();
    // With the write end closed, a read from the keyboard pipe reports the end of the file, as a
    // terminal that has gone would.
    close(keyboard_[1]);
    keyboard_[1] = -1;
    try {
        in.wait(nullptr);
        FAIL() << "no hang-up";
    } catch (const term::Terminated& t) {
        EXPECT_EQ(t.signal, SIGHUP);
    }
}

TEST(EscapeDelay, FromTheEnvironmentWithinItsRange) {
    struct Case {
        const char* value;
        int ms;
    };
    // Both ends of the range, 0 and 10000, are accepted as they are. A value outside it, or one
    // with other text after the digits, gives the default of 25 and is not clamped or read in
    // part.
    for (const Case& c : {Case{nullptr, 25}, Case{"", 25}, Case{"100", 100}, Case{"0", 0}, Case{"10000", 10000},
                          Case{"10001", 25}, Case{"-1", 25}, Case{"12ms", 25}}) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        EXPECT_EQ(term::escape_delay_ms(c.value), c.ms);
    }
}

}  // namespace
