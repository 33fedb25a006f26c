/*
 * Keeps one process-wide registry of sockets and wake callbacks, so that a single abort() can end
 * waits on other threads. One mutex guards the registry and the setting of the flag, so a socket
 * or Waiter registered around an abort() is either reached by its loop or sees the flag and is cut
 * at once.
 */
#include "directory/connection_abort.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace tavimor::connection_abort {

namespace {

struct State {
    std::mutex mutex;
    // Read without the lock, so that a wait's predicate may read them under its own lock.
    std::atomic<bool> aborted{false};
    std::atomic<unsigned> generation{0};
    std::map<int, const void*> sockets;  // socket -> the handle it belongs to, if any
    std::set<const std::function<void()>*> wakes;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

bool aborted() { return state().aborted; }

unsigned generation() { return state().generation; }

void abort() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.aborted = true;
    ++s.generation;
#ifndef _WIN32
    // Shut down, not closed: blocked calls return, while the descriptor stays with its owner to
    // close.
    for (const auto& [fd, owner] : s.sockets) shutdown(fd, SHUT_RDWR);
#endif
    for (const auto* wake : s.wakes) (*wake)();
}

void resume() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.aborted = false;
}

#ifndef _WIN32
void add_socket(int fd, const void* owner) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sockets[fd] = owner;
    if (s.aborted) shutdown(fd, SHUT_RDWR);
}

void remove_socket(int fd) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sockets.erase(fd);
}

void cut(const void* owner) {
    // Sockets registered without an owner hold null, so a null here would match all of them.
    if (!owner) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [fd, of] : s.sockets)
        if (of == owner) shutdown(fd, SHUT_RDWR);
}
#endif

Waiter::Waiter(std::function<void()> wake) : wake_(std::move(wake)) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.wakes.insert(&wake_);
    if (s.aborted) wake_();
}

Waiter::~Waiter() {
    auto& s = state();
    // Waits for an abort() in progress, so wake_ is not destroyed while it runs.
    std::lock_guard lock(s.mutex);
    s.wakes.erase(&wake_);
}

}  // namespace tavimor::connection_abort
