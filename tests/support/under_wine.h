#pragma once
// Whether a Windows test program runs under Wine, whose LDAP library checks
// no server certificate and sends no server error text: the tests that need
// those run on the Linux build only, and say so when skipped here.
#ifdef _WIN32
#include <windows.h>
#endif

namespace tavimor::testing {

inline bool under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace tavimor::testing

// Measured with Wine 8 against the test domain controller: Wine's Wldap32
// stops reading an answer after a few dozen entries on a protected connection
// (StartTLS, LDAPS or a signed and sealed Negotiate bind); the connection then
// fails or waits forever. Opening a connection reads the schema, so the tests
// that open one run on Windows and on the Linux build, not under Wine.
#define TAVIMOR_SKIP_UNDER_WINE()                                                                               \
    if (::tavimor::testing::under_wine())                                                                      \
    GTEST_SKIP() << "Wine's Wldap32 cannot read answers of more than a few dozen entries on a protected "      \
                    "connection (the schema read at opening is one); this runs on Windows and on Linux"
