#pragma once
// A loopback TCP relay in front of the test domain controller (plain LDAP or
// LDAPS alike). It counts the client connections it accepted and those still
// open, and a fault decides what happens to each chunk a client sends: pass it
// on, cut the connection (the LDAP client sees a server that went away in the
// middle of that request), or swallow it (a server that never answers).
//
// Given the DC's TLS material, it also terminates StartTLS on port 389: it
// relays plain LDAP until the client's StartTLS request has been answered with
// success, then completes TLS with the client as the DC (its certificate and
// key) and with the DC as a client (verified against the DC's CA), and relays
// the decrypted LDAP both ways, so that faults keep seeing the client's
// requests in plaintext. In front of port 636 it does the same from the first
// byte (LDAPS). Without it, the relay never looks inside (LDAPS, or StartTLS
// passed through as ciphertext).
//
// PassThenCut hands the chunk on and then cuts the client's connection before
// the DC's answer can reach it; the relay still waits for that answer, so the
// DC has carried the request out (a write whose answer was lost).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavimor::testing {

enum class RelayAction { Pass, Cut, Swallow, PassThenCut };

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

// Passes the chunk that completes `marker` on to the DC, then cuts the
// client's connection before the answer comes back.
inline RelayFault pass_then_cut_when_sent(std::string marker) {
    return [marker = std::move(marker)](std::string_view, std::string_view sent) {
        return sent.find(marker) != std::string_view::npos ? RelayAction::PassThenCut : RelayAction::Pass;
    };
}

// `fault` until it first acts, then every chunk of every connection passes
// (a later connection that reads what happened is left alone).
inline RelayFault once(RelayFault fault) {
    auto acted = std::make_shared<std::atomic<bool>>(false);
    return [fault = std::move(fault), acted](std::string_view chunk, std::string_view sent) {
        if (*acted) return RelayAction::Pass;
        const RelayAction action = fault(chunk, sent);
        if (action != RelayAction::Pass) *acted = true;
        return action;
    };
}

// The TLS material of the DC behind the relay, in PEM files: the certificate
// and key the relay presents to clients, and the CA it verifies the DC with.
struct RelayTls {
    std::string cert_file, key_file, ca_file;

    // server.pem, server.key and ca.pem in `dir`, as scripts/dc.sh writes them
    // (DcEnv::tls_dir()).
    static RelayTls in_folder(const std::string& dir) {
        return {dir + "/server.pem", dir + "/server.key", dir + "/ca.pem"};
    }
};

namespace relay_detail {

// Just enough BER for the LDAP messages of one connection: single-byte tags
// (all LDAP uses) and definite lengths.
struct BerElement {
    unsigned char tag = 0;
    std::string_view content;
    size_t size = 0;  // header and content
};

enum class BerRead { Complete, Incomplete, Malformed };

inline BerRead read_element(std::string_view in, BerElement& out) {
    if (in.size() < 2) return BerRead::Incomplete;
    const auto tag = static_cast<unsigned char>(in[0]);
    if ((tag & 0x1f) == 0x1f) return BerRead::Malformed;  // multi-byte tag
    size_t header = 2;
    uint64_t length = static_cast<unsigned char>(in[1]);
    if (length & 0x80) {
        const size_t octets = length & 0x7f;
        if (octets == 0 || octets > 4) return BerRead::Malformed;  // indefinite or absurd
        if (in.size() < 2 + octets) return BerRead::Incomplete;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += octets;
    }
    if (in.size() - header < length) return BerRead::Incomplete;
    out = {tag, in.substr(header, length), header + length};
    return BerRead::Complete;
}

inline std::optional<int64_t> read_integer(std::string_view content) {
    if (content.empty() || content.size() > 8) return std::nullopt;
    int64_t value = static_cast<signed char>(content[0]);
    for (size_t i = 1; i < content.size(); ++i) value = value * 256 + static_cast<unsigned char>(content[i]);
    return value;
}

// The message ID and protocol operation of one LDAPMessage.
struct LdapMessage {
    int64_t id = 0;
    BerElement op;
};

inline std::optional<LdapMessage> read_message(const BerElement& message) {
    if (message.tag != 0x30) return std::nullopt;  // SEQUENCE
    BerElement id, op;
    if (read_element(message.content, id) != BerRead::Complete || id.tag != 0x02) return std::nullopt;
    if (read_element(message.content.substr(id.size), op) != BerRead::Complete) return std::nullopt;
    auto value = read_integer(id.content);
    if (!value) return std::nullopt;
    return LdapMessage{*value, op};
}

inline constexpr std::string_view start_tls_oid = "1.3.6.1.4.1.1466.20037";

// An ExtendedRequest ([APPLICATION 23]) whose requestName ([0]) is StartTLS.
inline bool is_start_tls_request(const LdapMessage& m) {
    BerElement name;
    return m.op.tag == 0x77 && read_element(m.op.content, name) == BerRead::Complete && name.tag == 0x80 &&
           name.content == start_tls_oid;
}

// The resultCode of an ExtendedResponse ([APPLICATION 24]), if `m` is one.
inline std::optional<int64_t> extended_result(const LdapMessage& m) {
    BerElement code;
    if (m.op.tag != 0x78 || read_element(m.op.content, code) != BerRead::Complete || code.tag != 0x0a)
        return std::nullopt;
    return read_integer(code.content);
}

// Cuts one side's byte stream into whole LDAP messages; only the unfinished
// tail is kept.
class MessageFramer {
public:
    // Appends `bytes` and calls `on_message` for each message completed;
    // false once the stream is no longer BER this framer understands.
    template <class F>
    bool feed(std::string_view bytes, F&& on_message) {
        if (broken_) return false;
        pending_.append(bytes);
        size_t used = 0;
        BerElement element;
        for (;;) {
            const BerRead r = read_element(std::string_view(pending_).substr(used), element);
            if (r == BerRead::Incomplete) break;
            if (r == BerRead::Malformed) {
                broken_ = true;
                pending_.clear();
                return false;
            }
            used += element.size;
            if (auto m = read_message(element)) on_message(*m);
        }
        pending_.erase(0, used);
        return true;
    }
    bool empty() const { return pending_.empty(); }

private:
    std::string pending_;
    bool broken_ = false;
};

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

inline std::string openssl_error() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "unknown OpenSSL error" : text;
}

}  // namespace relay_detail

class LoopbackRelay {
public:
    // Relays to target_ip:target_port from a free port on target_ip; without a
    // fault every chunk passes.
    LoopbackRelay(const std::string& target_ip, int target_port, RelayFault fault = {})
        : target_ip_(target_ip), target_port_(target_port), fault_(std::move(fault)) {
        start();
    }
    // The same, terminating StartTLS with `tls` (plain LDAP on port 389), or
    // TLS itself on port 636: the fault sees what the client sends in plaintext.
    LoopbackRelay(const std::string& target_ip, int target_port, const RelayTls& tls, RelayFault fault = {})
        : target_ip_(target_ip), target_port_(target_port), fault_(std::move(fault)) {
        make_tls_contexts(tls);
        start();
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
    // How many connections the relay took into TLS after a StartTLS (both
    // handshakes done).
    int tls_sessions() const { return tls_sessions_; }
    // How many chunks of the DC's answers were handed on to clients so far
    // (counted before they are sent, so a client never sees one uncounted).
    int answers_relayed() const { return answers_relayed_; }
    // From the first cut on, every new connection is closed as soon as it is
    // accepted (a DC that can no longer be reached).
    void refuse_after_cut() { refuse_after_cut_ = true; }
    // How many connections were closed that way.
    int refused_connections() const { return refused_; }
    // Waits (up to a generous bound) until every client connection has been closed.
    bool wait_all_closed() const {
        for (int i = 0; i < 500 && open_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return open_ == 0;
    }

private:
    void start() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        ::inet_pton(AF_INET, target_ip_.c_str(), &addr.sin_addr);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("loopback relay: cannot listen on " + target_ip_);
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    void make_tls_contexts(const RelayTls& tls) {
        using namespace relay_detail;
        auto fail = [](const std::string& what) {
            throw std::runtime_error("loopback relay: " + what + ": " + openssl_error());
        };
        // As the DC towards the client.
        tls_server_.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls_server_) fail("no TLS server context");
        if (SSL_CTX_use_certificate_chain_file(tls_server_.get(), tls.cert_file.c_str()) != 1)
            fail("cannot load " + tls.cert_file);
        if (SSL_CTX_use_PrivateKey_file(tls_server_.get(), tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            fail("cannot load " + tls.key_file);
        if (SSL_CTX_check_private_key(tls_server_.get()) != 1) fail(tls.key_file + " does not match " + tls.cert_file);
        SSL_CTX_set_num_tickets(tls_server_.get(), 0);
        // As a client towards the DC, which must prove itself under the CA for target_ip_.
        tls_client_.reset(SSL_CTX_new(TLS_client_method()));
        if (!tls_client_) fail("no TLS client context");
        if (SSL_CTX_load_verify_locations(tls_client_.get(), tls.ca_file.c_str(), nullptr) != 1)
            fail("cannot load " + tls.ca_file);
        SSL_CTX_set_verify(tls_client_.get(), SSL_VERIFY_PEER, nullptr);
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(tls_client_.get()), target_ip_.c_str()) != 1)
            fail("cannot check the DC's certificate for " + target_ip_);
        // Records that carry no data (session tickets) end an SSL_read rather
        // than have it wait for data that may never come.
        SSL_CTX_clear_mode(tls_client_.get(), SSL_MODE_AUTO_RETRY);
        SSL_CTX_clear_mode(tls_server_.get(), SSL_MODE_AUTO_RETRY);
    }

    void accept_loop() {
        // OpenSSL writes to the sockets with write(): a peer already gone must
        // fail that write (EPIPE), not kill the test process, as MSG_NOSIGNAL
        // does for the plain sends. The relay threads inherit this mask.
        sigset_t sigpipe;
        sigemptyset(&sigpipe);
        sigaddset(&sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(listen_fd_, nullptr, nullptr);
            if (client < 0) continue;
            if (refuse_after_cut_ && cuts_ > 0) {
                ++refused_;
                ::close(client);
                continue;
            }
            ++accepted_;
            ++open_;
            std::lock_guard lock(mutex_);
            relays_.emplace_back([this, client] {
                relay(client);
                --open_;
            });
        }
    }

    // Applies the fault to what the client sent now; true when it passes on.
    // Cut ends the connection (`cut` set), Swallow drops the chunk;
    // PassThenCut passes it on with `cut` and `answer_owed` set.
    bool judge(std::string_view chunk, std::string& sent, bool& cut, bool& answer_owed) {
        if (!fault_) return true;
        sent.append(chunk);
        switch (fault_(chunk, sent)) {
        case RelayAction::Pass: return true;
        case RelayAction::Swallow: return false;
        case RelayAction::PassThenCut:
            ++cuts_;
            cut = answer_owed = true;
            return true;
        case RelayAction::Cut: break;
        }
        ++cuts_;
        cut = true;
        return false;
    }

    // After PassThenCut: the client is cut off at once, and the DC's answer is
    // awaited (up to a generous bound) and dropped, so that the request was
    // carried out before the relay closes its side.
    void drop_answer(int client, int server, const std::function<bool()>& read_some) {
        ::shutdown(client, SHUT_RDWR);
        for (int i = 0; i < 200 && !stop_; ++i) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && read_some()) return;
        }
    }

    void relay(int client) {
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(target_port_));
        ::inet_pton(AF_INET, target_ip_.c_str(), &addr.sin_addr);
        bool up = ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        std::string sent;  // everything the client sent so far, in plaintext
        std::vector<char> buf(1 << 16);
        bool cut = false, answer_owed = false;
        // With TLS material: the client's and the server's LDAP messages, until
        // the StartTLS exchange.
        const bool terminate_tls = tls_server_ != nullptr;
        relay_detail::MessageFramer from_client, from_server;
        std::optional<int64_t> start_tls_id;  // of a StartTLS request not answered yet
        // LDAPS: TLS from the first byte.
        bool upgrade = terminate_tls && target_port_ == 636;
        while (up && !stop_ && !upgrade) {
            // While a StartTLS request is open the client waits for its answer:
            // what it sends next is its TLS handshake, left unread here.
            pollfd p[2] = {{start_tls_id ? -1 : client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                const std::string_view chunk(buf.data(), static_cast<size_t>(n));
                if (terminate_tls)
                    from_client.feed(chunk, [&](const relay_detail::LdapMessage& m) {
                        if (relay_detail::is_start_tls_request(m)) start_tls_id = m.id;
                    });
                if (!judge(chunk, sent, cut, answer_owed)) {
                    if (cut) break;        // dropped unsent
                    start_tls_id.reset();  // swallowed: no answer comes
                    continue;
                }
                if (::send(server, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
                if (answer_owed) {
                    drop_answer(client, server, [&] { return ::recv(server, buf.data(), buf.size(), 0) != 0; });
                    break;
                }
            }
            if (p[1].revents) {
                ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                const std::string_view chunk(buf.data(), static_cast<size_t>(n));
                if (terminate_tls)
                    from_server.feed(chunk, [&](const relay_detail::LdapMessage& m) {
                        if (!start_tls_id || m.id != *start_tls_id) return;
                        if (auto code = relay_detail::extended_result(m)) {
                            upgrade = *code == 0;  // else the connection goes on in plaintext
                            start_tls_id.reset();
                        }
                    });
                ++answers_relayed_;
                if (::send(client, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        if (up && upgrade && !stop_) relay_tls(client, server, buf, sent, cut, answer_owed);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
        ::close(server);
    }

    // Waits until `fd` is ready for what `ssl` wants after a call that
    // returned `rc`; false when that call failed for good or the relay stops.
    bool wait_for(SSL* ssl, int fd, int rc) const {
        const int err = SSL_get_error(ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
        pollfd p{fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        while (!stop_) {
            const int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    bool write_all(SSL* ssl, int fd, std::string_view data) const {
        while (!data.empty()) {
            const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            if (n > 0) data.remove_prefix(static_cast<size_t>(n));
            else if (!wait_for(ssl, fd, n)) return false;
        }
        return true;
    }

    // TLS with both sides over the two sockets (non-blocking from here on),
    // relaying plaintext; the fault judges what the client sends as before.
    void relay_tls(int client, int server, std::vector<char>& buf, std::string& sent, bool& cut, bool& answer_owed) {
        using relay_detail::SslPtr;
        for (int fd : {client, server}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        SslPtr to_server(SSL_new(tls_client_.get()));
        SslPtr to_client(SSL_new(tls_server_.get()));
        if (!to_server || !to_client || SSL_set_fd(to_server.get(), server) != 1 ||
            SSL_set_fd(to_client.get(), client) != 1)
            return;
        int rc;
        while ((rc = SSL_connect(to_server.get())) != 1)
            if (!wait_for(to_server.get(), server, rc)) return;
        while ((rc = SSL_accept(to_client.get())) != 1)
            if (!wait_for(to_client.get(), client, rc)) return;
        ERR_clear_error();
        ++tls_sessions_;
        // Whether each side can still be told of the end (close_notify):
        // not after it closed or failed.
        bool client_ok = true, server_ok = true;
        auto gone = [](SSL* ssl, int rc) {
            const int err = SSL_get_error(ssl, rc);
            return err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
        };
        while (!stop_) {
            bool from_client = SSL_pending(to_client.get()) > 0;
            bool from_server = SSL_pending(to_server.get()) > 0;
            if (!from_client && !from_server) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(p, 2, 50) <= 0) continue;
                from_client = p[0].revents != 0;
                from_server = p[1].revents != 0;
            }
            if (from_client) {
                const int n = SSL_read(to_client.get(), buf.data(), static_cast<int>(buf.size()));
                if (n > 0) {
                    const std::string_view chunk(buf.data(), static_cast<size_t>(n));
                    if (judge(chunk, sent, cut, answer_owed) && !write_all(to_server.get(), server, chunk)) {
                        server_ok = false;
                        break;
                    }
                    if (answer_owed)
                        drop_answer(client, server, [&] {
                            const int got = SSL_read(to_server.get(), buf.data(), static_cast<int>(buf.size()));
                            return got > 0 || gone(to_server.get(), got);
                        });
                    if (cut) break;
                } else if (gone(to_client.get(), n)) {
                    client_ok = false;
                    break;
                }
            }
            if (from_server) {
                const int n = SSL_read(to_server.get(), buf.data(), static_cast<int>(buf.size()));
                if (n > 0) {
                    ++answers_relayed_;
                    if (!write_all(to_client.get(), client, std::string_view(buf.data(), static_cast<size_t>(n)))) {
                        client_ok = false;
                        break;
                    }
                } else if (gone(to_server.get(), n)) {
                    server_ok = false;
                    break;
                }
            }
        }
        // Cut: no close_notify, the connection just drops. Otherwise each side
        // still there is told (best effort, never waited for).
        if (!cut) {
            if (client_ok) SSL_shutdown(to_client.get());
            if (server_ok) SSL_shutdown(to_server.get());
        }
        ERR_clear_error();
    }

    std::string target_ip_;
    int target_port_;
    RelayFault fault_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, accepted_{0}, cuts_{0}, tls_sessions_{0}, refused_{0}, answers_relayed_{0};
    std::atomic<bool> refuse_after_cut_{false};
    relay_detail::SslCtxPtr tls_server_, tls_client_;  // with TLS material only
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace tavimor::testing
