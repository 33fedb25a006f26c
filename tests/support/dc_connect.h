#pragma once
// How the directory tests open their connections to the test domain controller.
#include "directory/directory_connection.h"
#include "support/dc_env.h"
#include "support/under_wine.h"

namespace tavimor::testing {

// The CA file the program's settings name in GUI tests: the test domain
// controller's own CA, or, for --untrusted-tls (gui_main.cpp), a CA that did
// not sign the server's certificate.
inline bool& untrusted_tls() {
    static bool untrusted = false;
    return untrusted;
}

// StartTLS (or LDAPS), as the program opens by default, trusting the test
// domain controller's CA through the program's own CA file setting. Under Wine, whose
// Wldap32 cannot read long answers inside TLS, the unencrypted lab connection
// (allow_unencrypted) is used instead, so that the rest of the backend is
// exercised; scripts/windows-test.sh starts its domain controller accepting a
// simple bind without TLS for that.
inline ConnectOptions dc_test_options() {
    ConnectOptions options;
    options.allow_unencrypted = under_wine();
    options.ca_file = DcEnv::get().ca;
    return options;
}

inline std::unique_ptr<DirectoryConnection> open_as_admin(Security security = Security::Plain) {
    const auto& dc = DcEnv::get();
    return DirectoryConnection::open(dc.host, security, dc.admin, dc.password, dc_test_options());
}

// Quoted UTF-16LE password, as unicodePwd wants it.
inline Bytes unicode_pwd(const std::string& ascii_password) {
    Bytes out;
    for (char c : "\"" + ascii_password + "\"") {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

}  // namespace tavimor::testing
