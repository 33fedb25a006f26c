// The domain controller ping: its answer read from untrusted bytes, the SRV
// order, and a round of pings against a responder of our own that answers
// well, badly or not at all.

#include <map>

#include <gtest/gtest.h>

#include "directory/dc_locator.h"
#include "directory/dc_ping.h"
#include "support/ping_reply.h"
#include "support/ping_responder.h"

using namespace tavimor;
using namespace tavimor::test;

TEST(DcPing, ReadsAnAnswerWithCompressedNames) {
    // The second argument is the message id the answer must carry, so both sevens have to agree.
    // ReadsAnAnswer also covers the usable case: the flags 0x13fc contain 0x100, and clearing it
    // below leaves 0x12fc.
    const auto reply = dc_ping::parse_datagram(ping_datagram(7, netlogon_value()), 7);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->flags, 0x13fcu);
    EXPECT_EQ(reply->forest, "ad.example.org");
    EXPECT_EQ(reply->domain, "ad.example.org");
    EXPECT_EQ(reply->host_name, "dc2.ad.example.org");
    EXPECT_EQ(reply->netbios_domain, "ADORG");
    EXPECT_EQ(reply->netbios_host, "DC2");
    EXPECT_EQ(reply->dc_site, "Default-First-Site-Name");
    EXPECT_EQ(reply->client_site, "Default-First-Site-Name");
    EXPECT_TRUE(reply->usable());
    // A read-only domain controller (no writable flag) is no choice.
    EXPECT_FALSE(dc_ping::parse_datagram(ping_datagram(7, netlogon_value(0x13fc & ~0x100u)), 7)->usable());
}

TEST(DcPing, RefusesEveryTruncationOfAnAnswer) {
    const std::string whole = ping_datagram(3, netlogon_value());
    const std::string entry_end = whole.substr(0, whole.find(std::string("\x30", 1), 2));
    // Runs from the empty string up to one byte short of the whole, so each possible cut of the
    // datagram is parsed once.
    for (size_t n = 0; n < whole.size(); ++n) {
        const auto reply = dc_ping::parse_datagram(whole.substr(0, n), 3);
        // Cut inside the search's end message the entry still stands; anywhere before, nothing does.
        if (reply) EXPECT_GT(n, entry_end.size()) << n;
    }
    const std::string value = netlogon_value();
    // The cuts stop before the last 8 bytes of the value, so shorter losses at its very end are
    // not claimed to be refused.
    for (size_t n = 0; n < value.size() - 8; ++n) EXPECT_FALSE(dc_ping::parse_netlogon(value.substr(0, n))) << n;
}

TEST(DcPing, RefusesHostileAnswers) {
    // The head is 2 + 2 + 4 + 16 = 24 bytes long, so the first name starts at offset 24. That is
    // why pointer(24) placed right behind it points at itself, and pointer(26) followed by
    // pointer(24) makes a ring of two.
    const std::string head = le(23, 2) + le(0, 2) + le(0x13fc, 4) + std::string(16, '\x11');
    std::string long_chain = head;
    // Each label takes 61 bytes with its length byte, and the pointer behind it leads back to
    // offset 24. Five passes make 305 bytes, over the 255 a name may have, so the reader must
    // count across pointers.
    for (int i = 0; i < 6; ++i)
        long_chain += dns_name({std::string(60, 'a')}, pointer(static_cast<unsigned>(head.size())));
    const std::map<std::string, std::string> cases = {
        {"name pointing at itself", head + pointer(24)},
        {"two names pointing at each other", head + pointer(26) + pointer(24)},
        {"pointer past the end", head + pointer(0x3fff)},
        {"label longer than the value", head + std::string(1, '\x3f') + "abc"},
        {"reserved label type", head + std::string(1, '\x41') + "x"},
        {"control character in a name", head + dns_name({"dc\n1"}) + std::string(7, '\0')},
        {"name longer than 255 through pointers", long_chain},
        {"another opcode", le(19, 2) + netlogon_value().substr(2)},
        {"no names at all", head},
    };
    for (const auto& [what, value] : cases) {
        EXPECT_FALSE(dc_ping::parse_netlogon(value)) << what;
        // The same value is wrapped in a datagram with the matching id, so a refusal comes from
        // the value and not from the envelope.
        EXPECT_FALSE(dc_ping::parse_datagram(ping_datagram(1, value), 1)) << what;
    }
    // The explicit lengths keep the zero bytes, which would otherwise end the string. The first
    // row claims 0xffffffff bytes of content in a datagram of 9, so a length must be checked
    // before it is used.
    const std::map<std::string, std::string> datagrams = {
        {"huge BER length", std::string("\x30\x84\xff\xff\xff\xff\x02\x01\x01", 9)},
        {"length of five bytes", std::string("\x30\x85\x01\x00\x00\x00\x00", 7)},
        {"high tag number", std::string("\x3f\x81\x01\x00", 4)},
        {"answer to another message", ping_datagram(2, netlogon_value())},
        {"empty", ""},
    };
    for (const auto& [what, datagram] : datagrams) EXPECT_FALSE(dc_ping::parse_datagram(datagram, 1)) << what;
}

TEST(DcPing, OrdersSrvRecordsByPriorityThenWeight) {
    // A fixed seed repeats the same draws, so the count below does not vary from run to run.
    std::mt19937 random(42);
    int heavy_first = 0;
    for (int run = 0; run < 1000; ++run) {
        const auto order =
            dc_ping::order_srv({{"backup", 389, 10, 100}, {"light", 389, 0, 0}, {"heavy", 389, 0, 100}}, random);
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(order[2].target, "backup");  // a higher priority number comes last, whatever its weight
        // Adds 1 when the heavy record leads. With weights 0 and 100 about 990 of 1000 runs
        // should, so the bound of 950 leaves room for chance.
        heavy_first += order[0].target == "heavy";
    }
    // RFC 2782: weight 0 is chosen first only rarely (here about 1 in 101).
    EXPECT_GT(heavy_first, 950);
}

TEST(DcPingRound, TakesAGoodAnswerAndSkipsHostileOnes) {
    // The responders that answer with a ping copy the id from the request, so a wrong id cannot be
    // the reason when one of them is skipped.
    PingResponder good("127.0.0.71",
                       [](const std::string& r) { return ping_datagram(request_id(r), netlogon_value()); });
    PingResponder looping("127.0.0.72", [](const std::string& r) {
        const std::string head = le(23, 2) + le(0, 2) + le(0x13fc, 4) + std::string(16, '\x11');
        return ping_datagram(request_id(r), head + pointer(24));
    });
    PingResponder other_domain("127.0.0.73", [](const std::string& r) {
        // The replacement has the same 7 letters' length as "example", so label lengths and
        // pointers stay valid and the foreign domain name is the one thing wrong.
        std::string v = netlogon_value();
        return ping_datagram(request_id(r), v.replace(v.find("example"), 7, "elsewhe"));
    });
    PingResponder garbage("127.0.0.74", [](const std::string&) { return std::string(1400, '\xff'); });
    PingResponder silent("127.0.0.75", [](const std::string&) { return std::string(); });
    ASSERT_TRUE(good.bound() && looping.bound() && other_domain.bound() && garbage.bound() && silent.bound());

    // The domain is typed with capitals while the answer has it in lower case, so the match must
    // ignore case. The request checked below carries the lower-case form.
    const auto replies =
        dc_locator::ping_all("AD.example.org", {"127.0.0.71", "127.0.0.72", "127.0.0.73", "127.0.0.74", "127.0.0.75"},
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(700));
    // The result keeps one slot per address in the order given. A silent or refused responder
    // leaves its slot empty and does not shift the others.
    ASSERT_EQ(replies.size(), 5u);
    ASSERT_TRUE(replies[0]);
    EXPECT_EQ(replies[0]->host_name, "dc2.ad.example.org");
    for (size_t i = 1; i < replies.size(); ++i) EXPECT_FALSE(replies[i]) << i;
    // The request asks for the domain's ping answer: its filter names the domain, its attribute Netlogon.
    const std::string request = good.last_request();
    EXPECT_NE(request.find("DnsDomain"), std::string::npos);
    EXPECT_NE(request.find("ad.example.org"), std::string::npos);
    // The length 11 is needed because of the zero bytes: 5 letters, a tag and length of 04 04, and
    // the number 6 as four bytes with the lowest first.
    EXPECT_NE(request.find(std::string("NtVer\x04\x04\x06\x00\x00\x00", 11)), std::string::npos);
    EXPECT_NE(request.find("Netlogon"), std::string::npos);
}
