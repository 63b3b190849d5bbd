/*
 * Raises real signals in the test process and checks how term::Signals queues them, ends a pause,
 * restores dispositions, stops as a job and reads a window size. Where signals are to be queued,
 * catch_signals() comes before the first of them, since the default action of SIGINT or SIGHUP
 * would end the test run. A caught signal makes fd() readable, next() then hands the signals over
 * in order, and 0 means that none is left.
 */
#include "term/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "term/terminal.h"

using term::Signals;

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 makes poll answer at once, and the bytes stay on the pipe.
    return poll(&p, 1, 0) == 1;
}

TEST(Signals, EachComesInTurnAndWakesThePipe) {
    Signals s;
    s.catch_signals();
    EXPECT_FALSE(readable(s.fd()));
    // raise returns only after the handler has run, so the pipe can be checked on the next line
    // without waiting.
    raise(SIGWINCH);
    EXPECT_TRUE(readable(s.fd()));
    raise(SIGINT);
    raise(SIGQUIT);
    EXPECT_EQ(s.next(), SIGWINCH);
    s.put_back(SIGWINCH);  // comes again, before what waits on the pipe
    EXPECT_EQ(s.next(), SIGWINCH);
    EXPECT_EQ(s.next(), SIGINT);
    EXPECT_EQ(s.next(), SIGQUIT);
    EXPECT_EQ(s.next(), 0);
}

TEST(Signals, ATerminationIsTakenAndTheOthersKeepTheirTurn) {
    Signals s;
    s.catch_signals();
    EXPECT_EQ(s.take_termination(), 0);
    // SIGHUP arrives between two others, so taking it means looking past SIGWINCH. Both must still
    // come out ahead of the SIGQUIT raised later.
    for (const int sig : {SIGWINCH, SIGHUP, SIGINT}) raise(sig);
    EXPECT_EQ(s.take_termination(), SIGHUP);
    raise(SIGQUIT);
    EXPECT_EQ(s.next(), SIGWINCH);
    EXPECT_EQ(s.next(), SIGINT);  // the one after the termination, not lost
    EXPECT_EQ(s.next(), SIGQUIT);
    EXPECT_EQ(s.next(), 0);
}

TEST(Signals, APauseGoesOnPastOthersAndEndsAtATermination) {
    Signals s;
    s.catch_signals();
    // pthread_kill aims at this thread, so the signals interrupt the one that pauses and not the
    // sender. SIGWINCH comes after about 30 ms and must not end the pause; SIGHUP comes about 30
    // ms later and must.
    const pthread_t sleeper = pthread_self();
    std::thread sender([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(sleeper, SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(sleeper, SIGHUP);
    });
    const auto start = std::chrono::steady_clock::now();
    int ended_by = 0;
    try {
        s.pause(10);
    } catch (const term::Terminated& t) {
        ended_by = t.signal;
    }
    sender.join();
    EXPECT_EQ(ended_by, SIGHUP);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(s.next(), SIGWINCH);  // for after the pause
    EXPECT_EQ(s.next(), 0);
}

TEST(Signals, TheDispositionsFoundComeBack) {
    // Ignoring SIGINT gives a disposition that differs from the default, so a restore to SIG_DFL
    // would show. The default is put back before the checks, for the tests that follow.
    signal(SIGINT, SIG_IGN);
    struct sigaction during {};
    {
        Signals s;
        s.catch_signals();
        sigaction(SIGINT, nullptr, &during);
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    signal(SIGINT, SIG_DFL);
    EXPECT_NE(during.sa_handler, SIG_IGN);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(Signals, AStopAsAJobStopsUntilContinuedThenSignalsAreCaughtAgain) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // a job of its own: the stop reaches no one else
        Signals s;
        s.catch_signals();
        Signals::stop_as_job();
        raise(SIGTSTP);  // caught again: a byte on the pipe, no stop
        // The exit status carries the child's result to the parent, and _exit skips the exit
        // handlers and stream buffers copied by fork.
        _exit(s.next() == SIGTSTP ? 0 : 1);
    }
    int status = 0;
    // Without WUNTRACED, waitpid would not report the stop and would go on waiting for an exit.
    // The second wait leaves the flag out, as only the exit counts there.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Signals, TheWindowSizeIsTheTerminalsOwn) {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    const auto size = Signals::window_size(slave);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->rows, 30);
    EXPECT_EQ(size->cols, 100);
    close(master);
    close(slave);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(Signals::window_size(p[0]).has_value());  // no terminal
    close(p[0]);
    close(p[1]);
}

}  // namespace
