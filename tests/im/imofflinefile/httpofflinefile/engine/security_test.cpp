// The transport's security settings: the cipher-list text built from suite
// identifiers, and the three settings that pass straight through.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using engine_testing::TheSeams;

using SecurityTest = EngineTest;

// Runs each identifier list through the engine and compares the text that reached the transport.
// An unknown identifier adds no name: placed first it leaves no trace, as in the third case.
TEST_F(SecurityTest, CipherListText) {
    struct Case {
        std::vector<uint32_t> ids;
        std::string text;
    };
    const Case cases[] = {
        {{0x0300002F, 0x03000035}, "AES128-SHA:AES256-SHA"},
        {{0x0300002F, 0x03000099}, "AES128-SHA:"},  // an unknown last id leaves the separator before it
        {{0x03000099, 0x0300002F}, "AES128-SHA"},
        {{0x03000016}, "EDH-RSA-DES-CBC3-SHA "},
        {{0x03000013}, "EDH-DSS-DES-CBC3-SHA"},
        {{0x03000001, 0x030000A3, 0x0300009C}, "NULL-MD5:DHE-DSS-AES256-GCM-SHA384:AES128-GCM-SHA256"},
        {{0x0000002F}, ""},
        // Every suite of the table, in its order.
        {{0x03000001, 0x03000002, 0x03000004, 0x03000005, 0x03000009, 0x0300000A, 0x03000012, 0x03000013, 0x03000015,
          0x03000016, 0x03000018, 0x0300001A, 0x0300001B, 0x0300002F, 0x03000032, 0x03000033, 0x03000034, 0x03000035,
          0x03000038, 0x03000039, 0x0300003A, 0x0300003B, 0x0300003C, 0x0300003D, 0x03000040, 0x03000067, 0x0300006A,
          0x0300006B, 0x0300006C, 0x0300006D, 0x0300009C, 0x0300009D, 0x0300009E, 0x0300009F, 0x030000A2, 0x030000A3},
         "NULL-MD5:NULL-SHA:RC4-MD5:RC4-SHA:DES-CBC-SHA:DES-CBC3-SHA:EDH-DSS-DES-CBC-SHA:EDH-DSS-DES-CBC3-SHA:"
         "EDH-RSA-DES-CBC-SHA:EDH-RSA-DES-CBC3-SHA :ADH-RC4-MD5:ADH-DES-CBC-SHA:ADH-DES-CBC3-SHA:AES128-SHA:"
         "DHE-DSS-AES128-SHA:DHE-RSA-AES128-SHA:ADH-AES128-SHA:AES256-SHA:DHE-DSS-AES256-SHA:DHE-RSA-AES256-SHA:"
         "ADH-AES256-SHA:NULL-SHA256:AES128-SHA256:AES256-SHA256:DHE-DSS-AES128-SHA256:DHE-RSA-AES128-SHA256:"
         "DHE-DSS-AES256-SHA256:DHE-RSA-AES256-SHA256:ADH-AES128-SHA256:ADH-AES256-SHA256:AES128-GCM-SHA256:"
         "AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-DSS-AES128-GCM-SHA256:"
         "DHE-DSS-AES256-GCM-SHA384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A copy is needed because the cases are const while the call is given a pointer to
        // writable identifiers.
        std::vector<uint32_t> ids = c.ids;
        // The counter runs on across the cases, so each one checks for a rise of exactly one. That
        // holds even for 0x0000002F, which matches no suite: the transport is still called, with
        // an empty text.
        int calls = TheSeams().cipherListCalls.load();
        // The transport's own answer comes back unchanged.
        (void)engine().OfflineSetCipherList(ids.data(), static_cast<uint32_t>(ids.size()));
        EXPECT_EQ(calls + 1, TheSeams().cipherListCalls.load());
        EXPECT_EQ(c.text, TheSeams().lastCipherList);
    }
}

TEST_F(SecurityTest, EmptyCipherListLeavesTheTransportAlone) {
    uint32_t id = 0x0300002F;
    // A null list and a count of zero are both refused, through the method as well as through the
    // exported function.
    EXPECT_EQ(OFFLINE_R_FAILED, engine().OfflineSetCipherList(nullptr, 1));
    EXPECT_EQ(OFFLINE_R_FAILED, engine().OfflineSetCipherList(&id, 0));
    OfflineCipherList list{};
    EXPECT_EQ(OFFLINE_R_FAILED, kem_offlinefile_setOfflineCipherList(&list));
    EXPECT_EQ(OFFLINE_R_FAILED, kem_offlinefile_setOfflineCipherList(nullptr));
    // The return codes alone would not show whether the transport was reached; the counter proves
    // that none of the four calls got that far.
    EXPECT_EQ(0, TheSeams().cipherListCalls.load());
}

TEST_F(SecurityTest, LongCipherListKeepsWholeNamesWithinTheTextSize) {
    OfflineCipherList list{};
    list.count = 500;  // more than the record holds: only its own identifiers are read
    // Fills exactly the identifiers the record has room for, so reading on towards the count of
    // 500 would leave the array.
    for (uint32_t& id : list.cipher_list) {
        id = 0x0300009F;  // "DHE-RSA-AES256-GCM-SHA384", 25 characters
    }
    (void)kem_offlinefile_setOfflineCipherList(&list);
    const std::string& text = TheSeams().lastCipherList;
    EXPECT_LT(text.size(), static_cast<size_t>(OFFLINE_CIPHER_TEXT_LEN));
    // A name and its separator take 26 characters, so more than 900 means at least 35 whole
    // pieces, 35 * 26 = 910. This rules out a text cut short far too early.
    EXPECT_GT(text.size(), 900u);
    EXPECT_EQ(0u, text.size() % 26);  // whole "name:" pieces only
    // The last 26 characters are one complete piece, so the text ends after a separator and not
    // inside a name.
    EXPECT_EQ("DHE-RSA-AES256-GCM-SHA384:", text.substr(text.size() - 26));
}

// Stands in as the callback to register; the test compares its address.
int Verify(int ok, const char*, uint32_t) { return ok; }

TEST_F(SecurityTest, OtherSettingsPassArgumentsAndAnswersThrough) {
    char cert[] = "-----BEGIN CERTIFICATE-----";
    char* certs[] = {cert};
    // Two different answers are tried because a wrapper returning a fixed code could match one of
    // them but not both.
    for (uint32_t answer : {0u, 0x10Au}) {
        TheSeams().securityAnswer = answer;
        EXPECT_EQ(answer, kem_offlinefile_set_trusted_certs(certs, 1));
        // Compares addresses: the transport must be given the caller's own array.
        EXPECT_EQ(certs, TheSeams().lastCerts);
        EXPECT_EQ(1, TheSeams().lastCertCount);
        EXPECT_EQ(answer, kem_offlinefile_enable_verify_server_using_system_cert(0));
        EXPECT_EQ(0u, TheSeams().lastVerifyFlag);
        EXPECT_EQ(answer, kem_offlinefile_register_cert_verify_callback(Verify));
        EXPECT_EQ(&Verify, TheSeams().lastVerifyCallback);
    }
}

}  // namespace
