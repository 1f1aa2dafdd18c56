// Download endpoints (with Range), share links, download URLs and the
// remote copy into other accounts' drives.
#include "fileserver/server/impl.h"

namespace kem_fileserver {

using detail::Call;
using detail::JsonReply;
using detail::Link;
using detail::Node;

namespace {

// Goes between the access code and the Date text in the digest that LinkDownload checks. Changing
// it makes signatures computed with the old text fail.
const char kSeparator[] = "_sep_";

// "bytes=a-b", "bytes=a-" or "bytes=-n"; false for anything else.
bool ParseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last, bool& satisfiable) {
    // A true result only means the header parsed. The caller must still test satisfiable before it
    // uses first and last, which are inclusive offsets.
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    std::string spec = header.substr(prefix.size());
    // A comma means several ranges. Replies here carry a single slice, so such a list is refused.
    if (spec.find(',') != std::string::npos) return false;
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return false;
    std::string a = spec.substr(0, dash);
    std::string b = spec.substr(dash + 1);
    uint64_t x = 0;
    uint64_t y = 0;
    // Suffix form, the last y bytes. With size 1000, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" is clamped to 0 to 999. The y >= size test also keeps the unsigned subtraction
    // from wrapping.
    if (a.empty()) {
        if (!detail::ParseU64(b, y) || y == 0) return false;
        satisfiable = size > 0;
        first = y >= size ? 0 : size - y;
        last = size == 0 ? 0 : size - 1;
        return true;
    }
    if (!detail::ParseU64(a, x)) return false;
    if (!b.empty() && (!detail::ParseU64(b, y) || y < x)) return false;
    // The start must lie inside the content, while the end may run past it. With size 1000,
    // "bytes=990-2000" becomes 990 to 999, but "bytes=1000-" is not satisfiable.
    satisfiable = x < size;
    first = x;
    // An open or too large end becomes the last byte. The inner test on size 0 avoids 0 - 1, which
    // would wrap to a huge value.
    last = b.empty() || y >= size ? (size == 0 ? 0 : size - 1) : y;
    return true;
}

// Stands in for a real image: the body is a line of text with the wanted size and the node's name.
// No content is read, so this also works for a file whose bytes were discarded.
Reply Thumbnail(const Node& node, const std::string& height, const std::string& width) {
    return Reply{200, {{"Content-Type", "image/x-test-thumbnail"}},
                 "thumbnail " + height + "x" + width + " of " + node.name};
}

}  // namespace

// Sends the full content as 200 when there is no Range header, or one slice of it as 206. The node
// parameter is unnamed because only the content matters here.
Reply FileServer::Impl::SendContent(Call& call, const Node&, const std::string& content) {
    std::string range = call.record.Header("Range");
    if (range.empty()) {
        return Reply{200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, content};
    }
    uint64_t first = 0;
    uint64_t last = 0;
    bool satisfiable = false;
    uint64_t size = content.size();
    // A header that does not parse and a range outside the content get the same 416. Its
    // Content-Range names the real size, so a client can correct its request.
    if (!ParseRange(range, size, first, last, satisfiable) || !satisfiable) {
        Reply r = ErrorReply(416, "InvalidRange", "the range is not satisfiable");
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    // Both ends are inclusive, hence the + 1: first 0 and last 99 send 100 bytes. Content-Range
    // carries the same two offsets, followed by the full size.
    return Reply{206,
                 {{"Content-Type", "application/octet-stream"},
                  {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(size)}},
                 content.substr(first, last - first + 1)};
}

// Serves the newest version of a file, or its thumbnail when the path ends that way. Folders and
// files without a version answer 404, which also makes the later versions.back() calls valid.
Reply FileServer::Impl::Content(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder || node->versions.empty()) return ErrorReply(404, "NoSuchFile", "no such file");
    const RecordedRequest& r = call.record;
    // The signature is compared only when the query carries one. The expected value belongs to the
    // node, so it stays the same from one version to the next.
    if (r.HasQuery("signature") && r.Query("signature") != node->signature) {
        return ErrorReply(403, "InvalidSignature", "the signature does not match");
    }
    std::string path = r.Path();
    // "/thumbnail" is 10 characters long. The length test comes first so that path.size() - 10
    // cannot wrap on a shorter path.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, "/thumbnail") == 0) {
        if (r.Query("minHeight").empty() || r.Query("minWidth").empty()) {
            return ErrorReply(400, "InvalidParameter", "minHeight and minWidth are required");
        }
        return Thumbnail(*node, r.Query("minHeight"), r.Query("minWidth"));
    }
    // Comes after the thumbnail branch on purpose of order: a thumbnail needs only the name, while
    // from here on the stored bytes are needed.
    if (node->versions.back().discarded) return ErrorReply(410, "ContentDiscarded", "this server kept no bytes of the file");
    return SendContent(call, *node, node->versions.back().content);
}

// Deletes a whole file node, not just its newest version. A folder gets the same 404 as a missing
// id, and a file without versions can be deleted too, unlike in Content.
Reply FileServer::Impl::ContentDelete(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder) return ErrorReply(404, "NoSuchFile", "no such file");
    if (call.record.HasQuery("signature") && call.record.Query("signature") != node->signature) {
        return ErrorReply(403, "InvalidSignature", "the signature does not match");
    }
    DeleteNode(id);
    return Reply{200, {}, ""};
}

// Serves a file through its link id, with two ways to prove access. POST must carry a signature
// made from the access code; other methods need an account token, and only when the link has a
// code. The node is looked up again on each request because it may have been deleted since the
// link was made.
Reply FileServer::Impl::LinkDownload(Call& call) {
    auto it = links.find(call.params["link"]);
    if (it == links.end()) return ErrorReply(404, "NoSuchLink", "no such link");
    const Link& link = it->second;
    Node* node = FindNode(link.node);
    if (node == nullptr || node->folder || node->versions.empty()) return ErrorReply(404, "NoSuchFile", "no such file");
    if (call.request.method == "POST") {
        // The signed form: Base64 of the SHA-256 hex of code + "_sep_" + Date.
        std::string date = call.record.Header("Date");
        if (date.empty()) return ErrorReply(400, "InvalidParameter", "the Date header is required");
        // Must run before the lines below read call.json.
        if (auto err = RequireJson(call)) return *err;
        // The Base64 input is the hex text, not the raw digest: 64 hex digits become 88
        // characters. For a link without a code the digest covers just the separator and the Date,
        // so POST still needs a signature.
        std::string expected = detail::Base64(detail::Sha256Hex(link.plain_access_code + kSeparator + date));
        if (!call.json["plainAccessCode"].isString() || call.json["plainAccessCode"].asString() != expected) {
            return ErrorReply(403, "InvalidSignature", "the access signature does not match");
        }
        // A height or width that is absent or not a whole number becomes empty text here, whereas
        // Content refuses a thumbnail request without them.
        if (call.json["type"].asString() == "thumbnail") {
            return Thumbnail(*node, call.json["height"].isIntegral() ? std::to_string(call.json["height"].asUInt64()) : "",
                             call.json["width"].isIntegral() ? std::to_string(call.json["width"].asUInt64()) : "");
        }
    } else if (!link.plain_access_code.empty()) {
        std::string token = call.record.Header("Authorization");
        // User 0 means that no account was found. A missing header is mapped to it directly, so
        // both cases end in the 403 below.
        uint64_t user = token.empty() ? 0 : TokenUser(token, false);
        if (user == 0 || !CanAccess(user, link.owner)) {
            return ErrorReply(403, "AccessCodeRequired", "this link needs its access code");
        }
    }
    if (node->versions.back().discarded) return ErrorReply(410, "ContentDiscarded", "this server kept no bytes of the file");
    return SendContent(call, *node, node->versions.back().content);
}

// Makes a link of one of two kinds. A direct link is for files only, at most one per file, with a
// code the client may choose. An object link may also name a folder, may exist several times and
// gets a generated code on request.
Reply FileServer::Impl::LinkCreate(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, true)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr) return ErrorReply(404, "NoSuchItem", "no such file or folder");
    Link link;
    link.id = detail::RandomHex(8);
    link.node = id;
    link.owner = owner;
    link.access = call.json["access"].asString();
    link.created_at = detail::NowMillis();
    link.created_by = call.user;
    if (link.access == "direct") {
        // Only direct links are refused for folders. An object link to a folder can be stored, but
        // LinkDownload answers 404 for it.
        if (node->folder) return ErrorReply(400, "InvalidParameter", "a direct link needs a file");
        for (const auto& [lid, l] : links) {
            if (l.node == id && l.access == "direct") return ErrorReply(409, "LinkExists", "the file has a direct link");
        }
        // An explicit null is refused here, as it is a member but not a string. An absent member
        // passes and reads as empty text below, which gives a link without a code.
        if (call.json.isMember("plainAccessCode") && !call.json["plainAccessCode"].isString()) {
            return ErrorReply(400, "InvalidParameter", "plainAccessCode must be a string");
        }
        link.plain_access_code = call.json["plainAccessCode"].asString();
    } else if (link.access == "object") {
        if (call.record.Header("Date").empty()) {
            return ErrorReply(400, "InvalidParameter", "the Date header is required");
        }
        // With another mode, or none, the code stays empty and LinkDownload then asks for no
        // account token.
        if (call.json["accessCodeMode"].asString() == "static") link.plain_access_code = detail::RandomHex(4);
    } else {
        return ErrorReply(400, "InvalidParameter", "access must be direct or object");
    }
    // The map keeps its own copy. Nothing is stored before this point, so a refused request leaves
    // no link behind.
    links[link.id] = link;
    return JsonReply(201, LinkJson(link, call.base));
}

// Finds one link of the item, with a direct link taking priority over object links.
Reply FileServer::Impl::LinkGet(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    const Link* found = nullptr;
    for (const auto& [lid, l] : links) {
        // The first match is kept until a direct link replaces it. With an object link, a direct
        // one and another object link in that order, the direct one is returned. The pointer
        // refers to the entry in links, which does not change during this call.
        if (l.node == id && l.owner == owner && (found == nullptr || l.access == "direct")) found = &l;
    }
    if (found == nullptr) return ErrorReply(404, "NoSuchLink", "the file has no link");
    return JsonReply(200, LinkJson(*found, call.base));
}

// Returns the direct link of a file and creates it if there is none, so a repeated call gets the
// same link back. It answers 200 in both cases, unlike LinkCreate with its 201 and 409.
Reply FileServer::Impl::LinkForceGet(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    uint64_t owner = 0;
    int32_t id = 0;
    if (!detail::ParseU64(call.params["owner"], owner) || owner != call.user) {
        return ErrorReply(403, "Forbidden", "the path must name the user");
    }
    if (auto err = RequireId(call, "id", id)) return *err;
    // The file may lie in a group space of the user.
    Node* node = FindNode(id);
    // Access is judged by the owner of the node, not by the owner in the path, which had to be the
    // caller. No access looks the same as no such file.
    if (node == nullptr || node->folder || !CanAccess(call.user, node->owner)) {
        return ErrorReply(404, "NoSuchFile", "no such file");
    }
    for (const auto& [lid, l] : links) {
        if (l.node == id && l.access == "direct") return JsonReply(200, LinkJson(l, call.base));
    }
    Link link;
    link.id = detail::RandomHex(8);
    link.node = id;
    // The owner is the space that holds the file, which may be a group and not the caller. LinkGet
    // compares this field with the owner it was asked for, so storing the caller would hide links
    // to group files. The access code stays empty.
    link.owner = node->owner;
    link.access = "direct";
    link.created_at = detail::NowMillis();
    link.created_by = call.user;
    links[link.id] = link;
    return JsonReply(200, LinkJson(link, call.base));
}

Reply FileServer::Impl::LinkDownloadUrl(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    // Only the presence of the header is required; its value is not read.
    if (call.record.Header("Date").empty()) return ErrorReply(400, "InvalidParameter", "the Date header is required");
    auto it = links.find(call.params["link"]);
    if (it == links.end()) return ErrorReply(404, "NoSuchLink", "no such link");
    Json::Value v(Json::objectValue);
    v["downloadUrl"] = call.base + "/dl/" + it->second.id;
    return JsonReply(200, v);
}

Reply FileServer::Impl::FileDownloadUrl(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    if (call.record.Header("Date").empty()) return ErrorReply(400, "InvalidParameter", "the Date header is required");
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireOwner(call, "owner", owner)) return *err;
    if (auto err = RequireId(call, "id", id)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder) return ErrorReply(404, "NoSuchFile", "no such file");
    // For owner 7 and file 42 this is "7/42/content". Mode 1 puts the base URL in front of the API
    // path, mode 2 answers with the path alone.
    std::string path = std::to_string(owner) + "/" + std::to_string(id) + "/content";
    Json::Value v(Json::objectValue);
    // Mode 2 clients put the server URL in front of what they get.
    v["downloadUrl"] = mode == 1 ? call.base + "/api/v2/files/" + path : "/api/v1/files/" + path;
    return JsonReply(200, v);
}

// Copies each listed node into the root folder of each named account. Every pair gets its own
// entry, so 2 nodes and 3 accounts give 6 entries over the two lists. One failed pair does not
// stop the rest, and the reply is 200 even if all of them failed.
Reply FileServer::Impl::RemoteCopy(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    uint64_t owner = 0;
    if (auto err = RequireOwner(call, "owner", owner)) return *err;
    if (auto err = RequireJson(call)) return *err;
    const Json::Value& keywords = call.json["keywords"];
    const Json::Value& ids = call.json["nodeIds"];
    // An empty nodeIds is refused, but an empty keywords passes and yields two empty lists.
    if (!keywords.isArray() || !ids.isArray() || ids.empty()) {
        return ErrorReply(400, "InvalidParameter", "keywords and nodeIds are required arrays");
    }
    Json::Value ok(Json::arrayValue);
    Json::Value failed(Json::arrayValue);
    for (const auto& idItem : ids) {
        std::string idText = idItem["nodeId"].asString();
        int32_t id = 0;
        // An id that does not parse is treated like an unknown node, so it fails with NoSuchFile
        // for each account instead of ending the request.
        Node* node = detail::ParseI32(idText, id) ? FindNode(owner, id) : nullptr;
        for (const auto& k : keywords) {
            std::string account = k["keyword"].asString();
            detail::User* target = UserByLogin(account);
            Json::Value e(Json::objectValue);
            e["keyword"] = account;
            e["nodeId"] = idText;
            // When both the node and the account are unknown, the reason names the node.
            if (node == nullptr || target == nullptr) {
                e["reason"] = node == nullptr ? "NoSuchFile" : "NoSuchAccount";
                failed.append(e);
                continue;
            }
            // Works on a copy of the node, so the source stays as it was while CopyNode adds to
            // the store. FreeName picks the name in the target's root, where the same name may be
            // in use.
            Node source = *node;
            e["newNodeId"] = CopyNode(source, target->id, 0, FreeName(target->id, 0, source.name), call.user);
            ok.append(e);
        }
    }
    Json::Value v(Json::objectValue);
    v["successList"] = ok;
    v["failedList"] = failed;
    return JsonReply(200, v);
}

}  // namespace kem_fileserver
