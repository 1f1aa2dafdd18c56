// Folder and file operations against the local file server, in both server
// modes: the exact requests, the records filled from the replies, refusals,
// replies without a body, refused input, logged-out calls and busy blocks.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "drive_ops.h"

namespace drive_testing {
namespace {

using login_testing::kUser;

// Bodies are compared byte for byte, so the three-space indent, the key order and the quoted
// "true" all count.
constexpr const char* kMoveBodyHead = "{\n   \"autoRename\" : \"true\",\n   \"destOwnerId\" : \"";

// The owner goes out as a quoted string and the parent as a bare number: MoveBody("1001", 107)
// ends with "destOwnerId" : "1001" and "destParent" : 107.
std::string MoveBody(const std::string& owner, int32_t parent) {
    return kMoveBodyHead + owner + "\",\n   \"destParent\" : " + std::to_string(parent) + "\n}\n";
}

// The limit 2 and offset 1 are the values the listing step sets; the two sort orders are not set
// by the step and are sent all the same.
const char* const kListBody =
    "{\n   \"limit\" : 2,\n   \"offset\" : 1,\n   \"order\" : [\n      {\n"
    "         \"direction\" : \"ASC\",\n         \"field\" : \"type\"\n      },\n      {\n"
    "         \"direction\" : \"DESC\",\n         \"field\" : \"modifiedAt\"\n      }\n   ]\n}\n";
// The search step sets only the name, owner and with_path, so limit 100 and offset 0 here also pin
// what goes out when the caller leaves them alone.
const char* const kSearchBody =
    "{\n   \"limit\" : 100,\n   \"name\" : \"report\",\n   \"offset\" : 0,\n   \"withPath\" : true\n}\n";

// Adds nothing to the fixture; it gives the tests a suite name of their own to instantiate over
// the modes.
class DriveTest : public DriveFixture {};

// Each operation against the server's own endpoints: the request exactly as
// sent (method, target, the engine's headers in order, body bytes), with the
// login's token, and the operation's answer.
TEST_P(DriveTest, EachOperationSendsItsExactRequest) {
    const std::string u = user_;
    // All steps below work on these same nodes, and each sees what the earlier ones changed.
    // Adding, moving or reordering a step can therefore change later results and the final checks.
    int32_t work = server_->AddFolder(alice_, 0, "work");
    int32_t target = server_->AddFolder(alice_, 0, "target");
    int32_t file = server_->AddFile(alice_, work, "a.txt", "hello");
    // The login user is made a member, because one step copies a file into this group's drive.
    uint64_t group = server_->AddGroup("team", {kUser});
    const std::string g = std::to_string(group);
    const std::string token = server_->CurrentTokens(kUser).access;
    ASSERT_FALSE(token.empty());
    // Names in the order they must arrive. The two URL calls and the share link also send a Date,
    // and the deletes have no Content-Type.
    const std::vector<std::string> ac = {"Authorization", "Content-Type"};
    const std::vector<std::string> adc = {"Authorization", "Date", "Content-Type"};
    const std::vector<std::string> a = {"Authorization"};

    // Written by the share link step and read by the download URL step, so those two must stay in
    // this order. The closures hold it by reference, since it is still empty while the table is
    // built.
    std::string linkId;
    // The expected request is fixed when the table is built. An empty target with a method set
    // means the target is known only at run time.
    struct Step {
        std::string name;
        std::function<uint32_t()> run;
        ExpectedRequest request;  // empty method: nothing may be sent
        uint32_t result;
    };
    GuardedHttpInfo http;
    OfflineFolderInfo folder{};
    OfflineFileInfo fileInfo{};
    // The record is shared by reference and emptied after each call, so the strings of one step
    // are neither leaked nor mistaken for those of the next. The call itself is copied, because
    // the parameter is gone by the time the step runs.
    auto folderStep = [&](std::function<uint32_t()> call) {
        return [&folder, call] {
            uint32_t rc = call();
            FreeFolderInfo(&folder);
            return rc;
        };
    };
    auto fileStep = [&](std::function<uint32_t()> call) {
        return [&fileInfo, call] {
            uint32_t rc = call();
            FreeFileInfo(&fileInfo);
            return rc;
        };
    };
    OfflineFolderSet set{Text("docs"), 0};
    std::vector<Step> steps = {
        {"create folder (201)", folderStep([&] { return engine().OfflineMakeDir(Text(u), &set, &folder, &http.info); }),
         {"POST", "/api/v2/folders/" + u, ac, "{\n   \"name\" : \"docs\",\n   \"parent\" : 0\n}\n"}, OFFLINE_OK},
        {"rename folder", folderStep([&] {
             // The later folder copy takes over this new name, and the final checks look for
             // "renamed" at the top of the drive.
             return engine().OfflineModifyFolder(Text(u), work, Text("renamed"), &folder, &http.info);
         }),
         {"PUT", "/api/v2/folders/" + u + "/" + std::to_string(work), ac, "{\n   \"name\" : \"renamed\"\n}\n"},
         OFFLINE_OK},
        {"move folder", folderStep([&] {
             // From here on the folder lies inside target, but its id stays the same, so the
             // following steps still address it by work.
             return engine().OfflineMoveFolder(Text(u), work, target, &folder, &http.info);
         }),
         {"PUT", "/api/v2/folders/" + u + "/" + std::to_string(work) + "/move", ac, MoveBody(u, target)}, OFFLINE_OK},
        {"copy folder", folderStep([&] { return engine().OfflineCopyFolder(Text(u), work, 0, &folder, &http.info); }),
         {"PUT", "/api/v2/folders/" + u + "/" + std::to_string(work) + "/copy", ac, MoveBody(u, 0)}, OFFLINE_OK},
        {"move file", fileStep([&] { return engine().OfflineMoveFile(Text(u), file, target, &fileInfo, &http.info); }),
         {"PUT", "/api/v2/files/" + u + "/" + std::to_string(file) + "/move", ac, MoveBody(u, target)}, OFFLINE_OK},
        {"copy file within the drive", fileStep([&] {
             // Destination 0 is the top of the drive, so this copy is the "a.txt" the final checks
             // find there in both modes.
             return engine().OfflineCopyFile(Text(u), file, 0, 1, &fileInfo, &http.info);
         }),
         {"PUT", "/api/v2/files/" + u + "/" + std::to_string(file) + "/copy", ac, MoveBody(u, 0)}, OFFLINE_OK},
        // from_group 0: the source is the user's own drive, the destination the group's.
        {"copy file into a group", fileStep([&] {
             // The two owners split up here: the request path names the user, and destOwnerId in
             // the body names the group.
             return engine().OfflineCopyFile(Text(g), file, 0, 0, &fileInfo, &http.info);
         }),
         {"PUT", "/api/v2/files/" + u + "/" + std::to_string(file) + "/copy", ac, MoveBody(g, 0)}, OFFLINE_OK},
        {"group file URL", [&] {
             char* url = nullptr;
             uint32_t rc = engine().OfflineGetGroupFileUrl(Text(u), file, &url, &http.info);
             EXPECT_NE(nullptr, url);
             // EXPECT_NE does not stop the step, so null is kept away from the std::string
             // constructor.
             if (url != nullptr) {
                 EXPECT_NE(std::string::npos, std::string(url).find("/files/" + u + "/" + std::to_string(file)));
             }
             free(url);
             return rc;
         },
         {"GET", "/api/v2/files/" + u + "/" + std::to_string(file) + "/url", adc, ""}, OFFLINE_OK},
        {"share link", [&] {
             char* link = nullptr;
             uint32_t rc = engine().OfflineGetShareLink(static_cast<uint32_t>(alice_), file, &link);
             EXPECT_NE(nullptr, link);
             // Copied before the free below, as the next step still needs the text.
             linkId = link != nullptr ? link : "";
             free(link);
             return rc;
         },
         {"POST", "/api/v2/links/" + u + "/" + std::to_string(file), adc,
          "{\n   \"access\" : \"object\",\n   \"accessCodeMode\" : \"static\"\n}\n"},
         OFFLINE_OK},
        {"share-link download URL", [&] {
             char* url = nullptr;
             uint32_t rc = engine().OfflineGetDownloadUrl(Text(linkId), &url);
             // The URL ends in the id from the step before. If that step failed, linkId is empty
             // and this call is refused as well.
             EXPECT_EQ(server_->BaseUrl(Scheme::kHttps) + "/dl/" + linkId, url != nullptr ? url : "");
             free(url);
             return rc;
         },
         {"GET", "", adc, ""}, OFFLINE_OK},
        {"listing", [&] {
             // The offset and limit differ from each other, so swapping them in the body would be
             // noticed.
             OfflineListSubset subset;
             subset.offset = 1;
             subset.limit = 2;
             subset.folder_id = static_cast<uint32_t>(target);
             subset.group_space_id = Text(u);
             OfflineDirectoryInfo* dir = nullptr;
             uint32_t rc = engine().OfflineListDirectory(&subset, &dir, &http.info);
             engine().OfflineReleaseDirectory(dir);
             return rc;
         },
         {"POST", "/api/v2/folders/" + u + "/" + std::to_string(target) + "/items", ac, kListBody}, OFFLINE_OK},
        {"search", [&] {
             OfflineSearchInfo search;
             search.name = Text("report");
             search.group_space_id = Text(u);
             search.with_path = 1;
             OfflineDirectoryInfo* dir = nullptr;
             uint32_t rc = engine().OfflineSearchByName(&search, &dir, &http.info);
             engine().OfflineReleaseDirectory(dir);
             return rc;
         },
         {"POST", "/api/v2/nodes/" + u + "/search", ac, kSearchBody}, OFFLINE_OK},
        {"versions", [&] {
             OfflineVersionQuery query;
             query.offset = 0;
             // The record's count goes out as the query's limit.
             query.count = 7;
             query.file_id = static_cast<uint32_t>(file);
             OfflineVersionList* list = nullptr;
             uint32_t rc = engine().OfflineSearchFileVersion(&query, &list, &http.info);
             engine().OfflineReleaseVersion(list);
             return rc;
         },
         {"GET", "/api/v2/files/" + u + "/" + std::to_string(file) + "/versions?offset=0&limit=7", ac, ""}, OFFLINE_OK},
        {"remote copy", [&] {
             auto accounts = std::make_unique<OfflineAccountList>();
             snprintf(accounts->account[0], OFFLINE_ACCOUNT_LEN, "%s", kUser);
             accounts->count = 1;
             OfflineRemoteCopyInfo info{Text(""), Text(std::to_string(file))};
             return engine().OfflineRemoteCopy(accounts.get(), &info);
         },
         {"POST", "/microservice/api/v2/remote/copy/" + u, ac,
          "{\n   \"keywords\" : [\n      {\n         \"keyword\" : \"alice\"\n      }\n   ],\n   \"nodeIds\" : [\n"
          "      {\n         \"nodeId\" : \"" + std::to_string(file) + "\"\n      }\n   ]\n}\n"},
         OFFLINE_OK},
    };
    // The deletes come last because in mode 1 they really remove the file and folder that the
    // steps above address.
    if (mode() == 1) {
        steps.push_back({"delete file", [&] { return engine().OfflineDeleteFile(Text(std::to_string(file))); },
                         {"DELETE", "/api/v2/files/" + u + "/" + std::to_string(file), a, ""}, OFFLINE_OK});
        steps.push_back({"delete folder", [&] {
                             OfflineDeleteFolderInfo info{Text(std::to_string(work)), Text(u)};
                             return engine().OfflineDeleteServerFolder(&info, &http.info);
                         },
                         {"DELETE", "/api/v2/nodes/" + u + "/" + std::to_string(work), a, ""}, OFFLINE_OK});
    } else {
        // The file's path as the upload gave it; the operation token wins over the signature.
        const std::string content = "/api/v1/files/" + u + "/" + std::to_string(file) + "/content";
        // A scripted reply answers this DELETE, so the file stays on the server, and the final
        // checks expect it in mode 2. The rule's path has no query and so covers both steps below.
        Answer("DELETE", content, Reply{200, {}, ""});
        steps.push_back({"delete file", [&, content] {
                             // Both the token and the signature are given, and the expected target
                             // holds opAuth alone.
                             OfflineDeleteFileInfo info{Text(content), Text("op-77"), Text("sig-1"), nullptr};
                             return engine().OfflineDeleteServerFile(&info);
                         },
                         {"DELETE", content + "?opAuth=op-77", a, ""}, OFFLINE_OK});
        steps.push_back({"delete file by signature", [&, content] {
                             OfflineDeleteFileInfo info{Text(content), nullptr, Text("sig-1"), nullptr};
                             return engine().OfflineDeleteServerFile(&info);
                         },
                         {"DELETE", content + "?signature=sig-1", a, ""}, OFFLINE_OK});
        // The empty request below means nothing may be sent; the refusal comes from the engine and
        // not from the server.
        steps.push_back({"delete folder has no mode-2 form", [&] {
                             OfflineDeleteFolderInfo info{Text(std::to_string(work)), Text(u)};
                             return engine().OfflineDeleteServerFolder(&info, &http.info);
                         },
                         {}, OFFLINE_E_INVALID_PARAM});
    }

    for (Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Drops the requests of the step before, so that what is recorded afterwards belongs to
        // this step alone.
        server_->ClearRequests();
        EXPECT_EQ(step.result, step.run());
        std::vector<RecordedRequest> sent = Sent();
        if (step.request.method.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Stops the test on a wrong count, because sent[0] is read below. A repeated or extra
        // request fails here too.
        ASSERT_EQ(1u, sent.size());
        // Only the download URL step leaves its target empty. By now the share link step has run
        // and linkId is set.
        if (step.request.target.empty()) {
            step.request.target = "/api/v2/files/" + linkId;
        }
        ExpectRequest(step.request, sent[0]);
        // Header order was part of the request check; here the token's value is compared with the
        // one taken before the first step.
        EXPECT_EQ(token, sent[0].Header("Authorization"));
        // Integer division drops the last two digits, so 201 becomes 200 and any 2xx passes, while
        // 404 becomes 400 and fails. The reply body is printed to show the reason.
        EXPECT_EQ(200, sent[0].reply_status / 100 * 100) << sent[0].reply_body;
        if (sent[0].HasHeader("Date")) {
            EXPECT_NE(std::string::npos, sent[0].Header("Date").find(" GMT"));
        }
    }
    // One check is enough for the whole run, as all steps share this record.
    EXPECT_TRUE(http.GuardIntact());
    // What the operations changed on the server.
    EXPECT_TRUE(server_->Find(alice_, "docs").has_value());
    // The original was renamed and then moved into target, so at the top level only the copy can
    // have this name.
    EXPECT_TRUE(server_->Find(alice_, "renamed").has_value());  // the copy
    EXPECT_TRUE(server_->Find(alice_, "a.txt").has_value());
    EXPECT_TRUE(server_->Find(group, "a.txt").has_value());
    // The moved originals: mode 1 deleted them in its last two steps. In mode 2 the file's DELETE
    // was only scripted and the folder's was never sent, so both are still there.
    EXPECT_EQ(mode() != 1, server_->Find(alice_, "target/a.txt").has_value());
    EXPECT_EQ(mode() != 1, server_->Find(alice_, "target/renamed").has_value());
}

// The reply's records go into the caller's: ids, 64-bit millisecond times,
// flags, 32-bit sizes; fields the reply does not give keep the caller's values.
TEST_P(DriveTest, RepliesFillTheCallersRecords) {
    const std::string u = user_;
    // The reply is scripted to hold values the real nodes would not have. The modifiedAt value is
    // above 4294967295, so a time cut to 32 bits would come out wrong.
    Answer("PUT", "/api/v2/folders/" + u + "/5",
           Reply{200, {{"Content-Type", "application/json"}},
                 "{\"id\":5,\"type\":0,\"name\":\"n\\u00e9\",\"createdAt\":1700000000123,\"modifiedAt\":4294967296001,"
                 "\"mender\":\"1001\",\"menderName\":\"alice\",\"parent\":3,\"ownedBy\":9}"});
    // An array on the stack, which is fine for a folder record because FreeFolderInfo does not
    // free mender_name.
    char keptName[] = "kept";
    OfflineFolderInfo folder{};
    // Marker values that differ from the reply's, so a field that was overwritten can be told from
    // one that was left alone.
    folder.owned_by = 11;
    folder.created_by = 12;
    folder.modify_by = 13;
    folder.mender_name = keptName;
    GuardedHttpInfo http;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineModifyFolder(Text(u), 5, Text("n\xC3\xA9"), &folder, &http.info));
    EXPECT_STREQ("n\xC3\xA9", folder.name);
    EXPECT_STREQ("1001", folder.mender);
    // Compares addresses, not texts: the pointer itself must be unchanged although the reply has a
    // menderName.
    EXPECT_EQ(keptName, folder.mender_name);
    EXPECT_EQ(5, folder.folder_id);
    EXPECT_EQ(3, folder.parent_id);
    EXPECT_EQ(1700000000123, folder.created_at);
    EXPECT_EQ(4294967296001, folder.modified_at);
    EXPECT_EQ(0, folder.resource_type);
    // The reply does say ownedBy 9, but a folder record keeps the caller's 11. The file record
    // below does take its ownedBy from the reply.
    EXPECT_EQ(11, folder.owned_by);
    EXPECT_EQ(12, folder.created_by);
    EXPECT_EQ(13, folder.modify_by);
    FreeFolderInfo(&folder);

    // reply is the part of the JSON that varies; the other members are what the record must hold
    // afterwards.
    struct FileCase {
        std::string reply;
        int32_t size;
        uint32_t shared, link, encrypt;
    };
    // The pair sits on either side of the signed 32-bit limit: 2147483647 still fits, and one more
    // does not.
    const FileCase cases[] = {
        {"\"size\":2147483647,\"isShare\":true,\"isSharelink\":true,\"isEncrypt\":true", 2147483647, 1, 1, 1},
        // Beyond 32 bits the public size reads 0; false flags are 0.
        {"\"size\":2147483648,\"isShare\":false,\"isSharelink\":false,\"isEncrypt\":false", 0, 0, 0, 0},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.reply);
        // Both cases use the same method and path, so the first case's rule has to go before the
        // second is added.
        server_->ClearRules();
        Answer("PUT", "/api/v2/files/" + u + "/8/move",
               Reply{200, {}, "{\"id\":8,\"parent\":6,\"type\":1,\"name\":\"f.bin\",\"md5\":\"abc\","
                              "\"createdAt\":1700000000001,\"modifiedAt\":1700000000002,\"ownedBy\":1001,"
                              "\"createdBy\":1002,\"modifiedBy\":1003,\"mender\":\"1003\",\"menderName\":\"bob\","
                              "\"contentCreatedAt\":1600000000003,\"contentModifiedAt\":1600000000004,"
                              "\"linkCount\":2,\"gebStatus\":1,\"versions\":4," + c.reply + "}"});
        OfflineFileInfo info{};
        // The reply says versions 4, and the check below still expects this 77.
        info.versions = 77;
        char keptMender[] = "kept";
        info.mender_name = keptMender;  // the file reply reader does not read "menderName"
        ASSERT_EQ(OFFLINE_OK, engine().OfflineMoveFile(Text(u), 8, 6, &info, &http.info));
        EXPECT_EQ(8, info.file_id);
        EXPECT_EQ(6, info.parent_id);
        EXPECT_EQ(1, info.resource_type);
        EXPECT_STREQ("f.bin", info.name);
        EXPECT_EQ(c.size, info.size);
        EXPECT_EQ(77, info.versions);
        EXPECT_STREQ("abc", info.md5);
        EXPECT_EQ(1700000000001, info.created_at);
        EXPECT_EQ(1700000000002, info.modified_at);
        EXPECT_STREQ("1003", info.mender);
        // An address comparison again: the reply's "bob" must not have replaced the pointer.
        EXPECT_EQ(keptMender, info.mender_name);
        // keptMender lies on the stack and FreeFileInfo frees mender_name, so the pointer has to
        // be taken out first.
        info.mender_name = nullptr;
        EXPECT_EQ(1001, info.owned_by);
        EXPECT_EQ(1002, info.created_by);
        EXPECT_EQ(1003, info.modify_by);
        EXPECT_EQ(1600000000003, info.content_created_at);
        EXPECT_EQ(1600000000004, info.content_modified_at);
        EXPECT_EQ(c.shared, info.is_shared);
        EXPECT_EQ(c.link, info.has_sharelink);
        EXPECT_EQ(c.encrypt, info.is_encrypt);
        EXPECT_EQ(0, info.link_count);  // the file reply reader does not read it
        FreeFileInfo(&info);
    }
    EXPECT_TRUE(http.GuardIntact());
}

// A refusal is answered with its status (delete file: 1) and copied into
// http_info where the operation has one; an accepted status without a body
// is the operation's no-reply code; a status the operation does not accept
// is a refusal even when it is a success elsewhere.
TEST_P(DriveTest, RefusalsAndRepliesWithoutBody) {
    // Each row goes through three rounds on one server: a 403 with an error body, an accepted
    // status without a body, and a cut connection. The rules are cleared between rounds, but the
    // requests only here at the start, since the count at the end covers all three.
    for (const DriveOp& op : DriveOps(mode(), user_)) {
        SCOPED_TRACE(op.name);
        server_->ClearRules();
        server_->ClearRequests();
        Answer(op.method, op.path, ErrorReply(403, "Forbidden", "no right"));
        // A new record for this round, with empty texts. Rows that do not fill http_info must
        // leave them empty.
        GuardedHttpInfo refused;
        EXPECT_EQ(op.refusedCode, op.run(&refused.info));
        EXPECT_STREQ(op.fillsHttpInfo ? "Forbidden" : "", refused.info.code);
        EXPECT_STREQ(op.fillsHttpInfo ? "no right" : "", refused.info.message);
        EXPECT_TRUE(refused.GuardIntact());

        server_->ClearRules();
        // okStatus is the row's own accepted status, for instance 201 for create folder, so an
        // empty body is the only thing missing from the reply.
        Answer(op.method, op.path, Reply{op.okStatus, {}, ""});
        GuardedHttpInfo empty;
        // For remote copy and the deletes this is OFFLINE_OK, as their status alone is the answer.
        // The others need a body and report its absence.
        EXPECT_EQ(op.emptyCode, op.run(&empty.info));
        EXPECT_STREQ("", empty.info.code);

        // A connection closed without a reply: the transport's code + 0x8006100.
        // A read (a GET, or the listing and search POSTs) rides on the
        // connection the previous one kept, which the transport tries once
        // more on a new connection; a write is never sent twice.
        const bool read = op.method == "GET" || op.name == "listing" || op.name == "search";
        server_->ClearRules();
        Rule cut;
        cut.method = op.method;
        cut.path = op.path;
        cut.fault.action = kem_fileserver::Fault::Action::kCloseWithoutReply;
        server_->AddRule(cut);
        // The transport's error is added to the OFFLINE_E_TRANSPORT base, so the caller can still
        // tell which one it was.
        EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_PROTOCOL, op.run(&empty.info));
        // The 403 round, the empty round and the cut round send one request each, which makes 3.
        // The second try of a read makes it 4.
        EXPECT_EQ(read ? 4u : 3u, Sent().size());
    }

    // Only create folder takes a 201; the others answer it as a refusal.
    Answer("PUT", "/api/v2/folders/" + user_ + "/9", ErrorReply(201, "Odd", "created?"));
    GuardedHttpInfo http;
    OfflineFolderInfo folder{};
    // The status itself is the return value, so a caller must compare with OFFLINE_OK and not test
    // for a 2xx.
    EXPECT_EQ(201u, engine().OfflineModifyFolder(Text(user_), 9, Text("x"), &folder, &http.info));
    EXPECT_STREQ("Odd", http.info.code);
    // The refused reply's body went to http_info, and the folder record was not touched, so there
    // is nothing to free.
    EXPECT_EQ(nullptr, folder.name);

    // Delete folder takes no http_info as well: the refusal is then only answered.
    if (mode() == 1) {
        Answer("DELETE", "/api/v2/nodes/" + user_ + "/9", ErrorReply(404, "NoSuchItem", "gone"));
        OfflineDeleteFolderInfo info{Text("9"), Text(user_)};
        // Null is accepted here, whereas create folder and move file refuse a missing http_info
        // before sending.
        EXPECT_EQ(404u, engine().OfflineDeleteServerFolder(&info, nullptr));
    }

    // The share link's id comes only with a 201: a 200 is answered unchanged.
    Answer("POST", "/api/v2/links/" + user_ + "/9", Reply{200, {}, "{\"id\":\"L1\"}"});
    char keep[] = "keep";
    char* link = keep;
    // Returns 200 and not OFFLINE_OK, although the body holds an id.
    EXPECT_EQ(200u, engine().OfflineGetShareLink(static_cast<uint32_t>(alice_), 9, &link));
    // The place still points at the local array, so it must not be freed here.
    EXPECT_EQ(keep, link);
}

// The error record is cut to its fields; the bytes around it stay.
TEST_P(DriveTest, LongErrorTextsAreCutToTheRecord) {
    // Longer than any of the three text fields, so each of them has to be cut.
    const std::string longText(400, 'x');
    Answer("POST", "/api/v2/folders/" + user_ + "/1/items",
           Reply{404, {}, "{\"type\":\"" + longText + "\",\"code\":\"" + longText + "\",\"message\":\"" + longText +
                              "\"}"});
    GuardedHttpInfo http;
    OfflineListSubset subset;
    subset.folder_id = 1;
    subset.group_space_id = Text(user_);
    // Gives dir a known address that is not null. Null would not show whether a refusal resets the
    // place. It is a local object and must not be released.
    OfflineDirectoryInfo sentinel{};
    OfflineDirectoryInfo* dir = &sentinel;  // a refusal leaves the place as it was
    EXPECT_EQ(404u, engine().OfflineListDirectory(&subset, &dir, &http.info));
    EXPECT_EQ(&sentinel, dir);
    // One byte of each field is kept for the terminator. The comparison reads up to that
    // terminator, so it also fails if the terminator is missing.
    EXPECT_EQ(longText.substr(0, sizeof(http.info.type) - 1), http.info.type);
    EXPECT_EQ(longText.substr(0, sizeof(http.info.code) - 1), http.info.code);
    EXPECT_EQ(longText.substr(0, sizeof(http.info.message) - 1), http.info.message);
    EXPECT_TRUE(http.GuardIntact());
}

// Arguments the operations refuse with 0x8006103 before anything is sent:
// missing records and places, empty ids, texts a request path cannot carry.
TEST_P(DriveTest, RefusedInputSendsNothing) {
    // The records below are shared by the calls through references. Most differ from a usable one
    // in a single field, which is then the reason for the refusal.
    char* u = Text(user_);
    GuardedHttpInfo http;
    OfflineFolderInfo folder{};
    OfflineFileInfo file{};
    char* url = nullptr;
    OfflineDirectoryInfo* dir = nullptr;
    OfflineVersionList* versions = nullptr;
    OfflineFolderSet set{Text("docs"), 0};
    OfflineFolderSet noName{nullptr, 0};
    OfflineFolderSet emptyName{Text(""), 0};
    OfflineListSubset subset;
    subset.group_space_id = Text("");
    OfflineSearchInfo search;
    search.group_space_id = u;
    search.name = Text("");
    OfflineSearchInfo searchBadOwner;
    // A blank inside the id would split the request line, as the target is put there as it stands.
    searchBadOwner.group_space_id = Text("10 01");
    searchBadOwner.name = Text("a");
    OfflineVersionQuery badOwner;
    // 0x7F is the one ASCII control character above the printable range, so a check for values
    // below 0x20 alone would let it pass.
    badOwner.group_space_id = Text("1001\x7f");
    OfflineDeleteFileInfo emptyId{Text(""), nullptr, nullptr, nullptr};
    OfflineDeleteFileInfo badOwnerId{Text("5"), nullptr, nullptr, Text("a/b c")};
    // The token becomes part of the query, where a line break would end the request line and start
    // a header of its own.
    OfflineDeleteFileInfo badToken{Text("5"), Text("t\r\nX-Evil: 1"), nullptr, nullptr};
    OfflineDeleteFolderInfo emptyFolder{Text(""), u};
    OfflineDeleteFolderInfo noOwner{Text("5"), nullptr};
    auto accounts = std::make_unique<OfflineAccountList>();
    // One more than the list has room for, so the count must be checked before the entries are
    // read.
    accounts->count = OFFLINE_MAX_ACCOUNT_NUM + 1;
    auto unterminated = std::make_unique<OfflineAccountList>();
    // Fills the second entry to its last byte, leaving no room for a terminator. The count of 2
    // makes it part of the list, and a plain strlen would run on past the entry.
    memset(unterminated->account[1], 'a', OFFLINE_ACCOUNT_LEN);
    unterminated->count = 2;
    // Complete apart from the optional first field, so in the rows that use it the account list is
    // at fault.
    OfflineRemoteCopyInfo copy{nullptr, Text("5")};
    OfflineRemoteCopyInfo noFile{nullptr, nullptr};
    auto good = std::make_unique<OfflineAccountList>();
    good->count = 1;

    struct Call {
        std::string name;
        std::function<uint32_t()> run;
    };
    const std::vector<Call> calls = {
        {"create: NULL owner", [&] { return engine().OfflineMakeDir(nullptr, &set, &folder, &http.info); }},
        {"create: empty owner", [&] { return engine().OfflineMakeDir(Text(""), &set, &folder, &http.info); }},
        {"create: owner with a blank", [&] { return engine().OfflineMakeDir(Text("1 0"), &set, &folder, &http.info); }},
        {"create: no name", [&] { return engine().OfflineMakeDir(u, &noName, &folder, &http.info); }},
        {"create: empty name", [&] { return engine().OfflineMakeDir(u, &emptyName, &folder, &http.info); }},
        {"create: no record", [&] { return engine().OfflineMakeDir(u, &set, nullptr, &http.info); }},
        {"create: no http_info", [&] { return engine().OfflineMakeDir(u, &set, &folder, nullptr); }},
        {"rename: NULL name", [&] { return engine().OfflineModifyFolder(u, 1, nullptr, &folder, &http.info); }},
        {"rename: owner with a tab", [&] {
             return engine().OfflineModifyFolder(Text("1\t"), 1, Text("x"), &folder, &http.info);
         }},
        {"move folder: no record", [&] { return engine().OfflineMoveFolder(u, 1, 2, nullptr, &http.info); }},
        {"copy folder: empty owner", [&] { return engine().OfflineCopyFolder(Text(""), 1, 2, &folder, &http.info); }},
        {"move file: no http_info", [&] { return engine().OfflineMoveFile(u, 1, 2, &file, nullptr); }},
        {"copy file: NULL owner", [&] { return engine().OfflineCopyFile(nullptr, 1, 2, 0, &file, &http.info); }},
        {"share-link URL: empty link", [&] { return engine().OfflineGetDownloadUrl(Text(""), &url); }},
        {"share-link URL: link with a blank", [&] { return engine().OfflineGetDownloadUrl(Text("a b"), &url); }},
        {"share-link URL: no place", [&] { return engine().OfflineGetDownloadUrl(Text("abc"), nullptr); }},
        {"group URL: empty owner", [&] { return engine().OfflineGetGroupFileUrl(Text(""), 1, &url, &http.info); }},
        {"group URL: no place", [&] { return engine().OfflineGetGroupFileUrl(u, 1, nullptr, &http.info); }},
        {"share link: no place", [&] { return engine().OfflineGetShareLink(1, 2, nullptr); }},
        {"delete: NULL id", [&] { return engine().OfflineDeleteFile(nullptr); }},
        {"delete: empty id", [&] { return engine().OfflineDeleteFile(Text("")); }},
        {"delete file: no record", [&] { return engine().OfflineDeleteServerFile(nullptr); }},
        {"delete file: empty id", [&] { return engine().OfflineDeleteServerFile(&emptyId); }},
        {"delete file: owner with a blank", [&] { return engine().OfflineDeleteServerFile(&badOwnerId); }},
        {"delete file: token with CR LF", [&] { return engine().OfflineDeleteServerFile(&badToken); }},
        {"delete folder: no record", [&] { return engine().OfflineDeleteServerFolder(nullptr, &http.info); }},
        {"delete folder: empty id", [&] { return engine().OfflineDeleteServerFolder(&emptyFolder, &http.info); }},
        {"delete folder: no owner", [&] { return engine().OfflineDeleteServerFolder(&noOwner, &http.info); }},
        {"listing: no record", [&] { return engine().OfflineListDirectory(nullptr, &dir, &http.info); }},
        {"listing: empty owner", [&] { return engine().OfflineListDirectory(&subset, &dir, &http.info); }},
        {"search: empty name", [&] { return engine().OfflineSearchByName(&search, &dir, &http.info); }},
        {"search: owner with a blank", [&] { return engine().OfflineSearchByName(&searchBadOwner, &dir, &http.info); }},
        {"search: no place", [&] {
             // Borrows the shared record with a valid name, so that the missing place is the only
             // thing wrong, and then puts the empty name back.
             search.name = Text("a");
             uint32_t rc = engine().OfflineSearchByName(&search, nullptr, &http.info);
             search.name = Text("");
             return rc;
         }},
        {"versions: owner with DEL", [&] { return engine().OfflineSearchFileVersion(&badOwner, &versions, &http.info); }},
        {"versions: no place", [&] { return engine().OfflineSearchFileVersion(&badOwner, nullptr, &http.info); }},
        {"remote copy: more than 500 accounts", [&] { return engine().OfflineRemoteCopy(accounts.get(), &copy); }},
        {"remote copy: an account without its end", [&] {
             return engine().OfflineRemoteCopy(unterminated.get(), &copy);
         }},
        {"remote copy: no file id", [&] { return engine().OfflineRemoteCopy(good.get(), &noFile); }},
        {"remote copy: no list", [&] { return engine().OfflineRemoteCopy(nullptr, &copy); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // The same code for every row, whichever argument is at fault.
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, call.run());
    }
    // Checked once after the loop, so a failure here does not tell which call sent something.
    EXPECT_TRUE(Sent().empty());
    // The places given to the calls are still null, so there is nothing to release.
    EXPECT_EQ(nullptr, folder.name);
    EXPECT_EQ(nullptr, url);
    EXPECT_EQ(nullptr, dir);
    EXPECT_EQ(nullptr, versions);
    EXPECT_TRUE(http.GuardIntact());
    // These refusals are told by the return value alone; http_info is filled from a server's
    // reply, and there was none.
    EXPECT_STREQ("", http.info.code);
}

// After a logout every operation answers 0x800611E and sends nothing.
TEST_P(DriveTest, LoggedOutOperationsAnswerNotLoggedIn) {
    ASSERT_EQ(OFFLINE_OK, engine().OfflineLogout());
    // The logout's return is not taken as its end. The test waits until the held user id is empty
    // and the engine is idle, otherwise an operation could still find the old login.
    ASSERT_TRUE(login_testing::WaitFor([this] { return HeldUserId().empty(); }));
    ASSERT_TRUE(WaitEngineIdle());
    // Comes after both waits, so requests sent up to the end of the logout are not counted against
    // the operations.
    server_->ClearRequests();
    // user_ still holds the id from the login, so the rows pass the same arguments as before and
    // only the login is missing.
    for (const DriveOp& op : DriveOps(mode(), user_)) {
        SCOPED_TRACE(op.name);
        GuardedHttpInfo http;
        EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, op.run(&http.info));
    }
    GuardedHttpInfo http;
    OfflineFileInfo file{};
    // The table copies only with from_group 1; this adds the form with 0 and another owner in
    // place of the user's id.
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, engine().OfflineCopyFile(Text("2002"), 1, 0, 0, &file, &http.info));
    EXPECT_TRUE(Sent().empty());
}

// With every block taken each operation answers the block code and sends
// nothing; blocks come back after each operation, so twice as many
// operations as there are blocks still succeed.
TEST_P(DriveTest, BlocksAreTakenForTheCallAndGivenBack) {
    // Handle and generation of each block taken; both are needed to give it back.
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    uint32_t blockCode = OFFLINE_OK;
    // Takes blocks until the engine refuses one. The refusal's code is kept as the expected answer
    // below, so the test need not know it.
    for (;;) {
        uint32_t handle = 0;
        uint32_t generation = 0;
        blockCode = engine().CreateOfflineCtrl(2, 0, &handle, nullptr, &generation);
        if (blockCode != OFFLINE_OK) break;
        taken.emplace_back(handle, generation);
        // Ends the loop if the engine never refuses, which would otherwise run for ever.
        ASSERT_LE(taken.size(), OFFLINE_MAX_CTRL_NUM);
    }
    // With no block taken the first refusal would have had another cause, and the checks below
    // would prove little.
    ASSERT_FALSE(taken.empty());
    for (const DriveOp& op : DriveOps(mode(), user_)) {
        SCOPED_TRACE(op.name);
        GuardedHttpInfo http;
        // Login and arguments are in order here, so the missing block is the only reason to
        // refuse.
        EXPECT_EQ(blockCode, op.run(&http.info));
    }
    EXPECT_TRUE(Sent().empty());
    for (const auto& use : taken) {
        // True means that the block was still held under this generation, so no operation above
        // has freed or reused it.
        EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(use.first, use.second));
    }

    // With 8 blocks this makes 17 rounds. If each call kept its block, round 8 would already fail,
    // as rounds count from 0.
    const size_t rounds = 2 * taken.size() + 1;
    OfflineListSubset subset;
    subset.group_space_id = Text(user_);
    for (size_t i = 0; i < rounds; ++i) {
        GuardedHttpInfo http;
        OfflineDirectoryInfo* dir = nullptr;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineListDirectory(&subset, &dir, &http.info)) << "round " << i;
        engine().OfflineReleaseDirectory(dir);
    }
    // One request for each round. The list was empty before the loop, so no clearing is needed.
    EXPECT_EQ(rounds, Sent().size());
}

// Operations on several threads at once each run on a block of their own.
TEST_P(DriveTest, OperationsRunSideBySide) {
    // Every thread lists this folder and creates in it at the same time. The single file is what
    // each listing must report.
    int32_t folder = server_->AddFolder(alice_, 0, "shared");
    server_->AddFile(alice_, folder, "x.txt", "x");
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    // The threads only count their failures, and the main thread checks the total after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing it. The rest is by reference and
        // stays alive until the joins below.
        threads.emplace_back([&, t] {
            // Text() keeps its copies in the fixture, which all the threads share, so each thread
            // makes its own writable strings instead.
            std::string owner = user_;
            for (int i = 0; i < kRounds; ++i) {
                GuardedHttpInfo http;
                OfflineListSubset subset;
                subset.folder_id = static_cast<uint32_t>(folder);
                subset.group_space_id = &owner[0];
                OfflineDirectoryInfo* dir = nullptr;
                // The tests run from left to right, so dir is read only if the call succeeded and
                // dir is not null. The folders the other threads add do not change file_count.
                if (engine().OfflineListDirectory(&subset, &dir, &http.info) != OFFLINE_OK || dir == nullptr ||
                    dir->file_count != 1) {
                    ++failures;
                }
                engine().OfflineReleaseDirectory(dir);
                // The thread and round numbers make each name unique, from "t0-0" to "t3-5", so no
                // create meets an existing name.
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                OfflineFolderSet set{&name[0], static_cast<uint32_t>(folder)};
                OfflineFolderInfo made{};
                if (engine().OfflineMakeDir(&owner[0], &set, &made, &http.info) != OFFLINE_OK) {
                    ++failures;
                }
                // made starts zeroed, so this is fine after a failed create as well.
                FreeFolderInfo(&made);
            }
        });
    }
    // Must come before the checks and before the locals go out of scope, because the threads use
    // both. Destroying a thread that was not joined would end the program.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    // Four threads with six rounds make 24 folders, and x.txt is the 25th child. A lost or doubled
    // create changes the count.
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds + 1), server_->Children(alice_, folder).size());
    EXPECT_TRUE(WaitEngineIdle());
}

// Runs each test above twice; the value reaches the fixture as mode().
INSTANTIATE_TEST_SUITE_P(BothModes, DriveTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names the runs Mode1 and Mode2 after the value. Without it gtest
                             // would number them from 0, one off from the mode.
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace drive_testing
