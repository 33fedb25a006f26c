// A loopback TCP relay that adds latency, for measuring Tavimor as if the
// domain controller were across a network:
//
//   latency_relay LISTEN_IP LISTEN_PORT TARGET_IP TARGET_PORT DELAY_MS
//
// Every chunk read from one side is written to the other DELAY_MS after it
// arrived, in the order it arrived, so a round trip costs twice the delay.
// It never looks inside the bytes: StartTLS and LDAPS pass through as they
// are. Prints "ready" once it listens; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address_of(const char* ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        std::fprintf(stderr, "latency_relay: not an IPv4 address: %s\n", ip);
        std::exit(2);
    }
    return addr;
}

// Small requests must leave at once, not wait for Nagle's algorithm to
// gather them: that would add latency the relay does not mean to add.
void no_delay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One direction of one connection: a reader that stamps each chunk with the
// time it may leave, and a writer that sends it then. The queue has no bound,
// so a slow receiver never holds up reading from the sender.
struct Direction {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed its side
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> queue;

    void read_from(int fd, Clock::duration delay) {
        std::string buf(1 << 16, '\0');
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            const auto due = Clock::now() + delay;
            std::lock_guard lock(mutex);
            queue.push_back({due, n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string()});
            ready.notify_one();
            if (n <= 0) return;
        }
    }

    void write_to(int fd) {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !queue.empty(); });
                chunk = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty() || !send_all(fd, chunk.bytes)) {
                ::shutdown(fd, SHUT_WR);
                return;
            }
        }
    }
};

void relay(int client, sockaddr_in target, Clock::duration delay) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    no_delay(client);
    no_delay(server);
    Direction up, down;
    std::thread up_reader([&] { up.read_from(client, delay); });
    std::thread up_writer([&] { up.write_to(server); });
    std::thread down_reader([&] { down.read_from(server, delay); });
    down.write_to(client);
    up_writer.join();
    // One side gone: the other one's reader must stop as well.
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    up_reader.join();
    down_reader.join();
    ::close(client);
    ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LISTEN_IP LISTEN_PORT TARGET_IP TARGET_PORT DELAY_MS\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    sockaddr_in listen_at = address_of(argv[1], std::atoi(argv[2]));
    const sockaddr_in target = address_of(argv[3], std::atoi(argv[4]));
    const auto delay = std::chrono::milliseconds(std::atoi(argv[5]));

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&listen_at), sizeof listen_at) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("latency_relay: cannot listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread(relay, client, target, delay).detach();
    }
}
