/*
 * Turns a typed host into socket addresses, then connects, sends and receives over TCP, with the
 * waiting bounded by a deadline the caller passes in. The Endpoint from split_host feeds resolve,
 * whose Addresses feed Socket::connect_to; send_all and receive_some then work on the connected
 * descriptor. Sockets are non-blocking, so waiting for the network happens in wait_for's poll.
 */
#include "directory/bounded_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "directory/connection_abort.h"

namespace tavimor::bounded {

// Exactly one colon marks a port; with two or more the text is kept whole as an IPv6 literal. So
// "dc1:636" gives dc1 and 636, while "fe80::1" keeps default_port, as does an empty port in
// "dc1:".
std::optional<Endpoint> split_host(const std::string& typed, int default_port) {
    Endpoint e{typed, default_port};
    std::string port_text;
    if (!typed.empty() && typed.front() == '[') {
        const size_t close = typed.find(']');
        if (close == std::string::npos) return std::nullopt;
        e.host = typed.substr(1, close - 1);
        if (close + 1 < typed.size()) {
            if (typed[close + 1] != ':') return std::nullopt;
            port_text = typed.substr(close + 2);
        }
    } else if (std::count(typed.begin(), typed.end(), ':') == 1) {
        const size_t colon = typed.find(':');
        e.host = typed.substr(0, colon);
        port_text = typed.substr(colon + 1);
    }
    if (!port_text.empty()) {
        // Five digits at most keep stoi from overflowing; 99999 gets past this line and is refused
        // by the range check below.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        e.port = std::stoi(port_text);
    }
    if (e.host.empty() || e.port <= 0 || e.port > 65535) return std::nullopt;
    return e;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

namespace {

// Rounds down, so less than a millisecond left counts as expired. The cap keeps the value within
// int; wait_for loops, so later deadlines still hold.
int millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

Addresses to_addresses(const addrinfo* list) {
    Addresses out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof s));
        out.push_back(s);
    }
    return out;
}

}  // namespace

Resolution resolve(const Endpoint& e, Clock::time_point deadline, Addresses& out) {
    out.clear();
    if (connection_abort::aborted()) return Resolution::Aborted;
    const std::string port = std::to_string(e.port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags rule out a name lookup, so a literal address is settled on the calling
    // thread and only names go on to the abandonable one.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(e.host.c_str(), port.c_str(), &hints, &list) == 0) {
        out = to_addresses(list);
        freeaddrinfo(list);
        return out.empty() ? Resolution::NotFound : Resolution::Found;
    }
    Resolution late = Resolution::Found;
    auto found = run_abandonable<Addresses>(
        [host = e.host, port] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* list = nullptr;
            Addresses found;
            if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0) {
                found = to_addresses(list);
                freeaddrinfo(list);
            }
            return found;
        },
        deadline, late);
    if (!found) return late;
    out = std::move(*found);
    return out.empty() ? Resolution::NotFound : Resolution::Found;
}

void Socket::reset() {
    if (fd_ < 0) return;
    // Deregistered before close, since the system may give a closed descriptor's number to another
    // file at once.
    connection_abort::remove_socket(fd_);
    close(fd_);
    fd_ = -1;
}

bool Socket::connect_to(const Addresses& addresses, Clock::time_point deadline) {
    reset();
    for (const auto& address : addresses) {
        if (connection_abort::aborted()) return false;
        fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) continue;
        connection_abort::add_socket(fd_);
        const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
        if (errno == EINPROGRESS && wait_for(fd_, POLLOUT, deadline)) {
            int error = 0;
            socklen_t size = sizeof error;
            // Writability only says the attempt has ended; SO_ERROR tells whether it succeeded.
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
        }
        reset();
    }
    return false;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each turn, so interrupted polls don't extend the wait.
        const int ms = millis_left(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        // A hang-up or error also counts as ready, leaving the caller's next socket call to report
        // it.
        if (r > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
    for (size_t sent = 0; sent < data.size();) {
        // May take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else return false;
    }
    return true;
}

bool receive_some(int fd, std::string& in, Clock::time_point deadline) {
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            in.append(chunk, static_cast<size_t>(n));
            return true;
        }
        // Zero bytes means the peer ended the stream; EAGAIN or EINTR leads back to waiting.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
}

}  // namespace tavimor::bounded
