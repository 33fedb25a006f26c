#pragma once
// Stand-ins on a loopback address of their own for the ports a domain
// controller's name is reached at: PortForwarder pumps bytes to the real
// test domain controller (LDAP on 389), KdcForwarder takes Kerberos requests
// on port 88 (a four-byte length, then the message), records each, and
// forwards it to the test KDC, swallows it, or answers it itself. They bind
// fixed ports (88, 389), as a domain controller does: the tests run as root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavimor::testing {

namespace forwarder_detail {

inline int listen_on(const std::string& ip, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + ip + ":" + std::to_string(port) + " (the tests run as root)");
    }
    return fd;
}

inline int connect_to(const std::string& ip, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to `ms` for data on fd; false on timeout, end or error.
inline bool read_some(int fd, std::string& in, int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    in.append(chunk, static_cast<size_t>(n));
    return true;
}

// One Kerberos TCP frame (length prefix included) from fd.
inline std::optional<std::string> read_frame(int fd) {
    std::string in;
    while (in.size() < 4)
        if (!read_some(fd, in)) return std::nullopt;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
    if (length > (1u << 20)) return std::nullopt;
    while (in.size() < 4 + static_cast<size_t>(length))
        if (!read_some(fd, in)) return std::nullopt;
    return in.substr(0, 4 + length);
}

inline void send_all(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Accepts on a listening socket and runs `serve` for each connection on a thread of its own.
class Acceptor {
public:
    Acceptor(const std::string& ip, int port, std::function<void(int)> serve)
        : listen_fd_(listen_on(ip, port)), serve_(std::move(serve)), thread_([this] { run(); }) {}
    ~Acceptor() {
        stop_ = true;
        thread_.join();
        std::lock_guard lock(mutex_);
        for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : workers_) t.join();
        for (int fd : clients_) ::close(fd);
        ::close(listen_fd_);
    }
    int accepted() const { return accepted_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            workers_.emplace_back([this, client] { serve_(client); });
        }
    }
    int listen_fd_;
    std::function<void(int)> serve_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace forwarder_detail

// listen_ip:port → target_ip:port, both ways, until either side closes.
class PortForwarder {
public:
    PortForwarder(const std::string& listen_ip, const std::string& target_ip, int port)
        : acceptor_(listen_ip, port, [target_ip, port](int client) { pump(client, target_ip, port); }) {}

private:
    static void pump(int client, const std::string& target_ip, int port) {
        const int server = forwarder_detail::connect_to(target_ip, port);
        if (server < 0) return;
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (;;) {
            if (::poll(p, 2, 200) < 0) break;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char chunk[16384];
                const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) open = false;
                else forwarder_detail::send_all(p[1 - i].fd, std::string(chunk, static_cast<size_t>(n)));
            }
            if (!open) break;
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(server);
    }
    forwarder_detail::Acceptor acceptor_;
};

// A KDC on listen_ip:88. Each request is recorded (the message without its
// length prefix); `answer` decides: an empty optional forwards it to the test
// KDC at target_ip:88, an empty string swallows it (the connection stays
// silent), anything else is sent back as the reply message.
class KdcForwarder {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& request)>;

    KdcForwarder(const std::string& listen_ip, const std::string& target_ip, Answer answer = {})
        : target_ip_(target_ip),
          answer_(std::move(answer)),
          acceptor_(listen_ip, 88, [this](int client) { serve(client); }) {}

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return acceptor_.accepted(); }

private:
    void serve(int client) {
        while (auto frame = forwarder_detail::read_frame(client)) {
            const std::string request = frame->substr(4);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const auto own = answer_ ? answer_(request) : std::nullopt;
            std::string reply;
            if (own && own->empty()) {
                std::string ignored;
                while (forwarder_detail::read_some(client, ignored)) {
                }
                return;
            }
            if (own) {
                const auto size = static_cast<uint32_t>(own->size());
                reply = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                         static_cast<char>(size)};
                reply += *own;
            } else {
                const int kdc = forwarder_detail::connect_to(target_ip_, 88);
                if (kdc < 0) return;
                forwarder_detail::send_all(kdc, *frame);
                const auto got = forwarder_detail::read_frame(kdc);
                ::close(kdc);
                if (!got) return;
                reply = *got;
            }
            forwarder_detail::send_all(client, reply);
        }
    }

    std::string target_ip_;
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    forwarder_detail::Acceptor acceptor_;  // last: serves once the members above are ready
};

}  // namespace tavimor::testing
