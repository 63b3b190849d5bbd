// What the program says while a statement waits for a lock that another
// program holds on the database: after a moment, that it waits; Control-C
// gives the wait up. Before the screen (the start, the commands) on standard
// error; on the screen on the message line.
#pragma once

#include <chrono>

#include "db/database.h"

namespace extranges {

using db::lock_wait_message;
// A wait shorter than this goes unsaid.
inline constexpr std::chrono::milliseconds lock_wait_said_after{300};

// Before the screen: the message on standard error, and SIGINT (Control-C at
// the terminal) gives up, during the wait only. When a wait is over, the keys
// typed meanwhile are dropped, unless drop_typed_keys is false (a command
// that reads standard input).
class StartUpLockWait final : public db::LockWait {
public:
    explicit StartUpLockWait(bool drop_typed_keys) : drop_typed_keys_(drop_typed_keys) {}
    bool waiting(std::chrono::milliseconds waited) override;
    void over() override;

private:
    bool drop_typed_keys_;
    bool catching_ = false;  // SIGINT gives up the wait
    bool said_ = false;
};

// On the screen: the message line, and the interrupt or quit key gives up
// (its flag then set); the other keys typed meanwhile are read and dropped.
class ScreenLockWait final : public db::LockWait {
public:
    bool waiting(std::chrono::milliseconds waited) override;
    void over() override;

private:
    bool said_ = false;
};

// Makes a face the one that hears of lock waits while the object lives.
class LockWaitScope {
public:
    explicit LockWaitScope(db::LockWait& wait) : before_(db::set_lock_wait(&wait)) {}
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;
    ~LockWaitScope() { db::set_lock_wait(before_); }

private:
    db::LockWait* before_;
};

// Drops what was typed on the terminal and not yet read, so that keys typed
// while the program could not take them never reach the shell.
void drop_typed_keys();

}  // namespace extranges
