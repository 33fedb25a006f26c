// An account's lockout on each of the two domain controllers: wrong
// passwords typed against one show there only, the lock is traced to the
// domain controller that wrote it (also once replicated), the unlock is
// written where the lock is and holds on both, a domain controller that is
// down is said so and makes the unlock partial, and a password settings
// object's policy is the one shown and applied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "directory/dc_choice.h"
#include "directory/lockout_status.h"
#include "directory/session.h"
#include "support/two_dc_env.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Differs from the fixed wrong password that env.wrong_passwords sends, so a refused sign-in with
// this one points to the lock and not to a mistyped password.
const std::string GOOD_PASSWORD = "Lockout-Test-Pw1!";

// Gives a test its own user, present on both domain controllers before the body runs, so locks and
// counters left by another test cannot show up in its rows. TearDown undoes what the test recorded
// in stopped_, pso_ and dn_.
class LockoutStatus : public ::testing::Test {
protected:
    const TwoDcEnv& env = TwoDcEnv::get();

    void SetUp() override {
        // The chosen domain controller is kept outside the fixture and would outlive a test;
        // forgetting it lets the next connection choose afresh.
        dc_choice::forget();
        static int n = 0;
        // The process id separates runs and the counter separates tests within one: process
        // 1234567 gives lko34567-1, then lko34567-2. The name stays well below the 20 characters
        // Active Directory allows for a user's sAMAccountName.
        sam_ = "lko" + std::to_string(::getpid() % 100000) + "-" + std::to_string(++n);
        dn_ = env.create_user(sam_, GOOD_PASSWORD);
    }
    void TearDown() override {
        // Starting comes before the deletions, which need the first domain controller to answer.
        for (int dc : {1, 2})
            if (stopped_[dc]) env.start_dc(dc);
        // Empty unless the test made a password settings object. The result of the deletion is
        // ignored, so an object whose creation failed does no harm here.
        if (!pso_.empty())
            if (auto admin = session().connect_to(env.host(1), Security::Plain)) admin->delete_entry(pso_);
        if (auto admin = session().connect_to(env.host(1), Security::Plain)) admin->delete_entry(dn_);
        dc_choice::forget();
        DirectoryConnection::forget_password_tickets();
    }

    ConnectOptions options() const {
        ConnectOptions o;
        o.ca_file = env["TWO_DC_CA"];
        o.connect_timeout_seconds = 10;
        return o;
    }
    // The server given is the domain's name, so connect() has to find a domain controller, while
    // connect_to() is told which host to use.
    DirectorySession session() const {
        return DirectorySession(
            {env.domain(), env["TWO_DC_BASEDN"], env["TWO_DC_ADMIN"], env["TWO_DC_PASSWORD"], options()});
    }
    // Whether the account signs in on domain controller `dc` with `password`.
    bool signs_in(int dc, const std::string& password) const {
        // An opening that throws counts as not signed in, whatever the reason. A false therefore
        // speaks of the account only while that domain controller is running.
        try {
            DirectoryConnection::open(env.host(dc), Security::Plain, sam_ + "@" + env.domain(), password, options());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void wrong_passwords(int dc, int times) const { EXPECT_EQ(env.wrong_passwords(dc, sam_, times), times); }

    struct Read {
        LockoutHead head;
        std::vector<DcLockout> rows;
        // Looks the row up by host name, so tests do not depend on the order of the rows. The
        // reference points into this Read and must not outlive it.
        const DcLockout& on(int dc) const {
            for (const auto& r : rows)
                if (r.dc.host == TwoDcEnv::get().host(dc)) return r;
            throw std::runtime_error("no row for dc" + std::to_string(dc));
        }
    };
    // What the window reads: the policy over the connection in use, then every domain controller.
    Read read_everywhere() const {
        const DirectorySession s = session();
        auto conn = s.connect(Security::Plain);
        auto head = read_lockout_head(*conn, dn_);
        if (!head.ok()) throw std::runtime_error("the policy could not be read: " + head.error.toStdString());
        std::string error;
        const auto dcs = list_domain_controllers(*conn, s, env.domain(), error);
        EXPECT_EQ(dcs.size(), 2u) << error;
        size_t reported = 0;
        // The policy goes along because a lock counts only for the policy's duration, which the
        // lockout time alone does not tell. The callback counts the rows reported, which must come
        // to one per domain controller.
        Read read{*head.value, read_lockout_everywhere(s, dn_, dcs, head.value->policy,
                                                       [&](size_t, const DcLockout&) { ++reported; })};
        EXPECT_EQ(reported, dcs.size());
        return read;
    }
    void stop(int dc) {
        // Set before the stop, so TearDown starts it again even when the test ends early.
        stopped_[dc] = true;
        env.stop_dc(dc);
    }

    std::string sam_, dn_, pso_;

private:
    // Indexed by the domain controller's number, 1 or 2; element 0 stays unused.
    bool stopped_[3] = {false, false, false};
};

}  // namespace

TEST_F(LockoutStatus, WrongPasswordsOnOneDcShowThereAndTheUnlockHoldsOnBoth) {
    const int threshold = std::stoi(env["TWO_DC_LOCKOUT_THRESHOLD"]);
    wrong_passwords(2, threshold);

    Read read = read_everywhere();
    EXPECT_EQ(read.head.dn, dn_);
    EXPECT_EQ(read.head.policy.threshold, threshold);
    // Durations are positive counts of 100-nanosecond units: 30 minutes would be 30 * 60 *
    // 10000000 = 18000000000.
    EXPECT_EQ(read.head.policy.duration, std::stoll(env["TWO_DC_LOCKOUT_MINUTES"]) * 60 * 10000000LL);
    EXPECT_TRUE(read.head.policy.pso_dn.empty());
    EXPECT_TRUE(read.head.password_expires);
    // Both refer into read.rows, so they may not be used after read is assigned again below.
    const DcLockout &dc1 = read.on(1), &dc2 = read.on(2);
    ASSERT_TRUE(dc1.answered && dc2.answered) << dc1.unreachable << dc2.unreachable;
    EXPECT_TRUE(dc1.dc.pdc);
    EXPECT_FALSE(dc2.dc.pdc);
    // The counters are the second one's own.
    EXPECT_GE(dc2.bad_pwd_count.value_or(0), 1);
    EXPECT_GT(dc2.bad_password_time.value_or(0), 0);
    // An attribute that was never written counts as zero. Bad password counts and times do not
    // replicate, but the lockout time does, so nothing is claimed here about a lock on the first
    // one.
    EXPECT_EQ(dc1.bad_pwd_count.value_or(0), 0);
    EXPECT_EQ(dc1.bad_password_time.value_or(0), 0);
    EXPECT_TRUE(dc2.locked);
    EXPECT_GT(dc2.lockout_time.value_or(0), 0);
    EXPECT_EQ(dc2.lock_origin, env.host(2));
    EXPECT_TRUE(dc1.pwd_last_set && *dc1.pwd_last_set > 0);

    // Once the lock has replicated, the first one holds it too and names where it was written.
    env.replicate();
    read = read_everywhere();
    EXPECT_TRUE(read.on(1).locked);
    EXPECT_EQ(read.on(1).lock_origin, env.host(2));
    // The right password is refused where no wrong one was typed, so the replicated lock is
    // enforced and not merely displayed.
    EXPECT_FALSE(signs_in(1, GOOD_PASSWORD));

    const auto targets = unlock_targets(read.rows);
    EXPECT_EQ(targets.size(), 2u);
    const Outcome outcome = unlock_everywhere(session(), dn_, targets, QString::fromStdString(sam_));
    EXPECT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    // The expected texts take their hosts from targets, so they follow its order without fixing
    // which comes first.
    EXPECT_EQ(outcome.log_result.toStdString(), "SUCCESS (on " + targets[0].host + ", " + targets[1].host + ")");
    EXPECT_EQ(outcome.message.toStdString(), "Unlocked " + sam_ + " on: " + targets[0].host + ", " + targets[1].host);

    // No replicate() comes before this, as the unlock was written on both targets. The sign-ins
    // follow the reading because a successful one can itself clear lockout data.
    read = read_everywhere();
    EXPECT_FALSE(read.on(1).locked);
    EXPECT_FALSE(read.on(2).locked);
    EXPECT_TRUE(signs_in(1, GOOD_PASSWORD));
    EXPECT_TRUE(signs_in(2, GOOD_PASSWORD));
}

TEST_F(LockoutStatus, ADcThatIsDownIsSaidSoAndTheUnlockIsPartial) {
    wrong_passwords(2, std::stoi(env["TWO_DC_LOCKOUT_THRESHOLD"]));
    const Read before = read_everywhere();
    ASSERT_TRUE(before.on(2).locked);

    // Down after the window read it: the unlock reaches the PDC emulator only.
    stop(2);
    // Taken from the rows read before the stop, so the stopped domain controller is still among
    // the targets.
    const auto targets = unlock_targets(before.rows);
    const Outcome outcome = unlock_everywhere(session(), dn_, targets, QString::fromStdString(sam_));
    EXPECT_FALSE(outcome.succeeded);
    const std::string log = outcome.log_result.toStdString();
    // rfind with position 0 tests for a prefix; the reason after the last colon is left open.
    EXPECT_EQ(log.rfind("PARTIAL: unlocked on " + env.host(1) + "; not on " + env.host(2) + ": ", 0), 0u) << log;
    EXPECT_NE(outcome.message.indexOf(QString::fromStdString("Not unlocked on:\n\u2022 " + env.host(2) + ": ")), -1)
        << outcome.message.toStdString();

    // Read again: its row says why, within the connect timeout; the other answers.
    const DirectorySession s = session();
    auto conn = s.connect(Security::Plain);
    const auto head = read_lockout_head(*conn, dn_);
    ASSERT_TRUE(head.ok());
    std::vector<DcRow> dcs;
    // Reuses the earlier list, so the stopped domain controller is asked as well.
    for (const auto& r : before.rows) dcs.push_back(r.dc);
    const auto rows = read_lockout_everywhere(s, dn_, dcs, head.value->policy, {});
    for (const auto& r : rows) {
        if (r.dc.host == env.host(2)) {
            EXPECT_FALSE(r.answered);
            EXPECT_FALSE(r.unreachable.empty());
        } else {
            EXPECT_TRUE(r.answered) << r.unreachable;
            EXPECT_FALSE(r.locked);
        }
    }
}

TEST_F(LockoutStatus, APasswordSettingsObjectsPolicyIsShownAndALockPastItsDurationIsNone) {
    pso_ = "CN=" + sam_ + "-pso,CN=Password Settings Container,CN=System," + env["TWO_DC_BASEDN"];
    {
        auto admin = session().connect_to(env.host(1), Security::Plain);
        // The directory stores these intervals as negative 100-nanosecond counts: two seconds is
        // -20000000, read back below as 20000000. The maximum password age of -864000000000 is one
        // day.
        const std::int64_t two_seconds = -2 * 10000000LL;
        ASSERT_TRUE(admin->add(pso_, {{"objectClass", {std::string("msDS-PasswordSettings")}},
                                      {"msDS-PasswordSettingsPrecedence", {std::int64_t{5}}},
                                      {"msDS-PasswordReversibleEncryptionEnabled", {std::string("FALSE")}},
                                      {"msDS-PasswordHistoryLength", {std::int64_t{0}}},
                                      {"msDS-PasswordComplexityEnabled", {std::string("FALSE")}},
                                      {"msDS-MinimumPasswordLength", {std::int64_t{1}}},
                                      {"msDS-MinimumPasswordAge", {std::int64_t{0}}},
                                      {"msDS-MaximumPasswordAge", {std::int64_t{-864000000000LL}}},
                                      {"msDS-LockoutThreshold", {std::int64_t{2}}},
                                      {"msDS-LockoutObservationWindow", {two_seconds}},
                                      {"msDS-LockoutDuration", {two_seconds}},
                                      {"msDS-PSOAppliesTo", {dn_}}}))
            << admin->result_text();
    }
    // The object was written on the first domain controller, but the policy is read over whichever
    // one the session chose.
    env.replicate();
    // Two attempts reach the threshold of 2. They must fall within the two-second window, and the
    // reading must follow before the lock runs out, so slow steps do not belong in between.
    wrong_passwords(1, 2);
    Read read = read_everywhere();
    EXPECT_EQ(read.head.policy.pso_dn, pso_);
    EXPECT_EQ(read.head.policy.threshold, 2);
    EXPECT_EQ(read.head.policy.duration, 2 * 10000000LL);
    EXPECT_EQ(read.head.policy.observation_window, 2 * 10000000LL);
    EXPECT_TRUE(read.on(1).locked);

    // The lock's time is still set, but its two seconds are over.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    read = read_everywhere();
    // Nothing has unlocked the account or signed it in, so the time remains; after three seconds a
    // two-second lock must still read as over.
    EXPECT_GT(read.on(1).lockout_time.value_or(0), 0);
    EXPECT_FALSE(read.on(1).locked);
}
