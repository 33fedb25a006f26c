#include "storage/fernet.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <fstream>
#include <nlohmann/json.hpp>

using namespace tavimor;
using json = nlohmann::json;

namespace {

// The published Fernet vectors, copied into the test fixtures.
json vectors(const char* name) {
    std::ifstream in(std::string(TAVIMOR_FIXTURES) + "/fernet/" + name);
    return json::parse(in);
}

std::uint64_t unix_time(const std::string& iso_with_offset) {
    return static_cast<std::uint64_t>(
        QDateTime::fromString(QString::fromStdString(iso_with_offset), Qt::ISODate).toSecsSinceEpoch());
}

}  // namespace

TEST(Fernet, GenerateVectorsProduceTheirTokenExactly) {
    for (const auto& v : vectors("generate.json")) {
        std::array<unsigned char, 16> iv{};
        for (size_t i = 0; i < 16; ++i) iv[i] = v["iv"][i].get<unsigned char>();
        Fernet f(v["secret"].get<std::string>());
        EXPECT_EQ(f.encrypt_at(v["src"], unix_time(v["now"]), iv), v["token"].get<std::string>());
    }
}

TEST(Fernet, VerifyVectorsDecrypt) {
    for (const auto& v : vectors("verify.json"))
        EXPECT_EQ(Fernet(v["secret"].get<std::string>()).decrypt(v["token"]), v["src"].get<std::string>());
}

TEST(Fernet, InvalidVectorsAreRefusedButTimeIsNeverChecked) {
    for (const auto& v : vectors("invalid.json")) {
        const std::string desc = v["desc"];
        Fernet f(v["secret"].get<std::string>());
        const bool time_only = desc.rfind("far-future TS", 0) == 0 || desc == "expired TTL";
        if (time_only) EXPECT_NO_THROW(f.decrypt(v["token"])) << desc;
        else EXPECT_THROW(f.decrypt(v["token"]), InvalidToken) << desc;
    }
}

TEST(Fernet, RoundTripWithFreshIvAndTime) {
    const std::string key = Fernet::generate_key();
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    Fernet f(key);
    const std::string secret = "  Pässwörd mit Leerzeichen ☃ 𝄞  ";
    const std::string a = f.encrypt(secret), b = f.encrypt(secret);
    EXPECT_NE(a, b);  // fresh IV every time
    EXPECT_EQ(f.decrypt(a), secret);
    EXPECT_EQ(f.decrypt(f.encrypt("")), "");
    EXPECT_EQ(a.find('|'), std::string::npos);
    EXPECT_THROW(Fernet(Fernet::generate_key()).decrypt(a), InvalidToken);  // another key
}

TEST(Fernet, KeysMustBeThirtyTwoBytes) {
    EXPECT_THROW(Fernet("short"), InvalidKey);
    EXPECT_THROW(Fernet(urlsafe_b64encode(std::string(31, 'x'))), InvalidKey);
    EXPECT_THROW(Fernet(std::string(44, '!')), InvalidKey);
    EXPECT_NO_THROW(Fernet(Fernet::generate_key() + "\r\n"));  // a trailing line end is tolerated
}

TEST(Base64, UrlSafeAlphabetAndStrictDecoding) {
    EXPECT_EQ(urlsafe_b64encode("\xfb\xff"), "-_8=");
    EXPECT_EQ(urlsafe_b64decode("-_8="), std::string("\xfb\xff"));
    EXPECT_EQ(urlsafe_b64decode("+/8="), std::nullopt);
    EXPECT_EQ(urlsafe_b64decode("abc"), std::nullopt);
    EXPECT_EQ(urlsafe_b64decode("a=bc"), std::nullopt);
}
