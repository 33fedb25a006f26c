#pragma once
// A responder on a loopback port for the openings a real domain controller
// never gives: an answer to StartTLS followed by silence, no answer at all, a
// bind left unanswered, or a certificate from a CA the program must not
// trust. It serves any number of connections at once from one poll loop on
// its own thread (the program's certificate check connects a second time
// while the first connection may still be open), and counts the bind
// requests that reached it before TLS and inside TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ldap_server.h"
#include "support/loopback_relay.h"
#include "support/test_certificates.h"

namespace tavimor::testing {

enum class HostileMode {
    // Answers StartTLS with success, then never takes part in the TLS
    // handshake (reads and discards). On an LDAPS port: the same as Silent.
    StartTlsThenSilence,
    // Accepts and never answers anything.
    Silent,
    // TLS with the certificate given (StartTLS first, or from the first byte
    // for LDAPS), then never answers the bind.
    TlsBindNeverAnswers,
    // TLS with the certificate given, meant to be one only a planted CA
    // signed; then a willing impostor: every bind succeeds, every search
    // answers empty. Only refusing the certificate stops the opening.
    TlsPlantedCa,
};

// What the port speaks first: LDAP that asks for StartTLS, or TLS (LDAPS).
enum class Opening { StartTls, Ldaps };

class HostileResponder {
public:
    HostileResponder(HostileMode mode, Opening opening, const CertificateFiles& certificate = {},
                     const std::string& ip = "127.0.0.1")
        : mode_(mode), opening_(opening), ip_(ip) {
        if (mode == HostileMode::TlsBindNeverAnswers || mode == HostileMode::TlsPlantedCa) load(certificate);
        const bool v6 = ip.find(':') != std::string::npos;
        listener_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
            length = sizeof *a;
        }
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener_ >= 0) close(listener_);
            throw std::runtime_error("hostile responder: cannot listen on " + ip);
        }
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileResponder() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    HostileResponder(const HostileResponder&) = delete;
    HostileResponder& operator=(const HostileResponder&) = delete;

    // As typed into "DC IP / Hostname": "127.0.0.1:port" or "[::1]:port".
    std::string address() const {
        return (ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_) + ":" + std::to_string(port_);
    }
    int connections() const { return connections_; }
    // Bind requests received in plaintext, before any TLS was up.
    int binds_before_tls() const { return binds_before_tls_; }
    // Bind requests received inside TLS.
    int binds_after_tls() const { return binds_after_tls_; }
    // TLS handshakes the client completed with this responder.
    int tls_sessions() const { return tls_sessions_; }

private:
    enum class Phase { Plain, Handshake, Tls };

    struct Client {
        int fd = -1;
        Phase phase = Phase::Plain;
        bool answered_start_tls = false;
        relay_detail::MessageFramer plain, inside_tls;
        relay_detail::SslPtr ssl;
        short want = POLLIN;
    };

    bool speaks_tls() const { return mode_ == HostileMode::TlsBindNeverAnswers || mode_ == HostileMode::TlsPlantedCa; }

    void load(const CertificateFiles& certificate) {
        tls_.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_.get(), certificate.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_.get(), certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("hostile responder: cannot load " + certificate.cert_file + ": " +
                                     relay_detail::openssl_error());
        SSL_CTX_set_num_tickets(tls_.get(), 0);
    }

    void begin_tls(Client& c) {
        c.phase = Phase::Handshake;
        c.ssl.reset(SSL_new(tls_.get()));
        SSL_set_fd(c.ssl.get(), c.fd);
        SSL_set_accept_state(c.ssl.get());
    }

    void serve() {
        // A client gone while we write must not end the test process with SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::list<Client> clients;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const auto& c : clients) fds.push_back({c.fd, c.want, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            auto it = clients.begin();
            for (size_t i = 1; i < fds.size(); ++i) {
                Client& c = *it;
                if (fds[i].revents && !step(c)) {
                    close(c.fd);
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
            if (fds[0].revents) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) continue;
                ++connections_;
                Client& c = clients.emplace_back();
                c.fd = fd;
                if (opening_ == Opening::Ldaps && speaks_tls()) begin_tls(c);
            }
        }
        for (auto& c : clients) close(c.fd);
        ERR_clear_error();
    }

    // One turn for a client that is ready; false closes it.
    bool step(Client& c) {
        if (c.phase == Phase::Plain) return read_plain(c);
        if (c.phase == Phase::Handshake) {
            const int rc = SSL_accept(c.ssl.get());
            if (rc != 1) return wants_more(c, rc);  // a client refusing the certificate ends here
            c.phase = Phase::Tls;
            c.want = POLLIN;
            ++tls_sessions_;
        }
        return read_tls(c);
    }

    bool wants_more(Client& c, int rc) {
        const int error = SSL_get_error(c.ssl.get(), rc);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) c.want = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE) c.want = POLLOUT;
        else return false;
        return true;
    }

    bool read_plain(Client& c) {
        char buf[4096];
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n < 0) return true;
        bool upgrade = false;
        // Once StartTLS was answered, what follows is the client's TLS (or,
        // from a broken client, more plaintext, still looked at for binds).
        c.plain.feed(std::string_view(buf, static_cast<size_t>(n)), [&](const relay_detail::LdapMessage& m) {
            if (m.op.tag == ldap_answers::BIND_REQUEST) ++binds_before_tls_;
            if (mode_ == HostileMode::Silent || opening_ == Opening::Ldaps || c.answered_start_tls ||
                !relay_detail::is_start_tls_request(m))
                return;
            const std::string reply = ldap_answers::success(static_cast<int>(m.id), 0x78);  // ExtendedResponse
            send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            c.answered_start_tls = true;
            upgrade = speaks_tls();
        });
        if (upgrade) begin_tls(c);
        return true;
    }

    bool read_tls(Client& c) {
        char buf[4096];
        for (;;) {
            const int n = SSL_read(c.ssl.get(), buf, sizeof buf);
            if (n <= 0) return wants_more(c, n);
            bool keep = true;
            c.inside_tls.feed(std::string_view(buf, static_cast<size_t>(n)), [&](const relay_detail::LdapMessage& m) {
                if (m.op.tag == ldap_answers::BIND_REQUEST) ++binds_after_tls_;
                if (mode_ != HostileMode::TlsPlantedCa || !keep) return;
                const int id = static_cast<int>(m.id);
                std::string reply;
                using namespace ldap_answers;
                if (m.op.tag == BIND_REQUEST) reply = success(id, BIND_RESPONSE);
                else if (m.op.tag == UNBIND_REQUEST) keep = false;
                else if (m.op.tag == 0x63) reply = success(id, SEARCH_DONE);  // SearchRequest
                if (!reply.empty() && SSL_write(c.ssl.get(), reply.data(), static_cast<int>(reply.size())) <= 0)
                    keep = false;
            });
            if (!keep) return false;
        }
    }

    HostileMode mode_;
    Opening opening_;
    std::string ip_;
    relay_detail::SslCtxPtr tls_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0}, binds_before_tls_{0}, binds_after_tls_{0}, tls_sessions_{0};
    std::thread thread_;
};

}  // namespace tavimor::testing
