#pragma once
#include <string>

#include "directory/directory_connection.h"
#include "support/dc_connect.h"
#include "support/dc_env.h"

namespace tavimor::testing {

// True when `user` can bind with `password` over plain LDAP to the test domain controller.
inline bool can_bind(const std::string& user, const std::string& password) {
    try {
        DirectoryConnection::open(DcEnv::get().host, Security::Plain, user, password, dc_test_options());
        return true;
    } catch (const DirectoryError&) {
        return false;
    }
}

}  // namespace tavimor::testing
