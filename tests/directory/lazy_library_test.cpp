#include "platform/lazy_library.h"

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
    std::string why;
    return lazy::find(soname, name, why) ? "" : why;
}

}  // namespace

TEST(LazyLibraryTest, CallsTheLibrarysFunction) {
    const lazy::Function<size_t(const char*), DirectoryError> length{LIBC, "strlen"};
    EXPECT_EQ(length("Tavimor"), 7u);
    EXPECT_EQ(length(""), 0u);  // found once, called again
}

TEST(LazyLibraryTest, PassesAVariableArgumentList) {
    const lazy::Function<int(char*, size_t, const char*, ...), DirectoryError> format{LIBC, "snprintf"};
    char text[32];
    EXPECT_EQ(format(text, sizeof text, "%s %d %.1f", "dc", 2, 0.5), 8);
    EXPECT_STREQ(text, "dc 2 0.5");
}

TEST(LazyLibraryTest, AMissingLibraryOrFunctionIsTheCallersErrorNamingIt) {
    const std::string library = failure_of("libtavimor-none.so.0", "ldap_initialize");
    EXPECT_NE(library.find("Tavimor could not load libtavimor-none.so.0: "), std::string::npos) << library;
    EXPECT_EQ(failure_of(LIBC, "ldap_none"), "Tavimor could not find ldap_none in libc.so.6.");
    // A library that failed to load is tried again at the next call.
    EXPECT_FALSE(failure_of("libtavimor-none.so.0", "x").empty());
    // The directory layer's calls fail as a connection does; the others as
    // any failed file or key (a runtime_error that is no DirectoryError).
    const lazy::Function<int(const char*), DirectoryError> missing{"libtavimor-none.so.0", "f"};
    EXPECT_THROW(missing("x"), DirectoryError);
    const lazy::Function<int(const char*), std::runtime_error> plain{LIBC, "tavimor_none"};
    try {
        plain("x");
        ADD_FAILURE() << "no error";
    } catch (const DirectoryError&) {
        ADD_FAILURE() << "a DirectoryError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tavimor could not find tavimor_none in libc.so.6.");
    }
}
