#pragma once
// A TCP server on a loopback port that accepts connections and never answers,
// for openings that must end at their deadline. It can close its first
// connections at once instead, as a server that turns a first attempt away.
#ifdef _WIN32
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavimor::testing {

class SilentResponder {
public:
#ifdef _WIN32
    using Socket = SOCKET;
#else
    using Socket = int;
#endif

    explicit SilentResponder(int close_first = 0) : close_first_(close_first) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the silent responder cannot listen on a loopback port");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentResponder() {
        stop_ = true;
        thread_.join();
        for (Socket s : held_) close(s);
        close(listener_);
#ifdef _WIN32
        WSACleanup();
#endif
    }
    SilentResponder(const SilentResponder&) = delete;
    SilentResponder& operator=(const SilentResponder&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }

private:
    static void close(Socket s) {
#ifdef _WIN32
        closesocket(s);
#else
        ::close(s);
#endif
    }
    void serve() {
        while (!stop_) {
            // Waits in steps, so that the destructor is not kept waiting.
#ifdef _WIN32
            WSAPOLLFD poll_fd{listener_, POLLRDNORM, 0};
            if (WSAPoll(&poll_fd, 1, 100) <= 0) continue;
#else
            pollfd poll_fd{listener_, POLLIN, 0};
            if (::poll(&poll_fd, 1, 100) <= 0) continue;
#endif
            Socket client = ::accept(listener_, nullptr, nullptr);
            if (client == static_cast<Socket>(-1)) continue;
            if (accepted_++ < close_first_) close(client);
            else held_.push_back(client);
        }
    }

    int close_first_;
    Socket listener_;
    int port_ = 0;
    std::vector<Socket> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace tavimor::testing
