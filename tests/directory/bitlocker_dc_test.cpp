// The BitLocker reads without any window, against the test domain controller:
// what a whole key ID finds through msFVE-RecoveryGuid alone, and the text of
// a refused read, and a key deleted before its password was read.
#include "directory/bitlocker.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/operations_fixture.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

class BitLockerReadsTest : public OperationsDcTest {
protected:
    // 32 hex digits that begin with `n` and go on with this process's ID, so that runs never meet.
    static std::string unique_digits(int n) {
        char digits[33];
        const auto pid = static_cast<unsigned>(getpid());
        std::snprintf(digits, sizeof digits, "%04X%04X%08X4000800000000000", static_cast<unsigned>(n) & 0xffff,
                      pid & 0xffff, pid);
        return digits;
    }
    static std::string dashed(const std::string& digits) {
        return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
               digits.substr(16, 4) + "-" + digits.substr(20);
    }
};

}  // namespace

// The name holds one GUID, msFVE-RecoveryGuid another: the whole stored ID
// finds the object (by the attribute), its first 8 digits do not (names
// only), and the key is listed under the stored ID.
TEST_F(BitLockerReadsTest, WholeKeyIdFindsTheStoredGuid) {
    const auto pc = make_computer();
    const std::string named = unique_digits(1), stored = unique_digits(2);
    const std::string dn = "CN=2024-05-06T07:08:09Z{" + dashed(named) + "}," + pc.dn;
    const std::string password = "400004-411114-422224-433334-444444-455554-466664-477774";
    ASSERT_TRUE(admin->add(dn, {{"objectClass", {std::string("msFVE-RecoveryInformation")}},
                                {"msFVE-RecoveryGuid", {guid_bytes(stored)}},
                                {"msFVE-RecoveryPassword", {password}}}))
        << admin->result_text();

    auto found = find_recovery_keys(*admin, DOMAIN_DN, stored);
    ASSERT_TRUE(found.ok()) << found.error.toStdString();
    ASSERT_EQ(found.value->size(), 1u);
    const RecoveryKey& key = found.value->front();
    EXPECT_EQ(key.dn, dn);
    EXPECT_EQ(key.computer_dn, pc.dn);
    EXPECT_EQ(key.computer, pc.name);
    EXPECT_EQ(key.key_id, dashed(stored));
    EXPECT_EQ(key.date, "2024-05-06 07:08 UTC");
    EXPECT_EQ(key.password, "");  // not asked for by the search

    auto read = read_recovery_passwords(*admin, *found.value);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.value->front().password, password);

    found = find_recovery_keys(*admin, DOMAIN_DN, stored.substr(0, 8));
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value->empty());
    found = find_recovery_keys(*admin, DOMAIN_DN, named.substr(0, 8));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value->size(), 1u);

    auto listed = read_recovery_keys(*admin, pc.dn);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ(listed.value->front().password, password);
}

TEST_F(BitLockerReadsTest, RefusedReadsAndAGoneKey) {
    const auto missing = read_recovery_keys(*admin, "CN=NO-SUCH-PC," + FLEET_OU);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error.startsWith("The search was refused: noSuchObject (32)")) << missing.error.toStdString();

    const auto outside = find_recovery_keys(*admin, "OU=Nowhere," + DOMAIN_DN, "0A1B2C3D");
    EXPECT_FALSE(outside.ok());
    EXPECT_TRUE(outside.error.startsWith("The search was refused: noSuchObject (32)")) << outside.error.toStdString();

    // A key deleted between the search and the read of its password is left without one.
    RecoveryKey gone;
    gone.dn = "CN=gone,CN=NO-SUCH-PC," + FLEET_OU;
    const auto passwords = read_recovery_passwords(*admin, {gone});
    ASSERT_TRUE(passwords.ok()) << passwords.error.toStdString();
    EXPECT_EQ(passwords.value->front().password, "");
}
