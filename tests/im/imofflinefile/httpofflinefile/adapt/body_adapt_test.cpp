// Body adapters: the exact bytes of every request body, its counted NUL, and
// the refusals.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"

namespace {

// A non-ASCII name with a quote, a backslash and control bytes, and how the
// body writes it.
const char* const kOddName = "Jos\xC3\xA9 \"q\" a\\b\x01\t/";
const char* const kOddNameJson = "\"Jos\xC3\xA9 \\\"q\\\" a\\\\b\\u0001\\t/\"";

// One expected body: build fills the record it is given and returns the adapter's result, and name
// labels a failed check.
struct BodyCase {
    std::string name;
    std::function<uint32_t(stHttpBody*)> build;
    std::string expected;
};

// Runs each case: result 0, the exact text, ulBodyLen = length + 1.
void RunBodyCases(const std::vector<BodyCase>& cases) {
    for (const BodyCase& c : cases) {
        stHttpBody body = {nullptr, 0};
        ASSERT_EQ(0u, c.build(&body)) << c.name;
        // Guards the std::string below, which must not get a null pointer. A failed ASSERT leaves
        // just this helper: later cases are skipped, but the calling test goes on.
        ASSERT_NE(nullptr, body.pcbody) << c.name;
        EXPECT_EQ(c.expected, std::string(body.pcbody)) << c.name;
        // The string above stops at the first NUL, so this second check ties the stored length to
        // the text: "{}\n" has 3 characters and must report 4.
        EXPECT_EQ(c.expected.size() + 1, body.ulBodyLen) << c.name;
        // The buffer belongs to the caller and is released with free.
        free(body.pcbody);
    }
}

// Each refusal answers 0x8006103 and leaves the body as it was.
void RunRefusals(const std::vector<std::pair<std::string, std::function<uint32_t(stHttpBody*)>>>& cases) {
    for (const auto& c : cases) {
        // The body starts with a known pointer and length, so an adapter that clears or replaces
        // either before it refuses is noticed.
        char marker[] = "untouched";
        stHttpBody body = {marker, 77};
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, c.second(&body)) << c.first;
        EXPECT_EQ(marker, body.pcbody) << c.first;
        EXPECT_EQ(77u, body.ulBodyLen) << c.first;
    }
}

// The records hold plain char pointers, so literals need the const cast off; this relies on the
// adapters not writing through them.
char* C(const char* s) { return const_cast<char*>(s); }

// At file scope because a case keeps just the pointer from c_str(), which must stay valid until
// the case runs.
const std::string kLongPassword(300, 'x');

// Null and empty differ by member: loginType is left out for both, while an empty loginName is
// written as "" and a null one is refused. Keys come in alphabetical order, so loginType falls
// between loginName and password.
TEST(LoginBody, WritesTheMembersInKeyOrder) {
    auto login = [](const char* type, const char* name, const char* password) {
        return [=](stHttpBody* body) {
            stLoginInfoV2 info = {C("dovrix"), C(name), C(password), C(type)};
            return genLoginInfoV2adapt(&info, body);
        };
    };
    RunBodyCases({
        {"no login type", login(nullptr, "user", "pw"),
         "{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : \"user\",\n   \"password\" : \"pw\"\n}\n"},
        {"empty login type", login("", "", "pw"),
         "{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : \"\",\n   \"password\" : \"pw\"\n}\n"},
        {"with login type", login("2", "user", "pw"),
         "{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : \"user\",\n   \"loginType\" : \"2\",\n"
         "   \"password\" : \"pw\"\n}\n"},
        {"odd texts", login(nullptr, kOddName, "p\"w\\"),
         std::string("{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : ") + kOddNameJson +
             ",\n   \"password\" : \"p\\\"w\\\\\"\n}\n"},
        {"long password", login(nullptr, "u", kLongPassword.c_str()),
         "{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : \"u\",\n   \"password\" : \"" + std::string(300, 'x') +
             "\"\n}\n"},
    });
    RunRefusals({
        {"no record", [](stHttpBody* b) { return genLoginInfoV2adapt(nullptr, b); }},
        {"no app id",
         [](stHttpBody* b) {
             stLoginInfoV2 info = {nullptr, C("u"), C("p"), nullptr};
             return genLoginInfoV2adapt(&info, b);
         }},
        {"no name",
         [](stHttpBody* b) {
             stLoginInfoV2 info = {C("a"), nullptr, C("p"), nullptr};
             return genLoginInfoV2adapt(&info, b);
         }},
        {"no password",
         [](stHttpBody* b) {
             stLoginInfoV2 info = {C("a"), C("u"), nullptr, nullptr};
             return genLoginInfoV2adapt(&info, b);
         }},
    });
    // The null body is tested apart, because RunRefusals hands its cases a valid one.
    stLoginInfoV2 info = {C("a"), C("u"), C("p"), nullptr};
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genLoginInfoV2adapt(&info, nullptr));
}

// A null text drops its key, and size is written even when 0. encryptKey is written when empty,
// but empty times are dropped.
TEST(PreUploadBody, WritesOnlyTheSetMembers) {
    auto upload = [](stFileParam param, int32_t groupFlag) {
        return [=](stHttpBody* body) { return genUploadReqadapt(&param, body, groupFlag); };
    };
    // Passed with group flag 1 but no pcGroupId, so no groupId is expected. The times turn into
    // JSON numbers, 100 and 200, while the delete flag stays the string "false".
    stFileParam report = {};
    report.pcFileName = C("report");
    report.pcParentId = C("0");
    report.lFileSize = 5;
    report.CreateTime = C("100");
    report.ModifieTime = C("200");
    report.pcEncryptKey = C("");
    report.pcDeleteFlag = C("false");

    // Zeroed apart from the key: shows which members remain when nothing else is set, namely
    // encryptKey and size 0.
    stFileParam bare = {};
    bare.pcEncryptKey = C("");

    stFileParam full = {};
    full.pcFileName = C(kOddName);
    full.pcParentId = C("12");
    // 2 to the power 40: cut to 32 bits it would be 0, so the expected 1099511627776 shows the
    // full width is kept.
    full.lFileSize = 1099511627776ull;
    full.pcSha1 = C("s1");
    full.pcMd5 = C("m5");
    full.pcBlockMd5 = C("b5");
    full.CreateTime = C("1700000000000");
    // Text without digits is not refused; it comes out as contentModifiedAt 0.
    full.ModifieTime = C("letters");
    full.pcEncryptKey = C("");
    full.pcFileType = C("doc");
    full.pcGroupId = C("g7");

    // A copy of full, so the three changes below are the only differences: one time empty, one
    // null, and a null key. All three members vanish from the body.
    stFileParam noTimes = full;
    noTimes.CreateTime = C("");
    noTimes.ModifieTime = nullptr;
    noTimes.pcEncryptKey = nullptr;

    const std::string fullTail = ",\n   \"fileType\" : \"doc\",\n";
    // full is built twice, with flag 1 and flag 0; the two expected texts differ in groupId alone,
    // so the flag and not just the pointer decides.
    RunBodyCases({
        {"mode-2 upload into the root folder", upload(report, 1),
         "{\n   \"allowDelete\" : \"false\",\n   \"contentCreatedAt\" : 100,\n   \"contentModifiedAt\" : 200,\n"
         "   \"encryptKey\" : \"\",\n   \"name\" : \"report\",\n   \"parent\" : \"0\",\n   \"size\" : 5\n}\n"},
        {"every text NULL but the key", upload(bare, 0), "{\n   \"encryptKey\" : \"\",\n   \"size\" : 0\n}\n"},
        {"group id with the group flag", upload(full, 1),
         "{\n   \"blockMD5\" : \"b5\",\n   \"contentCreatedAt\" : 1700000000000,\n   \"contentModifiedAt\" : 0,\n"
         "   \"encryptKey\" : \"\",\n   \"fileType\" : \"doc\",\n   \"groupId\" : \"g7\",\n   \"md5\" : \"m5\",\n"
         "   \"name\" : " + std::string(kOddNameJson) + ",\n   \"parent\" : \"12\",\n   \"sha1\" : \"s1\",\n"
         "   \"size\" : 1099511627776\n}\n"},
        {"group id without the group flag", upload(full, 0),
         "{\n   \"blockMD5\" : \"b5\",\n   \"contentCreatedAt\" : 1700000000000,\n   \"contentModifiedAt\" : 0,\n"
         "   \"encryptKey\" : \"\",\n   \"fileType\" : \"doc\",\n   \"md5\" : \"m5\",\n"
         "   \"name\" : " + std::string(kOddNameJson) + ",\n   \"parent\" : \"12\",\n   \"sha1\" : \"s1\",\n"
         "   \"size\" : 1099511627776\n}\n"},
        {"empty and NULL times, NULL key", upload(noTimes, 0),
         "{\n   \"blockMD5\" : \"b5\",\n   \"encryptKey\" : \"\",\n   \"fileType\" : \"doc\",\n   \"md5\" : \"m5\",\n"
         "   \"name\" : " + std::string(kOddNameJson) + ",\n   \"parent\" : \"12\",\n   \"sha1\" : \"s1\",\n"
         "   \"size\" : 1099511627776\n}\n"},
    });
    RunRefusals({{"no record", [](stHttpBody* b) { return genUploadReqadapt(nullptr, b, 0); }}});
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genUploadReqadapt(&report, nullptr, 0));
}

// The key is there even for an empty url; a null one is refused. Slash, ampersand and equals sign
// are written unescaped.
TEST(RefreshUrlBody, AlwaysHoldsTheUrl) {
    RunBodyCases({
        {"url", [](stHttpBody* b) { return genUploadUrladapt("https://h/u?a=1&b=/c", b); },
         "{\n   \"uploadUrl\" : \"https://h/u?a=1&b=/c\"\n}\n"},
        {"empty url", [](stHttpBody* b) { return genUploadUrladapt("", b); }, "{\n   \"uploadUrl\" : \"\"\n}\n"},
    });
    RunRefusals({{"no url", [](stHttpBody* b) { return genUploadUrladapt(nullptr, b); }}});
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genUploadUrladapt("u", nullptr));
}

// Unlike the other bodies tested here, this one has no spaces, line breaks or final newline.
TEST(CommitBody, ListsThePartsOnTheServerCompactly) {
    // The first member is the id that reaches the body and the last decides whether it does: of
    // parts 1, 2 and 3, part 2 is still to send, so ids 1 and 3 are listed.
    FilePart p1 = {1, 10, FILE_PART_STATE_ON_SERVER};
    FilePart p2 = {2, 10, FILE_PART_STATE_TO_SEND};
    FilePart p3 = {3, 4, FILE_PART_STATE_ON_SERVER};
    FilePart p649 = {649, 4, FILE_PART_STATE_ON_SERVER};
    auto commit = [](std::list<FilePart*> parts, int32_t flag) {
        return [=](stHttpBody* body) { return genPartListadapt(&parts, body, flag); };
    };
    // The flag changes the spelling of the key: 0 gives partId and 1 gives partID.
    RunBodyCases({
        {"the second part not on the server", commit({&p1, &p2, &p3}, 0), "{\"parts\":[{\"partId\":1},{\"partId\":3}]}"},
        {"mode-2 key", commit({&p1, &p3}, 1), "{\"parts\":[{\"partID\":1},{\"partID\":3}]}"},
        {"no part on the server", commit({&p2}, 0), "{\"parts\":[]}"},
        {"NULL entries skipped", commit({nullptr, &p649, nullptr}, 0), "{\"parts\":[{\"partId\":649}]}"},
    });
    // An empty list is refused, whereas a list whose parts are all unsent yields an empty array.
    RunRefusals({
        {"empty list", commit({}, 0)},
        {"no list", [](stHttpBody* b) { return genPartListadapt(nullptr, b, 0); }},
    });
    std::list<FilePart*> parts = {&p1};
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genPartListadapt(&parts, nullptr, 0));
}

// The order array comes from the adapter, not the record: type ascending, then modifiedAt
// descending.
TEST(ListingAndSearchBodies, AreTheFixedForms) {
    auto listing = [](uint32_t offset, uint32_t limit) {
        return [=](stHttpBody* body) {
            OfflineListSubset subset;
            subset.offset = offset;
            subset.limit = limit;
            return genListDirectoryadapt(&subset, body);
        };
    };
    // with_path works as a truth value: 7 gives true just as 1 does. A null name is written as ""
    // here rather than dropped or refused.
    auto search = [](uint32_t offset, uint32_t limit, const char* name, uint32_t withPath) {
        return [=](stHttpBody* body) {
            OfflineSearchInfo info;
            info.offset = offset;
            info.limit = limit;
            info.name = C(name);
            info.with_path = withPath;
            return genSearchInfoadapt(&info, body);
        };
    };
    // 4294967295 stays positive here; as a folder's parent the same value is written as -1.
    RunBodyCases({
        {"listing, offset 0 and limit 100", listing(0, 100),
         "{\n"
         "   \"limit\" : 100,\n"
         "   \"offset\" : 0,\n"
         "   \"order\" : [\n"
         "      {\n"
         "         \"direction\" : \"ASC\",\n"
         "         \"field\" : \"type\"\n"
         "      },\n"
         "      {\n"
         "         \"direction\" : \"DESC\",\n"
         "         \"field\" : \"modifiedAt\"\n"
         "      }\n"
         "   ]\n"
         "}\n"},
        {"listing, largest offset", listing(4294967295u, 4294967295u),
         "{\n   \"limit\" : 4294967295,\n   \"offset\" : 4294967295,\n   \"order\" : [\n      {\n"
         "         \"direction\" : \"ASC\",\n         \"field\" : \"type\"\n      },\n      {\n"
         "         \"direction\" : \"DESC\",\n         \"field\" : \"modifiedAt\"\n      }\n   ]\n}\n"},
        {"search with paths", search(0, 100, "report", 1),
         "{\n   \"limit\" : 100,\n   \"name\" : \"report\",\n   \"offset\" : 0,\n   \"withPath\" : true\n}\n"},
        {"search without paths, odd name", search(5, 7, kOddName, 0),
         "{\n   \"limit\" : 7,\n   \"name\" : " + std::string(kOddNameJson) +
             ",\n   \"offset\" : 5,\n   \"withPath\" : false\n}\n"},
        {"search, any non-zero flag, NULL name", search(0, 1, nullptr, 7),
         "{\n   \"limit\" : 1,\n   \"name\" : \"\",\n   \"offset\" : 0,\n   \"withPath\" : true\n}\n"},
    });
    RunRefusals({
        {"no listing record", [](stHttpBody* b) { return genListDirectoryadapt(nullptr, b); }},
        {"no search record", [](stHttpBody* b) { return genSearchInfoadapt(nullptr, b); }},
    });
    OfflineListSubset subset;
    OfflineSearchInfo info;
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genListDirectoryadapt(&subset, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genSearchInfoadapt(&info, nullptr));
}

// Null and empty texts are both dropped; with nothing left the body is "{}" and a newline.
TEST(LinkAndDownloadBodies, WriteOnlyTheSetMembers) {
    const std::string code64(64, 'a');
    auto link = [](const char* access, const char* code) {
        return [=](stHttpBody* body) {
            stSharkLinkV2 info = {C(access), C(code)};
            return genSharkLinkV2adapt(&info, body);
        };
    };
    // Height and width arrive as text and leave as numbers: "120" gives 120, "x9" gives 0, and an
    // empty width is dropped.
    auto download = [](const char* code, const char* type, const char* height, const char* width) {
        return [=](stHttpBody* body) {
            stDownloadInfoV2 info = {C(code), C(type), C(height), C(width)};
            return genDownloadInfoV2adapt(&info, body);
        };
    };
    RunBodyCases({
        {"direct link", link("direct", code64.c_str()),
         "{\n   \"access\" : \"direct\",\n   \"plainAccessCode\" : \"" + code64 + "\"\n}\n"},
        {"link without texts", link(nullptr, nullptr), "{}\n"},
        {"link with empty texts", link("", ""), "{}\n"},
        {"download code and type", download("sig", "image", nullptr, ""),
         "{\n   \"plainAccessCode\" : \"sig\",\n   \"type\" : \"image\"\n}\n"},
        {"download sizes as numbers", download(nullptr, nullptr, "120", "x9"),
         "{\n   \"height\" : 120,\n   \"width\" : 0\n}\n"},
        {"share", [](stHttpBody* b) { return genShareLinkadapt(b); },
         "{\n   \"access\" : \"object\",\n   \"accessCodeMode\" : \"static\"\n}\n"},
    });
    RunRefusals({
        {"no link record", [](stHttpBody* b) { return genSharkLinkV2adapt(nullptr, b); }},
        {"no download record", [](stHttpBody* b) { return genDownloadInfoV2adapt(nullptr, b); }},
    });
    stSharkLinkV2 linkInfo = {C("a"), C("b")};
    stDownloadInfoV2 downloadInfo = {C("a"), nullptr, nullptr, nullptr};
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genSharkLinkV2adapt(&linkInfo, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genDownloadInfoV2adapt(&downloadInfo, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genShareLinkadapt(nullptr));

    // Pins the share body's size in numbers: lines of 2, 24, 31 and 2 characters, newlines
    // included, make 59, and the NUL makes 60.
    stHttpBody body = {nullptr, 0};
    ASSERT_EQ(0u, genShareLinkadapt(&body));
    EXPECT_EQ(59u, strlen(body.pcbody));
    EXPECT_EQ(60u, body.ulBodyLen);
    free(body.pcbody);
}

// Folder ids are unsigned in the call but written as signed 32-bit numbers: 4294967295 becomes -1
// and 2147483648 becomes -2147483648.
TEST(FolderAndFileBodies, WriteTheirMembers) {
    auto folderSet = [](const char* name, uint32_t parent) {
        return [=](stHttpBody* body) {
            OfflineFolderSet set = {C(name), parent};
            return genFolderSetadapt(&set, body);
        };
    };
    // Creating with an empty or null name drops the key; renaming writes an empty name and refuses
    // a null one. autoRename is the string "true", not a boolean.
    RunBodyCases({
        {"create folder", folderSet("docs", 0), "{\n   \"name\" : \"docs\",\n   \"parent\" : 0\n}\n"},
        {"create folder, odd name", folderSet(kOddName, 9),
         "{\n   \"name\" : " + std::string(kOddNameJson) + ",\n   \"parent\" : 9\n}\n"},
        {"create folder, NULL name", folderSet(nullptr, 3), "{\n   \"parent\" : 3\n}\n"},
        {"create folder, empty name, largest id", folderSet("", 4294967295u), "{\n   \"parent\" : -1\n}\n"},
        {"rename folder", [](stHttpBody* b) { return genFolderModifyadapt(kOddName, b); },
         "{\n   \"name\" : " + std::string(kOddNameJson) + "\n}\n"},
        {"rename folder, empty name", [](stHttpBody* b) { return genFolderModifyadapt("", b); },
         "{\n   \"name\" : \"\"\n}\n"},
        {"move", [](stHttpBody* b) { return genFileMoveadapt(7, "g1", b); },
         "{\n   \"autoRename\" : \"true\",\n   \"destOwnerId\" : \"g1\",\n   \"destParent\" : 7\n}\n"},
        {"move, largest id", [](stHttpBody* b) { return genFileMoveadapt(2147483648u, "", b); },
         "{\n   \"autoRename\" : \"true\",\n   \"destOwnerId\" : \"\",\n   \"destParent\" : -2147483648\n}\n"},
    });
    RunRefusals({
        {"no folder set", [](stHttpBody* b) { return genFolderSetadapt(nullptr, b); }},
        {"no folder name", [](stHttpBody* b) { return genFolderModifyadapt(nullptr, b); }},
        {"no owner", [](stHttpBody* b) { return genFileMoveadapt(1, nullptr, b); }},
    });
    OfflineFolderSet set = {C("a"), 0};
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genFolderSetadapt(&set, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genFolderModifyadapt("a", nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genFileMoveadapt(1, "o", nullptr));
}

TEST(RemoteCopyBody, ListsTheAccountsThenTheNode) {
    // The list is large (500 texts of 384 bytes): on the heap.
    auto accounts = std::make_shared<OfflineAccountList>();
    // Zeroing gives the unset texts their NUL, so just the entries written below hold names.
    memset(accounts.get(), 0, sizeof(OfflineAccountList));
    strcpy(accounts->account[0], "alice");
    strcpy(accounts->account[1], kOddName);
    auto copy = [accounts](uint32_t count, const char* fileId) {
        return [=](stHttpBody* body) {
            // The cases share one list, so the count is set when the case runs, not when it is
            // made; set earlier, the last value would win for all.
            accounts->count = count;
            // "group" shows up in no expected body: the file id alone is written, as nodeId.
            OfflineRemoteCopyInfo info = {C("group"), C(fileId)};
            return genRemoteCopyadapt(accounts.get(), &info, body);
        };
    };
    RunBodyCases({
        {"no account", copy(0, "123"),
         "{\n   \"keywords\" : [],\n   \"nodeIds\" : [\n      {\n         \"nodeId\" : \"123\"\n      }\n   ]\n}\n"},
        {"two accounts", copy(2, "9"),
         "{\n   \"keywords\" : [\n      {\n         \"keyword\" : \"alice\"\n      },\n      {\n"
         "         \"keyword\" : " + std::string(kOddNameJson) + "\n      }\n   ],\n"
         "   \"nodeIds\" : [\n      {\n         \"nodeId\" : \"9\"\n      }\n   ]\n}\n"},
    });

    // A full list is taken whole.
    auto full = std::make_shared<OfflineAccountList>();
    memset(full.get(), 0, sizeof(OfflineAccountList));
    // Each text gets the greatest length that leaves room for its NUL, which the memset above has
    // put in place.
    for (uint32_t i = 0; i < OFFLINE_MAX_ACCOUNT_NUM; ++i) {
        memset(full->account[i], 'a', OFFLINE_ACCOUNT_LEN - 1);
    }
    full->count = OFFLINE_MAX_ACCOUNT_NUM;
    OfflineRemoteCopyInfo info = {nullptr, C("1")};
    stHttpBody body = {nullptr, 0};
    ASSERT_EQ(0u, genRemoteCopyadapt(full.get(), &info, &body));
    // Both quotes are part of the pattern, so a shortened text would not be counted.
    const std::string keyword = "\"keyword\" : \"" + std::string(OFFLINE_ACCOUNT_LEN - 1, 'a') + "\"";
    size_t found = 0;
    for (size_t at = std::string(body.pcbody).find(keyword); at != std::string::npos;
         at = std::string(body.pcbody).find(keyword, at + 1)) {
        ++found;
    }
    EXPECT_EQ(OFFLINE_MAX_ACCOUNT_NUM, found);
    EXPECT_EQ(strlen(body.pcbody) + 1, body.ulBodyLen);
    free(body.pcbody);

    // A count beyond the list, a text without its NUL and a missing node id
    // are refused without reading outside the record.
    auto unterminated = std::make_shared<OfflineAccountList>();
    memset(unterminated.get(), 0, sizeof(OfflineAccountList));
    strcpy(unterminated->account[0], "ok");
    // All bytes of this entry are filled, so a plain string read would run on past its end. Count
    // 2 makes the adapter reach it after the valid first entry.
    memset(unterminated->account[1], 'x', OFFLINE_ACCOUNT_LEN);
    unterminated->count = 2;
    // 501 is one past the limit; 0xFFFFFFFF would be -1 if taken as signed and so pass a bare
    // upper-limit test.
    RunRefusals({
        {"count above 500", copy(OFFLINE_MAX_ACCOUNT_NUM + 1, "1")},
        {"count far above 500", copy(0xFFFFFFFFu, "1")},
        {"text without NUL",
         [unterminated](stHttpBody* b) {
             OfflineRemoteCopyInfo i = {nullptr, C("1")};
             return genRemoteCopyadapt(unterminated.get(), &i, b);
         }},
        {"no file id", copy(1, nullptr)},
        {"no account list",
         [](stHttpBody* b) {
             OfflineRemoteCopyInfo i = {nullptr, C("1")};
             return genRemoteCopyadapt(nullptr, &i, b);
         }},
        {"no copy record", [accounts](stHttpBody* b) { return genRemoteCopyadapt(accounts.get(), nullptr, b); }},
    });
    // By now the last copy case has left count at 1 and info has a file id, so the null body is
    // the sole reason to refuse.
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, genRemoteCopyadapt(accounts.get(), &info, nullptr));
}

}  // namespace
