#include "directory/lazy_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "directory/directory_connection.h"

using tavimor::DirectoryError;
namespace lazy = tavimor::lazy_library;

namespace {

// The C library stands in for the libraries the program loads late: it is
// there on every machine the tests run on.
constexpr const char* LIBC = "libc.so.6";

std::string failure_of(const char* soname, const char* name) {
    try {
        lazy::symbol(soname, name);
    } catch (const DirectoryError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LazyLibraryTest, CallsTheLibrarysFunction) {
    const lazy::Function<size_t(const char*)> length{LIBC, "strlen"};
    EXPECT_EQ(length("Tavimor"), 7u);
    EXPECT_EQ(length(""), 0u);  // found once, called again
}

TEST(LazyLibraryTest, PassesAVariableArgumentList) {
    const lazy::Function<int(char*, size_t, const char*, ...)> format{LIBC, "snprintf"};
    char text[32];
    EXPECT_EQ(format(text, sizeof text, "%s %d %.1f", "dc", 2, 0.5), 8);
    EXPECT_STREQ(text, "dc 2 0.5");
}

TEST(LazyLibraryTest, AMissingLibraryOrFunctionIsADirectoryErrorNamingIt) {
    const std::string library = failure_of("libtavimor-none.so.0", "ldap_initialize");
    EXPECT_NE(library.find("Tavimor could not load libtavimor-none.so.0: "), std::string::npos) << library;
    EXPECT_EQ(failure_of(LIBC, "ldap_none"), "Tavimor could not find ldap_none in libc.so.6.");
    // A library that failed to load is tried again at the next call.
    EXPECT_FALSE(failure_of("libtavimor-none.so.0", "x").empty());
    const lazy::Function<int(const char*)> missing{"libtavimor-none.so.0", "f"};
    EXPECT_THROW(missing("x"), DirectoryError);
}
