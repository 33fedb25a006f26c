#pragma once
// Network steps of the program's own (the certificate probe, the KDC
// exchange, resolving the typed name before libldap connects) that end at a
// deadline and at once when the program quits (connection_abort). Linux only.
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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
