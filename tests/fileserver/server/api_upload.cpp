// Upload endpoints: pre-upload, the upload URL (whole file, parts, commit,
// the parts held), and the refresh of an upload URL.
#include "fileserver/server/impl.h"

#include <algorithm>
#include <set>

namespace kem_fileserver {

using detail::Call;
using detail::JsonReply;
using detail::Upload;

namespace {

constexpr size_t kLargeBlock = 0x40000;
constexpr size_t kSmallBlock = 256;
constexpr int64_t kUploadIdleMs = 10 * 60 * 1000;  // an open upload nobody touched this long is dropped

// The block digest a client sends: the first 256 KiB of a larger file, the
// first 256 bytes of a file up to 256 KiB, none for 256 bytes or less.
// `head` holds at least the first 256 KiB of a file of `size` bytes.
std::string BlockMd5(const std::string& head, uint64_t size) {
    // The limits themselves belong to the smaller case. A file of 262144 bytes is digested over
    // its first 256 bytes, one byte more switches to the first 262144, and a file of 256 bytes has
    // no digest.
    if (size > kLargeBlock) return detail::Md5Hex(head.substr(0, kLargeBlock));
    if (size > kSmallBlock) return detail::Md5Hex(head.substr(0, kSmallBlock));
    return "";
}

// False only when the key is present with something other than a whole number, which includes an
// explicit null. When the key is absent, out keeps the value it had.
bool OptionalInt(const Json::Value& body, const char* key, int64_t& out) {
    if (!body.isMember(key)) return true;
    if (!body[key].isIntegral()) return false;
    out = body[key].asInt64();
    return true;
}

// The spelling for the query and the commit body. UploadParts does not use it, because its mode 2
// reply spells the key "part_id".
const char* PartKey(int mode) { return mode == 1 ? "partId" : "partID"; }

}  // namespace

// Checks the announced file, then either takes it at once from content the drive holds or opens an
// upload. An opened upload reserves a file id and a random token, but FinishUpload creates the
// node or version, so an abandoned upload leaves no file behind.
Reply FileServer::Impl::PreUpload(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    if (auto err = RequireJson(call)) return *err;
    const Json::Value& body = call.json;
    uint64_t owner = 0;
    if (auto err = RequireOwner(call, "owner", owner)) return *err;
    if (mode == 2) {
        // In mode 2 the path names the caller and the body may name a group instead.
        if (owner != call.user) return ErrorReply(403, "Forbidden", "the path must name the user");
        if (body.isMember("groupId")) {
            uint64_t group = 0;
            if (!body["groupId"].isString() || !detail::ParseU64(body["groupId"].asString(), group) ||
                groups.count(group) == 0) {
                return ErrorReply(404, "NoSuchOwner", "no such group space");
            }
            if (!CanAccess(call.user, group)) return ErrorReply(403, "Forbidden", "no access to this group space");
            // From here on the parent folder, the name, the quota and the stored upload all refer
            // to the group.
            owner = group;
        }
    }
    if (!body["name"].isString() || body["name"].asString().empty()) {
        return ErrorReply(400, "InvalidParameter", "name is required");
    }
    // Negative numbers are integral too, so they need their own test before asUInt64 reads the
    // value. A size above the signed 64-bit range is not isInt64, skips the sign test and is kept
    // as unsigned.
    if (!body["size"].isIntegral() || (body["size"].isInt64() && body["size"].asInt64() < 0)) {
        return ErrorReply(400, "InvalidParameter", "size is required");
    }
    Upload u;
    u.owner = owner;
    u.user = call.user;
    u.name = body["name"].asString();
    u.size = body["size"].asUInt64();
    // An absent parent means "0", the root folder. A parent that is not a string becomes empty
    // text instead, so that a wrong type does not silently pick the root.
    std::string parent = body.isMember("parent") ? (body["parent"].isString() ? body["parent"].asString() : "") : "0";
    if (!detail::ParseI32(parent, u.parent)) return ErrorReply(400, "InvalidParameter", "parent must be a decimal text");
    if (!OptionalInt(body, "contentCreatedAt", u.content_created_at) ||
        !OptionalInt(body, "contentModifiedAt", u.content_modified_at)) {
        return ErrorReply(400, "InvalidParameter", "content times must be numbers");
    }
    // Checked up front so that the asString calls below meet only text or an absent member, which
    // reads as empty. allowDelete and encryptKey are checked for type but not kept in the upload.
    for (const char* key : {"md5", "blockMD5", "fileType", "allowDelete", "encryptKey"}) {
        if (body.isMember(key) && !body[key].isString()) {
            return ErrorReply(400, "InvalidParameter", std::string(key) + " must be a string");
        }
    }
    u.md5 = body["md5"].asString();
    u.block_md5 = body["blockMD5"].asString();
    u.file_type = body["fileType"].asString();
    if (!FolderExists(owner, u.parent)) return ErrorReply(404, "NoSuchFolder", "no such parent folder");
    // A file with this name is not a conflict: the upload will add a version to it. Only a folder
    // blocks the name.
    detail::Node* existing = ChildByName(owner, u.parent, u.name);
    if (existing != nullptr && existing->folder) return ErrorReply(409, "Conflict", "a folder has this name");
    auto quota = quotas.find(owner);
    // With 900 bytes used and a quota of 1000, a size of 100 still fits and 101 is refused. An
    // owner without an entry has no limit. The announced size can be used here because
    // FinishUpload insists on exactly that size.
    if (quota != quotas.end() && UsedBytes(owner) + u.size > quota->second) {
        return ErrorReply(507, "InsufficientStorage", "the drive is full");
    }

    if (mode == 1 && instant_upload && !u.md5.empty()) {
        // Content the drive already holds is taken at once.
        const std::string* known = nullptr;
        // Looks at all versions of the owner's files, not only the newest. A match needs both MD5
        // and size. Discarded versions are skipped: they may carry an MD5, but have no bytes to
        // copy.
        for (const auto& [id, n] : nodes) {
            if (n.owner != owner) continue;
            for (const auto& v : n.versions) {
                if (v.md5 == u.md5 && v.Size() == u.size && !v.discarded) known = &v.content;
            }
        }
        if (known != nullptr) {
            // Copied out first because known points into the version list of some node, and
            // AddVersion below may extend that same list.
            std::string content = *known;
            detail::Node* target = existing;
            if (target == nullptr) target = FindNode(MakeNode(owner, u.parent, false, u.name, call.user));
            // If the newest version already has this MD5, none is added, so repeating the request
            // does not pile up equal versions. When only an older version matches, its content
            // becomes the newest again.
            if (target->versions.empty() || target->versions.back().md5 != u.md5) {
                AddVersion(*target, content, call.user, u.content_created_at, u.content_modified_at);
            }
            // This reply has no upload URL and uses 201 instead of 200, which tells the client
            // that there is nothing to send.
            Json::Value v(Json::objectValue);
            v["fileId"] = target->id;
            v["downloadURL"] = call.base + "/api/v2/files/" + std::to_string(owner) + "/" +
                               std::to_string(target->id) + "/content";
            return JsonReply(201, v);
        }
    }

    u.new_version = existing != nullptr;
    // A new file takes its id now, since the reply already names it. If the upload is never
    // finished, that number is simply not used.
    u.file_id = existing != nullptr ? existing->id : next_node++;
    // An existing file keeps its signature, so download URLs that carry it go on working after the
    // new version. For a new file the value is kept in the upload and given to the node later.
    u.signature = existing != nullptr ? existing->signature : detail::RandomHex(16);
    u.token = detail::RandomHex(16);
    // upload_base, when set, lets uploads go to another address than the one this request came in
    // on.
    std::string url = (upload_base.empty() ? call.base : upload_base) + "/upload/" + u.token;
    std::string content = std::to_string(owner) + "/" + std::to_string(u.file_id) + "/content";
    Json::Value v(Json::objectValue);
    if (mode == 1) {
        v["fileId"] = u.file_id;
        v["uploadUrl"] = url;
        v["downloadURL"] = call.base + "/api/v2/files/" + content;
    } else {
        v["fileID"] = u.file_id;
        v["url"] = url;
        v["downloadURL"] = "/api/v1/files/" + content;
        v["signature"] = u.signature;
    }
    SweepUploads();
    // Stamped before it is stored, so that a later sweep counts the idle time from now.
    u.touched_at = detail::NowMillis();
    uploads[u.token] = u;
    return JsonReply(200, v);
}

// Drops idle uploads together with their parts. It runs as part of a pre-upload and at most once a
// minute, so an idle upload may outlive its limit until the next such call.
void FileServer::Impl::SweepUploads() {
    const int64_t now = detail::NowMillis();
    if (now - uploads_swept_at < 60 * 1000) return;
    uploads_swept_at = now;
    for (auto it = uploads.begin(); it != uploads.end();) {
        // The test is strict: idle for exactly 600000 ms stays, one more goes. erase returns the
        // next iterator, since the erased one can no longer be advanced.
        it = now - it->second.touched_at > kUploadIdleMs ? uploads.erase(it) : std::next(it);
    }
}

// Moves an open upload to a new token. The client proves which upload it means by sending the old
// URL.
Reply FileServer::Impl::RefreshUploadUrl(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, true)) return *err;
    if (!call.json["uploadUrl"].isString()) return ErrorReply(400, "InvalidParameter", "uploadUrl is required");
    std::string old = call.json["uploadUrl"].asString();
    // Takes the text after the last slash, so "/upload/abc" gives "abc". Text without a slash is
    // used whole as the token.
    std::string oldToken = old.substr(old.rfind('/') == std::string::npos ? 0 : old.rfind('/') + 1);
    auto it = uploads.find(oldToken);
    // The upload must belong to the file in the path. An unknown token, another file and missing
    // access get the same 404.
    if (it == uploads.end() || it->second.file_id != id || !CanAccess(call.user, it->second.owner)) {
        return ErrorReply(404, "NoSuchFile", "NoSuchFile");
    }
    // The old URL stops working; the parts stay with the upload.
    Upload u = it->second;
    // The upload was copied out above because erase destroys the entry that the iterator points
    // to. The copy also carries the parts and the sizes of discarded ones.
    uploads.erase(it);
    u.token = detail::RandomHex(16);
    u.touched_at = detail::NowMillis();
    uploads[u.token] = u;
    Json::Value v(Json::objectValue);
    v["id"] = u.file_id;
    v["uploadUrl"] = call.base + "/upload/" + u.token;
    return JsonReply(200, v);
}

// Lists the parts received so far, so a client can resume. Asking counts as activity and keeps the
// upload from being swept.
Reply FileServer::Impl::UploadParts(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    auto it = uploads.find(call.params["token"]);
    if (it == uploads.end()) return ErrorReply(400, "NoSuchFile", "NoSuchFile");
    if (!CanAccess(call.user, it->second.owner)) return ErrorReply(403, "Forbidden", "no access to this upload");
    it->second.touched_at = detail::NowMillis();
    Json::Value parts(Json::arrayValue);
    for (const auto& [number, bytes] : it->second.parts) {
        Json::Value p(Json::objectValue);
        p[mode == 1 ? "partId" : "part_id"] = number;
        // For a part that was streamed, the true size is in discarded_parts. The bytes held under
        // parts do not tell its length.
        auto dropped = it->second.discarded_parts.find(number);
        p["size"] = static_cast<Json::UInt64>(dropped != it->second.discarded_parts.end() ? dropped->second
                                                                                           : bytes.size());
        parts.append(p);
    }
    Json::Value v(Json::objectValue);
    v["parts"] = parts;
    return JsonReply(200, v);
}

// Takes one of three requests on the same URL: a commit, one numbered part, or the whole file.
// Commit is tested first, so a part number sent along with it is ignored.
Reply FileServer::Impl::UploadPut(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    auto it = uploads.find(call.params["token"]);
    if (it == uploads.end()) return ErrorReply(404, "NoSuchFile", "NoSuchFile");
    Upload& u = it->second;
    if (!CanAccess(call.user, u.owner)) return ErrorReply(403, "Forbidden", "no access to this upload");
    u.touched_at = detail::NowMillis();
    const RecordedRequest& r = call.record;
    const char* partKey = PartKey(mode);
    const char* otherKey = mode == 1 ? "partID" : "partId";
    // The other mode's spelling is refused outright. Otherwise the request would fall through to
    // the last case and a single part would be taken for the whole file.
    if (r.HasQuery(otherKey)) return ErrorReply(400, "InvalidParameter", std::string("use ") + partKey);
    if (r.Query("commit") == "true") return Commit(call, u);
    if (r.HasQuery(partKey)) {
        int32_t number = 0;
        if (!detail::ParseI32(r.Query(partKey), number) || number < 1 || number > 10000) {
            return ErrorReply(400, "InvalidParameter", "bad part number");
        }
        // Sending a number again replaces that part. An entry is made for streamed parts as well,
        // because UploadParts and Commit look here to see which numbers arrived.
        u.parts[number] = call.request.body;
        if (call.streamed != nullptr) {
            u.discarded_parts[number] = call.streamed->size();
        } else {
            // Needed when a part that was streamed before is now sent with its bytes; a leftover
            // entry would make it still count as discarded, with the old size.
            u.discarded_parts.erase(number);
        }
        Json::Value v(Json::objectValue);
        v[partKey] = number;
        v["size"] = static_cast<Json::UInt64>(call.streamed != nullptr ? call.streamed->size()
                                                                       : call.request.body.size());
        return JsonReply(200, v);
    }
    if (call.streamed != nullptr) {
        // The bytes are gone, but size, MD5 and head were gathered while streaming, so the
        // announced digests can still be checked.
        detail::DiscardedContent dropped{call.streamed->size(), call.streamed->md5(), call.streamed->head()};
        return FinishUpload(call, u.token, std::string(), &dropped);
    }
    return FinishUpload(call, u.token, call.request.body, nullptr);
}

// Joins the listed parts in ascending number, whatever order the list has: 3, 1, 2 is joined as 1,
// 2, 3. Parts that were uploaded but not listed are left out, and the size check in FinishUpload
// then decides whether the result is complete.
Reply FileServer::Impl::Commit(Call& call, Upload& u) {
    if (auto err = RequireJson(call)) return *err;
    const char* partKey = PartKey(mode);
    const Json::Value& list = call.json["parts"];
    if (!list.isArray() || list.empty()) return ErrorReply(400, "InvalidParameter", "parts must list the parts");
    std::set<int> named;
    for (const auto& p : list) {
        if (!p.isObject() || !p[partKey].isInt() || p[partKey].asInt() < 1) {
            return ErrorReply(400, "InvalidParameter", std::string("each part needs a positive ") + partKey);
        }
        int number = p[partKey].asInt();
        // insert reports false for a number already in the set, which is how a repeated part is
        // caught.
        if (!named.insert(number).second) return ErrorReply(400, "InvalidParameter", "a part is named twice");
        if (u.parts.count(number) == 0) {
            return ErrorReply(400, "NoSuchPart", "part " + std::to_string(number) + " was not uploaded");
        }
    }
    bool anyDropped = false;
    for (int number : named) anyDropped = anyDropped || u.discarded_parts.count(number) != 0;
    // One discarded part is enough to make the joined content unavailable, so the whole file is
    // then recorded as discarded, even if other parts have their bytes.
    if (anyDropped) {
        // Only the sizes of the parts are known.
        detail::DiscardedContent dropped;
        for (int number : named) {
            auto it = u.discarded_parts.find(number);
            // Adds real sizes from both sources: a discarded part of 5000 bytes and a held one of
            // 100 give 5100. MD5 and head are not filled in, so FinishUpload skips the checks that
            // need them.
            dropped.size += it != u.discarded_parts.end() ? it->second : u.parts[number].size();
        }
        return FinishUpload(call, u.token, std::string(), &dropped);
    }
    std::string content;
    for (int number : named) content += u.parts[number];
    return FinishUpload(call, u.token, content, nullptr);
}

// Common end of whole-file uploads and commits. The token is taken by value because callers pass
// u.token, which lives in the entry erased at the end. A failed check returns before anything
// changes, so the upload stays open for another try.
Reply FileServer::Impl::FinishUpload(Call& call, std::string token, const std::string& content,
                                     const detail::DiscardedContent* dropped) {
    // A reference into the map, valid until the erase below. at() throws on an unknown token, but
    // both callers have just found the entry.
    const Upload& u = uploads.at(token);
    const uint64_t size = dropped != nullptr ? dropped->size : content.size();
    if (size != u.size) return ErrorReply(400, "SizeMismatch", "the content is not the announced size");
    const std::string md5 = dropped != nullptr ? dropped->md5 : detail::Md5Hex(content);
    // Compared only when both sides exist: the client may not have announced an MD5, and a commit
    // with discarded parts cannot compute one.
    if (!u.md5.empty() && !md5.empty() && md5 != u.md5) {
        return ErrorReply(400, "MD5Mismatch", "the content does not match the announced MD5");
    }
    // An empty head normally means that the first bytes are unknown. For a file of size 0 it is
    // simply correct, so the check still applies there.
    const bool headKnown = dropped == nullptr || !dropped->head.empty() || size == 0;
    if (!u.block_md5.empty() && headKnown && BlockMd5(dropped != nullptr ? dropped->head : content, size) != u.block_md5) {
        return ErrorReply(400, "BlockMD5Mismatch", "the content does not match the announced block MD5");
    }
    detail::Node* node = FindNode(u.file_id);
    // Null for a new file, and also when the file was deleted while the upload was open. In both
    // cases the node is made under the reserved id, which the client already knows.
    if (node == nullptr) {
        detail::Node n;
        n.id = u.file_id;
        n.owner = u.owner;
        // The parent folder may have gone since the pre-upload; the file then lands in the root.
        // The name is chosen after that, since FreeName depends on the folder.
        n.parent = FolderExists(u.owner, u.parent) ? u.parent : 0;
        n.name = FreeName(u.owner, n.parent, u.name);
        n.created_at = n.modified_at = detail::NowMillis();
        n.created_by = n.modified_by = u.user;
        n.signature = u.signature;
        n.file_type = u.file_type;
        nodes[n.id] = n;
        // n was copied into the map, so the node is looked up again to work on the stored one.
        node = FindNode(u.file_id);
    }
    AddVersion(*node, content, call.user, u.content_created_at, u.content_modified_at);
    if (dropped != nullptr) {
        // AddVersion was given empty content, so the new version is corrected here with the real
        // size and MD5. Without a computed MD5 the announced one is recorded, which may be empty
        // too.
        detail::Version& v = node->versions.back();
        v.discarded = true;
        v.discarded_size = size;
        v.md5 = !md5.empty() ? md5 : u.md5;
    }
    uploads.erase(token);
    return JsonReply(200, FileJson(*node));
}

}  // namespace kem_fileserver
