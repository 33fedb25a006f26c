#pragma once
// One open, bound LDAP connection to one domain controller: OpenLDAP libldap
// (directory_connection_openldap.cpp), or Windows' Wldap32 on Windows
// (directory_connection_wldap32.cpp); what both share is in
// directory_connection_shared.cpp.
//
// Writes answer true or false: a refusal by the server raises nothing and is
// kept as the last result. A failure of the network or of the connection
// itself raises DirectoryError; NoAnswerError when the write had been sent
// and its answer never came.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "directory/directory_entry.h"

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace tavimor {

class DirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection failed after requests were sent and before their answers
// came: the server may have carried them out or not (closing a connection
// rolls nothing back).
class NoAnswerError : public DirectoryError {
public:
    explicit NoAnswerError(const std::string& message, std::vector<size_t> unanswered = {})
        : DirectoryError(message), unanswered_(std::move(unanswered)) {}
    // write_pipelined: the indices of the writes sent and not answered, in order.
    const std::vector<size_t>& unanswered() const { return unanswered_; }

private:
    std::vector<size_t> unanswered_;
};

// An opening refused at its sign-in: the name or password (by Kerberos or a
// simple bind), or the operator's own Kerberos ticket. The connection's
// protection did not fail: no certificate or port 636 was involved.
class SignInError : public DirectoryError {
public:
    using DirectoryError::DirectoryError;
};

// The domain controller could not be reached or did not answer in time (no
// connection to its port, its name not found, or the deadline passed): the
// next domain controller of the domain may be tried. Never for an answer the
// server gave, a refused certificate or a refused sign-in.
class UnreachableError : public DirectoryError {
public:
    using DirectoryError::DirectoryError;
};

// Plain: the everyday connection on port 389, encrypted with StartTLS before
// the bind (or signed and sealed by Kerberos). Ldaps: TLS from the first byte on port 636.
enum class Security { Plain, Ldaps };

// How a connection signs in and how long it waits.
struct ConnectOptions {
    // Sign in with the operator's Kerberos ticket (SASL GSSAPI with a required
    // security layer) instead of the admin name and password.
    bool use_kerberos = false;
    // For lab domains without a certificate only: a simple bind over
    // unencrypted LDAP, the password in the clear.
    bool allow_unencrypted = false;
    // The whole opening (TCP, StartTLS or TLS handshake, bind, first reads).
    int connect_timeout_seconds = 10;
    // Each request after that.
    int operation_timeout_seconds = 60;
    // A file of CA certificates (PEM) trusted beside the system's own roots,
    // for domains whose certificate authority this computer does not know.
    std::string ca_file;
    // The Kerberos realm of an admin name typed without its domain
    // ("DOMAIN\user", "user"): the session takes it from the Base DN's DC=
    // parts, else from the "realm" setting. Never from the server's answers.
    std::string realm;
    // Set for one opening by the session: when the whole opening ends
    // (instead of connect_timeout_seconds from now).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The server is one of a domain's controllers, tried in turn: first a
    // look whether it takes connections on its port at all, so that one that
    // is down is told apart at once (UnreachableError) and the next is tried.
    bool one_of_many = false;
};

// What protects a bound connection.
enum class Protection {
    Tls,       // StartTLS or LDAPS, the certificate verified
    Kerberos,  // a Kerberos bind with a security layer: signed and sealed
    None,      // the lab opt-out: nothing
};
enum class ModOp { Replace, Add, Delete };

// Values written to the directory: text, whole numbers or bytes.
using WriteValue = std::variant<std::string, std::int64_t, Bytes>;

struct Modification {
    ModOp op;
    std::string attribute;
    std::vector<WriteValue> values;
};

struct AddAttribute {
    std::string name;
    std::vector<WriteValue> values;
};

struct LdapResult {
    int code = 0;
    std::string diagnostic;
};

// One write of a pipelined run: a move (new RDN below a new parent) or a delete.
struct WriteRequest {
    enum class Kind { Rename, Delete };
    Kind kind = Kind::Delete;
    std::string dn;
    std::string new_rdn;       // Rename
    std::string new_superior;  // Rename
};

// Handed each result of a pipelined run; answers false to send no more.
using WriteResultHandler = std::function<bool(size_t index, const LdapResult& result)>;

// A request sent by send_search or send_modify, whose answer answer() reads.
struct SentRequest {
    int msgid = -1;  // -1 when the library could not send it
    int rc = 0;      // the library's code when it could not
    bool search = false;
    int size_limit = 0;  // a search's: 0 for none
};

class AttributeSchema;

class DirectoryConnection {
public:
    // Opens a connection to `host` (as typed) and signs in:
    // - with the operator's Kerberos ticket (options.use_kerberos): a SASL
    //   GSSAPI bind on port 389, signed and sealed;
    // - with the typed name and password: Kerberos first (a ticket got from
    //   the password for the realm typed, then the same sealed bind), and
    //   where Kerberos cannot be had for that server, LDAP upgraded with
    //   StartTLS (or LDAPS, TLS from the first byte on port 636), the
    //   certificate and host name verified, and a simple bind; for the lab
    //   opt-out (options.allow_unencrypted), a simple bind in the clear.
    // A ticket got from a password is reused by later openings for the same
    // account and realm until forget_password_tickets().
    // Reads the root DSE and, once per server and run, the schema. Throws
    // DirectoryError (SignInError for a refused name, password or ticket)
    // with a message for the operator when opening or binding fails or takes
    // longer than the connect timeout.
    static std::unique_ptr<DirectoryConnection> open(const std::string& host, Security security,
                                                     const std::string& user, const std::string& password,
                                                     const ConnectOptions& options = {});
    ~DirectoryConnection();
    DirectoryConnection(const DirectoryConnection&) = delete;
    DirectoryConnection& operator=(const DirectoryConnection&) = delete;

    // Subtree search below `base` (or the base object alone when base_scope).
    // The found entries replace entries(). A refused search answers false and
    // leaves no entries; a search stopped by the size limit keeps what came.
    bool search(const std::string& base, const std::string& filter, const std::vector<std::string>& attributes,
                std::optional<int> size_limit = std::nullopt, bool base_scope = false);
    const std::vector<DirectoryEntry>& entries() const { return entries_; }
    // A paged subtree search whose entries are handed to `on_page` page by
    // page as they come (it may take them); answering false asks for no more
    // pages (the server keeps what it prepared until the connection closes).
    // A refused search answers false; entries() stays empty.
    using PageHandler = std::function<bool(std::vector<DirectoryEntry>& page)>;
    bool search_paged(const std::string& base, const std::string& filter, const std::vector<std::string>& attributes,
                      const PageHandler& on_page);

    bool add(const std::string& dn, const std::vector<AddAttribute>& attributes);
    bool modify(const std::string& dn, const std::vector<Modification>& changes);
    bool modify_dn(const std::string& dn, const std::string& new_rdn, const std::string& new_superior);
    bool delete_entry(const std::string& dn);
    // Sends the writes with up to `window` requests outstanding at once, so
    // that the round trips overlap, and hands each result to `on_result` in
    // the order of `writes`: the server's answer, or for a request the client
    // could not send, its negative code with the client's text. Once
    // on_result answers false nothing more is sent, but every request already
    // sent is still reported. Throws DirectoryError when the connection
    // fails; the results reported until then stand. When requests were sent
    // and not answered, that error is a NoAnswerError naming them.
    void write_pipelined(const std::vector<WriteRequest>& writes, const WriteResultHandler& on_result,
                         size_t window = 32);
    // Requests sent without waiting for their answers, so that the round
    // trips and the server's work for several overlap on this connection;
    // answer() reads each one's answer, in any order. A search sent so is a
    // subtree search and is not paged: a server that caps its answer ends it
    // with sizeLimitExceeded. A request the library could not send raises
    // DirectoryError, from the send or from answer(), as search() and
    // modify() would.
    SentRequest send_search(const std::string& base, const std::string& filter,
                            const std::vector<std::string>& attributes, int size_limit);
    SentRequest send_modify(const std::string& dn, const std::vector<Modification>& changes);
    // Waits for the whole answer to a request sent above and answers as
    // search() or modify() would have: true for success (a search, also when
    // the size limit ended it), its entries in entries(), the result in
    // last_result(). Throws NoAnswerError (naming no index) when the
    // connection failed while it waited.
    bool answer(const SentRequest& request);
    void unbind();
    // May be called from another thread: closes the connection's socket, so
    // that a request waiting for its answer there ends at once with
    // DirectoryError (a read the operator no longer wants). The connection is
    // not used again.
    void cut();

    const LdapResult& last_result() const { return last_result_; }
    // "{name} ({code})" followed by ": {server's diagnostic message}" when it sent one.
    std::string result_text() const { return result_text(last_result_); }
    static std::string result_text(const LdapResult& result);

    // How this connection is protected.
    Protection protection() const { return protection_; }
    // The server as it was given to open().
    const std::string& host() const { return host_; }

    // Readies the LDAP library so that no file or environment variable
    // outside the program changes how connections are protected. Called by
    // open(); call it once at start-up too, before other threads run: it sets
    // the environment then, and leaves the library itself to the first
    // opening.
    static void prepare_library();
    // Closes the sockets of every connection of this process that is opening
    // or waiting for an answer, so that the threads waiting on them return at
    // once (with an error). Called when the program quits; it stays in force,
    // so that an opening begun afterwards ends at once too, until end_abort().
    static void abort_all();
    // Lets connections open again after abort_all() (a new window in the same process).
    static void end_abort();
    // Drops the Kerberos tickets got from typed passwords (held in memory
    // only), as when the password is cleared. A later opening gets new ones.
    static void forget_password_tickets();

    // The root DSE read at bind, if it could be read.
    const std::optional<DirectoryEntry>& server_info() const { return server_info_; }
    // First value of defaultNamingContext from the root DSE, when there is one.
    std::optional<std::string> default_naming_context() const;

    // How many searches this connection has sent (tests and benchmarks count them).
    int search_count() const { return search_count_; }

    // Entries per page of a paged search (1000 unless a test asks for small
    // pages; 0 turns paging off).
    void set_page_size(int entries) { page_size_ = entries; }
    // How many pages the last search received.
    int last_search_pages() const { return last_search_pages_; }
    // Every value of a multi-valued attribute, requested explicitly in ranges of `step` values.
    std::vector<Scalar> read_values_in_ranges(const std::string& dn, const std::string& attribute, int step);

private:
    DirectoryConnection(LDAP* ld, std::string host, std::string server_key, const ConnectOptions& options);
    // Raises when the connection is closed or was given up after a failure.
    void ensure_open() const;
    [[noreturn]] void throw_range_error(const std::string& attribute) const;
    // The end of a write: `rc` is the code its call returned; with an
    // asynchronous call that sent the request, `msgid` is the answer to wait for.
    bool finish_write(int rc, int msgid = -1);
    void read_root_dse();
    void load_schema();
    // With `unanswered`, the failure came while those requests waited for their answers.
    [[noreturn]] void raise(int rc, const std::vector<size_t>* unanswered = nullptr);
    int run_search(const std::string& base, int scope, const std::string& filter,
                   const std::vector<std::string>& attributes, int size_limit, int page_size,
                   std::vector<DirectoryEntry>& out, size_t limit, const PageHandler* on_page = nullptr);
    void collect(LDAPMessage* res, std::vector<DirectoryEntry>& out, size_t limit);
    void complete_ranged_values(DirectoryEntry& entry);
    // The entries of a finished search, their ranged values completed, become entries().
    void keep_entries(std::vector<DirectoryEntry> found);

    LDAP* ld_ = nullptr;
    // Held while ld_ is closed, so that cut() from another thread never
    // reaches a handle being freed.
    std::mutex cut_mutex_;
    std::string host_;
    std::string server_key_;
    ConnectOptions options_;
    // Why the connection was given up (a timeout or a lost server); later calls raise it again.
    std::string broken_;
    std::shared_ptr<const AttributeSchema> schema_;
    std::vector<DirectoryEntry> entries_;
    std::optional<DirectoryEntry> server_info_;
    LdapResult last_result_;
    Protection protection_ = Protection::Tls;
    int search_count_ = 0;
    int page_size_ = 1000;
    int last_search_pages_ = 0;
};

// Text name of an LDAP result code as RFC 4511 spells it ("noSuchObject").
std::string result_code_name(int code);

}  // namespace tavimor
