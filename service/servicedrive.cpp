// Handlers of the drive commands: folders, files, listings, versions, share
// links and remote copy. Every export here runs synchronously on the service
// thread; its results are turned into JSON and released before the reply.

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/osad/osad.h"
#include "service/kemservice.h"
#include "service/serviceparam.h"

using kem_service::BoundedText;
using kem_service::ParamB;
using kem_service::ParamCopy;
using kem_service::ParamRef;
using kem_service::ParamU;
using kem_service::Signed;
using kem_service::TextBuf;
using kem_service::Zero;

namespace {

typedef TextBuf<16> IdText;     // group space, folder and file ids
typedef TextBuf<765> NameText;  // folder and search names


// A 32-bit field widened as a signed number into an unsigned 64-bit member.
Json::Value Widened(int32_t v) { return Json::Value(static_cast<Json::UInt64>(static_cast<int64_t>(v))); }
Json::Value WidenedUnsigned(int32_t v) { return Json::Value(static_cast<Json::UInt64>(static_cast<uint32_t>(v))); }

void SetText(Json::Value* obj, const char* pcKey, const char* pcText) {
    if (pcText != nullptr) {
        (*obj)[pcKey] = pcText;
    }
}

// Members that folders, files and versions share.
template <typename R>
void AddNodeMembers(const R& r, Json::Value* obj) {
    SetText(obj, "name", r.name);
    (*obj)["owned_by"] = Widened(r.owned_by);
    (*obj)["created_by"] = Widened(r.created_by);
    (*obj)["modify_by"] = Widened(r.modify_by);
    SetText(obj, "mender", r.mender);
    SetText(obj, "mender_name", r.mender_name);
    (*obj)["parent_id"] = Widened(r.parent_id);
    (*obj)["created_at"] = Json::Value(static_cast<Json::Int64>(r.created_at));
    (*obj)["modified_at"] = Json::Value(static_cast<Json::Int64>(r.modified_at));
    (*obj)["resource_type"] = Json::Value(static_cast<Json::Int>(r.resource_type));
}

template <typename R>
Json::Value FolderObject(const R& r) {
    Json::Value obj(Json::objectValue);
    AddNodeMembers(r, &obj);
    obj["folder_id"] = Widened(r.folder_id);
    return obj;
}

// Members of files and versions.
template <typename R>
void AddContentMembers(const R& r, Json::Value* obj) {
    AddNodeMembers(r, obj);
    (*obj)["file_id"] = Widened(r.file_id);
    SetText(obj, "md5", r.md5);
    (*obj)["content_created_at"] = Json::Value(static_cast<Json::Int64>(r.content_created_at));
    (*obj)["content_modified_at"] = Json::Value(static_cast<Json::Int64>(r.content_modified_at));
    (*obj)["is_encrypt"] = Json::Value(r.is_encrypt);
    (*obj)["geb_status"] = Widened(r.geb_status);
}

template <typename R>
Json::Value FileObject(const R& r) {
    Json::Value obj(Json::objectValue);
    AddContentMembers(r, &obj);
    obj["size"] = Widened(r.size);
    obj["is_shared"] = Json::Value(r.is_shared);
    obj["has_sharelilnk"] = Json::Value(r.has_sharelink);
    obj["link_count"] = Widened(r.link_count);
    return obj;
}

Json::Value VersionObject(const OfflineVersionNode& r) {
    Json::Value obj(Json::objectValue);
    AddContentMembers(r, &obj);
    obj["size"] = Json::Value(static_cast<Json::UInt64>(r.size));
    return obj;
}

Json::Value ErrorObject(const OfflineHttpInfo& h) {
    Json::Value obj(Json::objectValue);
    obj["type"] = BoundedText(h.type, sizeof h.type);
    obj["code"] = BoundedText(h.code, sizeof h.code);
    obj["message"] = BoundedText(h.message, sizeof h.message);
    return obj;
}

// Releases the texts of a folder or file result when it goes out of scope.
struct FolderResult {
    OfflineFolderInfo info;
    FolderResult() { Zero(&info); }
    ~FolderResult() {
        kem_offlinefile_releasememory(info.mender);
        kem_offlinefile_releasememory(info.mender_name);
        kem_offlinefile_releasememory(info.name);
    }
};

struct FileResult {
    OfflineFileInfo info;
    FileResult() { Zero(&info); }
    ~FileResult() {
        kem_offlinefile_releasememory(info.name);
        kem_offlinefile_releasememory(info.mender);
        kem_offlinefile_releasememory(info.mender_name);
        kem_offlinefile_releasememory(info.md5);
    }
};

struct TextResult {
    char* text = nullptr;
    ~TextResult() { kem_offlinefile_releasememory(text); }
};

struct DirectoryResult {
    OfflineDirectoryInfo* dir = nullptr;
    ~DirectoryResult() { kem_offlinefile_releasedirectory(dir); }
};

struct VersionResult {
    OfflineVersionList* list = nullptr;
    ~VersionResult() { kem_offlinefile_releaseversion(list); }
};

struct HttpResult {
    OfflineHttpInfo info;
    HttpResult() { Zero(&info); }
};

template <typename Node, typename Make>
Json::Value Chain(const Node* head, Make make) {
    Json::Value items;  // null for an empty chain
    for (const Node* n = head; n != nullptr; n = n->next) {
        items.append(make(*n));
    }
    return items;
}

Json::Value FolderParam(const OfflineFolderInfo& folder, const OfflineHttpInfo& http) {
    Json::Value param;
    param["folder_info"] = FolderObject(folder);
    param["http_info"] = ErrorObject(http);
    return param;
}

Json::Value DirectoryParam(const OfflineDirectoryInfo* dir, const OfflineHttpInfo& http) {
    Json::Value param;
    if (dir != nullptr) {
        param["total_count"] = Widened(dir->total_count);
        param["offset"] = WidenedUnsigned(dir->offset);
        param["limit"] = WidenedUnsigned(dir->limit);
        param["file_count"] = WidenedUnsigned(dir->file_count);
        param["folder_count"] = WidenedUnsigned(dir->folder_count);
        param["file_info"] = Chain(dir->file_nodes, [](const OfflineFileNode& n) { return FileObject(n); });
        param["folder_info"] = Chain(dir->folder_nodes, [](const OfflineFolderNode& n) { return FolderObject(n); });
    }
    param["http_info"] = ErrorObject(http);
    return param;
}

}  // namespace

void kemOffLineFileService::HandleCreateFolder(Json::Value& request) {
    Json::Value& param = request["param"];
    Json::Value& set = param["folder_set"];
    OfflineFolderSet folderSet;
    Zero(&folderSet);
    NameText name;
    folderSet.parent_id = ParamU(set["parent_id"]);
    folderSet.pcName = name.Read(set["name"], "name");
    char* pcGroup = ParamRef(param["group_space_id"], "group_space_id");
    FolderResult folder;
    HttpResult http;
    const uint32_t rc = kem_offlinefile_createfolder(pcGroup, &folderSet, &folder.info, &http.info);
    SendRspWithParam(Signed(rc), FolderParam(folder.info, http.info), request, "kem_offlinefile_createfolder");
}

void kemOffLineFileService::HandleDeleteFolder(Json::Value& request) {
    Json::Value& param = request["param"];
    OfflineDeleteFolderInfo info;
    Zero(&info);
    IdText folderId;
    IdText group;
    info.folder_id = folderId.Read(param["folder_id"], "folder_id");
    info.group_space_id = group.Read(param["group_space_id"], "group_space_id");
    HttpResult http;
    const uint32_t rc = kem_offlinefile_deletefolder(&info, &http.info);
    SendRspWithParam(Signed(rc), ErrorObject(http.info), request, "kem_offlinefile_deletefolder");
}

void kemOffLineFileService::HandleModifyFolder(Json::Value& request) {
    Json::Value& param = request["param"];
    IdText group;
    NameText name;
    group.Read(param["group_space_id"], "group_space_id");
    name.Read(param["folder_name"], "folder_name");
    const uint32_t uiFolder = ParamU(param["folder_id"]);
    FolderResult folder;
    HttpResult http;
    const uint32_t rc = kem_offlinefile_modifyfolder(group.text, uiFolder, name.text, &folder.info, &http.info);
    SendRspWithParam(Signed(rc), FolderParam(folder.info, http.info), request, "kem_offlinefile_modifyfolder");
}

void kemOffLineFileService::MoveOrCopyFolder(Json::Value& request, bool copy) {
    Json::Value& param = request["param"];
    IdText group;
    group.Read(param["group_space_id"], "group_space_id");
    const uint32_t uiDest = ParamU(param["dest_parent_id"]);
    const uint32_t uiFolder = ParamU(param["folder_id"]);
    FolderResult folder;
    HttpResult http;
    const uint32_t rc = copy ? kem_offlinefile_copyfolder(group.text, uiFolder, uiDest, &folder.info, &http.info)
                             : kem_offlinefile_movefolder(group.text, uiFolder, uiDest, &folder.info, &http.info);
    SendRspWithParam(Signed(rc), FolderParam(folder.info, http.info), request,
                     copy ? "kem_offlinefile_copyfolder" : "kem_offlinefile_movefolder");
}

void kemOffLineFileService::HandleMoveFolder(Json::Value& request) { MoveOrCopyFolder(request, false); }

void kemOffLineFileService::HandleCopyFolder(Json::Value& request) { MoveOrCopyFolder(request, true); }

void kemOffLineFileService::MoveOrCopyFile(Json::Value& request, bool copy) {
    Json::Value& param = request["param"];
    IdText group;
    group.Read(param["group_space_id"], "group_space_id");
    const uint32_t uiDest = ParamU(param["dest_parent_id"]);
    const uint32_t uiFile = ParamU(param["file_id"]);
    const uint32_t uiFromGroup = copy && ParamB(param["from_group"]) ? 1 : 0;
    FileResult file;
    HttpResult http;
    const uint32_t rc =
        copy ? kem_offlinefile_copyfile(group.text, uiFile, uiDest, uiFromGroup, &file.info, &http.info)
             : kem_offlinefile_movefile(group.text, uiFile, uiDest, &file.info, &http.info);
    Json::Value out;
    out["file_info"] = FileObject(file.info);
    out["http_info"] = ErrorObject(http.info);
    SendRspWithParam(Signed(rc), out, request, copy ? "kem_offlinefile_copyfile" : "kem_offlinefile_movefile");
}

void kemOffLineFileService::HandleMoveFile(Json::Value& request) { MoveOrCopyFile(request, false); }

void kemOffLineFileService::HandleCopyFile(Json::Value& request) { MoveOrCopyFile(request, true); }

void kemOffLineFileService::HandleGetGroupFileDownloadUrl(Json::Value& request) {
    Json::Value& param = request["param"];
    IdText group;
    group.Read(param["group_space_id"], "group_space_id");
    const uint32_t uiFile = ParamU(param["file_id"]);
    TextResult url;
    HttpResult http;
    const uint32_t rc = kem_offlinefile_getgroupfiledownloadurl(group.text, uiFile, &url.text, &http.info);
    Json::Value out;
    out["http_info"] = ErrorObject(http.info);
    SetText(&out, "download_url", url.text);
    SendRspWithParam(Signed(rc), out, request, "kem_offlinefile_getgroupfiledownloadurl");
}

void kemOffLineFileService::ListDirectory(Json::Value& request, bool search) {
    Json::Value& param = request["param"];
    IdText group;
    NameText name;
    DirectoryResult dir;
    HttpResult http;
    uint32_t rc;
    if (search) {
        OfflineSearchInfo info;
        Zero(&info);
        info.offset = ParamU(param["offset"]);
        info.limit = ParamU(param["limit"]);
        info.with_path = ParamU(param["with_path"]);
        info.group_space_id = group.Read(param["group_space_id"], "group_space_id");
        info.name = name.Read(param["name"], "name");
        rc = kem_offlinefile_searchbyname(&info, &dir.dir, &http.info);
    } else {
        OfflineListSubset info;
        Zero(&info);
        info.offset = ParamU(param["offset"]);
        info.limit = ParamU(param["limit"]);
        info.folder_id = ParamU(param["folder_id"]);
        info.group_space_id = group.Read(param["group_space_id"], "group_space_id");
        rc = kem_offlinefile_listsubdirectory(&info, &dir.dir, &http.info);
    }
    SendRspWithParam(Signed(rc), DirectoryParam(dir.dir, http.info), request,
                     search ? "kem_offlinefile_searchbyname" : "kem_offlinefile_listsubdirectory");
}

void kemOffLineFileService::HandleListSubDirectory(Json::Value& request) { ListDirectory(request, false); }

void kemOffLineFileService::HandleSearchByName(Json::Value& request) { ListDirectory(request, true); }

void kemOffLineFileService::HandleListFileVersion(Json::Value& request) {
    Json::Value& param = request["param"];
    OfflineVersionQuery query;
    Zero(&query);
    IdText group;
    query.offset = ParamU(param["offset"]);
    query.count = ParamU(param["count"]);
    query.file_id = ParamU(param["file_id"]);
    query.group_space_id = group.Read(param["group_space_id"], "group_space_id");
    VersionResult versions;
    HttpResult http;
    const uint32_t rc = kem_offlinefile_listfileversion(&query, &versions.list, &http.info);
    Json::Value out;
    if (versions.list != nullptr) {
        out["total_count"] = WidenedUnsigned(versions.list->total_count);
        out["version_count"] = WidenedUnsigned(versions.list->version_count);
        out["version_info"] = Chain(versions.list->version_nodes, VersionObject);
    }
    out["http_info"] = ErrorObject(http.info);
    SendRspWithParam(Signed(rc), out, request, "kem_offlinefile_listfileversion");
}

void kemOffLineFileService::HandleDispatchFileToCloudDrivers(Json::Value& request) {
    Json::Value& param = request["param"];
    // About 190 KiB: on the heap, zeroed.
    std::unique_ptr<OfflineAccountList> accounts(new OfflineAccountList);
    Zero(accounts.get());
    const Json::Value& list = param["account_list"];
    if (list.isObject()) {
        throw std::runtime_error("\"account_list\" is not an array");
    }
    if (list.isArray()) {
        if (list.size() > OFFLINE_MAX_ACCOUNT_NUM) {
            throw std::runtime_error("\"account_list\" holds more than 500 accounts");
        }
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Json::Value& item = param["account_list"][i];
            ParamCopy(item["account"], "account", accounts->account[i], OFFLINE_ACCOUNT_LEN);
        }
        accounts->count = list.size();
    }
    OfflineRemoteCopyInfo info;
    Zero(&info);
    IdText fileId;
    IdText group;
    info.file_id = fileId.Read(param["file_id"], "file_id");
    if (param["group_space_id"].isString()) {
        info.group_space_id = group.Read(param["group_space_id"], "group_space_id");
    }
    const uint32_t rc = kem_offlinefile_dispatch_file_to_cloud_drivers(accounts.get(), &info);
    SendRsp(Signed(rc), request, "kem_offlinefile_dispatch_file_to_cloud_drivers");
}

void kemOffLineFileService::HandleGetShareLink(Json::Value& request) {
    Json::Value& param = request["param"];
    const uint32_t uiNode = ParamU(param["node_id"]);
    const uint32_t uiOwner = ParamU(param["owner_id"]);
    TextResult link;
    const uint32_t rc = kem_offlinefile_getsharelink(uiOwner, uiNode, &link.text);
    Json::Value out;
    SetText(&out, "share_link", link.text);
    SendRspWithParam(Signed(rc), out, request, "kem_offlinefile_getsharelink");
}

void kemOffLineFileService::HandleDelete(Json::Value& request) {
    char* pcId = ParamRef(request["param"]["file_id"], "file_id");
    SendRsp(Signed(kem_offlinefile_delete(pcId)), request, "kem_offlinefile_delete");
}
