#pragma once
// The program quitting while directory work waits: abort() closes every
// socket that an opening, a KDC exchange or a certificate probe has
// registered, wakes every wait that registered itself, and stays in force,
// so that an opening or a wait that begins afterwards (a worker that had not
// started yet, the read-back after a cut bulk run) ends at once as well.
// resume() lifts it, for a new window in the same process (tests).
#include <functional>

namespace tavimor::connection_abort {

bool aborted();
// Counts the calls of abort(): work that saw it change was cut on purpose.
unsigned generation();
void abort();
void resume();

#ifndef _WIN32
// A socket that abort() shuts down; one registered while aborted is shut at once.
// `owner` (an LDAP handle) lets cut() find the sockets of one connection.
void add_socket(int fd, const void* owner = nullptr);
void remove_socket(int fd);
// Shuts down the sockets registered for `owner`, so that a thread waiting on
// one of them returns at once; a socket already removed is left alone.
void cut(const void* owner);
#endif

// Runs `wake` when abort() is called while this object lives (and at once
// when it is made while aborted). `wake` must not call back into this file;
// it may take the lock of the wait it wakes, so make and drop a Waiter
// without holding that lock (aborted() needs no lock and may be read under it).
class Waiter {
public:
    explicit Waiter(std::function<void()> wake);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

private:
    std::function<void()> wake_;
};

}  // namespace tavimor::connection_abort
