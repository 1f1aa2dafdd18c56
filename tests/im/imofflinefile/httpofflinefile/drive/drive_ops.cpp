/*
 * Builds a table of drive calls that a test can run in a loop without knowing any signature. Each
 * row pairs the expected method, path and answer codes with a closure that fills the arguments,
 * calls the engine singleton and frees what came back. The closures outlive DriveOps, so they
 * capture the user id and paths by value. Rows that hand out a pointer also check it inside the
 * closure: null after a failure, set after OFFLINE_OK. The two delete rows depend on the server
 * mode.
 */
#include "drive_ops.h"

#include <cstdlib>

namespace drive_testing {

namespace {

CHTTPOfflineImpl& E() { return CHTTPOfflineImpl::Instance(); }
// The engine takes char* for its input texts, so the const is cast away without a copy. The
// pointer is good only while s lives, which matters when it is stored in a record first.
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }
std::string Id(int32_t id) { return std::to_string(id); }

}  // namespace

// Releases name and mender only. mender_name is left alone, so a caller may point it at memory
// that did not come from malloc. The pointers are set to null, so the record can be filled and
// released again.
void FreeFolderInfo(OfflineFolderInfo* info) {
    free(info->name);
    free(info->mender);
    info->name = info->mender = nullptr;
}

// Unlike the folder version this one also frees mender_name. A caller that put a pointer of its
// own there must set it to null first.
void FreeFileInfo(OfflineFileInfo* info) {
    free(info->name);
    free(info->md5);
    free(info->mender);
    free(info->mender_name);
    info->name = info->md5 = info->mender = info->mender_name = nullptr;
}

std::vector<DriveOp> DriveOps(int mode, const std::string& user) {
    // Wraps a call that needs a folder record into one that needs only http_info. The record
    // starts zeroed, so after a refusal the release just frees null pointers.
    auto folderOp = [](std::function<uint32_t(OfflineFolderInfo*, OfflineHttpInfo*)> call) {
        return [call](OfflineHttpInfo* http) {
            OfflineFolderInfo info{};
            uint32_t rc = call(&info, http);
            FreeFolderInfo(&info);
            return rc;
        };
    };
    auto fileOp = [](std::function<uint32_t(OfflineFileInfo*, OfflineHttpInfo*)> call) {
        return [call](OfflineHttpInfo* http) {
            OfflineFileInfo info{};
            uint32_t rc = call(&info, http);
            FreeFileInfo(&info);
            return rc;
        };
    };
    const std::string files = "/api/v2/files/" + user + "/";
    const std::string folders = "/api/v2/folders/" + user + "/";
    std::vector<DriveOp> ops = {
        {"create folder", "POST", "/api/v2/folders/" + user, 403, true, 201, OFFLINE_E_MAKE_FOLDER_REPLY,
         folderOp([user](OfflineFolderInfo* info, OfflineHttpInfo* http) {
             // Parent 0 puts the new folder at the top of the drive. The record points at the
             // literal.
             OfflineFolderSet set{const_cast<char*>("docs"), 0};
             return E().OfflineMakeDir(C(user), &set, info, http);
         })},
        {"rename folder", "PUT", folders + Id(kFolder), 403, true, 200, OFFLINE_E_MODIFY_FOLDER_REPLY,
         folderOp([user](OfflineFolderInfo* info, OfflineHttpInfo* http) {
             return E().OfflineModifyFolder(C(user), kFolder, const_cast<char*>("renamed"), info, http);
         })},
        {"move folder", "PUT", folders + Id(kFolder) + "/move", 403, true, 200, OFFLINE_E_REPLY,
         folderOp([user](OfflineFolderInfo* info, OfflineHttpInfo* http) {
             return E().OfflineMoveFolder(C(user), kFolder, kDest, info, http);
         })},
        {"copy folder", "PUT", folders + Id(kFolder) + "/copy", 403, true, 200, OFFLINE_E_REPLY,
         folderOp([user](OfflineFolderInfo* info, OfflineHttpInfo* http) {
             return E().OfflineCopyFolder(C(user), kFolder, kDest, info, http);
         })},
        {"move file", "PUT", files + Id(kFile) + "/move", 403, true, 200, OFFLINE_E_MOVE_FILE_REPLY,
         fileOp([user](OfflineFileInfo* info, OfflineHttpInfo* http) {
             return E().OfflineMoveFile(C(user), kFile, kDest, info, http);
         })},
        {"copy file", "PUT", files + Id(kFile) + "/copy", 403, true, 200, OFFLINE_E_REPLY,
         fileOp([user](OfflineFileInfo* info, OfflineHttpInfo* http) {
             // The fourth argument is from_group. With 1 the owner passed in is also the one in
             // the request path, as the row expects.
             return E().OfflineCopyFile(C(user), kFile, kDest, 1, info, http);
         })},
        {"group file URL", "GET", files + Id(kFile) + "/url", 403, true, 200, OFFLINE_E_DOWNLOAD_URL_REPLY,
         [user](OfflineHttpInfo* http) {
             char* url = nullptr;
             uint32_t rc = E().OfflineGetGroupFileUrl(C(user), kFile, &url, http);
             free(url);
             return rc;
         }},
        // No http_info: a refusal is its status, and no URL is handed out.
        {"share-link download URL", "GET", "/api/v2/files/abc123", 403, false, 200, OFFLINE_E_DOWNLOAD_URL_REPLY,
         [](OfflineHttpInfo*) {
             // Starts as null, so the check below can tell a refused call from one that handed out
             // a URL, and free accepts it either way.
             char* url = nullptr;
             uint32_t rc = E().OfflineGetDownloadUrl(const_cast<char*>("abc123"), &url);
             EXPECT_TRUE(rc != OFFLINE_OK ? url == nullptr : url != nullptr);
             free(url);
             return rc;
         }},
        {"share link", "POST", "/api/v2/links/" + user + "/" + Id(kFile), 403, false, 201,
         OFFLINE_E_DOWNLOAD_URL_REPLY,
         [user](OfflineHttpInfo*) {
             char* link = nullptr;
             // This call takes the owner as a number, so the id text is converted back. A user
             // text that is not a number would make stoul throw.
             uint32_t rc = E().OfflineGetShareLink(static_cast<uint32_t>(std::stoul(user)), kFile, &link);
             EXPECT_TRUE(rc != OFFLINE_OK ? link == nullptr : link != nullptr);
             free(link);
             return rc;
         }},
        {"remote copy", "POST", "/microservice/api/v2/remote/copy/" + user, 403, false, 200, OFFLINE_OK,
         [](OfflineHttpInfo*) {
             // The braces zero the whole list, so unused entries are empty strings. It goes on the
             // heap and is deleted on the single path out.
             auto* accounts = new OfflineAccountList{};
             snprintf(accounts->account[0], OFFLINE_ACCOUNT_LEN, "alice");
             accounts->count = 1;
             // This is kFile as text and has to change together with it. The path does not hold
             // the file id, so a mismatch would not show up as a wrong path.
             OfflineRemoteCopyInfo info{nullptr, const_cast<char*>("106")};
             uint32_t rc = E().OfflineRemoteCopy(accounts, &info);
             delete accounts;
             return rc;
         }},
        {"listing", "POST", folders + Id(kFolder) + "/items", 403, true, 200, OFFLINE_E_REPLY,
         [user](OfflineHttpInfo* http) {
             // Only the folder and owner are set; offset and limit keep the record's own defaults.
             OfflineListSubset subset;
             subset.folder_id = kFolder;
             subset.group_space_id = C(user);
             OfflineDirectoryInfo* dir = nullptr;
             uint32_t rc = E().OfflineListDirectory(&subset, &dir, http);
             EXPECT_TRUE(rc != OFFLINE_OK ? dir == nullptr : dir != nullptr);
             // Runs after a refusal too, with dir still null, so release has to accept null.
             E().OfflineReleaseDirectory(dir);
             return rc;
         }},
        {"search", "POST", "/api/v2/nodes/" + user + "/search", 403, true, 200, OFFLINE_E_REPLY,
         [user](OfflineHttpInfo* http) {
             OfflineSearchInfo search;
             search.name = const_cast<char*>("report");
             search.group_space_id = C(user);
             search.with_path = 1;
             OfflineDirectoryInfo* dir = nullptr;
             uint32_t rc = E().OfflineSearchByName(&search, &dir, http);
             EXPECT_TRUE(rc != OFFLINE_OK ? dir == nullptr : dir != nullptr);
             E().OfflineReleaseDirectory(dir);
             return rc;
         }},
        // A version reply without a body is no list (an empty one would pass for the answer).
        {"versions", "GET", files + Id(kFile) + "/versions", 403, true, 200, OFFLINE_E_REPLY,
         [](OfflineHttpInfo* http) {
             // No owner is set in the query, yet the row's path holds the logged-in user's id.
             OfflineVersionQuery query;
             query.file_id = kFile;
             OfflineVersionList* list = nullptr;
             uint32_t rc = E().OfflineSearchFileVersion(&query, &list, http);
             EXPECT_TRUE(rc != OFFLINE_OK ? list == nullptr : list != nullptr);
             E().OfflineReleaseVersion(list);
             return rc;
         }},
    };
    // Mode 1 deletes a file by its bare id and a folder through its node path. Mode 2 gets one
    // delete row only, because deleting a folder is refused there before anything is sent.
    if (mode == 1) {
        ops.push_back({"delete file", "DELETE", files + Id(kFile), 1, false, 200, OFFLINE_OK, [](OfflineHttpInfo*) {
                           std::string id = Id(kFile);
                           return E().OfflineDeleteFile(C(id));
                       }});
        ops.push_back({"delete folder", "DELETE", "/api/v2/nodes/" + user + "/" + Id(kFolder), 403, true, 200,
                       OFFLINE_OK, [user](OfflineHttpInfo* http) {
                           // Needs a name of its own: info keeps the pointer into it past the end
                           // of its statement, so a temporary would be gone before the call.
                           std::string id = Id(kFolder);
                           OfflineDeleteFolderInfo info{C(id), C(user)};
                           return E().OfflineDeleteServerFolder(&info, http);
                       }});
    } else {
        // In mode 2 the caller passes the whole content path in place of an id, so the same text
        // serves as the expected path and as the argument.
        const std::string content = "/api/v1/files/" + user + "/" + Id(kFile) + "/content";
        ops.push_back({"delete file", "DELETE", content, 1, false, 200, OFFLINE_OK, [content](OfflineHttpInfo*) {
                           // The second field, the operation token, is null, so the signature is
                           // what goes out in the query. The row's path leaves the query off.
                           OfflineDeleteFileInfo info{C(content), nullptr, const_cast<char*>("sig-1"), nullptr};
                           return E().OfflineDeleteServerFile(&info);
                       }});
    }
    return ops;
}

}  // namespace drive_testing
