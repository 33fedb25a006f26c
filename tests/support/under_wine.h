#pragma once
// Whether a Windows test program runs under Wine, whose LDAP library checks
// no server certificate and cannot read long answers inside TLS: the
// directory tests connect unencrypted there (support/dc_connect.h), and the
// tests of certificate refusal run on the Linux build only.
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
