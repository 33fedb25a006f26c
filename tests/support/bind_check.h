#pragma once
// Binds as a user of the test domain controller, and locks one out for real.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "directory/directory_connection.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"

namespace tavimor::testing {

// True when `user` can bind with `password` over plain LDAP to the test domain controller.
inline bool can_bind(const std::string& user, const std::string& password) {
    // A new password each time, as an edit of the password field: no ticket of an earlier bind is reused.
    DirectoryConnection::forget_password_tickets();
    try {
        DirectoryConnection::open(DcEnv::get().host, Security::Plain, user, password, dc_test_options());
        return true;
    } catch (const DirectoryError&) {
        return false;
    }
}

// Locks `upn` out for real: three wrong-password binds while the domain's
// lockout threshold is three, for that moment only; the threshold goes back
// to 0 on every way out, after `while_locked` has run. Only the test's own
// user makes bad binds meanwhile.
inline void lock_out(DirectoryConnection& admin, const std::string& upn,
                     const std::function<void()>& while_locked = {}) {
    const std::string domain = DcEnv::get().basedn;
    auto set_threshold = [&](std::int64_t n) {
        return admin.modify(domain, {{ModOp::Replace, "lockoutThreshold", {n}}});
    };
    ASSERT_TRUE(set_threshold(3)) << admin.result_text();
    struct Reset {
        std::function<bool(std::int64_t)> set;
        ~Reset() { EXPECT_TRUE(set(0)); }
    } reset{set_threshold};
    for (int i = 0; i < 3; ++i) can_bind(upn, "wrong-Password-1");
    if (while_locked) while_locked();
}

}  // namespace tavimor::testing
