// Drive endpoints in both modes: folders, moves and copies, deletes,
// listing, search and versions.
#include "client.h"

#include <thread>

namespace fs_test {
namespace {

// Runs each test once per server mode, with a new server every time because SetUp runs per test.
// Tests mostly arrange state by calling server_ directly, send the operation under test over HTTP,
// and then check both the reply and the server's own state.
class DriveTest : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    DriveTest() : ServerTest(GetParam()) {}
    void SetUp() override {
        // The base has to go first: Login needs the running listener and the user alice.
        ServerTest::SetUp();
        Login();
    }
    std::string Owner() const { return std::to_string(alice_); }
    // An empty owner means alice's drive. The reply is returned unchecked, so tests can also use
    // this for requests that should be refused.
    Response MakeFolder(const std::string& name, int parent, const std::string& owner = "") {
        Json::Value v;
        v["name"] = name;
        v["parent"] = parent;
        return Call("POST", "/api/v2/folders/" + (owner.empty() ? Owner() : owner), JsonText(v));
    }
    // The source is always in alice's drive; only the destination owner varies. The autoRename
    // flag and destOwnerId travel as JSON strings, while destParent is a number.
    Response MoveOrCopy(const std::string& kind, int32_t id, const std::string& op, uint64_t destOwner,
                        int destParent, bool autoRename = true) {
        Json::Value v;
        v["autoRename"] = autoRename ? "true" : "false";
        v["destOwnerId"] = std::to_string(destOwner);
        v["destParent"] = destParent;
        return Call("PUT", "/api/v2/" + kind + "/" + Owner() + "/" + std::to_string(id) + "/" + op, JsonText(v));
    }
    // Asks for type ascending, then modification time descending. Folders have type 0 and files
    // type 1, so folders come first and each kind is sorted newest first.
    Json::Value List(int32_t folder, uint32_t offset = 0, uint32_t limit = 100) {
        Json::Value v;
        v["offset"] = offset;
        v["limit"] = limit;
        Json::Value byType;
        byType["field"] = "type";
        byType["direction"] = "ASC";
        Json::Value byTime;
        byTime["field"] = "modifiedAt";
        byTime["direction"] = "DESC";
        v["order"].append(byType);
        v["order"].append(byTime);
        Response r = Call("POST", "/api/v2/folders/" + Owner() + "/" + std::to_string(folder) + "/items", JsonText(v));
        // ASSERT_EQ cannot be used here, as it needs a function returning void. After a failure
        // the caller still gets whatever JSON the body held, or null.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.Json();
    }
};

TEST_P(DriveTest, FoldersAreCreatedAndRenamed) {
    Response made = MakeFolder("docs", 0);
    ASSERT_EQ(made.status, 201) << made.body;
    Json::Value f = made.Json();
    EXPECT_EQ(f["name"].asString(), "docs");
    EXPECT_EQ(f["type"].asInt(), 0);
    EXPECT_EQ(f["parent"].asInt(), 0);
    EXPECT_EQ(f["mender"].asString(), Owner());
    int id = f["id"].asInt();
    // Three distinct refusals: a name already taken in the same parent is 409, an unknown parent
    // 404 and an empty name 400.
    EXPECT_EQ(MakeFolder("docs", 0).status, 409);
    EXPECT_EQ(MakeFolder("inner", 4242).status, 404);
    EXPECT_EQ(MakeFolder("", 0).status, 400);

    Response renamed = Call("PUT", "/api/v2/folders/" + Owner() + "/" + std::to_string(id), R"({"name":"papers"})");
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.Json()["name"].asString(), "papers");
    // Looks the folder up in the server's own tree, so a reply that merely echoed the new name
    // would not pass.
    EXPECT_TRUE(server_->Find(alice_, "papers").has_value());
    MakeFolder("taken", 0);
    EXPECT_EQ(Call("PUT", "/api/v2/folders/" + Owner() + "/" + std::to_string(id), R"({"name":"taken"})").status, 409);
    EXPECT_EQ(Call("PUT", "/api/v2/folders/" + Owner() + "/" + std::to_string(id), R"({"name":""})").status, 400);
}

TEST_P(DriveTest, MovesAndCopiesKeepTheTreeConsistent) {
    int32_t a = server_->AddFolder(alice_, 0, "a");
    int32_t b = server_->AddFolder(alice_, a, "b");
    int32_t file = server_->AddFile(alice_, b, "f.txt", "bytes");
    int32_t target = server_->AddFolder(alice_, 0, "target");

    // The folder a contains b, so this move would make a its own descendant and cut both off from
    // the root.
    EXPECT_EQ(MoveOrCopy("folders", a, "move", alice_, b).status, 400) << "into its own subtree";
    Response copied = MoveOrCopy("folders", a, "copy", alice_, target);
    ASSERT_EQ(copied.status, 200) << copied.body;
    auto deep = server_->Find(alice_, "target/a/b/f.txt");
    ASSERT_TRUE(deep.has_value());
    // A copy gets new ids all the way down, while the content stays equal; the original file keeps
    // its id for the steps below.
    EXPECT_NE(deep->id, file);
    EXPECT_EQ(server_->FileContent(deep->id), "bytes");

    Response moved = MoveOrCopy("files", file, "move", alice_, target);
    ASSERT_EQ(moved.status, 200);
    // The moved file keeps its id, so from here on it is target/f.txt, while the earlier copy
    // remains at target/a/b/f.txt.
    EXPECT_EQ(moved.Json()["parent"].asInt(), target);
    EXPECT_EQ(moved.Json()["type"].asInt(), 1);
    EXPECT_TRUE(server_->Find(alice_, "target/f.txt").has_value());
    // Occupies the name in the root, so that copying f.txt there must clash. Without autoRename
    // that gives 409; with it the counter goes before the extension, making f(1).txt.
    server_->AddFile(alice_, 0, "f.txt", "other");
    Response clash = MoveOrCopy("files", file, "copy", alice_, 0, false);
    EXPECT_EQ(clash.status, 409);
    Response renamed = MoveOrCopy("files", file, "copy", alice_, 0, true);
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.Json()["name"].asString(), "f(1).txt");
    EXPECT_EQ(MoveOrCopy("files", a, "move", alice_, 0).status, 404) << "a folder on the files path";
}

TEST_P(DriveTest, MovesAcrossDrivesNeedAccessToBoth) {
    // Alice belongs to this group but has no access to bob's drive, so the same move is tried once
    // with each outcome.
    uint64_t team = server_->AddGroup("team", {"alice"});
    uint64_t bob = server_->AddUser("bob", "pw-bob");
    int32_t folder = server_->AddFolder(alice_, 0, "shared");
    int32_t inside = server_->AddFile(alice_, folder, "x.txt", "x");
    // The refused move must leave the folder in place, since the next request moves the same id.
    EXPECT_EQ(MoveOrCopy("folders", folder, "move", bob, 0).status, 403);
    Response moved = MoveOrCopy("folders", folder, "move", team, 0);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(server_->Describe(inside)->owner, team) << "the subtree moves along";
    EXPECT_TRUE(server_->Find(team, "shared/x.txt").has_value());
    // The shared folder was the only entry in alice's root, so an empty listing shows that nothing
    // was left behind.
    EXPECT_TRUE(server_->Children(alice_, 0).empty());
}

TEST_P(DriveTest, DeletesRemoveFilesAndWholeFolders) {
    int32_t folder = server_->AddFolder(alice_, 0, "old");
    int32_t inner = server_->AddFile(alice_, folder, "in.txt", "x");
    int32_t loose = server_->AddFile(alice_, 0, "loose.txt", "y");
    if (mode_ == 1) {
        EXPECT_EQ(Call("DELETE", "/api/v2/files/" + Owner() + "/" + std::to_string(loose)).status, 200);
        // The files path refuses a folder id with 404, and the folder has to survive this for the
        // delete further down.
        EXPECT_EQ(Call("DELETE", "/api/v2/files/" + Owner() + "/" + std::to_string(folder)).status, 404);
    } else {
        // Mode 2 deletes a file by its download path.
        std::string path = "/api/v1/files/" + Owner() + "/" + std::to_string(loose) + "/content";
        EXPECT_EQ(Call("DELETE", path + "?opAuth=op-1").status, 200);
    }
    EXPECT_FALSE(server_->Describe(loose).has_value());
    // The nodes path accepts a folder and removes its contents too, which the lookup of inner
    // confirms. Repeating the delete gives 404 because the id is gone.
    EXPECT_EQ(Call("DELETE", "/api/v2/nodes/" + Owner() + "/" + std::to_string(folder)).status, 200);
    EXPECT_FALSE(server_->Describe(inner).has_value());
    EXPECT_EQ(Call("DELETE", "/api/v2/nodes/" + Owner() + "/" + std::to_string(folder)).status, 404);
}

TEST_P(DriveTest, ListingPutsFoldersFirstThenNewestAndPages) {
    server_->AddFile(alice_, 0, "older.txt", "1");
    server_->AddFolder(alice_, 0, "dir");
    // Gives newer.txt a later modification time than older.txt; with equal times the requested
    // order would not decide between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server_->AddFile(alice_, 0, "newer.txt", "22");
    Json::Value all = List(0);
    EXPECT_EQ(all["totalCount"].asInt(), 3);
    ASSERT_EQ(all["folders"].size(), 1u);
    ASSERT_EQ(all["files"].size(), 2u);
    // The folder was made before newer.txt and still leads, so type outranks time.
    EXPECT_EQ(all["folders"][0]["name"].asString(), "dir");
    EXPECT_EQ(all["files"][0]["name"].asString(), "newer.txt");
    EXPECT_EQ(all["files"][0]["size"].asInt(), 2);
    EXPECT_EQ(all["files"][0]["versions"].asInt(), 1);
    EXPECT_TRUE(all["files"][0]["isShare"].isBool());
    // Offset and limit run over folders and files as one sequence: dir, newer.txt, older.txt.
    // Skipping one and taking one leaves just newer.txt, while totalCount stays at 3.
    Json::Value page = List(0, 1, 1);
    EXPECT_EQ(page["totalCount"].asInt(), 3);
    EXPECT_EQ(page["offset"].asInt(), 1);
    EXPECT_EQ(page["limit"].asInt(), 1);
    ASSERT_EQ(page["files"].size(), 1u);
    EXPECT_EQ(page["files"][0]["name"].asString(), "newer.txt");
    EXPECT_TRUE(page["folders"].empty());
    EXPECT_EQ(Call("POST", "/api/v2/folders/" + Owner() + "/4242/items", "{}").status, 404);
}

TEST_P(DriveTest, SearchFindsByNameWithPaths) {
    int32_t a = server_->AddFolder(alice_, 0, "projects");
    int32_t b = server_->AddFolder(alice_, a, "2024");
    server_->AddFile(alice_, b, "Report-final.pdf", "r");
    server_->AddFile(alice_, 0, "notes.txt", "n");
    Response r = Call("POST", "/api/v2/nodes/" + Owner() + "/search",
                      R"({"limit":100,"name":"report","offset":0,"withPath":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    Json::Value v = r.Json();
    ASSERT_EQ(v["files"].size(), 1u);
    Json::Value path = v["files"][0]["path"];
    // The path lists the folders from the top down to the file's parent, here projects and then
    // 2024, without the root or the file itself.
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0]["name"].asString(), "projects");
    EXPECT_EQ(path[1]["id"].asInt(), b);
    EXPECT_EQ(path[1]["parent"].asInt(), a);
    Response flat = Call("POST", "/api/v2/nodes/" + Owner() + "/search",
                         R"({"limit":100,"name":"o","offset":0,"withPath":false})");
    // The letter "o" occurs in projects, Report-final.pdf and notes.txt but not in 2024, so the
    // total of 3 counts a folder as well as files.
    EXPECT_EQ(flat.Json()["totalCount"].asInt(), 3);
    EXPECT_TRUE(flat.Json()["files"][0]["path"].isNull());
    EXPECT_EQ(Call("POST", "/api/v2/nodes/" + Owner() + "/search", R"({"name":""})").status, 400);
}

TEST_P(DriveTest, VersionsComeNewestFirstAndPage) {
    int32_t id = server_->AddFile(alice_, 0, "v.txt", "one");
    // Adding a file under an existing name adds a version and keeps the id. The contents are 3, 4
    // and 5 bytes long, so the sizes checked below identify the versions: 5 then 4 is newest
    // first.
    server_->AddFile(alice_, 0, "v.txt", "two!");
    server_->AddFile(alice_, 0, "v.txt", "three");
    std::string base = "/api/v2/files/" + Owner() + "/" + std::to_string(id) + "/versions";
    Response r = Call("GET", base + "?offset=0&limit=2");
    ASSERT_EQ(r.status, 200) << r.body;
    Json::Value v = r.Json();
    EXPECT_EQ(v["totalCount"].asInt(), 3);
    ASSERT_EQ(v["versions"].size(), 2u);
    EXPECT_EQ(v["versions"][0]["size"].asInt(), 5);
    EXPECT_EQ(v["versions"][1]["size"].asInt(), 4);
    EXPECT_EQ(v["versions"][0]["md5"].asString().size(), 32u);
    // Three versions with two skipped leave one, although the limit allows two.
    EXPECT_EQ(Call("GET", base + "?offset=2&limit=2").Json()["versions"].size(), 1u);
    EXPECT_EQ(Call("GET", base + "?offset=x").status, 400);
    EXPECT_EQ(Call("GET", "/api/v2/files/" + Owner() + "/4242/versions").status, 404);
}

TEST_P(DriveTest, AnotherUsersDriveIsForbidden) {
    uint64_t bob = server_->AddUser("bob", "pw-bob");
    // The folder really exists, so the 403 on deleting it comes from missing access and not from
    // an unknown id.
    int32_t folder = server_->AddFolder(bob, 0, "private");
    std::string owner = std::to_string(bob);
    EXPECT_EQ(MakeFolder("x", 0, owner).status, 403);
    EXPECT_EQ(Call("POST", "/api/v2/folders/" + owner + "/0/items", "{}").status, 403);
    EXPECT_EQ(Call("DELETE", "/api/v2/nodes/" + owner + "/" + std::to_string(folder)).status, 403);
    // An owner id that belongs to nobody is told apart from a forbidden one: 404 instead of 403.
    EXPECT_EQ(MakeFolder("x", 0, "777777").status, 404) << "no such owner";
}

// The values are the server modes. The lambda supplies the last part of each test name, as in
// Modes/DriveTest.SearchFindsByNameWithPaths/Mode2; gtest requires these suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(Modes, DriveTest, ::testing::Values(1, 2), [](const auto& info) {
    return "Mode" + std::to_string(info.param);
});

}  // namespace
}  // namespace fs_test
