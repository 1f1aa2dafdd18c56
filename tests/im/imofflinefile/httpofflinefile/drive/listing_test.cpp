// Listings, search and versions against the local file server in both
// server modes: pages walked by their chains, search hits with the folders
// above them, versions newest first, and the conversion of each field.
// Every result is given back with the host's release (ASan/LSan see leaks
// and double frees).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace drive_testing {
namespace {

// Follows the next pointers until null and ignores folder_count, so a caller can hold the length
// of the chain against the count. The names are copied, which lets the result outlive the release
// of dir; dir itself must not be null.
std::vector<std::string> FolderNames(const OfflineDirectoryInfo* dir) {
    std::vector<std::string> names;
    for (const OfflineFolderNode* n = dir->folder_nodes; n != nullptr; n = n->next) names.push_back(n->name);
    return names;
}

std::vector<std::string> FileNames(const OfflineDirectoryInfo* dir) {
    std::vector<std::string> names;
    for (const OfflineFileNode* n = dir->file_nodes; n != nullptr; n = n->next) names.push_back(n->name);
    return names;
}

// Turns a path chain into one string, "/name#id" for each folder from the first node on, so a
// folder a (id 1) holding b (id 2) gives "/a#1/b#2". A null path with count 0 gives an empty
// string. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string PathText(const OfflineFolderNode* path, uint32_t count) {
    std::string text;
    uint32_t walked = 0;
    for (const OfflineFolderNode* n = path; n != nullptr; n = n->next, ++walked) {
        text += "/" + std::string(n->name) + "#" + std::to_string(n->folder_id);
        // The folders of a path carry no path of their own, so chains do not nest.
        EXPECT_EQ(nullptr, n->path);
    }
    // The count the node reports must equal the nodes really linked.
    EXPECT_EQ(count, walked);
    return text;
}

// Both helpers aim at the drive of user_ and return the operation's code unchanged. A directory
// they hand out belongs to the test, which must give it back with OfflineReleaseDirectory.
class ListingTest : public DriveFixture {
protected:
    uint32_t List(int32_t folder, uint32_t offset, uint32_t limit, OfflineDirectoryInfo** dir) {
        OfflineListSubset subset;
        subset.offset = offset;
        subset.limit = limit;
        subset.folder_id = static_cast<uint32_t>(folder);
        subset.group_space_id = Text(user_);
        return engine().OfflineListDirectory(&subset, dir, &http_.info);
    }
    // The offset and limit keep the defaults of OfflineSearchInfo; withPath 1 asks for the folders
    // above each hit, 0 for none.
    uint32_t Search(const std::string& name, uint32_t withPath, OfflineDirectoryInfo** dir) {
        OfflineSearchInfo search;
        search.name = Text(name);
        search.group_space_id = Text(user_);
        search.with_path = withPath;
        return engine().OfflineSearchByName(&search, dir, &http_.info);
    }
    // Shared by all calls of one test, so after a failed call info.code holds the error text
    // copied from that reply. gtest builds a new fixture for each test, so nothing carries over
    // between tests.
    GuardedHttpInfo http_;
};

// A folder listed page by page: folders first, then files, each page's
// chains as long as its counts, the total on every page, no paths.
TEST_P(ListingTest, PagesOfAFolder) {
    int32_t box = server_->AddFolder(alice_, 0, "box");
    for (const char* name : {"f1", "f2", "f3"}) server_->AddFolder(alice_, box, name);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) server_->AddFile(alice_, box, name, name);
    // A second add under the same name makes a new version of d.txt, not a fifth file, so the box
    // holds 3 folders + 4 files = 7 entries.
    server_->AddFile(alice_, box, "d.txt", "second version");

    std::vector<std::string> folders, files;
    const uint32_t limit = 3;
    // Offsets 0, 3 and 6 cover the 7 entries; the last page is only partly filled, with one entry.
    for (uint32_t offset = 0; offset < 9; offset += limit) {
        SCOPED_TRACE(offset);
        OfflineDirectoryInfo* dir = nullptr;
        ASSERT_EQ(OFFLINE_OK, List(box, offset, limit, &dir));
        ASSERT_NE(nullptr, dir);
        EXPECT_EQ(7, dir->total_count);
        EXPECT_EQ(static_cast<int32_t>(offset), dir->offset);
        // The limit is the one asked for, even on the last page with its single entry.
        EXPECT_EQ(static_cast<int32_t>(limit), dir->limit);
        std::vector<std::string> pageFolders = FolderNames(dir);
        std::vector<std::string> pageFiles = FileNames(dir);
        // Chain and count are checked against each other on each page, since a host may walk by
        // either one.
        EXPECT_EQ(static_cast<size_t>(dir->folder_count), pageFolders.size());
        EXPECT_EQ(static_cast<size_t>(dir->file_count), pageFiles.size());
        EXPECT_LE(pageFolders.size() + pageFiles.size(), limit);
        for (const OfflineFolderNode* n = dir->folder_nodes; n != nullptr; n = n->next) {
            EXPECT_EQ(nullptr, n->path);
            EXPECT_EQ(0u, n->path_count);
            EXPECT_EQ(box, n->parent_id);
            // Folder nodes of a listing have 0 as owner and creator, while the file nodes below
            // carry alice_ as owner.
            EXPECT_EQ(0, n->owned_by);
            EXPECT_EQ(0, n->created_by);
            // A time in seconds would be about 1700000000 and fail here; in milliseconds the bound
            // is a day in 2001.
            EXPECT_GT(n->created_at, 1000000000000);  // milliseconds
        }
        for (const OfflineFileNode* n = dir->file_nodes; n != nullptr; n = n->next) {
            EXPECT_EQ(nullptr, n->path);
            EXPECT_EQ(std::string(n->name) == "d.txt" ? 2 : 1, n->versions);
            // "second version" is 14 bytes, the size of the newest version. The other files hold
            // their own name as content, 5 bytes each.
            EXPECT_EQ(std::string(n->name) == "d.txt" ? 14 : 5, n->size);
            EXPECT_EQ(static_cast<int32_t>(alice_), n->owned_by);
        }
        folders.insert(folders.end(), pageFolders.begin(), pageFolders.end());
        files.insert(files.end(), pageFiles.begin(), pageFiles.end());
        // Each page is a separate result and is released before the next is asked for; the names
        // gathered above are copies and stay valid.
        engine().OfflineReleaseDirectory(dir);
    }
    // Sorting makes the comparison independent of the order the server lists in. An entry missing
    // between two pages, or given twice, still shows up as a different vector.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"f1", "f2", "f3"}), folders);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}), files);

    // An empty folder: no chains, counts 0.
    int32_t empty = server_->AddFolder(alice_, 0, "empty");
    OfflineDirectoryInfo* dir = nullptr;
    // An empty folder is a success that hands out a directory object, so it has to be released
    // like a full one.
    ASSERT_EQ(OFFLINE_OK, List(empty, 0, 100, &dir));
    ASSERT_NE(nullptr, dir);
    EXPECT_EQ(nullptr, dir->folder_nodes);
    EXPECT_EQ(nullptr, dir->file_nodes);
    EXPECT_EQ(0, dir->folder_count);
    EXPECT_EQ(0, dir->file_count);
    EXPECT_EQ(0, dir->total_count);
    engine().OfflineReleaseDirectory(dir);

    // A folder the server does not know: its status, the error copied, the place untouched.
    dir = nullptr;
    // The HTTP status itself is the return value here, not one of the OFFLINE_E codes.
    EXPECT_EQ(404u, List(9999, 0, 100, &dir));
    // dir was set to null before the call because the released pointer would otherwise remain in
    // it; only then does this show that a failure hands out nothing.
    EXPECT_EQ(nullptr, dir);
    EXPECT_STREQ("NoSuchFolder", http_.info.code);
    EXPECT_TRUE(http_.GuardIntact());
}

// Search hits carry the folders above them, from the root down, when asked
// for; without the flag no hit has a path.
TEST_P(ListingTest, SearchHitsWithTheirPaths) {
    // The tree is /a/b/report.txt, /a/old-report, /Report.doc and /other.txt. Searching "report"
    // must match inside a name and without regard to case, which gives three hits and leaves out
    // other.txt.
    int32_t a = server_->AddFolder(alice_, 0, "a");
    int32_t b = server_->AddFolder(alice_, a, "b");
    server_->AddFile(alice_, b, "report.txt", "r1");
    server_->AddFolder(alice_, a, "old-report");
    server_->AddFile(alice_, 0, "Report.doc", "r2");
    server_->AddFile(alice_, 0, "other.txt", "no");

    OfflineDirectoryInfo* dir = nullptr;
    ASSERT_EQ(OFFLINE_OK, Search("report", 1, &dir));
    ASSERT_NE(nullptr, dir);
    EXPECT_EQ(3, dir->total_count);
    ASSERT_EQ(1, dir->folder_count);
    ASSERT_NE(nullptr, dir->folder_nodes);
    EXPECT_STREQ("old-report", dir->folder_nodes->name);
    // The path names the folders above the hit and not the hit itself, so old-report has just a in
    // it.
    EXPECT_EQ("/a#" + std::to_string(a), PathText(dir->folder_nodes->path, dir->folder_nodes->path_count));
    ASSERT_EQ(2, dir->file_count);
    std::vector<std::string> hits;
    for (const OfflineFileNode* n = dir->file_nodes; n != nullptr; n = n->next) {
        // Report.doc lies at the top of the drive, so its path text is empty and only the name
        // remains.
        hits.push_back(std::string(n->name) + PathText(n->path, n->path_count));
    }
    // Upper case sorts before lower case in a byte comparison, which puts Report.doc first.
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ((std::vector<std::string>{"Report.doc",
                                        "report.txt/a#" + std::to_string(a) + "/b#" + std::to_string(b)}),
              hits);
    engine().OfflineReleaseDirectory(dir);

    dir = nullptr;
    ASSERT_EQ(OFFLINE_OK, Search("report", 0, &dir));
    ASSERT_NE(nullptr, dir);
    // The flag changes only the paths, so the same three hits must come back.
    EXPECT_EQ(3, dir->folder_count + dir->file_count);
    for (const OfflineFolderNode* n = dir->folder_nodes; n != nullptr; n = n->next) EXPECT_EQ(nullptr, n->path);
    for (const OfflineFileNode* n = dir->file_nodes; n != nullptr; n = n->next) EXPECT_EQ(nullptr, n->path);
    engine().OfflineReleaseDirectory(dir);
}

// A scripted reply: every field of folders, files and path elements, with
// 64-bit times, both flag values and sizes at the 32-bit boundary.
TEST_P(ListingTest, EveryFieldOfAReplyReachesTheNodes) {
    // The reply is fixed, so the name searched for below does not matter. The values differ from
    // field to field where possible, so that two fields mixed up in the conversion would show.
    Answer("POST", "/api/v2/nodes/" + user_ + "/search",
           Reply{200, {},
                 "{\"totalCount\":9,\"offset\":4,\"limit\":2,"
                 "\"folders\":[{\"id\":21,\"type\":0,\"name\":\"d\",\"createdAt\":1700000000001,"
                 "\"modifiedAt\":4294967296002,\"mender\":\"m\",\"menderName\":\"M\",\"parent\":20,"
                 "\"path\":[{\"id\":20,\"type\":0,\"name\":\"top\",\"parent\":0}]}],"
                 "\"files\":[{\"id\":31,\"parent\":21,\"type\":1,\"name\":\"f\",\"size\":2147483647,\"md5\":\"h\","
                 "\"createdAt\":1700000000003,\"modifiedAt\":1700000000004,\"ownedBy\":5,\"createdBy\":6,"
                 "\"modifiedBy\":7,\"mender\":\"m2\",\"menderName\":\"M2\",\"contentCreatedAt\":1600000000008,"
                 "\"contentModifiedAt\":1600000000009,\"isShare\":true,\"isSharelink\":false,\"isEncrypt\":true,"
                 "\"gebStatus\":1,\"versions\":3},"
                 "{\"id\":32,\"size\":2147483648,\"isShare\":false,\"isSharelink\":true,\"isEncrypt\":false}]}"});
    OfflineDirectoryInfo* dir = nullptr;
    ASSERT_EQ(OFFLINE_OK, Search("x", 1, &dir));
    ASSERT_NE(nullptr, dir);
    // Total, offset and limit are taken from the reply, not counted from its entries: it says 9 in
    // total and limit 2, yet its one folder and two files are all kept.
    EXPECT_EQ(9, dir->total_count);
    EXPECT_EQ(4, dir->offset);
    EXPECT_EQ(2, dir->limit);
    const OfflineFolderNode* d = dir->folder_nodes;
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(21, d->folder_id);
    EXPECT_EQ(20, d->parent_id);
    EXPECT_STREQ("d", d->name);
    EXPECT_STREQ("m", d->mender);
    EXPECT_STREQ("M", d->mender_name);
    EXPECT_EQ(1700000000001, d->created_at);
    // This time is 1000 times 2^32 plus 2, so a conversion that passed through 32 bits would leave
    // 2.
    EXPECT_EQ(4294967296002, d->modified_at);
    EXPECT_EQ("/top#20", PathText(d->path, d->path_count));
    EXPECT_EQ(nullptr, d->next);
    const OfflineFileNode* f = dir->file_nodes;
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(31, f->file_id);
    EXPECT_EQ(21, f->parent_id);
    EXPECT_EQ(1, f->resource_type);
    // The largest signed 32-bit value still comes through unchanged; the second file has a size
    // one higher.
    EXPECT_EQ(2147483647, f->size);
    EXPECT_EQ(3, f->versions);
    EXPECT_STREQ("h", f->md5);
    EXPECT_EQ(1700000000003, f->created_at);
    EXPECT_EQ(1700000000004, f->modified_at);
    EXPECT_STREQ("m2", f->mender);
    EXPECT_STREQ("M2", f->mender_name);
    EXPECT_EQ(5, f->owned_by);
    EXPECT_EQ(6, f->created_by);
    EXPECT_EQ(7, f->modify_by);
    EXPECT_EQ(1600000000008, f->content_created_at);
    EXPECT_EQ(1600000000009, f->content_modified_at);
    // JSON booleans become 1 and 0. The second file has the three flags the other way round, so a
    // constant or swapped flag fails on one of the two.
    EXPECT_EQ(1u, f->is_shared);
    EXPECT_EQ(0u, f->has_sharelink);
    EXPECT_EQ(1u, f->is_encrypt);
    EXPECT_EQ(nullptr, f->path);  // the hit had no path
    const OfflineFileNode* g = f->next;
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(32, g->file_id);
    // The size becomes 0 instead of wrapping to a negative number. Version nodes differ: they keep
    // such sizes.
    EXPECT_EQ(0, g->size);  // beyond 32 bits
    EXPECT_EQ(0u, g->is_shared);
    EXPECT_EQ(1u, g->has_sharelink);
    // A name absent from the reply is an empty string, not null, so code that walks the chain can
    // read it without a check.
    EXPECT_STREQ("", g->name);
    EXPECT_EQ(nullptr, g->next);
    engine().OfflineReleaseDirectory(dir);

    // A 200 without a body cannot be read: 0x80061E4 and the place untouched.
    server_->ClearRules();
    Answer("POST", "/api/v2/nodes/" + user_ + "/search", Reply{200, {}, ""});
    dir = nullptr;
    EXPECT_EQ(OFFLINE_E_REPLY, Search("x", 1, &dir));
    EXPECT_EQ(nullptr, dir);
}

// The versions of a file, newest first, paged by offset and count; no owner
// (NULL or empty) is the user's own drive.
TEST_P(ListingTest, VersionsOfAFile) {
    // Three adds under one name give one file with three versions. Their lengths 3, 4 and 5 tell
    // the versions apart in the results below.
    int32_t file = server_->AddFile(alice_, 0, "v.txt", "one");
    server_->AddFile(alice_, 0, "v.txt", "two!");
    server_->AddFile(alice_, 0, "v.txt", "three");
    // The path names user_ in each case below, as a null or empty owner must be replaced by the
    // user before sending.
    const std::string path = "/api/v2/files/" + user_ + "/" + std::to_string(file) + "/versions";

    struct Case {
        const char* owner;
        uint32_t offset, count;
        std::vector<int64_t> sizes;
    };
    // With sizes 5, 4, 3 from newest to oldest, offset 1 and count 1 skip the newest and give 4.
    // Offset 3 is just past the end, which is a success with no versions.
    const Case cases[] = {
        {nullptr, 0, 100, {5, 4, 3}},
        {"", 1, 1, {4}},
        {nullptr, 3, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.count));
        // Drops the requests of the case before, so that exactly one is expected after the call.
        server_->ClearRequests();
        OfflineVersionQuery query;
        query.offset = c.offset;
        query.count = c.count;
        query.file_id = static_cast<uint32_t>(file);
        query.group_space_id = c.owner != nullptr ? Text(c.owner) : nullptr;
        OfflineVersionList* list = nullptr;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineSearchFileVersion(&query, &list, &http_.info));
        // Even the page past the end hands out a list object, with the total still 3.
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(3, list->total_count);
        std::vector<int64_t> sizes;
        for (const OfflineVersionNode* n = list->version_nodes; n != nullptr; n = n->next) {
            sizes.push_back(n->size);
            EXPECT_STREQ("v.txt", n->name);
            EXPECT_EQ(32u, strlen(n->md5));
            EXPECT_EQ(static_cast<int32_t>(alice_), n->owned_by);
            EXPECT_GT(n->created_at, 1000000000000);
        }
        EXPECT_EQ(c.sizes, sizes);
        EXPECT_EQ(static_cast<int32_t>(sizes.size()), list->version_count);
        engine().OfflineReleaseVersion(list);
        std::vector<RecordedRequest> sent = Sent();
        ASSERT_EQ(1u, sent.size());
        // The count goes out under the name limit, so the second case ends in "?offset=1&limit=1".
        EXPECT_EQ(path + "?offset=" + std::to_string(c.offset) + "&limit=" + std::to_string(c.count),
                  sent[0].target);
    }

    // A scripted version: every field, the size beyond 32 bits kept whole.
    Answer("GET", "/api/v2/files/1001/77/versions",
           Reply{200, {},
                 "{\"totalCount\":12,\"versions\":[{\"id\":77,\"parent\":3,\"type\":1,\"name\":\"big\","
                 "\"size\":4294967296,\"md5\":\"h\",\"mender\":\"m\",\"menderName\":\"M\",\"createdAt\":1700000000001,"
                 "\"modifiedAt\":1700000000002,\"ownedBy\":4,\"createdBy\":5,\"modifiedBy\":6,"
                 "\"contentCreatedAt\":1600000000007,\"contentModifiedAt\":1600000000008,\"isEncrypt\":true,"
                 "\"gebStatus\":true}]}"});
    // Offset and count stay at their defaults, sent as offset=0 and limit=100. The scripted rule
    // names the path without this query and still answers the request.
    OfflineVersionQuery query;
    query.file_id = 77;
    query.group_space_id = Text("1001");
    OfflineVersionList* list = nullptr;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSearchFileVersion(&query, &list, &http_.info));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(12, list->total_count);
    ASSERT_EQ(1, list->version_count);
    const OfflineVersionNode* v = list->version_nodes;
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(77, v->file_id);
    EXPECT_EQ(3, v->parent_id);
    EXPECT_EQ(1, v->resource_type);
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits.
    EXPECT_EQ(4294967296, v->size);
    EXPECT_STREQ("h", v->md5);
    EXPECT_STREQ("m", v->mender);
    EXPECT_STREQ("M", v->mender_name);
    EXPECT_EQ(1700000000001, v->created_at);
    EXPECT_EQ(1700000000002, v->modified_at);
    EXPECT_EQ(4, v->owned_by);
    EXPECT_EQ(5, v->created_by);
    EXPECT_EQ(6, v->modify_by);
    EXPECT_EQ(1600000000007, v->content_created_at);
    EXPECT_EQ(1600000000008, v->content_modified_at);
    EXPECT_EQ(1u, v->is_encrypt);
    // The reply has the JSON value true here, which the node holds as the number 1.
    EXPECT_EQ(1, v->geb_status);
    EXPECT_EQ(nullptr, v->next);
    engine().OfflineReleaseVersion(list);

    // A file the server does not know: 404 and the error copied.
    list = nullptr;
    // The query is used again with the owner back at null, so the request goes to the user's own
    // drive and the scripted rule for owner 1001 does not apply.
    query.group_space_id = nullptr;
    query.file_id = 9999;
    EXPECT_EQ(404u, engine().OfflineSearchFileVersion(&query, &list, &http_.info));
    EXPECT_EQ(nullptr, list);
    EXPECT_STREQ("NoSuchFile", http_.info.code);
}

// Listings, searches and versions in a row ride on one kept connection,
// each request exactly as it would go on a connection of its own.
TEST_P(ListingTest, ConsecutiveReadsRideOnOneConnection) {
    int32_t box = server_->AddFolder(alice_, 0, "box");
    int32_t file = server_->AddFile(alice_, box, "report.txt", "one");
    OfflineDirectoryInfo* dir = nullptr;
    ASSERT_EQ(OFFLINE_OK, List(box, 0, 10, &dir));  // the connection later ones find kept
    engine().OfflineReleaseDirectory(dir);
    // The first listing only opened the connection; with its request dropped, the log starts at
    // the first round of the loop.
    server_->ClearRequests();
    for (int i = 0; i < 3; ++i) {
        dir = nullptr;
        ASSERT_EQ(OFFLINE_OK, List(box, 0, 10, &dir));
        EXPECT_EQ(1, dir->file_count);
        engine().OfflineReleaseDirectory(dir);
        dir = nullptr;
        ASSERT_EQ(OFFLINE_OK, Search("report", 0, &dir));
        engine().OfflineReleaseDirectory(dir);
        OfflineVersionQuery query;
        query.offset = 0;
        query.count = 10;
        query.file_id = static_cast<uint32_t>(file);
        OfflineVersionList* versions = nullptr;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineSearchFileVersion(&query, &versions, &http_.info));
        engine().OfflineReleaseVersion(versions);
    }
    std::vector<RecordedRequest> log = Sent();
    // Three rounds of listing, search and versions make nine requests, so anything sent in
    // addition would fail here.
    ASSERT_EQ(9u, log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[0].connection, log[i].connection);
        // Each round has the same order, so i % 3 picks the request of the same kind from the
        // first round: entry 7, the third search, is compared with entry 1. Head and body must
        // match byte for byte.
        EXPECT_EQ(log[i % 3].raw_head, log[i].raw_head);
        EXPECT_EQ(log[i % 3].body, log[i].body);
    }
    EXPECT_EQ("POST", log[0].method);
    EXPECT_EQ("POST", log[1].method);
}

// Runs each test once per server mode; the value 1 or 2 is the parameter of the fixture.
INSTANTIATE_TEST_SUITE_P(BothModes, ListingTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The suffix makes the names readable, as in
                             // BothModes/ListingTest.VersionsOfAFile/Mode2. gtest requires it to
                             // be unique for each value and made of letters, digits or
                             // underscores.
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace drive_testing
