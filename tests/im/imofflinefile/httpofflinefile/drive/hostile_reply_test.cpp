// A server or a host text that tries to change what is sent or read: host
// texts stay one path segment (a text of dots alone sends nothing), a path
// or a whole URL stays with the server, an accepted status whose body is not
// the JSON the operation reads fails with the operation's reply code, and a
// listing keeps at most the entries asked for.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive_ops.h"

namespace drive_testing {
namespace {

class HostileTextTest : public DriveFixture {};

// Each operation that puts a host text into its path, and where it goes.
struct TextOp {
    std::string name;
    std::string before, after;  // the target (path and query) is before + encoded text + after
    std::function<uint32_t(char* text)> run;
};

TEST_P(HostileTextTest, HostTextsStayOnePathSegment) {
    const std::string u = user_;
    GuardedHttpInfo http;
    std::vector<TextOp> ops = {
        {"create folder owner", "/api/v2/folders/", "",
         [&](char* t) {
             OfflineFolderSet set{Text("docs"), 0};
             OfflineFolderInfo info{};
             uint32_t rc = engine().OfflineMakeDir(t, &set, &info, &http.info);
             FreeFolderInfo(&info);
             return rc;
         }},
        {"move file owner", "/api/v2/files/", "/7/move",
         [&](char* t) {
             OfflineFileInfo info{};
             uint32_t rc = engine().OfflineMoveFile(t, 7, 0, &info, &http.info);
             FreeFileInfo(&info);
             return rc;
         }},
        {"share-link id", "/api/v2/files/", "",
         [&](char* t) {
             char* url = nullptr;
             uint32_t rc = engine().OfflineGetDownloadUrl(t, &url);
             free(url);
             return rc;
         }},
        {"group file owner", "/api/v2/files/", "/7/url",
         [&](char* t) {
             char* url = nullptr;
             uint32_t rc = engine().OfflineGetGroupFileUrl(t, 7, &url, &http.info);
             free(url);
             return rc;
         }},
        {"listing owner", "/api/v2/folders/", "/0/items",
         [&](char* t) {
             OfflineListSubset subset;
             subset.group_space_id = t;
             OfflineDirectoryInfo* dir = nullptr;
             uint32_t rc = engine().OfflineListDirectory(&subset, &dir, &http.info);
             engine().OfflineReleaseDirectory(dir);
             return rc;
         }},
        {"versions owner", "/api/v2/files/", "/7/versions?offset=0&limit=100",
         [&](char* t) {
             OfflineVersionQuery query;
             query.file_id = 7;
             query.group_space_id = t;
             OfflineVersionList* list = nullptr;
             uint32_t rc = engine().OfflineSearchFileVersion(&query, &list, &http.info);
             engine().OfflineReleaseVersion(list);
             return rc;
         }},
        {"remote copy owner", "/microservice/api/v2/remote/copy/", "",
         [&](char* t) {
             auto accounts = std::make_unique<OfflineAccountList>();
             accounts->count = 0;
             OfflineRemoteCopyInfo info{t, Text("7")};
             return engine().OfflineRemoteCopy(accounts.get(), &info);
         }},
    };
    if (mode() == 1) {
        ops.push_back({"delete folder id", "/api/v2/nodes/" + u + "/", "", [&](char* t) {
                           OfflineDeleteFolderInfo info{t, Text(u)};
                           return engine().OfflineDeleteServerFolder(&info, &http.info);
                       }});
        ops.push_back({"delete file owner", "/api/v2/files/", "/7", [&](char* t) {
                           OfflineDeleteFileInfo info{Text("7"), nullptr, nullptr, t};
                           return engine().OfflineDeleteServerFile(&info);
                       }});
    } else {
        ops.push_back({"delete file operation token", "/api/v1/files/" + u + "/7/content?opAuth=", "",
                       [&](char* t) {
                           OfflineDeleteFileInfo info{Text("/api/v1/files/" + u + "/7/content"), t, nullptr, nullptr};
                           return engine().OfflineDeleteServerFile(&info);
                       }});
    }
    const std::pair<const char*, const char*> texts[] = {
        {"../../x?y=ZZ#frag", "..%2F..%2Fx%3Fy%3DZZ%23frag"},
        {"a/b", "a%2Fb"},
        {"100%", "100%25"},
        {"u@127.0.0.2:9", "u%40127.0.0.2%3A9"},
        {"\xC3\xBC", "%C3%BC"},
        {"..", nullptr},  // refused: nothing is sent
        {".", nullptr},
    };
    for (const TextOp& op : ops) {
        for (const auto& text : texts) {
            SCOPED_TRACE(op.name + ": " + text.first);
            server_->ClearRequests();
            const uint32_t rc = op.run(Text(text.first));
            std::vector<RecordedRequest> sent = Sent();
            if (text.second == nullptr) {
                EXPECT_EQ(OFFLINE_E_INVALID_PARAM, rc);
                EXPECT_TRUE(sent.empty());
                continue;
            }
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(op.before + text.second + op.after, sent[0].target);
        }
    }
    EXPECT_TRUE(http.GuardIntact());
}

// A path that the host hands over whole (mode 2) stays on the server.
TEST_P(HostileTextTest, AModeTwoPathThatWouldLeaveTheServerSendsNothing) {
    if (mode() != 2) {
        GTEST_SKIP() << "mode 2 hands over paths";
    }
    const int port = server_->Port(Scheme::kHttps);
    for (const std::string& path : {"@127.0.0.2:" + std::to_string(port) + "/api/v1/files/x", std::string("0/x"),
                                   std::string("//127.0.0.2/x"), std::string("/a\\..\\b"), std::string(".evil/x")}) {
        SCOPED_TRACE(path);
        server_->ClearRequests();
        OfflineDeleteFileInfo info{Text(path), nullptr, nullptr, nullptr};
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineDeleteServerFile(&info));
        EXPECT_TRUE(Sent().empty());
    }
}

// An accepted status whose body is not the JSON object the operation reads
// (cut short, not JSON, another JSON value, or without what the operation
// needs) is the operation's reply code, and nothing is handed out.
TEST_P(HostileTextTest, AnAcceptedReplyThatIsNotTheOperationsJsonFails) {
    const char* const bodies[] = {
        "{\"id\": 105, \"name\": \"x\", \"downloadUrl\": \"https://h/d\", \"folders\": [",
        "<html><body>502 Bad Gateway</body></html>",
        "[{\"id\": 105, \"downloadUrl\": \"https://h/d\", \"folders\": [], \"versions\": []}]",
        "null",
        "{}",
        // The keys are there, each with a kind the operation cannot read.
        "{\"id\": true, \"downloadUrl\": 5, \"folders\": {}, \"files\": 3, \"versions\": \"none\"}",
    };
    for (const DriveOp& op : DriveOps(mode(), user_)) {
        if (op.emptyCode == OFFLINE_OK) {
            continue;  // a reply whose body the operation does not read
        }
        for (const char* body : bodies) {
            SCOPED_TRACE(op.name + ": " + body);
            server_->ClearRules();
            Answer(op.method, op.path, Reply{op.okStatus, {{"Content-Type", "application/json"}}, body});
            GuardedHttpInfo http;
            EXPECT_EQ(op.emptyCode, op.run(&http.info));
            EXPECT_STREQ("", http.info.code);
            EXPECT_TRUE(http.GuardIntact());
        }
    }
}

// The entries of a listing reply: at most those asked for, folders first.
std::string Entries(const char* key, int count) {
    std::string text = std::string("\"") + key + "\":[";
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? ",{\"id\":" : "{\"id\":") + std::to_string(i + 1) + ",\"name\":\"n" + std::to_string(i) + "\"}";
    }
    return text + "]";
}

TEST_P(HostileTextTest, ListingsKeepAtMostTheEntriesAsked) {
    const std::string items = "/api/v2/folders/" + user_ + "/0/items";
    struct Case {
        uint32_t limit;
        int folders, files;
        int keptFolders, keptFiles;
    };
    const Case cases[] = {
        {3, 2, 4, 2, 1},
        {3, 5, 0, 3, 0},
        {100, 10, 10, 10, 10},
        {0, 0, 10001, 0, 10000},  // no limit asked: the fixed cap
    };
    GuardedHttpInfo http;
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        server_->ClearRules();
        Answer("POST", items,
               Reply{200, {}, "{\"totalCount\":99999," + Entries("folders", c.folders) + "," +
                                  Entries("files", c.files) + "}"});
        OfflineListSubset subset;
        subset.limit = c.limit;
        subset.group_space_id = Text(user_);
        OfflineDirectoryInfo* dir = nullptr;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineListDirectory(&subset, &dir, &http.info));
        ASSERT_NE(nullptr, dir);
        EXPECT_EQ(99999, dir->total_count);
        EXPECT_EQ(c.keptFolders, dir->folder_count);
        EXPECT_EQ(c.keptFiles, dir->file_count);
        int walked = 0;
        for (const OfflineFolderNode* n = dir->folder_nodes; n != nullptr; n = n->next) ++walked;
        for (const OfflineFileNode* n = dir->file_nodes; n != nullptr; n = n->next) ++walked;
        EXPECT_EQ(c.keptFolders + c.keptFiles, walked);
        engine().OfflineReleaseDirectory(dir);
    }

    // Versions: at most the count asked for.
    server_->ClearRules();
    Answer("GET", "/api/v2/files/" + user_ + "/7/versions", Reply{200, {}, "{\"totalCount\":5," + Entries("versions", 5) + "}"});
    OfflineVersionQuery query;
    query.file_id = 7;
    query.count = 2;
    OfflineVersionList* list = nullptr;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSearchFileVersion(&query, &list, &http.info));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(5, list->total_count);
    EXPECT_EQ(2, list->version_count);
    ASSERT_NE(nullptr, list->version_nodes);
    ASSERT_NE(nullptr, list->version_nodes->next);
    EXPECT_EQ(nullptr, list->version_nodes->next->next);
    engine().OfflineReleaseVersion(list);
    EXPECT_TRUE(http.GuardIntact());
}

// A reply of more JSON values than the operation can need is not read at
// all (the JSON library's tree of it would take about 160 bytes a value):
// a listing may hold more the more entries it asks for.
TEST_P(HostileTextTest, AReplyFarBeyondWhatTheOperationNeedsIsNotRead) {
    std::string many = "{\"id\":105,\"folders\":[";
    for (uint32_t i = 0; i < OFFLINE_REPLY_MAX_VALUES; ++i) {
        many += i > 0 ? ",{}" : "{}";
    }
    many += "],\"files\":[]}";
    server_->ClearRules();
    const std::string items = "/api/v2/folders/" + user_ + "/0/items";
    Answer("POST", items, Reply{200, {}, many});
    Answer("POST", "/api/v2/nodes/" + user_ + "/search", Reply{200, {}, many});
    Answer("PUT", "/api/v2/folders/" + user_ + "/105", Reply{200, {}, many});
    Answer("PUT", "/api/v2/folders/" + user_ + "/106", Reply{403, {}, many});
    GuardedHttpInfo http;
    OfflineListSubset subset;
    subset.limit = 100;
    subset.group_space_id = Text(user_);
    OfflineDirectoryInfo* dir = nullptr;
    EXPECT_EQ(OFFLINE_E_REPLY, engine().OfflineListDirectory(&subset, &dir, &http.info));
    EXPECT_EQ(nullptr, dir);
    OfflineSearchInfo search;
    search.limit = 100;
    search.name = Text("n");
    search.group_space_id = Text(user_);
    EXPECT_EQ(OFFLINE_E_REPLY, engine().OfflineSearchByName(&search, &dir, &http.info));
    EXPECT_EQ(nullptr, dir);
    OfflineFolderInfo folder{};
    EXPECT_EQ(OFFLINE_E_MODIFY_FOLDER_REPLY, engine().OfflineModifyFolder(Text(user_), 105, Text("r"), &folder, &http.info));
    EXPECT_EQ(nullptr, folder.name);
    // A refusal keeps its status; its body is too large to be copied from.
    memcpy(http.info.code, "kept", 5);
    EXPECT_EQ(403u, engine().OfflineModifyFolder(Text(user_), 106, Text("r"), &folder, &http.info));
    EXPECT_STREQ("kept", http.info.code);
    EXPECT_TRUE(http.GuardIntact());
    // The same reply is read when that many entries were asked for.
    subset.limit = OFFLINE_LIST_MAX_ENTRIES;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineListDirectory(&subset, &dir, &http.info));
    EXPECT_EQ(static_cast<int32_t>(OFFLINE_LIST_MAX_ENTRIES), dir->folder_count);
    engine().OfflineReleaseDirectory(dir);
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostileTextTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace drive_testing
