// Drive endpoints: folders (create, rename, move, copy), files (move, copy),
// deletes, listing, search and versions.
#include "fileserver/server/impl.h"

#include <algorithm>
#include <cctype>

namespace kem_fileserver {

using detail::Call;
using detail::JsonReply;
using detail::Node;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Order {
    std::string field;
    bool descending = false;
};

std::vector<Order> ReadOrder(const Json::Value& body) {
    std::vector<Order> order;
    if (body["order"].isArray()) {
        for (const auto& o : body["order"]) {
            order.push_back(Order{o["field"].asString(), Lower(o["direction"].asString()) == "desc"});
        }
    }
    if (order.empty()) order = {Order{"type", false}, Order{"modifiedAt", true}};
    return order;
}

// Negative, zero or positive as a sorts before, with or after b on one field.
int64_t Compare(const Node& a, const Node& b, const std::string& field) {
    if (field == "type") return static_cast<int64_t>(!a.folder) - static_cast<int64_t>(!b.folder);
    if (field == "modifiedAt") return a.modified_at < b.modified_at ? -1 : (a.modified_at > b.modified_at ? 1 : 0);
    if (field == "createdAt") return a.created_at < b.created_at ? -1 : (a.created_at > b.created_at ? 1 : 0);
    if (field == "name") return a.name.compare(b.name);
    if (field == "size") {
        size_t sa = a.versions.empty() ? 0 : a.versions.back().Size();
        size_t sb = b.versions.empty() ? 0 : b.versions.back().Size();
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }
    return 0;
}

bool ReadPage(const Json::Value& body, uint32_t& offset, uint32_t& limit) {
    offset = 0;
    limit = 100;
    if (body.isMember("offset")) {
        if (!body["offset"].isUInt()) return false;
        offset = body["offset"].asUInt();
    }
    if (body.isMember("limit")) {
        if (!body["limit"].isUInt()) return false;
        limit = body["limit"].asUInt();
    }
    return true;
}

}  // namespace

Reply FileServer::Impl::FolderCreate(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    uint64_t owner = 0;
    if (auto err = RequireOwner(call, "owner", owner)) return *err;
    if (auto err = RequireJson(call)) return *err;
    std::string name = call.json["name"].asString();
    if (!call.json["name"].isString() || name.empty()) return ErrorReply(400, "InvalidParameter", "name is required");
    if (!call.json["parent"].isInt()) return ErrorReply(400, "InvalidParameter", "parent must be a number");
    int32_t parent = call.json["parent"].asInt();
    if (!FolderExists(owner, parent)) return ErrorReply(404, "NoSuchFolder", "no such parent folder");
    if (ChildByName(owner, parent, name) != nullptr) return ErrorReply(409, "Conflict", "the name exists");
    int32_t id = MakeNode(owner, parent, true, name, call.user);
    return JsonReply(201, FolderJson(*FindNode(id)));
}

Reply FileServer::Impl::FolderRename(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, true)) return *err;
    Node* folder = FindNode(owner, id);
    if (folder == nullptr || !folder->folder) return ErrorReply(404, "NoSuchFolder", "no such folder");
    std::string name = call.json["name"].asString();
    if (!call.json["name"].isString() || name.empty()) return ErrorReply(400, "InvalidParameter", "name is required");
    Node* same = ChildByName(owner, folder->parent, name);
    if (same != nullptr && same->id != id) return ErrorReply(409, "Conflict", "the name exists");
    folder->name = name;
    folder->modified_at = detail::NowMillis();
    folder->modified_by = call.user;
    return JsonReply(200, FolderJson(*folder));
}

namespace {

struct Destination {
    uint64_t owner = 0;
    int32_t parent = 0;
    bool auto_rename = false;
};

}  // namespace

static std::optional<Reply> ReadDestination(FileServer::Impl& s, Call& call, Destination& d) {
    const Json::Value& b = call.json;
    if (!b["destOwnerId"].isString() || !detail::ParseU64(b["destOwnerId"].asString(), d.owner) ||
        !s.OwnerExists(d.owner)) {
        return ErrorReply(404, "NoSuchOwner", "no such destination drive");
    }
    if (!s.CanAccess(call.user, d.owner)) return ErrorReply(403, "Forbidden", "no access to the destination drive");
    if (!b["destParent"].isInt()) return ErrorReply(400, "InvalidParameter", "destParent must be a number");
    d.parent = b["destParent"].asInt();
    if (!s.FolderExists(d.owner, d.parent)) return ErrorReply(404, "NoSuchFolder", "no such destination folder");
    if (b.isMember("autoRename") && !b["autoRename"].isString()) {
        return ErrorReply(400, "InvalidParameter", "autoRename must be a string");
    }
    d.auto_rename = b["autoRename"].asString() == "true";
    return std::nullopt;
}

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Reply FileServer::Impl::FolderMoveOrCopy(Call& call) { return FileMoveOrCopy(call); }

Reply FileServer::Impl::FileMoveOrCopy(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, true)) return *err;
    std::string path = call.record.Path();
    bool folders = path.find("/api/v2/folders/") == 0;
    bool copy = EndsWith(path, "/copy");
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder != folders) {
        return folders ? ErrorReply(404, "NoSuchFolder", "no such folder") : ErrorReply(404, "NoSuchFile", "no such file");
    }
    Destination d;
    if (auto err = ReadDestination(*this, call, d)) return *err;
    if (folders && d.owner == owner && IsInside(owner, id, d.parent)) {
        return ErrorReply(400, "InvalidParameter", "a folder cannot go into itself");
    }
    std::string name = node->name;
    Node* clash = ChildByName(d.owner, d.parent, name);
    if (clash != nullptr && clash->id != id) {
        if (!d.auto_rename) return ErrorReply(409, "Conflict", "the name exists at the destination");
        name = FreeName(d.owner, d.parent, name);
    }
    if (copy) {
        Node source = *node;
        int32_t made = CopyNode(source, d.owner, d.parent, name, call.user);
        return JsonReply(200, NodeJson(*FindNode(made)));
    }
    if (d.owner != owner) {
        // The whole subtree changes drives.
        std::vector<int32_t> subtree{id};
        for (size_t i = 0; i < subtree.size(); ++i) {
            for (const auto& [cid, c] : nodes) {
                if (c.owner == owner && c.parent == subtree[i]) subtree.push_back(cid);
            }
        }
        for (int32_t sid : subtree) nodes[sid].owner = d.owner;
        for (auto& [lid, l] : links) {
            if (std::find(subtree.begin(), subtree.end(), l.node) != subtree.end()) l.owner = d.owner;
        }
    }
    node->parent = d.parent;
    node->name = name;
    node->modified_at = detail::NowMillis();
    node->modified_by = call.user;
    return JsonReply(200, NodeJson(*node));
}

Reply FileServer::Impl::FileDelete(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder) return ErrorReply(404, "NoSuchFile", "no such file");
    DeleteNode(id);
    return Reply{200, {}, ""};
}

Reply FileServer::Impl::NodeDelete(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    if (FindNode(owner, id) == nullptr) return ErrorReply(404, "NoSuchItem", "no such file or folder");
    DeleteNode(id);
    return Reply{200, {}, ""};
}

namespace {

Json::Value Page(const FileServer::Impl& s, std::vector<const Node*> items, const std::vector<Order>& order,
                 uint32_t offset, uint32_t limit, bool withPath) {
    std::stable_sort(items.begin(), items.end(), [&](const Node* a, const Node* b) {
        for (const Order& o : order) {
            int64_t c = Compare(*a, *b, o.field);
            if (c != 0) return o.descending ? c > 0 : c < 0;
        }
        return a->id < b->id;
    });
    Json::Value folders(Json::arrayValue);
    Json::Value files(Json::arrayValue);
    for (size_t i = offset; i < items.size() && i - offset < limit; ++i) {
        Json::Value e = s.NodeJson(*items[i]);
        if (withPath) e["path"] = s.PathJson(*items[i]);
        (items[i]->folder ? folders : files).append(e);
    }
    Json::Value v(Json::objectValue);
    v["totalCount"] = static_cast<Json::UInt>(items.size());
    v["offset"] = offset;
    v["limit"] = limit;
    v["folders"] = folders;
    v["files"] = files;
    return v;
}

}  // namespace

Reply FileServer::Impl::ListItems(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, true)) return *err;
    if (!FolderExists(owner, id)) return ErrorReply(404, "NoSuchFolder", "no such folder");
    uint32_t offset = 0;
    uint32_t limit = 0;
    if (!ReadPage(call.json, offset, limit)) return ErrorReply(400, "InvalidParameter", "bad offset or limit");
    std::vector<const Node*> items;
    for (const auto& [nid, n] : nodes) {
        if (n.owner == owner && n.parent == id) items.push_back(&n);
    }
    return JsonReply(200, Page(*this, items, ReadOrder(call.json), offset, limit, false));
}

Reply FileServer::Impl::Search(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    uint64_t owner = 0;
    if (auto err = RequireOwner(call, "owner", owner)) return *err;
    if (auto err = RequireJson(call)) return *err;
    std::string name = Lower(call.json["name"].asString());
    if (!call.json["name"].isString() || name.empty()) return ErrorReply(400, "InvalidParameter", "name is required");
    uint32_t offset = 0;
    uint32_t limit = 0;
    if (!ReadPage(call.json, offset, limit)) return ErrorReply(400, "InvalidParameter", "bad offset or limit");
    std::vector<const Node*> items;
    for (const auto& [nid, n] : nodes) {
        if (n.owner == owner && Lower(n.name).find(name) != std::string::npos) items.push_back(&n);
    }
    return JsonReply(200, Page(*this, items, ReadOrder(call.json), offset, limit, call.json["withPath"].asBool()));
}

Reply FileServer::Impl::Versions(Call& call) {
    uint64_t owner = 0;
    int32_t id = 0;
    if (auto err = RequireItem(call, owner, id, false)) return *err;
    Node* node = FindNode(owner, id);
    if (node == nullptr || node->folder) return ErrorReply(404, "NoSuchFile", "no such file");
    uint64_t offset = 0;
    uint64_t limit = 100;
    const RecordedRequest& r = call.record;
    if ((r.HasQuery("offset") && !detail::ParseU64(r.Query("offset"), offset)) ||
        (r.HasQuery("limit") && !detail::ParseU64(r.Query("limit"), limit))) {
        return ErrorReply(400, "InvalidParameter", "bad offset or limit");
    }
    Json::Value list(Json::arrayValue);
    size_t total = node->versions.size();
    for (uint64_t i = offset; i < total && i - offset < limit; ++i) {
        const detail::Version& v = node->versions[total - 1 - i];  // newest first
        Json::Value e(Json::objectValue);
        e["id"] = v.id;
        e["parent"] = node->parent;
        e["type"] = 1;
        e["name"] = node->name;
        e["size"] = static_cast<Json::UInt64>(v.Size());
        e["md5"] = v.md5;
        e["mender"] = std::to_string(v.created_by);
        e["menderName"] = UserLogin(v.created_by);
        e["createdAt"] = static_cast<Json::Int64>(v.created_at);
        e["modifiedAt"] = static_cast<Json::Int64>(v.created_at);
        e["ownedBy"] = static_cast<Json::UInt64>(node->owner);
        e["createdBy"] = static_cast<Json::UInt64>(v.created_by);
        e["modifiedBy"] = static_cast<Json::UInt64>(v.created_by);
        e["contentCreatedAt"] = static_cast<Json::Int64>(v.content_created_at);
        e["contentModifiedAt"] = static_cast<Json::Int64>(v.content_modified_at);
        e["isEncrypt"] = false;
        e["gebStatus"] = false;
        list.append(e);
    }
    Json::Value v(Json::objectValue);
    v["totalCount"] = static_cast<Json::UInt>(total);
    v["versions"] = list;
    return JsonReply(200, v);
}

}  // namespace kem_fileserver
