#pragma once
// A loopback TCP relay in front of the test domain controller (plain LDAP or
// LDAPS alike). It counts the client connections it accepted and those still
// open, and a fault decides what happens to each chunk a client sends: pass it
// on, cut the connection (the LDAP client sees a server that went away in the
// middle of that request), or swallow it (a server that never answers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavimor::testing {

enum class RelayAction { Pass, Cut, Swallow };

// Called for every chunk read from a client: `chunk` is what was read now,
// `sent` everything this client sent on its connection, `chunk` included.
using RelayFault = std::function<RelayAction(std::string_view chunk, std::string_view sent)>;

// Cuts the connection when one chunk is larger than `bytes`: a request with a
// very long name or DN triggers it, ordinary requests stay far below.
inline RelayFault cut_chunks_above(size_t bytes) {
    return [bytes](std::string_view chunk, std::string_view) {
        return chunk.size() > bytes ? RelayAction::Cut : RelayAction::Pass;
    };
}

// Cuts the connection once the client has sent `marker` (an attribute name of
// one particular request, say), even when it arrives split over several reads.
inline RelayFault cut_when_sent(std::string marker) {
    return [marker = std::move(marker)](std::string_view, std::string_view sent) {
        return sent.find(marker) != std::string_view::npos ? RelayAction::Cut : RelayAction::Pass;
    };
}

class LoopbackRelay {
public:
    // Relays to target_ip:target_port from a free port on target_ip; without a
    // fault every chunk passes.
    LoopbackRelay(const std::string& target_ip, int target_port, RelayFault fault = {})
        : target_ip_(target_ip), target_port_(target_port), fault_(std::move(fault)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, target_ip.c_str(), &addr.sin_addr);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("loopback relay: cannot listen on " + target_ip);
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackRelay() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : relays_) t.join();
        ::close(listen_fd_);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    // "ip:port", as typed into the DC field.
    std::string address() const { return target_ip_ + ":" + std::to_string(port_); }
    int accepted_connections() const { return accepted_; }
    int open_connections() const { return open_; }
    // How many connections the fault cut.
    int cuts() const { return cuts_; }
    // Waits (up to a generous bound) until every client connection has been closed.
    bool wait_all_closed() const {
        for (int i = 0; i < 500 && open_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return open_ == 0;
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(listen_fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++accepted_;
            ++open_;
            std::lock_guard lock(mutex_);
            relays_.emplace_back([this, client] {
                relay(client);
                --open_;
            });
        }
    }

    void relay(int client) {
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(target_port_));
        ::inet_pton(AF_INET, target_ip_.c_str(), &addr.sin_addr);
        bool up = ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        std::string sent;  // everything the client sent so far
        std::vector<char> buf(1 << 16);
        while (up && !stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                const std::string_view chunk(buf.data(), static_cast<size_t>(n));
                if (fault_) sent.append(chunk);
                const RelayAction action = fault_ ? fault_(chunk, sent) : RelayAction::Pass;
                if (action == RelayAction::Cut) {
                    ++cuts_;
                    break;  // dropped unsent
                }
                if (action == RelayAction::Pass &&
                    ::send(server, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (p[1].revents) {
                ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                if (::send(client, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
        ::close(server);
    }

    std::string target_ip_;
    int target_port_;
    RelayFault fault_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, accepted_{0}, cuts_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace tavimor::testing
