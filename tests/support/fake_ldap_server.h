#pragma once
// A tiny LDAP responder on a loopback port, for answers a real domain
// controller never gives (a paging cookie that never ends, ranges that do not
// advance). It accepts one connection at a time, answers every bind with
// success and every other request with what the test's `answer` function
// returns; an unbind closes the connection. Messages are encoded with liblber,
// the BER library that ships with libldap.
#include <arpa/inet.h>
#include <lber.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavimor::testing {

// One LDAP message received: its id, its operation tag and its whole bytes.
struct LdapRequest {
    int message_id = 0;
    ber_tag_t operation = 0;
    std::string bytes;

    bool mentions(const std::string& text) const { return bytes.find(text) != std::string::npos; }
};

namespace ldap_answers {

constexpr ber_tag_t BIND_REQUEST = 0x60, BIND_RESPONSE = 0x61, UNBIND_REQUEST = 0x42;
constexpr ber_tag_t SEARCH_ENTRY = 0x64, SEARCH_DONE = 0x65, CONTROLS = 0xa0;
constexpr const char* PAGED_RESULTS_OID = "1.2.840.113556.1.4.319";

inline std::string flatten(BerElement* ber) {
    berval* flat = nullptr;
    if (ber_flatten(ber, &flat) != 0) throw std::runtime_error("BER encoding failed");
    std::string bytes(flat->bv_val, flat->bv_len);
    ber_bvfree(flat);
    ber_free(ber, 1);
    return bytes;
}

// A result message (bind response, search done) with result code 0.
inline std::string success(int message_id, ber_tag_t operation) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{ess}}", message_id, operation, 0, "", "");
    return flatten(ber);
}

// A search result entry with one attribute and its values.
inline std::string entry(int message_id, const std::string& dn, const std::string& attribute,
                         const std::vector<std::string>& values) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{s{{s[", message_id, SEARCH_ENTRY, dn.c_str(), attribute.c_str());
    for (const auto& value : values) ber_printf(ber, "s", value.c_str());
    ber_printf(ber, "]}}}}");
    return flatten(ber);
}

// A search result entry with several attributes, each with its values.
inline std::string entry(int message_id, const std::string& dn,
                         const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{s{", message_id, SEARCH_ENTRY, dn.c_str());
    for (const auto& [attribute, values] : attributes) {
        ber_printf(ber, "{s[", attribute.c_str());
        for (const auto& value : values) ber_printf(ber, "s", value.c_str());
        ber_printf(ber, "]}");
    }
    ber_printf(ber, "}}}");
    return flatten(ber);
}

// Search done with a paged-results control that asks for another page with `cookie`.
inline std::string done_with_cookie(int message_id, const std::string& cookie) {
    BerElement* value = ber_alloc_t(LBER_USE_DER);
    berval cookie_value{static_cast<ber_len_t>(cookie.size()), const_cast<char*>(cookie.data())};
    ber_printf(value, "{iO}", 0, &cookie_value);
    std::string value_bytes = flatten(value);
    berval control_value{static_cast<ber_len_t>(value_bytes.size()), value_bytes.data()};
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{ess}t{{sO}}}", message_id, SEARCH_DONE, 0, "", "", CONTROLS, PAGED_RESULTS_OID,
               &control_value);
    return flatten(ber);
}

// The size of the first whole message in `buffer`, or 0 while it is incomplete
// (one-byte tag, definite length: what LDAP clients send).
inline size_t whole_message_size(const std::string& buffer) {
    if (buffer.size() < 2) return 0;
    auto first = static_cast<unsigned char>(buffer[1]);
    size_t header = 2, length = first;
    if (first & 0x80) {
        size_t octets = first & 0x7f;
        if (buffer.size() < 2 + octets) return 0;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(buffer[2 + i]);
        header += octets;
    }
    return buffer.size() >= header + length ? header + length : 0;
}

}  // namespace ldap_answers

class FakeLdapServer {
public:
    // The messages to send back for one request other than a bind or unbind.
    using Answer = std::function<std::vector<std::string>(const LdapRequest& request)>;

    explicit FakeLdapServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the fake LDAP server could not listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeLdapServer() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    FakeLdapServer(const FakeLdapServer&) = delete;
    FakeLdapServer& operator=(const FakeLdapServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // How many search requests it has answered.
    int searches() const { return searches_; }
    // How many connections have ended (the client closed or unbound).
    int connections_ended() const { return connections_ended_; }

private:
    // Waits until `fd` is readable or the server stops.
    bool wait_readable(int fd) const {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (wait_readable(listener_)) {
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            talk(client);
            close(client);
            ++connections_ended_;
        }
    }

    void talk(int client) {
        std::string buffer;
        char chunk[4096];
        while (wait_readable(client)) {
            ssize_t got = read(client, chunk, sizeof chunk);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
            for (size_t size; (size = ldap_answers::whole_message_size(buffer)) != 0; buffer.erase(0, size)) {
                LdapRequest request = parse(buffer.substr(0, size));
                if (request.operation == ldap_answers::UNBIND_REQUEST) return;
                std::vector<std::string> replies;
                if (request.operation == ldap_answers::BIND_REQUEST) {
                    replies = {ldap_answers::success(request.message_id, ldap_answers::BIND_RESPONSE)};
                } else {
                    ++searches_;
                    replies = answer_(request);
                }
                for (const auto& reply : replies)
                    if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
            }
        }
    }

    static LdapRequest parse(std::string bytes) {
        LdapRequest request;
        berval value{static_cast<ber_len_t>(bytes.size()), bytes.data()};
        BerElement* ber = ber_init(&value);
        ber_int_t id = 0;
        ber_len_t length = 0;
        if (ber && ber_scanf(ber, "{i", &id) != LBER_ERROR) {
            request.message_id = id;
            request.operation = ber_peek_tag(ber, &length);
        }
        if (ber) ber_free(ber, 1);
        request.bytes = std::move(bytes);
        return request;
    }

    Answer answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> searches_{0};
    std::atomic<int> connections_ended_{0};
    std::thread thread_;
};

}  // namespace tavimor::testing
