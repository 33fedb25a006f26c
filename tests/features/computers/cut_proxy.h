#pragma once
// A loopback TCP relay in front of the test domain controller (plain LDAP or
// LDAPS alike: it never looks inside the bytes). It drops a client connection
// the moment the client sends one chunk larger than `cut_above` bytes, which
// the LDAP client sees as a server that went away in the middle of that
// request. Requests with a very long name or DN trigger it; ordinary ones stay
// far below. It also counts the client connections that are still open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavimor::testing {

class CutProxy {
public:
    CutProxy(const std::string& target_ip, int target_port, size_t cut_above = 4000)
        : target_ip_(target_ip), target_port_(target_port), cut_above_(cut_above) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, target_ip.c_str(), &addr.sin_addr);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
            throw std::runtime_error("cut proxy: cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~CutProxy() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : relays_) t.join();
        ::close(listen_fd_);
    }
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    // "ip:port", as typed into the DC field.
    std::string address() const { return target_ip_ + ":" + std::to_string(port_); }
    int cuts() const { return cuts_; }
    int accepted_connections() const { return accepted_; }
    // Waits (bounded) until every client connection has been closed.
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
            relays_.emplace_back([this, client] { relay(client); });
        }
    }

    void relay(int client) {
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(target_port_));
        ::inet_pton(AF_INET, target_ip_.c_str(), &addr.sin_addr);
        bool up = ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        std::vector<char> buf(1 << 16);
        while (up && !stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                if (static_cast<size_t>(n) > cut_above_) {
                    ++cuts_;
                    break;
                }
                if (::send(server, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (p[1].revents) {
                ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                if (::send(client, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(server);
        ::close(client);
        --open_;
    }

    std::string target_ip_;
    int target_port_;
    size_t cut_above_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, accepted_{0}, cuts_{0};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

}  // namespace tavimor::testing
