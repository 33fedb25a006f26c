// The "realm" setting of connection_settings.json: a plain realm name is
// taken and saved back; anything else is left out, so that a Kerberos realm
// never comes from a value that could mean something else.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "directory/connection_options_file.h"
#include "support/temp_dir.h"

using namespace tavimor;
using namespace tavimor::testing;

TEST(ConnectionOptionsFile, TheRealmSettingTakesOnlyARealmName) {
    const TempDir dir;
    const auto file = dir.path() / "connection_settings.json";
    const struct {
        const char* json;
        const char* realm;
    } cases[] = {
        {R"({"realm": "CORP.EXAMPLE.COM"})", "CORP.EXAMPLE.COM"},
        {R"({"realm": "corp-1.example.com"})", "corp-1.example.com"},
        {R"({})", ""},
        {R"({"realm": ""})", ""},
        {R"({"realm": 5})", ""},
        {R"({"realm": "EXAMPLE.COM\n[realms]"})", ""},
        {R"({"realm": "EVIL.TEST kdc=1.2.3.4"})", ""},
        {R"({"realm": "A/B"})", ""},
    };
    for (const auto& c : cases) {
        std::ofstream(file) << c.json;
        EXPECT_EQ(load_connection_options(file).realm, c.realm) << c.json;
    }
    ConnectOptions options;
    options.realm = "CORP.EXAMPLE.COM";
    save_connection_options(file, options);
    EXPECT_EQ(load_connection_options(file).realm, "CORP.EXAMPLE.COM");
}
