// A directory of many computers for the workstation picker's benchmark:
// seeding a Samba domain controller with 200,000 objects takes hours, so this
// responder speaks just enough LDAP for the program's everyday connection and
// for ldapsearch: StartTLS (OpenSSL, with a certificate it makes at start for
// its own address, signed by a CA it writes beside it), a simple bind, the
// root DSE, an empty answer to the schema read, and the picker's subtree
// search, paged as the client asks (RFC 2696, the cookie being the offset).
// The computers come in a scrambled order, as a real directory gives them
// (by when they were made, not by name).
//
//   paged_responder IP PORT COUNT FOLDER [PAGE_DELAY_MS]
//
// Writes FOLDER/ca.pem, prints "ready" once it listens, serves until killed.
// PAGE_DELAY_MS holds each page back that long (a slow domain controller).
#include <arpa/inet.h>
#include <lber.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ldap_server.h"
#include "support/test_certificates.h"

namespace {

// One base serves for the entry DNs and for the naming context the root DSE announces, so a client
// that reads the root DSE first searches where the computers are.
constexpr const char* BASE = "DC=example,DC=com";
constexpr const char* START_TLS_OID = "1.3.6.1.4.1.1466.20037";
constexpr ber_tag_t SEARCH_REQUEST = 0x63, EXTENDED_REQUEST = 0x77, EXTENDED_RESPONSE = 0x78;
using namespace tavimor::testing::ldap_answers;

// A DER length.
std::string der_length(size_t n) {
    // Below 128 the length is its own single octet. From 128 on, the first octet is 0x80 plus the
    // number of octets that follow, most significant first: 300 is 0x012c and becomes 82 01 2c.
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string octets;
    for (; n; n >>= 8) octets.insert(octets.begin(), static_cast<char>(n & 0xff));
    return std::string(1, static_cast<char>(0x80 | octets.size())) + octets;
}

// A whole LDAP message around an already encoded protocol operation.
std::string message(int id, const std::string& op) {
    std::string integer;
    // The condition on an empty string gives id 0 its one zero octet; without it the INTEGER would
    // have no content.
    for (unsigned v = static_cast<unsigned>(id); v || integer.empty(); v >>= 8)
        integer.insert(integer.begin(), static_cast<char>(v & 0xff));
    // INTEGER is signed, so a set top bit would read as negative: id 128 goes out as 00 80, not
    // 80.
    if (static_cast<unsigned char>(integer[0]) & 0x80) integer.insert(integer.begin(), '\0');
    std::string body = "\x02" + der_length(integer.size()) + integer + op;
    return "\x30" + der_length(body.size()) + body;
}

// A search result entry's operation: its DN and attributes.
std::string entry_op(const std::string& dn, const std::vector<std::pair<std::string, std::string>>& attributes) {
    // LBER_USE_DER asks for the shortest definite lengths. The t in the format puts the
    // operation's tag on the sequence opened next, and each attribute is written as a name and a
    // set holding one value.
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "t{s{", SEARCH_ENTRY, dn.c_str());
    for (const auto& [name, value] : attributes) ber_printf(ber, "{s[s]}", name.c_str(), value.c_str());
    ber_printf(ber, "}}");
    return flatten(ber);
}

// The two empty strings are the matched DN and the diagnostic message, which an LDAP result must
// carry even when there is nothing to say. Code 0 is success.
std::string result_op(ber_tag_t tag, int code = 0) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "t{ess}", tag, code, "", "");
    return flatten(ber);
}

// Filled once before the first connection is accepted and only read afterwards, which is why the
// client threads share it without a lock.
struct Directory {
    std::vector<std::string> computers;  // encoded entry operations, in the order served
    std::string root_dse;
    int page_delay_ms = 0;
};

// Encodes every entry up front, so that serving a page costs only the message wrapping. The
// message id is left out here because it differs with each request; answer() adds it.
Directory make_directory(int count, const std::string& ip, int delay) {
    Directory d;
    d.page_delay_ms = delay;
    static const char* systems[] = {"Windows 11 Enterprise", "Windows 10 Enterprise", "Windows 11 Pro",
                                    "Windows 10 Pro", "Windows 11 Education"};
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    // The fixed seed gives the same order at each start of the same build, so runs can be
    // compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(20240601));
    d.computers.reserve(order.size());
    for (int n : order) {
        char name[32];
        // For n = 42 the name is WS000042, the account name WS000042$, and 42 % 5 = 2 picks
        // "Windows 11 Pro".
        std::snprintf(name, sizeof name, "WS%06d", n);
        d.computers.push_back(entry_op(
            std::string("CN=") + name + ",OU=Workstations," + BASE,
            {{"sAMAccountName", std::string(name) + "$"}, {"operatingSystem", systems[static_cast<size_t>(n) % 5]}}));
    }
    d.root_dse = entry_op("", {{"defaultNamingContext", BASE},
                               {"subschemaSubentry", std::string("CN=Aggregate,CN=Schema,CN=Configuration,") + BASE},
                               {"dnsHostName", ip}});
    return d;
}

// One request: its id, operation, and for a search its base, attributes and page control.
struct Request {
    int id = 0;
    ber_tag_t op = 0;
    std::string base, extended_oid;
    std::vector<std::string> attributes;
    bool paged = false;
    int page_size = 0;
    std::string cookie;
};

// Decodes one whole message. If the id cannot be read, op stays 0, which answer() passes over
// without a reply.
Request parse(const std::string& bytes) {
    Request r;
    berval whole{static_cast<ber_len_t>(bytes.size()), const_cast<char*>(bytes.data())};
    BerElement* ber = ber_init(&whole);
    if (!ber) return r;
    ber_int_t id = 0;
    ber_len_t len = 0;
    if (ber_scanf(ber, "{i", &id) == LBER_ERROR) {
        ber_free(ber, 1);
        return r;
    }
    r.id = id;
    // Peeking leaves the tag unread, so the branches below can open the operation with their own
    // format.
    r.op = ber_peek_tag(ber, &len);
    if (r.op == SEARCH_REQUEST) {
        char* base = nullptr;
        char** attrs = nullptr;
        // These are decoded only to move past them to the attribute list; no answer depends on
        // them.
        ber_int_t scope = 0, deref = 0, size = 0, time = 0, types = 0;
        // The filter is skipped: the responder knows what the benchmark asks for.
        if (ber_scanf(ber, "{aeeiibx{v}}", &base, &scope, &deref, &size, &time, &types, &attrs) != LBER_ERROR) {
            r.base = base ? base : "";
            if (attrs)
                for (char** a = attrs; *a; ++a) r.attributes.push_back(*a);
            // Controls: [0] SEQUENCE OF Control.
            if (ber_peek_tag(ber, &len) == 0xa0) {
                char* last = nullptr;
                for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
                     t = ber_next_element(ber, &len, last)) {
                    char* oid = nullptr;
                    berval value{0, nullptr};
                    ber_int_t critical = 0;
                    if (ber_scanf(ber, "{a", &oid) == LBER_ERROR) break;
                    // Criticality and value are both optional in a control, so each is read only
                    // if its tag comes next. Reading one that is absent would put the decoder out
                    // of step.
                    if (ber_peek_tag(ber, &len) == LBER_BOOLEAN) ber_scanf(ber, "b", &critical);
                    if (ber_peek_tag(ber, &len) == LBER_OCTETSTRING) ber_scanf(ber, "o", &value);
                    ber_scanf(ber, "}");
                    if (oid && std::string(oid) == PAGED_RESULTS_OID && value.bv_val) {
                        // The control's value is an octet string that itself holds BER, a sequence
                        // of page size and cookie, and so needs a decoder of its own.
                        BerElement* inner = ber_init(&value);
                        ber_int_t page = 0;
                        berval cookie{0, nullptr};
                        if (inner && ber_scanf(inner, "{io}", &page, &cookie) != LBER_ERROR) {
                            r.paged = true;
                            r.page_size = page;
                            if (cookie.bv_val) r.cookie.assign(cookie.bv_val, cookie.bv_len);
                            ber_memfree(cookie.bv_val);
                        }
                        if (inner) ber_free(inner, 1);
                    }
                    // The a and o formats allocate what they return, so both are released on each
                    // round, whether or not the control was the paging one.
                    ber_memfree(oid);
                    ber_memfree(value.bv_val);
                }
            }
        }
        ber_memfree(base);
        if (attrs) ber_memvfree(reinterpret_cast<void**>(attrs));
    } else if (r.op == EXTENDED_REQUEST) {
        // The m format points into the decoder's own buffer instead of allocating. The OID must
        // therefore be copied before ber_free below, and must not be freed itself.
        berval oid{0, nullptr};
        if (ber_scanf(ber, "{m", &oid) != LBER_ERROR && oid.bv_val) r.extended_oid.assign(oid.bv_val, oid.bv_len);
    }
    ber_free(ber, 1);
    return r;
}

// Reads and writes a client's bytes, in the clear or inside TLS.
class Link {
public:
    explicit Link(int fd) : fd_(fd) {}
    ~Link() {
        // SSL_set_fd leaves the socket open when the SSL object is freed, so the descriptor is
        // closed separately, and after it.
        if (ssl_) SSL_free(ssl_);
        close(fd_);
    }
    // Blocks until the handshake ends. From here on read() and write() go through TLS, so anything
    // meant to be in the clear must be sent before this call.
    bool start_tls(SSL_CTX* ctx) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    long read(char* buf, size_t n) { return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(n)) : ::read(fd_, buf, n); }
    // Loops because send may take only part of a large page. False means the connection can no
    // longer be used.
    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const long n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Returns false only when writing failed, which ends the connection. It sets upgrade instead of
// starting TLS itself, since the reply to StartTLS must first leave in the clear.
bool answer(Link& link, const Directory& d, const Request& r, SSL_CTX* tls, bool& upgrade) {
    if (r.op == BIND_REQUEST) return link.write(message(r.id, result_op(BIND_RESPONSE)));
    if (r.op == EXTENDED_REQUEST) {
        const bool start_tls = r.extended_oid == START_TLS_OID;
        upgrade = start_tls && tls;
        // Code 2 is protocolError, the answer to any extended operation other than StartTLS.
        return link.write(message(r.id, result_op(EXTENDED_RESPONSE, start_tls ? 0 : 2)));
    }
    if (r.op != SEARCH_REQUEST) return true;  // abandon: nothing to answer
    if (r.base.empty()) return link.write(message(r.id, d.root_dse) + message(r.id, result_op(SEARCH_DONE)));
    bool wants_computers = false;
    // Asking for operatingSystem is what tells the picker's search from the schema read; other
    // searches with a base get an empty, successful result.
    for (const auto& a : r.attributes) wants_computers = wants_computers || a == "operatingSystem";
    if (!wants_computers) return link.write(message(r.id, result_op(SEARCH_DONE)));

    const size_t total = d.computers.size();
    // The cookie is the offset of the next entry in decimal, so no paging state is kept between
    // requests. With 2500 computers and pages of 1000, the first request covers 0 to 1000 and
    // returns "1000"; the one bringing "2000" covers 2000 to 2500 and returns an empty cookie,
    // which ends the paging. An unpaged search gets everything at once.
    const size_t from = r.cookie.empty() ? 0 : std::strtoul(r.cookie.c_str(), nullptr, 10);
    const size_t size = r.paged && r.page_size > 0 ? static_cast<size_t>(r.page_size) : total;
    const size_t to = std::min(total, from + size);
    if (d.page_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.page_delay_ms));
    std::string out;
    // Only an estimate to spare regrowing the string; longer entries still fit.
    out.reserve((to - from) * 120);
    for (size_t i = from; i < to; ++i) out += message(r.id, d.computers[i]);
    if (r.paged) out += done_with_cookie(r.id, to < total ? std::to_string(to) : std::string());
    else out += message(r.id, result_op(SEARCH_DONE));
    return link.write(out);
}

// Runs on a thread of its own for each client. Every return closes the socket through Link's
// destructor.
void serve(int fd, const Directory& d, SSL_CTX* tls) {
    Link link(fd);
    std::string buffer;
    char chunk[16384];
    for (;;) {
        const long got = link.read(chunk, sizeof chunk);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<size_t>(got));
        // One read may bring part of a message or several. The loop handles each complete one and
        // leaves the remainder in the buffer for the next read.
        for (size_t size; (size = whole_message_size(buffer)) != 0;) {
            const Request r = parse(buffer.substr(0, size));
            buffer.erase(0, size);
            if (r.op == UNBIND_REQUEST) return;
            bool upgrade = false;
            if (!answer(link, d, r, tls, upgrade)) return;
            if (upgrade && !link.start_tls(tls)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s IP PORT COUNT FOLDER [PAGE_DELAY_MS]\n", argv[0]);
        return 2;
    }
    // MSG_NOSIGNAL covers only the plain sends. SSL_write has no such flag, so without this a
    // client leaving in mid-page could end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string ip = argv[1], folder = argv[4];
    const int port = std::atoi(argv[2]), count = std::atoi(argv[3]);
    const int delay = argc > 5 ? std::atoi(argv[5]) : 0;

    // A CA and a certificate for this address, made now.
    using namespace tavimor::testing::pki_detail;
    Issued ca = make_certificate({.common_name = "Tavimor Bench CA", .ca = true}, nullptr);
    Issued server = make_certificate({.common_name = ip, .alt_names = "IP:" + ip}, &ca);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // OpenSSL loads them below.
    std::ofstream(folder + "/ca.pem") << pem_of(ca.cert.get());
    std::ofstream(folder + "/server.pem") << pem_of(server.cert.get());
    std::ofstream(folder + "/server.key") << pem_of(server.key.get());
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (!tls || SSL_CTX_use_certificate_file(tls, (folder + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, (folder + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "cannot load the certificate\n");
        return 1;
    }

    // Built before listening, so "ready" also means the entries are. It lives as long as main,
    // whose accept loop never ends, so the detached threads may hold a reference to it.
    const Directory directory = make_directory(count, ip, delay);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // Lets a new run bind the port while connections of the previous one are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ready: %d computers on %s:%d\n", count, ip.c_str(), port);
    // Output to a pipe or file is buffered in full, so a script waiting for the line would not see
    // it without the flush.
    std::fflush(stdout);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The descriptor is captured by value because the loop variable is gone by the next turn.
        // The context is shared, while each Link makes its own SSL object from it.
        std::thread([fd, &directory, tls] { serve(fd, directory, tls); }).detach();
    }
}
