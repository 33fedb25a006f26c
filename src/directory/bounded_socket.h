#pragma once
// Network steps of the program's own (the certificate probe, the KDC
// exchange, resolving the typed name before libldap connects) that end at a
// deadline and at once when the program quits (connection_abort). Linux only.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection_abort.h"

namespace tavimor::bounded {

using Clock = std::chrono::steady_clock;

struct Endpoint {
    std::string host;  // without brackets or port
    int port = 0;
};

// "name", "name:port", "v4:port", "[v6]:port", "[v6]" or a bare IPv6
// literal; without a port, default_port. Nothing when it is none of them.
std::optional<Endpoint> split_host(const std::string& typed, int default_port);
bool is_ip_literal(const std::string& host);

using Addresses = std::vector<sockaddr_storage>;

enum class Resolution { Found, NotFound, Late, Aborted };

// Runs `work` (a blocking call of the system's that keeps no deadline of
// ours, such as a name lookup) on a thread of its own and waits for its
// result until the deadline or the program's quit; the thread is then left
// behind to finish on its own. `late` tells which of the two ended the wait.
template <class T>
std::optional<T> run_abandonable(std::function<T()> work, Clock::time_point deadline, Resolution& late) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        std::optional<T> result;
    };
    late = Resolution::Found;
    if (connection_abort::aborted()) {
        late = Resolution::Aborted;
        return std::nullopt;
    }
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        T result = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done_signal.notify_all();
    }).detach();
    connection_abort::Waiter quit([shared] {
        std::lock_guard lock(shared->mutex);
        shared->done_signal.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->done_signal.wait_until(lock, deadline,
                                   [&] { return shared->result.has_value() || connection_abort::aborted(); });
    if (!shared->result) late = connection_abort::aborted() ? Resolution::Aborted : Resolution::Late;
    return std::move(shared->result);
}
// The addresses of host:port. The system's resolver keeps no deadline of
// ours, so a name is looked up on a thread of its own that is left behind
// when it is late or the program quits.
Resolution resolve(const Endpoint& endpoint, Clock::time_point deadline, Addresses& out);

// A TCP socket that the quit shuts down while it is open.
class Socket {
public:
    Socket() = default;
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    // Connects to the first address that answers before the deadline.
    bool connect_to(const Addresses& addresses, Clock::time_point deadline);
    void reset();

private:
    int fd_ = -1;
};

// Waits for `events` on fd; false at the deadline, on an error or a hang-up.
bool wait_for(int fd, short events, Clock::time_point deadline);
bool send_all(int fd, const std::string& data, Clock::time_point deadline);
// Appends what arrives to `in` once; false at the deadline, at the end of the stream or on an error.
bool receive_some(int fd, std::string& in, Clock::time_point deadline);

}  // namespace tavimor::bounded
