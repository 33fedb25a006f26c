// The parts of DirectoryConnection that do not depend on the LDAP library:
// result texts, value decoding, ranged values and the root DSE.
#include "directory/directory_connection_shared.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <mutex>

#include "directory/directory_connection.h"

namespace tavimor {

using namespace connection_detail;

// Names are lowercased here and in set(), so "memberOf" and "memberof" find the same entry. An
// attribute that was never registered counts as Text, so its values pass through undecoded.
AttributeSchema::Kind AttributeSchema::kind_of(const std::string& attribute) const {
    auto it = kinds_.find(lower(attribute));
    return it == kinds_.end() ? Kind::Text : it->second;
}

void AttributeSchema::set(const std::string& name, Kind kind) { kinds_[lower(name)] = kind; }

namespace connection_detail {

// Works byte by byte and keeps the length, which parse_ranged relies on when it uses an offset
// found in the lowered copy to cut the original. The unsigned char parameter matters: std::tolower
// is undefined for negative values other than EOF, which plain char can give for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string trim_right(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::string seconds_text(int seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }

// Picks the decoder for an attribute from its syntax OID by exact comparison. An OID not listed
// here gives Text, so values of such a syntax are kept as they came.
AttributeSchema::Kind kind_of_syntax(const char* oid) {
    // The null check has to come before the std::string is built, since constructing one from a
    // null pointer is undefined.
    if (!oid) return AttributeSchema::Kind::Text;
    std::string s = oid;
    if (s == "1.3.6.1.4.1.1466.115.121.1.27" || s == "1.2.840.113556.1.4.906") return AttributeSchema::Kind::Integer;
    if (s == "1.3.6.1.4.1.1466.115.121.1.24" || s == "1.3.6.1.4.1.1466.115.121.1.53")
        return AttributeSchema::Kind::Time;
    if (s == "1.3.6.1.4.1.1466.115.121.1.40" || s == "1.3.6.1.4.1.1466.115.121.1.5" || s == "1.2.840.113556.1.4.907" ||
        s == "1.2.840.113556.1.4.903")
        return AttributeSchema::Kind::Binary;
    return AttributeSchema::Kind::Text;
}

namespace {

// Generalized time "YYYYMMDDHHMMSS[.f](Z|+hhmm|-hhmm)" or UTC time "YYMMDDHHMM[SS]Z".
std::optional<DateTime> parse_time(const std::string& text) {
    // Reads exactly n digits at pos. It gives false if the text is too short or if the number ends
    // early, so "5Z" does not pass as a two-digit field.
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > text.size()) return false;
        auto res = std::from_chars(text.data() + pos, text.data() + pos + n, out);
        return res.ec == std::errc() && res.ptr == text.data() + pos + n;
    };
    DateTime dt;
    // Year to hour are mandatory; a text that lacks one of them is not a time and decode() keeps
    // it as text.
    if (!digits(0, 4, dt.year) || !digits(4, 2, dt.month) || !digits(6, 2, dt.day) || !digits(8, 2, dt.hour))
        return std::nullopt;
    size_t pos = 10;
    // Minutes and seconds are optional, and pos moves only when a field was read. In "2024013112Z"
    // both reads fail, pos stays at 10 and the rest, "Z", is taken as the zone.
    if (digits(pos, 2, dt.minute)) pos += 2;
    if (digits(pos, 2, dt.second)) pos += 2;
    // A fraction is skipped, not stored: "20240131120000.0Z" gives 12:00:00 with zone "UTC".
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    // Whatever is left must be a complete zone. "+0130" becomes "UTC+01:30", an empty rest leaves
    // dt.zone at its default, and other trailing text rejects the value.
    std::string zone = text.substr(pos);
    if (zone == "Z" || zone == "+0000" || zone == "-0000") dt.zone = "UTC";
    else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-'))
        dt.zone = "UTC" + zone.substr(0, 3) + ":" + zone.substr(3);
    else if (!zone.empty()) return std::nullopt;
    // The upper bound of 60 for seconds lets a leap second through.
    if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 || dt.second > 60)
        return std::nullopt;
    return dt;
}

}  // namespace

// Turns one raw value into a Scalar of the wanted kind. Decoding never fails outright: a value
// that does not fit an Integer or Time attribute is returned as its text, so callers must be ready
// for text under those kinds too.
Scalar decode(const char* data, std::size_t size, AttributeSchema::Kind kind) {
    // Built from pointer and size, not as a C string, so zero bytes inside binary values survive.
    std::string text(data, size);
    switch (kind) {
    case AttributeSchema::Kind::Integer: {
        std::int64_t n = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text has to be consumed, so "12a" stays text, and so does a number outside the
        // 64-bit range.
        if (res.ec == std::errc() && res.ptr == text.data() + text.size() && !text.empty()) return n;
        return text;
    }
    case AttributeSchema::Kind::Time:
        if (auto dt = parse_time(text)) return *dt;
        return text;
    case AttributeSchema::Kind::Binary: return Bytes(text.begin(), text.end());
    case AttributeSchema::Kind::Text: break;
    }
    return text;
}

namespace {

// Guards schema_cache(); hold it for each access to the map, as both functions below do.
std::mutex schema_cache_mutex;
std::map<std::string, std::shared_ptr<const AttributeSchema>>& schema_cache() {
    // A function-local static is built on first use, so it does not depend on the initialization
    // order of other source files.
    static std::map<std::string, std::shared_ptr<const AttributeSchema>> cache;
    return cache;
}

}  // namespace

// Returns null when nothing is cached for the key. The caller shares ownership of the schema, so
// it stays valid even if cache_schema() replaces the entry later.
std::shared_ptr<const AttributeSchema> cached_schema(const std::string& server_key) {
    std::lock_guard lock(schema_cache_mutex);
    auto it = schema_cache().find(server_key);
    return it == schema_cache().end() ? nullptr : it->second;
}

// Replaces an earlier schema for the same key; holders of the old pointer keep the old one.
void cache_schema(const std::string& server_key, std::shared_ptr<const AttributeSchema> schema) {
    std::lock_guard lock(schema_cache_mutex);
    schema_cache()[server_key] = std::move(schema);
}

// Splits "member;range=0-1499" into the name "member" and the high bound 1499. The result is empty
// for a plain name, which is how callers tell ranged attributes from ordinary ones. The low bound
// is not returned.
std::optional<RangedName> parse_ranged(const std::string& attribute) {
    const std::string marker = ";range=";
    // The marker is searched for in lowercase, but the name is cut from the original text, so its
    // own spelling is kept.
    auto lowered = lower(attribute);
    size_t at = lowered.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string range = attribute.substr(at + marker.size());
    size_t dash = range.find('-');
    if (dash == std::string::npos) return std::nullopt;
    RangedName r{attribute.substr(0, at)};
    std::string high = range.substr(dash + 1);
    // For "*" the high bound keeps the default of RangedName. The loops that fetch ranges take a
    // negative high as the last range.
    if (high != "*") {
        auto res = std::from_chars(high.data(), high.data() + high.size(), r.high);
        if (res.ec != std::errc()) return std::nullopt;
    }
    return r;
}

}  // namespace connection_detail

// Codes outside the table still give a usable text: 9 becomes "code9".
std::string result_code_name(int code) {
    static const std::map<int, const char*> names = {
        {0, "success"},
        {1, "operationsError"},
        {2, "protocolError"},
        {3, "timeLimitExceeded"},
        {4, "sizeLimitExceeded"},
        {5, "compareFalse"},
        {6, "compareTrue"},
        {7, "authMethodNotSupported"},
        {8, "strongerAuthRequired"},
        {10, "referral"},
        {11, "adminLimitExceeded"},
        {12, "unavailableCriticalExtension"},
        {13, "confidentialityRequired"},
        {14, "saslBindInProgress"},
        {16, "noSuchAttribute"},
        {17, "undefinedAttributeType"},
        {18, "inappropriateMatching"},
        {19, "constraintViolation"},
        {20, "attributeOrValueExists"},
        {21, "invalidAttributeSyntax"},
        {32, "noSuchObject"},
        {33, "aliasProblem"},
        {34, "invalidDNSyntax"},
        {36, "aliasDereferencingProblem"},
        {48, "inappropriateAuthentication"},
        {49, "invalidCredentials"},
        {50, "insufficientAccessRights"},
        {51, "busy"},
        {52, "unavailable"},
        {53, "unwillingToPerform"},
        {54, "loopDetect"},
        {64, "namingViolation"},
        {65, "objectClassViolation"},
        {66, "notAllowedOnNonLeaf"},
        {67, "notAllowedOnRDN"},
        {68, "entryAlreadyExists"},
        {69, "objectClassModsProhibited"},
        {71, "affectsMultipleDSAs"},
        {80, "other"},
    };
    auto it = names.find(code);
    return it != names.end() ? it->second : "code" + std::to_string(code);
}

// The connection keeps the handle for its whole life and the destructor calls unbind(), so the
// handle should not be given to a second DirectoryConnection.
DirectoryConnection::DirectoryConnection(LDAP* ld, std::string host, std::string server_key,
                                         const ConnectOptions& options)
    : ld_(ld), host_(std::move(host)), server_key_(std::move(server_key)), options_(options) {}

DirectoryConnection::~DirectoryConnection() { unbind(); }

void DirectoryConnection::throw_range_error(const std::string& attribute) const {
    throw DirectoryError("The domain controller " + host_ + " sent the values of " + attribute +
                         " in ranges that do not advance; the read was stopped.");
}

// Call this before using the handle. A recorded breakage is reported first, so the caller sees the
// cause even when the handle is gone as well.
void DirectoryConnection::ensure_open() const {
    if (!broken_.empty()) throw DirectoryError(broken_);
    if (!ld_) throw DirectoryError("The connection is closed");
}

// A server may hand out a large multi-valued attribute in ranges
// ("member;range=0-1499"); fetch the remaining ranges so callers always see
// every value under the plain name.
void DirectoryConnection::complete_ranged_values(DirectoryEntry& entry) {
    // Works on a copy and assigns the entry only at the end, so an exception on the way leaves the
    // entry as it was.
    std::vector<std::pair<std::string, DirectoryValue>> attributes = entry.attributes();
    bool any = false;
    for (auto& [attribute, value] : attributes) {
        auto ranged = parse_ranged(attribute);
        if (!ranged) continue;
        any = true;
        std::vector<Scalar> values = value.values();
        long long high = ranged->high;
        // Each round asks for everything after the last value received: high 1499 leads to
        // "member;range=1500-*". A negative high ends the loop, and MAX_RANGES bounds the number
        // of follow-up searches for one attribute.
        for (int ranges = 0; high >= 0; ++ranges) {
            if (ranges >= MAX_RANGES) throw_range_error(ranged->name);
            const std::string request = ranged->name + ";range=" + std::to_string(high + 1) + "-*";
            std::vector<DirectoryEntry> part;
            int rc = run_search(entry.dn(), SCOPE_BASE, "(objectClass=*)", {request}, NO_LIMIT, 0, part, SIZE_MAX);
            // A failed or empty follow-up search ends this attribute with the values gathered so
            // far.
            if (rc != RESULT_SUCCESS || part.empty()) break;
            const long long previous_high = high;
            // -2 marks "no matching range seen" and is checked after the scan of the answer.
            high = -2;
            for (const auto& [name, more] : part.front().attributes()) {
                auto next = parse_ranged(name);
                // Names are compared in lowercase because the server may spell the attribute
                // differently from the first answer.
                if (!next || lower(next->name) != lower(ranged->name)) continue;
                values.insert(values.end(), more.values().begin(), more.values().end());
                high = next->high;
            }
            if (high == -2) break;  // the server sent no further range
            // The high bound must grow each time. After 1499, another 1499 would request the same
            // values again, so the read stops with an error.
            if (high >= 0 && high < previous_high + 1) throw_range_error(ranged->name);
        }
        attribute = ranged->name;
        value = DirectoryValue::list(std::move(values));
    }
    if (!any) return;
    // The entry is rebuilt because the attribute names have changed: "member;range=0-1499" is now
    // stored as "member".
    DirectoryEntry whole(entry.dn());
    for (auto& [attribute, value] : attributes) whole.set(attribute, std::move(value));
    entry = std::move(whole);
}

// Replaces the entries of the previous search and returns false on failure, leaving entries_
// empty. Reaching the size limit counts as success, and the entries received up to then are kept.
bool DirectoryConnection::search(const std::string& base, const std::string& filter,
                                 const std::vector<std::string>& attributes, std::optional<int> size_limit,
                                 bool base_scope) {
    ensure_open();
    entries_.clear();
    ++search_count_;

    // A subtree search without a limit of its own is paged, so a server that
    // caps unpaged answers (1,000 entries on Windows) still gives every entry.
    const bool paged = !base_scope && !size_limit;
    // A limit of 50 is passed on both as the request's size limit and as the cap on collected
    // entries. A limit of 0 sets no cap here, but it still turns paging off, since size_limit has
    // a value.
    const size_t limit = size_limit && *size_limit > 0 ? static_cast<size_t>(*size_limit) : SIZE_MAX;
    std::vector<DirectoryEntry> found;
    last_search_pages_ = 0;
    int rc = run_search(base, base_scope ? SCOPE_BASE : SCOPE_SUBTREE, filter, attributes,
                        size_limit ? *size_limit : NO_LIMIT, paged ? page_size_ : 0, found, limit);
    if (rc != RESULT_SUCCESS && rc != RESULT_SIZELIMIT_EXCEEDED) return false;
    keep_entries(std::move(found));
    return true;
}

void DirectoryConnection::keep_entries(std::vector<DirectoryEntry> found) {
    // Completing ranged values searches again: the search's own result and page count stay.
    const LdapResult outcome = last_result_;
    const int pages = last_search_pages_;
    // May throw for ranges that do not advance. entries_ is assigned only after all entries are
    // complete, so half-completed ones are not published.
    for (auto& entry : found) complete_ranged_values(entry);
    last_result_ = outcome;
    last_search_pages_ = pages;
    entries_ = std::move(found);
}

// Hands the entries to on_page one page at a time instead of collecting them, so entries_ stays
// empty afterwards.
bool DirectoryConnection::search_paged(const std::string& base, const std::string& filter,
                                       const std::vector<std::string>& attributes, const PageHandler& on_page) {
    ensure_open();
    entries_.clear();
    ++search_count_;
    last_search_pages_ = 0;
    // Wraps the caller's handler so that it sees plain attribute names with joined values. The
    // extra searches for ranges run in the middle of the paged search, so last_result_ is put back
    // before on_page can look at it.
    const PageHandler whole_values = [&](std::vector<DirectoryEntry>& page) {
        const LdapResult outcome = last_result_;
        for (auto& entry : page) complete_ranged_values(entry);
        last_result_ = outcome;
        return on_page(page);
    };
    std::vector<DirectoryEntry> unused;
    // This search has to be paged, so a page size that is not positive is replaced by 1000.
    // search() instead passes page_size_ on unchanged.
    const int rc = run_search(base, SCOPE_SUBTREE, filter, attributes, NO_LIMIT, page_size_ > 0 ? page_size_ : 1000,
                              unused, SIZE_MAX, &whole_values);
    return rc == RESULT_SUCCESS || rc == RESULT_SIZELIMIT_EXCEEDED;
}

// Reads one attribute in ranges of at most step values, asking for a range from the first request
// on. The step must be at least 1. A failed or empty read returns what was gathered so far.
std::vector<Scalar> DirectoryConnection::read_values_in_ranges(const std::string& dn, const std::string& attribute,
                                                               int step) {
    ensure_open();
    std::vector<Scalar> values;
    long long low = 0;
    int ranges = 0;
    while (true) {
        // With step 1500 the first request is "0-1499". If the server answers only up to 999, the
        // next one is "1000-2499", because low follows the server's bound and not the requested
        // one.
        const std::string request = attribute + ";range=" + std::to_string(low) + "-" + std::to_string(low + step - 1);
        std::vector<DirectoryEntry> part;
        if (run_search(dn, SCOPE_BASE, "(objectClass=*)", {request}, NO_LIMIT, 0, part, SIZE_MAX) != RESULT_SUCCESS ||
            part.empty())
            return values;
        long long high = -2;
        for (const auto& [name, more] : part.front().attributes()) {
            auto ranged = parse_ranged(name);
            if (!ranged || lower(ranged->name) != lower(attribute)) continue;
            values.insert(values.end(), more.values().begin(), more.values().end());
            high = ranged->high;
        }
        if (high < 0) return values;  // "*" ends the ranges; no range means nothing more
        // A high bound below low means no progress. The count is checked after the "*" test, so a
        // list that ends exactly on read number MAX_RANGES is still returned.
        if (high < low || ++ranges >= MAX_RANGES) throw_range_error(attribute);
        low = high + 1;
    }
}

// Gives for example "invalidCredentials (49)", followed by a colon and the server's diagnostic if
// there is one.
std::string DirectoryConnection::result_text(const LdapResult& result) {
    std::string text = result_code_name(result.code) + " (" + std::to_string(result.code) + ")";
    if (!result.diagnostic.empty()) text += ": " + result.diagnostic;
    return text;
}

// Has a value only after read_root_dse() has stored the root DSE and if the server gave a
// non-empty defaultNamingContext.
std::optional<std::string> DirectoryConnection::default_naming_context() const {
    if (!server_info_) return std::nullopt;
    const Scalar* first = server_info_->get("defaultNamingContext").first();
    if (!first) return std::nullopt;
    std::string text = scalar_text(*first);
    if (text.empty()) return std::nullopt;
    return text;
}

// An empty base with base scope addresses the root DSE. If the search fails or finds nothing,
// server_info_ keeps its earlier value.
void DirectoryConnection::read_root_dse() {
    // Read as raw text: the schema is not known yet, and these values are all text.
    auto saved = std::move(schema_);
    if (search("", "(objectClass=*)", {"defaultNamingContext", "subschemaSubentry", "dnsHostName"}, std::nullopt,
               true) &&
        !entries_.empty())
        server_info_ = entries_.front();
    // The search went through the public search(), so its traces are removed: no entries remain
    // and the count restarts at 0. That also wipes any earlier count, so this belongs before the
    // caller's own searches.
    entries_.clear();
    search_count_ = 0;
    schema_ = std::move(saved);
}

}  // namespace tavimor
