#pragma once
// A responder of our own on UDP port 389 of a loopback address, standing in
// for a domain controller's ping answers (good, hostile or none).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavimor::test {

// A UDP responder on port 389 of a loopback address of its own: hands each
// request to `answer`, sends back what it returns (nothing when empty).
class PingResponder {
public:
    PingResponder(const char* ip, std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(389);
        inet_pton(AF_INET, ip, &a.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~PingResponder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    std::string last_request() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    int answered() const { return answered_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) continue;
            const std::string request(buffer, static_cast<size_t>(n));
            {
                std::lock_guard lock(mutex_);
                last_ = request;
            }
            const std::string reply = answer_(request);
            if (reply.empty()) continue;
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            ++answered_;
        }
    }

    std::function<std::string(const std::string&)> answer_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string last_;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// The message id of a request: the byte after "30 LL 02 01".
inline int request_id(const std::string& request) {
    return request.size() > 4 ? static_cast<unsigned char>(request[4]) : 0;
}

}  // namespace tavimor::test
