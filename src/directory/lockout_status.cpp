/*
 * Finds out where an account is locked out, which domain controller locked it, and clears the
 * lock. The head is read first, over one connection, because its policy is needed by the
 * per-controller reads, which then run in parallel with a thread and a connection each. Their rows
 * decide which controllers get the unlock, and the unlock writes to those in parallel and folds
 * the results into one message and one log line. An exception while connecting, reading or writing
 * becomes text in that controller's own result, so one dead server does not spoil the others.
 */
#include "directory/lockout_status.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>

#include "directory/account_changes.h"
#include "directory/directory_connection_shared.h"
#include "directory/dn.h"
#include "directory/repl_metadata.h"
#include "directory/value_format.h"

namespace tavimor {

namespace {

using connection_detail::lower;

// msDS-User-Account-Control-Computed: the account is locked out now.
constexpr std::int64_t UF_LOCKOUT = 0x10;

// The attributes of the one base read on each domain controller.
const std::vector<std::string> PER_DC_ATTRIBUTES = {"badPwdCount",
                                                    "badPasswordTime",
                                                    "pwdLastSet",
                                                    "lockoutTime",
                                                    "lastLogon",
                                                    "msDS-User-Account-Control-Computed",
                                                    "replPropertyMetaData",
                                                    "msDS-ReplAttributeMetaData"};

// How a domain controller of the list is reached: as typed for the one at hand, else by its name.
const std::string& reach(const DcRow& dc) { return dc.address.empty() ? dc.host : dc.address; }

std::optional<std::int64_t> number(const DirectoryEntry& entry, const std::string& attribute) {
    return whole_number(entry.get(attribute));
}

// A policy interval as the directory stores it (negative ticks) as a
// positive duration; the "never" value and 0 both mean until an
// administrator unlocks it (duration) or no window.
std::int64_t interval(const std::optional<std::int64_t>& stored) {
    // The smallest 64-bit value has no positive counterpart, so it must be caught before the sign
    // is flipped below. An ordinary value such as -18000000000 becomes 18000000000 ticks, which is
    // 30 minutes.
    if (!stored || *stored == std::numeric_limits<std::int64_t>::min()) return 0;
    return *stored < 0 ? -*stored : *stored;
}

std::string value_bytes(const DirectoryValue& value) {
    const Scalar* first = value.first();
    if (!first) return {};
    // Copied by its length, so zero bytes inside the binary value survive.
    if (const auto* bytes = std::get_if<Bytes>(first)) return std::string(bytes->begin(), bytes->end());
    if (const auto* text = std::get_if<std::string>(first)) return *text;
    return {};
}

// msDS-ReplAttributeMetaData (Windows): one XML document per attribute; the
// nTDSDSA DN of the domain controller that wrote lockoutTime's value.
std::string lockout_origin_dsa(const DirectoryValue& value) {
    for (const Scalar& one : value.values()) {
        const auto* text = std::get_if<std::string>(&one);
        if (!text) continue;
        QXmlStreamReader xml(QByteArray::fromStdString(*text));
        QString attribute, dsa;
        // Stops at the end or at the first XML error; whatever was read before an error is still
        // used below.
        while (!xml.atEnd() && !xml.hasError()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == u"pszAttributeName") attribute = xml.readElementText();
            else if (xml.name() == u"pszLastOriginatingDsaDN") dsa = xml.readElementText();
        }
        // Tested only after the whole document, so the order of the two elements does not matter.
        // The first document that names lockoutTime and has a DN wins.
        if (attribute.compare("lockoutTime", Qt::CaseInsensitive) == 0 && !dsa.isEmpty()) return dsa.toStdString();
    }
    return {};
}

QString duration_text(std::int64_t ticks) {
    const std::int64_t seconds = ticks / FILETIME_TICKS_PER_SECOND;
    const struct {
        std::int64_t size;
        const char* one;
        const char* many;
    } units[] = {{86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}, {1, "second", "seconds"}};
    // Takes the largest unit that divides the time evenly, so nothing is rounded: 5400 seconds is
    // not a whole number of hours and reads "90 minutes", while 86400 reads "1 day".
    for (const auto& unit : units)
        if (seconds >= unit.size && seconds % unit.size == 0) {
            const std::int64_t n = seconds / unit.size;
            return QString("%1 %2").arg(n).arg(n == 1 ? unit.one : unit.many);
        }
    // Reached for 0, which is smaller than every unit.
    return QString("%1 seconds").arg(seconds);
}

}  // namespace

std::string lock_origin(const DirectoryEntry& entry, const std::vector<DcRow>& dcs) {
    // The XML form goes first because it names the server itself, so it gives an answer even for a
    // controller that is not in the list.
    if (const std::string dsa = lockout_origin_dsa(entry.get("msDS-ReplAttributeMetaData")); !dsa.empty()) {
        // CN=NTDS Settings,CN=<server>,CN=Servers,CN=<site>,CN=Sites,...: the server's name.
        const std::string server = lower(first_rdn_value(parent_dn(dsa)));
        // The dot keeps "dc1" from matching "dc10.corp.example.com". Only the server name is
        // lower-cased here, so the match relies on the list's hosts being in lower case.
        for (const auto& dc : dcs)
            if (dc.host == server || dc.host.rfind(server + ".", 0) == 0) return dc.host;
        return server;
    }
    // The binary form identifies the writer only by its invocation ID, which can be turned into a
    // name only through the list.
    const auto stamp =
        repl_metadata::stamp_of(value_bytes(entry.get("replPropertyMetaData")), repl_metadata::LOCKOUT_TIME_ATTID);
    if (!stamp) return {};
    // The length is checked first because std::equal takes its count from the row's ID; a row
    // without a full 16-byte ID is passed over.
    for (const auto& dc : dcs)
        if (dc.invocation_id.size() == 16 &&
            std::equal(dc.invocation_id.begin(), dc.invocation_id.end(), stamp->invocation_id.begin()))
            return dc.host;
    return {};
}

QString lockout_policy_text(const LockoutPolicy& policy) {
    const QString source = policy.pso_dn.empty()
                               ? QString("domain")
                               : "password settings object " + QString::fromStdString(first_rdn_value(policy.pso_dn));
    QString rule;
    // A missing threshold arrives here as 0 too, since read_lockout_head stores 0 for it.
    if (policy.threshold <= 0) {
        rule = "accounts are never locked out";
    } else {
        rule = QString("%1 bad password%2 within %3 lock the account ")
                   .arg(policy.threshold)
                   .arg(policy.threshold == 1 ? "" : "s")
                   .arg(duration_text(policy.observation_window));
        // Duration 0 is what interval() gives for "until unlocked", so it must not be printed as a
        // length of time.
        rule += policy.duration == 0 ? QString("until an administrator unlocks it")
                                     : "for " + duration_text(policy.duration);
    }
    return "Lockout policy (" + source + "): " + rule;
}

std::int64_t filetime_now() {
    using namespace std::chrono;
    // One microsecond is ten FILETIME ticks: one second after the Unix epoch is 1000000
    // microseconds, hence 10000000 ticks past EPOCH_AS_FILETIME.
    const auto since_epoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return EPOCH_AS_FILETIME + since_epoch * 10;
}

bool lock_holds(std::int64_t lockout_time, const LockoutPolicy& policy, std::int64_t now) {
    if (lockout_time == 0) return false;
    // Must come before the sum: with a duration of 0 the sum would be the moment of the lock
    // itself, and a lasting lock would look expired.
    if (policy.duration == 0) return true;
    // The lock ends exactly at the sum, so at that tick it no longer holds. When `now` comes from
    // filetime_now(), this machine's clock is compared with a time stored in the directory, and a
    // skew between them shifts the result.
    return now < lockout_time + policy.duration;
}

Result<LockoutHead> read_lockout_head(DirectoryConnection& conn, const std::string& user_dn) {
    try {
        if (!conn.search(user_dn, "(objectClass=user)", {"msDS-ResultantPSO", "msDS-UserPasswordExpiryTimeComputed"},
                         std::nullopt, true))
            return Result<LockoutHead>::failed(QString::fromStdString(conn.result_text()));
        if (conn.entries().empty()) return Result<LockoutHead>::failed("User not found.");
        // A copy, not a reference: the policy search below refills the connection's entries while
        // `user` belongs to the first search.
        const DirectoryEntry user = conn.entries().front();
        LockoutHead head;
        head.dn = user.dn();
        // Windows gives the largest FILETIME (and 0 on a few versions) for a password that never expires.
        const auto expires = number(user, "msDS-UserPasswordExpiryTimeComputed");
        if (expires && *expires > 0 && *expires != std::numeric_limits<std::int64_t>::max())
            head.password_expires = expires;

        const std::string pso = user.text("msDS-ResultantPSO");
        std::string base;
        std::vector<std::string> names;
        // A resultant password settings object replaces the domain's policy for this user, so all
        // three values come from one place. Both name lists keep the order threshold, duration,
        // window, because they are read by position below.
        if (!pso.empty()) {
            base = pso;
            names = {"msDS-LockoutThreshold", "msDS-LockoutDuration", "msDS-LockoutObservationWindow"};
        } else {
            base = conn.default_naming_context().value_or("");
            names = {"lockoutThreshold", "lockoutDuration", "lockOutObservationWindow"};
        }
        if (base.empty()) return Result<LockoutHead>::failed("The domain controller did not name its domain.");
        if (!conn.search(base, "(objectClass=*)", names, std::nullopt, true) || conn.entries().empty())
            return Result<LockoutHead>::failed("The lockout policy could not be read: " +
                                               QString::fromStdString(conn.result_text()));
        const DirectoryEntry& policy = conn.entries().front();
        head.policy.threshold = number(policy, names[0]).value_or(0);
        head.policy.duration = interval(number(policy, names[1]));
        head.policy.observation_window = interval(number(policy, names[2]));
        // Left empty for the domain's policy, which is how lockout_policy_text tells the two
        // sources apart.
        head.policy.pso_dn = pso;
        return Result<LockoutHead>::found(std::move(head));
    } catch (const std::exception& e) {
        return Result<LockoutHead>::failed(QString::fromStdString(e.what()));
    }
}

DcLockout read_lockout_on(DirectoryConnection& conn, const DcRow& dc, const std::string& user_dn,
                          const LockoutPolicy& policy, const std::vector<DcRow>& dcs) {
    DcLockout row;
    // Set before anything can fail, so a row with an error still says which domain controller it
    // is about.
    row.dc = dc;
    try {
        if (!conn.search(user_dn, "(objectClass=user)", PER_DC_ATTRIBUTES, std::nullopt, true)) {
            row.unreachable = conn.result_text();
            return row;
        }
        if (conn.entries().empty()) {
            row.unreachable = "it does not hold the account";
            return row;
        }
    } catch (const std::exception& e) {
        row.unreachable = e.what();
        return row;
    }
    const DirectoryEntry& user = conn.entries().front();
    // Set only once the account was really read; unlock_targets uses it to leave out controllers
    // that gave no data.
    row.answered = true;
    // badPwdCount, badPasswordTime and lastLogon are not replicated: each domain controller keeps
    // its own, so one controller's answer cannot stand for the rest.
    row.bad_pwd_count = number(user, "badPwdCount");
    row.bad_password_time = number(user, "badPasswordTime");
    row.pwd_last_set = number(user, "pwdLastSet");
    row.lockout_time = number(user, "lockoutTime");
    row.last_logon = number(user, "lastLogon");
    // The domain controller's own word where it gives it; else lockoutTime
    // against the policy (a lockoutTime left set after the duration ran out
    // is no lock).
    if (const auto computed = number(user, "msDS-User-Account-Control-Computed"))
        row.locked = (*computed & UF_LOCKOUT) != 0;
    else row.locked = lock_holds(row.lockout_time.value_or(0), policy, filetime_now());
    // Depends on lockoutTime, not on `locked`, so a lock that has already run out still shows
    // where it came from.
    if (row.lockout_time.value_or(0) != 0) row.lock_origin = lock_origin(user, dcs);
    return row;
}

std::vector<DcLockout> read_lockout_everywhere(const DirectorySession& session, const std::string& user_dn,
                                               const std::vector<DcRow>& dcs, const LockoutPolicy& policy,
                                               const std::function<void(size_t, const DcLockout&)>& on_row) {
    std::vector<std::future<DcLockout>> reads;
    reads.reserve(dcs.size());
    for (size_t i = 0; i < dcs.size(); ++i) {
        // `i` is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because this function does not return before every read has ended. The
        // session is shared, so connect_to runs on several threads at once.
        reads.push_back(std::async(std::launch::async, [&, i] {
            DcLockout row;
            try {
                auto conn = session.connect_to(dcs[i].address.empty() ? dcs[i].host : dcs[i].address, Security::Plain);
                row = read_lockout_on(*conn, dcs[i], user_dn, policy, dcs);
            } catch (const std::exception& e) {
                // connect_to may throw before read_lockout_on has filled in the row, so the
                // controller is set here again.
                row.dc = dcs[i];
                row.unreachable = e.what();
            }
            // Runs on the reading thread, in order of completion and possibly at the same time as
            // other calls, so the callback must cope with that. It stands outside the try: an
            // exception from it comes out of get() below.
            if (on_row) on_row(i, row);
            return row;
        }));
    }
    std::vector<DcLockout> rows;
    rows.reserve(dcs.size());
    // Collected in list order, so rows[i] belongs to dcs[i] whichever read finished first; the
    // slowest controller sets the total time.
    for (auto& r : reads) rows.push_back(r.get());
    return rows;
}

std::vector<DcRow> unlock_targets(const std::vector<DcLockout>& rows) {
    std::vector<DcRow> targets;
    const bool pdc_known = std::any_of(rows.begin(), rows.end(), [](const DcLockout& r) { return r.dc.pdc; });
    // The PDC emulator is taken even when it did not answer or shows no lock. With it known, a
    // second controller that is locked is added and a third that answered unlocked is not.
    for (const auto& r : rows)
        // Without a known PDC emulator, every domain controller that answered.
        if (r.dc.pdc || (r.answered && (r.locked || !pdc_known))) targets.push_back(r.dc);
    return targets;
}

Outcome unlock_everywhere(const DirectorySession& session, const std::string& user_dn, const std::vector<DcRow>& dcs,
                          const QString& username) {
    struct Written {
        bool done = false;
        bool refused = false;  // the server said no (else: not reached, or the connection broke)
        std::string reason;
    };
    std::vector<std::future<Written>> writes;
    // `dc` refers to an element of `dcs`, not to a loop copy, so the thread may use it after the
    // loop has moved on.
    for (const auto& dc : dcs)
        writes.push_back(std::async(std::launch::async, [&] {
            Written w;
            try {
                auto conn = session.connect_to(reach(dc), Security::Plain);
                // Zero is the value that unlocks an account in Active Directory.
                w.done = conn->modify(user_dn, {{ModOp::Replace, "lockoutTime", {std::int64_t{0}}}});
                if (!w.done) {
                    w.refused = true;
                    w.reason = conn->result_text();
                }
            } catch (const std::exception& e) {
                w.reason = e.what();
            }
            return w;
        }));
    QStringList done, not_done_box, not_done_log;
    std::optional<Written> first_failure;
    for (size_t i = 0; i < dcs.size(); ++i) {
        // Waits in list order, so the texts follow `dcs`, and first_failure is the first in the
        // list, not the earliest in time.
        const Written w = writes[i].get();
        const QString host = QString::fromStdString(dcs[i].host);
        if (w.done) {
            done << host;
            continue;
        }
        if (!first_failure) first_failure = w;
        not_done_box << "\u2022 " + host + ": " + QString::fromStdString(w.reason);
        not_done_log << host + ": " + QString::fromStdString(w.reason);
    }
    Outcome outcome;
    if (not_done_log.isEmpty()) {
        outcome.succeeded = true;
        outcome.message = "Unlocked " + username + " on: " + done.join(", ");
        outcome.log_result = "SUCCESS (on " + done.join(", ") + ")";
    } else if (!done.isEmpty()) {
        outcome.message =
            "Unlocked " + username + " on: " + done.join(", ") + "\n\nNot unlocked on:\n" + not_done_box.join("\n");
        outcome.log_result = "PARTIAL: unlocked on " + done.join(", ") + "; not on " + not_done_log.join("; ");
    } else {
        // Nothing was unlocked and at least one write failed, so first_failure holds a value. Its
        // kind alone picks the prefix, even when the other controllers failed differently: a
        // refusal gives FAILED, a lost or missing connection ERROR.
        outcome.message = "Could not unlock " + username + ":\n" + not_done_box.join("\n");
        // One domain controller: its result as any unlock logs it; several: each named.
        outcome.log_result =
            QString(first_failure->refused ? "FAILED: " : "ERROR: ") +
            (dcs.size() == 1 ? QString::fromStdString(first_failure->reason) : not_done_log.join("; "));
    }
    return outcome;
}

}  // namespace tavimor
