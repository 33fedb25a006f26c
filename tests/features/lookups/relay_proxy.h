#pragma once
// A loopback TCP relay in front of the test domain controller. It counts the
// client connections that are still open, and it can drop a connection the
// moment the client sends bytes holding a marker (an attribute name of one
// particular request), which makes that request fail in the LDAP client the
// way a domain controller that went away does.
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

class RelayProxy {
public:
    RelayProxy(const std::string& target_ip, int target_port, std::string cut_marker = {})
        : target_ip_(target_ip), target_port_(target_port), marker_(std::move(cut_marker)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, target_ip.c_str(), &addr.sin_addr);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
            throw std::runtime_error("relay proxy: cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RelayProxy() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : relays_) t.join();
        ::close(listen_fd_);
    }
    RelayProxy(const RelayProxy&) = delete;
    RelayProxy& operator=(const RelayProxy&) = delete;

    // "ip:port", as typed into the DC field.
    std::string address() const { return target_ip_ + ":" + std::to_string(port_); }
    int open_connections() const { return open_; }
    int accepted_connections() const { return accepted_; }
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
            ++open_;
            ++accepted_;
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
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        std::string sent;  // everything the client sent so far, to find the marker across reads
        char buf[16384];
        bool done = false;
        while (!done && !stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                sent.append(buf, static_cast<size_t>(n));
                if (!marker_.empty() && sent.find(marker_) != std::string::npos) break;  // drop it unsent
                if (::write(server, buf, static_cast<size_t>(n)) != n) break;
            }
            if (p[1].revents) {
                ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0) break;
                if (::write(client, buf, static_cast<size_t>(n)) != n) break;
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
        ::close(server);
    }

    std::string target_ip_;
    int target_port_;
    std::string marker_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, accepted_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace tavimor::testing
