// The public face of the file server, its rules and routing, and the
// helpers over its state.
#include "fileserver/server/impl.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace kem_fileserver {

using detail::Call;
using detail::Node;

// ---------------------------------------------------------------------------
// RecordedRequest

std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

// Tells a key that is present without a value from one that is absent, which Query cannot, as it
// gives "" for both. For the target "/x?a=1&flag" the items are "a=1" and "flag"; an item without
// '=' is compared whole, because substr with npos as its length takes everything. Keys are decoded
// after splitting, so an encoded '&' or '=' inside a key does not split it.
bool RecordedRequest::HasQuery(const std::string& key) const {
    size_t q = target.find('?');
    if (q == std::string::npos) return false;
    std::string query = target.substr(q + 1);
    size_t pos = 0;
    // The bound includes query.size() because an empty query, or one ending in '&', leaves pos
    // right at the end; substr then yields an empty item instead of throwing.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (detail::PercentDecode(item.substr(0, item.find('='))) == key) return true;
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return false;
}

// Returns the decoded value of the first item whose key matches; later duplicates are ignored.
// Only the first '=' of an item splits it, so "a=b=c" gives "b=c" for the key "a".
std::string RecordedRequest::Query(const std::string& key) const {
    size_t q = target.find('?');
    if (q == std::string::npos) return "";
    std::string query = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        if (detail::PercentDecode(item.substr(0, eq)) == key) {
            return eq == std::string::npos ? "" : detail::PercentDecode(item.substr(eq + 1));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return "";
}

namespace {

// The sizes are compared first, which also keeps std::equal from reading past the end of b. The
// casts are needed because std::tolower is undefined for negative char values other than EOF.
bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The first match in stored order wins. An absent header and one with an empty value both give "",
// so ask HasHeader where the difference matters.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& h : headers) {
        if (SameNoCase(h.first, name)) return h.second;
    }
    return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameNoCase(h.first, name); });
}

// Keeps stored order, spelling and repeats, so a test can check exactly which header lines a
// client sent and in what sequence.
std::vector<std::string> RecordedRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
}

// ---------------------------------------------------------------------------
// Replies

std::string ErrorBody(const std::string& code, const std::string& message) {
    Json::Value v(Json::objectValue);
    v["type"] = "error";
    v["code"] = code;
    v["message"] = message;
    // Drawn anew on each call, so two errors with the same code and message still have different
    // bodies.
    v["requestId"] = detail::RandomHex(8);
    return detail::JsonText(v);
}

Reply ErrorReply(int status, const std::string& code, const std::string& message) {
    return Reply{status, {{"Content-Type", "application/json"}}, ErrorBody(code, message)};
}

Reply detail::JsonReply(int status, const Json::Value& value) {
    return Reply{status, {{"Content-Type", "application/json"}}, detail::JsonText(value)};
}

// ---------------------------------------------------------------------------
// Rules and routing

FileServer::Impl::Impl(int serverMode) : mode(serverMode) {
    // Both listeners exist from construction on, before either is started, so the accessors that
    // pick one by scheme have an object to ask. Each gets a pointer to this Impl, which therefore
    // has to outlive them.
    https = std::make_unique<detail::Listener>(Scheme::kHttps, this);
    http = std::make_unique<detail::Listener>(Scheme::kHttp, this);
}

// Finds the first rule, in the order added, that fits the request, and uses up one of its turns.
// It locks the mutex itself, so it must not be called from code that already holds it, such as an
// endpoint run by Handle.
std::optional<Rule> FileServer::Impl::TakeRule(Scheme scheme, const RecordedRequest& request) {
    const std::string path = request.Path();
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        Rule& r = it->second;
        // An empty method fits every method, and an unset scheme fits both listeners.
        if (!r.method.empty() && r.method != request.method) continue;
        if (r.scheme && *r.scheme != scheme) continue;
        bool prefix = !r.path.empty() && r.path.back() == '*';
        if (prefix ? path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) != 0 : path != r.path) continue;
        // Each listed parameter must be there with the given value; further parameters in the
        // request do not matter. HasQuery is asked as well because a rule that wants an empty
        // value would otherwise also fit a request lacking the key.
        bool queryMatches = true;
        for (const auto& [key, value] : r.query) {
            queryMatches = queryMatches && request.HasQuery(key) && request.Query(key) == value;
        }
        if (!queryMatches) continue;
        // Copied before the erase below, which would leave r dangling; the caller can then act on
        // the rule without the lock.
        Rule copy = r;
        // With times at 2, the first match lowers it to 1 and the second to 0, which removes the
        // rule. A rule that starts at 0 is not counted down and stays until it is removed.
        if (r.times > 0 && --r.times == 0) rules.erase(it);
        return copy;
    }
    return std::nullopt;
}

namespace {

using Endpoint = Reply (FileServer::Impl::*)(Call&);

// One row of the routing table. The endpoint is a pointer to a member of Impl, which Handle calls
// on itself once modes, pattern and method all fit.
struct Route {
    const char* method;
    const char* pattern;
    int modes;  // bit 0: mode 1, bit 1: mode 2
    Endpoint endpoint;
};

using I = FileServer::Impl;

// Handle scans this from top to bottom and runs the first row that fits, so order matters where
// two patterns can take the same path and method. A trailing slash counts as an extra empty
// segment, which is why the upload rows appear both with and without it.
const Route kRoutes[] = {
    // Sign-in.
    {"GET", "/api/v2/hello", 3, &I::Hello},
    {"POST", "/api/v2/token", 1, &I::PasswordLogin},
    {"PUT", "/api/v2/token", 1, &I::RefreshToken},
    {"DELETE", "/api/v2/token", 1, &I::Logout},
    {"GET", "/api/v2/sso/{app}", 1, &I::SsoLogin},
    {"POST", "/api/v2/login", 2, &I::PasswordLogin},
    {"GET", "/api/v2/login", 2, &I::SsoLogin},
    {"GET", "/api/v1/auth/token", 2, &I::RefreshToken},
    {"DELETE", "/api/v1/auth/logout", 2, &I::Logout},
    // Uploads.
    {"PUT", "/api/v2/files/{owner}/", 1, &I::PreUpload},
    {"PUT", "/api/v2/files/{owner}", 1, &I::PreUpload},
    {"PUT", "/api/v1/files/{owner}/", 2, &I::PreUpload},
    {"PUT", "/api/v1/files/{owner}", 2, &I::PreUpload},
    {"PUT", "/api/v2/files/{owner}/{id}/refreshurl", 1, &I::RefreshUploadUrl},
    {"PUT", "/upload/{token}", 3, &I::UploadPut},
    {"GET", "/upload/{token}", 3, &I::UploadParts},
    // Downloads, links and remote copy.
    {"GET", "/api/v2/files/{owner}/{id}/content", 3, &I::Content},
    {"GET", "/api/v1/files/{owner}/{id}/content", 2, &I::Content},
    {"GET", "/api/v1/files/{owner}/{id}/content/thumbnail", 2, &I::Content},
    {"DELETE", "/api/v1/files/{owner}/{id}/content", 2, &I::ContentDelete},
    {"GET", "/dl/{link}", 3, &I::LinkDownload},
    {"POST", "/dl/{link}", 3, &I::LinkDownload},
    {"POST", "/api/v2/links/{owner}/{id}", 3, &I::LinkCreate},
    {"GET", "/api/v2/links/{owner}/{id}", 3, &I::LinkGet},
    {"GET", "/api/v1/link/forceGet/{owner}/{id}", 3, &I::LinkForceGet},
    {"GET", "/api/v2/files/{owner}/{id}/url", 3, &I::FileDownloadUrl},
    {"GET", "/api/v2/files/{link}", 3, &I::LinkDownloadUrl},
    {"POST", "/microservice/api/v2/remote/copy/{owner}", 3, &I::RemoteCopy},
    // Drive.
    {"POST", "/api/v2/folders/{owner}", 3, &I::FolderCreate},
    {"PUT", "/api/v2/folders/{owner}/{id}", 3, &I::FolderRename},
    {"PUT", "/api/v2/folders/{owner}/{id}/move", 3, &I::FolderMoveOrCopy},
    {"PUT", "/api/v2/folders/{owner}/{id}/copy", 3, &I::FolderMoveOrCopy},
    {"PUT", "/api/v2/files/{owner}/{id}/move", 3, &I::FileMoveOrCopy},
    {"PUT", "/api/v2/files/{owner}/{id}/copy", 3, &I::FileMoveOrCopy},
    {"DELETE", "/api/v2/files/{owner}/{id}", 1, &I::FileDelete},
    {"DELETE", "/api/v2/nodes/{owner}/{id}", 3, &I::NodeDelete},
    {"POST", "/api/v2/folders/{owner}/{id}/items", 3, &I::ListItems},
    {"POST", "/api/v2/nodes/{owner}/search", 3, &I::Search},
    {"GET", "/api/v2/files/{owner}/{id}/versions", 3, &I::Versions},
};

// Splits a path at its slashes and keeps empty segments: "/a/b" gives "a", "b"; "/a/" gives "a"
// and ""; "/" gives a single "". A path that does not begin with '/' gives no segments at all.
// Patterns and request paths both go through here, so they are compared on the same terms.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 1;
    if (path.empty() || path[0] != '/') return out;
    while (true) {
        size_t slash = path.find('/', pos);
        out.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Compares segment by segment and collects what the placeholders took. On false, params may still
// hold captures from the segments before the mismatch, so it is to be read only on true.
bool Match(const char* pattern, const std::vector<std::string>& path, std::map<std::string, std::string>& params) {
    std::vector<std::string> pat = Segments(pattern);
    if (pat.size() != path.size()) return false;
    params.clear();
    for (size_t i = 0; i < pat.size(); ++i) {
        const std::string& p = pat[i];
        // "{owner}" has 7 characters, so the substr below takes 5 from position 1 and the capture
        // is stored under "owner".
        if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
            // A placeholder never takes an empty segment: "/dl/" splits into "dl" and "", and so
            // does not fit "/dl/{link}".
            if (path[i].empty()) return false;
            params[p.substr(1, p.size() - 2)] = path[i];
        } else if (p != path[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool FileServer::Impl::StreamsBodies() const {
    std::lock_guard<std::mutex> lock(mutex);
    return discard_uploads;
}

// Decides for one request whether its body is digested as a stream instead of being kept. The
// request is checked before the lock is taken, so most requests skip the mutex. The mere presence
// of "commit" in the query rules it out, whatever its value. rfind with position 0 can match only
// at the start, which makes it a prefix test.
bool FileServer::Impl::StreamsBody(const RecordedRequest& record) const {
    if (record.method != "PUT" || record.Path().rfind("/upload/", 0) != 0 || record.HasQuery("commit")) return false;
    std::lock_guard<std::mutex> lock(mutex);
    return discard_uploads;
}

// Routes one request and runs its endpoint with the mutex held throughout, so endpoints of both
// listeners run one at a time and the helpers below can use the state without locking. An endpoint
// must not call a method that locks the mutex itself, such as StreamsBodies or the public setters,
// as that would deadlock.
Reply FileServer::Impl::Handle(const detail::Listener& listener, const httplib::Request& request,
                               const RecordedRequest& record, const detail::StreamDigest* streamed) {
    // HEAD takes the GET routes; the table has no rows of its own for it.
    std::string method = request.method == "HEAD" ? "GET" : request.method;
    std::vector<std::string> path = Segments(request.path);
    std::lock_guard<std::mutex> lock(mutex);
    bool known = false;
    for (const Route& route : kRoutes) {
        // Mode 1 tests the value 1 and mode 2 the value 2, so a row with 3 serves both.
        if ((route.modes & (1 << (mode - 1))) == 0) continue;
        std::map<std::string, std::string> params;
        if (!Match(route.pattern, path, params)) continue;
        // Set once the path fits, before the method is compared, to tell 405 from 404 at the end.
        // A POST to "/api/v2/hello" gets 405, while "/api/v2/token" in mode 2 gets 404, because
        // its rows are skipped before this point.
        known = true;
        if (method != route.method) continue;
        // The user starts at 0 and the JSON empty; RequireUser and RequireJson fill them in when
        // the endpoint calls them.
        Call call{request, record, listener.base_url(), std::move(params), 0, Json::Value(), streamed};
        return (this->*route.endpoint)(call);
    }
    return known ? ErrorReply(405, "MethodNotAllowed", "method not allowed here")
                 : ErrorReply(404, "NoSuchResource", "no such resource");
}

// ---------------------------------------------------------------------------
// Endpoint helpers

std::optional<Reply> FileServer::Impl::RequireUser(Call& call, bool refresh) {
    // The whole header value is looked up as the token, with no scheme word such as "Bearer"
    // stripped. As with the other Require helpers, a returned Reply is the error to send and
    // nullopt means go on.
    std::string token = call.record.Header("Authorization");
    uint64_t user = token.empty() ? 0 : TokenUser(token, refresh);
    if (user == 0) {
        return ErrorReply(401, "Unauthorized", token.empty() ? "missing Authorization" : "invalid or expired token");
    }
    call.user = user;
    return std::nullopt;
}

std::optional<Reply> FileServer::Impl::RequireJson(Call& call) {
    if (!detail::ParseJsonObject(call.request.body, call.json)) {
        return ErrorReply(400, "InvalidParameter", "the body is not a JSON object");
    }
    return std::nullopt;
}

std::optional<Reply> FileServer::Impl::RequireOwner(Call& call, const std::string& param, uint64_t& owner) {
    // ParseU64 has to come first: it fills in the owner that OwnerExists then looks up. An
    // unreadable id and an unknown one get the same 404.
    if (!detail::ParseU64(call.params[param], owner) || !OwnerExists(owner)) {
        return ErrorReply(404, "NoSuchOwner", "no such user or group space");
    }
    // Relies on call.user, so RequireUser must have run before.
    if (!CanAccess(call.user, owner)) return ErrorReply(403, "Forbidden", "no access to this drive");
    return std::nullopt;
}

std::optional<Reply> FileServer::Impl::RequireId(Call& call, const std::string& param, int32_t& id) {
    if (!detail::ParseI32(call.params[param], id)) return ErrorReply(400, "InvalidParameter", "bad id");
    return std::nullopt;
}

std::optional<Reply> FileServer::Impl::RequireItem(Call& call, uint64_t& owner, int32_t& id, bool bJson) {
    // The order fixes which error a client sees when several apply: a bad token gives 401 even if
    // the owner does not exist. The id is only parsed here; whether such a node exists is left for
    // the endpoint to check.
    if (auto err = RequireUser(call)) return err;
    if (auto err = RequireOwner(call, "owner", owner)) return err;
    if (auto err = RequireId(call, "id", id)) return err;
    if (bJson) return RequireJson(call);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// State helpers

detail::User* FileServer::Impl::UserByLogin(const std::string& login) {
    // The result points into the users map, so it is to be used only while the mutex is held.
    // Callers use it to change the stored user in place.
    for (auto& [id, u] : users) {
        if (u.login == login) return &u;
    }
    return nullptr;
}

std::string FileServer::Impl::UserLogin(uint64_t id) const {
    auto it = users.find(id);
    return it == users.end() ? "" : it->second.login;
}

// AddUser and AddGroup draw ids from the same counter, so an owner id does not stand for both a
// user and a group.
bool FileServer::Impl::OwnerExists(uint64_t owner) const { return users.count(owner) > 0 || groups.count(owner) > 0; }

bool FileServer::Impl::CanAccess(uint64_t user, uint64_t owner) const {
    // A user's own drive has the user's id as its owner id; any other drive has to be a group that
    // lists the user as a member.
    if (user == owner) return true;
    auto g = groups.find(owner);
    return g != groups.end() && g->second.members.count(user) > 0;
}

// Stores both tokens, each naming the other as its partner, and makes the pair the one
// CurrentTokens reports. Pairs issued earlier are not revoked here and stay usable until they
// expire.
Tokens FileServer::Impl::IssueTokens(uint64_t user) {
    Tokens t{detail::RandomHex(24), detail::RandomHex(24)};
    // The steady clock keeps expiry unaffected by changes to the system time. With a lifetime of
    // 60 seconds the access token ends after 60 and the refresh token after 120.
    auto expires = std::chrono::steady_clock::now() + token_lifetime;
    tokens[t.access] = detail::Token{user, false, t.refresh, expires, false};
    // The refresh token outlives the access token.
    tokens[t.refresh] = detail::Token{user, true, t.access, expires + token_lifetime, false};
    latest_tokens[user] = t;
    return t;
}

// Returns 0 for a token that is unknown, revoked, expired or of the wrong kind, so an access token
// cannot be used for refreshing, nor a refresh token for access.
uint64_t FileServer::Impl::TokenUser(const std::string& token, bool refresh) const {
    auto it = tokens.find(token);
    if (it == tokens.end() || it->second.refresh != refresh || it->second.revoked) return 0;
    if (std::chrono::steady_clock::now() >= it->second.expires) return 0;
    return it->second.user;
}

Node* FileServer::Impl::FindNode(int32_t id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

// A node of another owner is treated as absent, so an id from one drive finds nothing in another.
Node* FileServer::Impl::FindNode(uint64_t owner, int32_t id) {
    Node* n = FindNode(id);
    return n != nullptr && n->owner == owner ? n : nullptr;
}

// Names are compared with case, and files and folders share one set of names, so callers that need
// a particular kind must check the folder flag.
Node* FileServer::Impl::ChildByName(uint64_t owner, int32_t parent, const std::string& name) {
    for (auto& [id, n] : nodes) {
        if (n.owner == owner && n.parent == parent && n.name == name) return &n;
    }
    return nullptr;
}

bool FileServer::Impl::FolderExists(uint64_t owner, int32_t id) {
    // 0 is the root of a drive. It has no node of its own and so exists for whatever owner is
    // passed; callers check the owner separately.
    if (id == 0) return true;
    Node* n = FindNode(owner, id);
    return n != nullptr && n->folder;
}

// Climbs from folder towards the root and is true if it meets node, which includes folder being
// node itself. If folder 9 lies in folder 5, asking for node 5 and folder 9 goes 9, then 5, and
// gives true. A missing parent ends the climb with false.
bool FileServer::Impl::IsInside(uint64_t owner, int32_t node, int32_t folder) {
    while (folder != 0) {
        if (folder == node) return true;
        Node* f = FindNode(owner, folder);
        if (f == nullptr) return false;
        folder = f->parent;
    }
    return false;
}

// Numbers the name before its last extension until it is unused: "a.txt" becomes "a(1).txt", then
// "a(2).txt", and "x.tar.gz" becomes "x.tar(1).gz". A dot in first place does not start an
// extension, so ".env" becomes ".env(1)".
std::string FileServer::Impl::FreeName(uint64_t owner, int32_t parent, const std::string& name) {
    if (ChildByName(owner, parent, name) == nullptr) return name;
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int i = 1;; ++i) {
        std::string candidate = stem + "(" + std::to_string(i) + ")" + ext;
        if (ChildByName(owner, parent, candidate) == nullptr) return candidate;
    }
}

int32_t FileServer::Impl::MakeNode(uint64_t owner, int32_t parent, bool folder, const std::string& name,
                                   uint64_t by) {
    Node n;
    // Checks nothing: owner, parent and a free name are for the caller to ensure, as AddFolder
    // does. A new file has no version until AddVersion is called.
    n.id = next_node++;
    n.owner = owner;
    n.parent = parent;
    n.folder = folder;
    n.name = name;
    n.created_at = n.modified_at = detail::NowMillis();
    n.created_by = n.modified_by = by;
    if (!folder) n.signature = detail::RandomHex(16);
    nodes[n.id] = n;
    return n.id;
}

void FileServer::Impl::AddVersion(Node& node, const std::string& content, uint64_t by, int64_t contentCreated,
                                  int64_t contentModified) {
    detail::Version v;
    // Versions take ids from the same counter as nodes, so node ids are not consecutive: a file
    // made as 10 gets version 11, and the next node is 12.
    v.id = next_node++;
    v.content = content;
    v.md5 = detail::Md5Hex(content);
    v.created_at = detail::NowMillis();
    v.created_by = by;
    v.content_created_at = contentCreated;
    v.content_modified_at = contentModified;
    // New versions go to the back. FileJson, Info and FileContent rely on this when they take the
    // last one as current.
    node.versions.push_back(std::move(v));
    node.modified_at = detail::NowMillis();
    node.modified_by = by;
}

int32_t FileServer::Impl::CopyNode(const Node& source, uint64_t owner, int32_t parent, const std::string& name,
                                   uint64_t by) {
    // Brings along the full list of versions with their ids; only the node's own identity, place,
    // name, times and signature are replaced below.
    Node copy = source;
    copy.id = next_node++;
    copy.owner = owner;
    copy.parent = parent;
    copy.name = name;
    copy.created_at = copy.modified_at = detail::NowMillis();
    copy.created_by = copy.modified_by = by;
    if (!copy.folder) copy.signature = detail::RandomHex(16);
    int32_t id = copy.id;
    nodes[id] = copy;
    if (source.folder) {
        // The ids are gathered first because each recursive call adds entries to the map being
        // walked.
        std::vector<int32_t> children;
        for (const auto& [cid, c] : nodes) {
            // The copy is already in the map at this point. When a folder is copied into itself,
            // the copy is one of its children and has to be left out here.
            if (c.owner == source.owner && c.parent == source.id && cid != id) children.push_back(cid);
        }
        for (int32_t cid : children) {
            Node child = nodes[cid];  // copied: the map changes below
            CopyNode(child, owner, id, child.name, by);
        }
    }
    return id;
}

void FileServer::Impl::DeleteNode(int32_t id) {
    Node* n = FindNode(id);
    if (n == nullptr) return;
    uint64_t owner = n->owner;
    // Gathered before recursing, since each call erases entries from the map. Children go first
    // and the node itself last, so no child is left with a missing parent.
    std::vector<int32_t> children;
    for (const auto& [cid, c] : nodes) {
        if (c.owner == owner && c.parent == id) children.push_back(cid);
    }
    for (int32_t cid : children) DeleteNode(cid);
    // Removes the links that point to this node. erase returns the next iterator, as the erased
    // one can no longer be advanced.
    for (auto it = links.begin(); it != links.end();) {
        it = it->second.node == id ? links.erase(it) : std::next(it);
    }
    nodes.erase(id);
}

// Older versions count too: a file of 100 bytes replaced by one of 50 uses 150. No walk through
// the folders is needed, because each node carries its owner.
uint64_t FileServer::Impl::UsedBytes(uint64_t owner) const {
    uint64_t used = 0;
    for (const auto& [id, n] : nodes) {
        if (n.owner != owner) continue;
        for (const auto& v : n.versions) used += v.Size();
    }
    return used;
}

bool FileServer::Impl::HasLink(int32_t node) const {
    return std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.second.node == node; });
}

Json::Value FileServer::Impl::FolderJson(const Node& n) const {
    Json::Value v(Json::objectValue);
    v["id"] = n.id;
    // The type is 0 for a folder and 1 for a file; FileJson builds on this object and overwrites
    // the field.
    v["type"] = 0;
    v["name"] = n.name;
    v["parent"] = n.parent;
    v["createdAt"] = static_cast<Json::Int64>(n.created_at);
    v["modifiedAt"] = static_cast<Json::Int64>(n.modified_at);
    v["ownedBy"] = static_cast<Json::UInt64>(n.owner);
    v["createdBy"] = static_cast<Json::UInt64>(n.created_by);
    v["modifiedBy"] = static_cast<Json::UInt64>(n.modified_by);
    v["mender"] = std::to_string(n.modified_by);
    v["menderName"] = UserLogin(n.modified_by);
    return v;
}

Json::Value FileServer::Impl::FileJson(const Node& n) const {
    Json::Value v = FolderJson(n);
    v["type"] = 1;
    // A file without a version is reported with size 0, an empty md5 and content times of 0.
    const detail::Version* last = n.versions.empty() ? nullptr : &n.versions.back();
    v["size"] = static_cast<Json::UInt64>(last != nullptr ? last->Size() : 0);
    v["md5"] = last != nullptr ? last->md5 : "";
    v["versions"] = static_cast<int>(n.versions.size());
    v["contentCreatedAt"] = static_cast<Json::Int64>(last != nullptr ? last->content_created_at : 0);
    v["contentModifiedAt"] = static_cast<Json::Int64>(last != nullptr ? last->content_modified_at : 0);
    v["isShare"] = false;
    v["isSharelink"] = HasLink(n.id);
    v["isEncrypt"] = false;
    v["gebStatus"] = 0;
    return v;
}

Json::Value FileServer::Impl::NodeJson(const Node& n) const { return n.folder ? FolderJson(n) : FileJson(n); }

// Lists the folders above a node from the top down, without the node itself or the root. For a
// file in folder 7, which lies in folder 3 at the root, the climb collects 7, 3 and the reverse
// walk writes 3, 7.
Json::Value FileServer::Impl::PathJson(const Node& n) const {
    std::vector<const Node*> chain;
    int32_t parent = n.parent;
    while (parent != 0) {
        auto it = nodes.find(parent);
        if (it == nodes.end()) break;
        chain.push_back(&it->second);
        parent = it->second.parent;
    }
    Json::Value path(Json::arrayValue);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Json::Value e(Json::objectValue);
        e["id"] = (*it)->id;
        e["type"] = 0;
        e["name"] = (*it)->name;
        e["parent"] = (*it)->parent;
        path.append(e);
    }
    return path;
}

Json::Value FileServer::Impl::LinkJson(const detail::Link& l, const std::string& base) const {
    Json::Value v(Json::objectValue);
    v["id"] = l.id;
    v["iNodeId"] = l.node;
    v["ownedBy"] = static_cast<Json::UInt64>(l.owner);
    // The base is joined as it stands to paths that begin with a slash, so it should not end with
    // one.
    v["url"] = base + "/dl/" + l.id;
    v["downloadUrl"] = base + "/api/v2/files/" + std::to_string(l.owner) + "/" + std::to_string(l.node) + "/content";
    // The field is left out altogether when the link has no access code.
    if (!l.plain_access_code.empty()) v["plainAccessCode"] = l.plain_access_code;
    v["access"] = l.access;
    v["effectiveAt"] = static_cast<Json::UInt64>(l.created_at);
    v["expireAt"] = 0;
    v["createdAt"] = static_cast<Json::Int64>(l.created_at);
    v["modifiedAt"] = static_cast<Json::Int64>(l.created_at);
    v["createdBy"] = static_cast<Json::UInt64>(l.created_by);
    v["modifiedBy"] = static_cast<Json::UInt64>(l.created_by);
    return v;
}

// Copies everything into a separate object, so the result stays valid after the caller releases
// the mutex. Size and md5 come from the newest version and keep their defaults when there is none.
NodeInfo FileServer::Impl::Info(const Node& n) const {
    NodeInfo info;
    info.id = n.id;
    info.parent = n.parent;
    info.owner = n.owner;
    info.folder = n.folder;
    info.name = n.name;
    info.versions = static_cast<int>(n.versions.size());
    if (!n.versions.empty()) {
        info.size = n.versions.back().Size();
        info.md5 = n.versions.back().md5;
    }
    info.signature = n.signature;
    return info;
}

// ---------------------------------------------------------------------------
// FileServer

FileServer::FileServer(int mode) : impl_(std::make_unique<Impl>(mode == 2 ? 2 : 1)) {}

// Stops the listeners while impl_ is still whole, as they hold a pointer to it.
FileServer::~FileServer() { Stop(); }

bool FileServer::StartHttps(const std::string& certFile, const std::string& keyFile, int port) {
    return impl_->https->Start(port, certFile, keyFile);
}

bool FileServer::StartHttp(int port) { return impl_->http->Start(port, "", ""); }

// Takes no lock: a request on its way through Handle needs the mutex to finish.
void FileServer::Stop() {
    impl_->https->Stop();
    impl_->http->Stop();
}

int FileServer::mode() const { return impl_->mode; }

int FileServer::Port(Scheme scheme) const {
    return scheme == Scheme::kHttps ? impl_->https->port() : impl_->http->port();
}

std::string FileServer::BaseUrl(Scheme scheme) const {
    return scheme == Scheme::kHttps ? impl_->https->base_url() : impl_->http->base_url();
}

uint64_t FileServer::AddUser(const std::string& login, const std::string& password) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Adding a known login only changes its password and returns the same id; drives and tokens
    // stay as they are.
    if (detail::User* existing = impl_->UserByLogin(login)) {
        existing->password = password;
        return existing->id;
    }
    detail::User u{impl_->next_account++, login, password};
    impl_->users[u.id] = u;
    return u.id;
}

bool FileServer::SetPassword(const std::string& login, const std::string& password) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::User* u = impl_->UserByLogin(login);
    if (u == nullptr) return false;
    u->password = password;
    return true;
}

bool FileServer::AddSsoToken(const std::string& login, const std::string& accessToken, const std::string& app) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::User* u = impl_->UserByLogin(login);
    // Fails for an unknown login or an empty token. Adding a known token again replaces the user
    // and app it stands for.
    if (u == nullptr || accessToken.empty()) return false;
    impl_->sso_tokens[accessToken] = detail::SsoToken{u->id, app};
    return true;
}

uint64_t FileServer::AddGroup(const std::string& name, const std::vector<std::string>& members) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::Group g;
    g.id = impl_->next_account++;
    g.name = name;
    for (const auto& m : members) {
        // Logins that are unknown at this moment are skipped silently, so users have to be added
        // before the group. Members are held by id.
        if (detail::User* u = impl_->UserByLogin(m)) g.members.insert(u->id);
    }
    impl_->groups[g.id] = g;
    return g.id;
}

uint64_t FileServer::UserId(const std::string& login) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::User* u = impl_->UserByLogin(login);
    // 0 means that no such user exists, the same value TokenUser uses for nobody.
    return u == nullptr ? 0 : u->id;
}

void FileServer::SetAppId(const std::string& appId) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->app_id = appId;
}

void FileServer::SetTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Affects tokens issued from now on; those already issued keep the expiry they were given.
    impl_->token_lifetime = lifetime;
}

// Gives the pair issued last, even if it has since expired or been revoked; both strings are empty
// if the user is unknown or has never had one.
Tokens FileServer::CurrentTokens(const std::string& login) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::User* u = impl_->UserByLogin(login);
    if (u == nullptr) return {};
    auto it = impl_->latest_tokens.find(u->id);
    return it == impl_->latest_tokens.end() ? Tokens{} : it->second;
}

void FileServer::ExpireTokens(const std::string& login) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::User* u = impl_->UserByLogin(login);
    if (u == nullptr) return;
    // Revokes access and refresh tokens alike, from every sign-in of the user, so a refresh does
    // not help and a new login is needed. They are only marked, not erased, and CurrentTokens goes
    // on returning the last pair.
    for (auto& [value, t] : impl_->tokens) {
        if (t.user == u->id) t.revoked = true;
    }
}

void FileServer::SetInstantUpload(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->instant_upload = on;
}

void FileServer::SetDiscardUploads(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->discard_uploads = on;
}

void FileServer::SetUploadBase(const std::string& base) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->upload_base = base;
}

void FileServer::SetQuota(uint64_t owner, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->quotas[owner] = bytes;
}

int32_t FileServer::AddFolder(uint64_t owner, int32_t parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A parent of 0 puts the folder in the root. Unlike AddFile, a name already in use is an error
    // here, whether it belongs to a file or a folder.
    if (!impl_->OwnerExists(owner) || !impl_->FolderExists(owner, parent) || name.empty() ||
        impl_->ChildByName(owner, parent, name) != nullptr) {
        return -1;
    }
    return impl_->MakeNode(owner, parent, true, name, owner);
}

int32_t FileServer::AddFile(uint64_t owner, int32_t parent, const std::string& name, const std::string& content) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->OwnerExists(owner) || !impl_->FolderExists(owner, parent) || name.empty()) return -1;
    // An existing file gets the content as a new version and keeps its id; a folder of that name
    // makes the call fail.
    Node* n = impl_->ChildByName(owner, parent, name);
    if (n != nullptr && n->folder) return -1;
    // MakeNode returns an id, which is looked up again to reach the node stored in the map, so
    // that AddVersion changes that one.
    if (n == nullptr) n = impl_->FindNode(impl_->MakeNode(owner, parent, false, name, owner));
    int64_t now = detail::NowMillis();
    impl_->AddVersion(*n, content, owner, now, now);
    return n->id;
}

std::optional<NodeInfo> FileServer::Describe(int32_t id) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::Node* n = impl_->FindNode(id);
    if (n == nullptr) return std::nullopt;
    return impl_->Info(*n);
}

std::vector<NodeInfo> FileServer::Children(uint64_t owner, int32_t folder) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<NodeInfo> out;
    for (const auto& [id, n] : impl_->nodes) {
        if (n.owner == owner && n.parent == folder) out.push_back(impl_->Info(n));
    }
    return out;
}

// Walks the path from the drive's root, one name at a time: "docs/a.txt" looks for "docs" in
// folder 0, then for "a.txt" in the folder found. Paths are written without a leading slash; a
// leading, doubled or trailing slash makes it look for an empty name, which AddFolder and AddFile
// refuse to create.
std::optional<NodeInfo> FileServer::Find(uint64_t owner, const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    int32_t folder = 0;
    detail::Node* found = nullptr;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        found = impl_->ChildByName(owner, folder, name);
        if (found == nullptr) return std::nullopt;
        if (slash == std::string::npos) break;
        folder = found->id;
        pos = slash + 1;
    }
    if (found == nullptr) return std::nullopt;
    return impl_->Info(*found);
}

// Versions count from 1, the oldest, and 0 means the newest. With three versions, 1 reads index 0,
// both 3 and 0 read the last, and 4 gives nullopt, as do folders and files without a version.
std::optional<std::string> FileServer::FileContent(int32_t id, int version) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    detail::Node* n = impl_->FindNode(id);
    if (n == nullptr || n->folder || n->versions.empty()) return std::nullopt;
    if (version == 0) return n->versions.back().content;
    if (version < 0 || static_cast<size_t>(version) > n->versions.size()) return std::nullopt;
    return n->versions[static_cast<size_t>(version) - 1].content;
}

std::vector<int> FileServer::UploadedParts(int32_t fileId) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<int> parts;
    // Goes through all uploads of the file, so a part number held by two of them appears twice.
    for (const auto& [token, u] : impl_->uploads) {
        if (u.file_id != fileId) continue;
        for (const auto& [number, bytes] : u.parts) parts.push_back(number);
    }
    return parts;
}

std::vector<LinkInfo> FileServer::Links() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<LinkInfo> out;
    for (const auto& [id, l] : impl_->links) {
        LinkInfo info{l.id, l.node, l.owner, l.access, l.plain_access_code, ""};
        std::string base = impl_->https->base_url();
        // Links are given with the HTTPS address, or with the HTTP one when the HTTPS listener has
        // no base URL.
        info.url = (base.empty() ? impl_->http->base_url() : base) + "/dl/" + l.id;
        out.push_back(info);
    }
    return out;
}

void FileServer::SetRecordLimits(const RecordLimits& limits) {
    // The limits, like the recorded requests, belong to the listeners, so these calls go to them
    // without taking the mutex of Impl.
    impl_->https->SetLimits(limits);
    impl_->http->SetLimits(limits);
}

std::vector<RecordedRequest> FileServer::Requests(Scheme scheme) const {
    return scheme == Scheme::kHttps ? impl_->https->Snapshot() : impl_->http->Snapshot();
}

size_t FileServer::RequestCount(Scheme scheme) const {
    return scheme == Scheme::kHttps ? impl_->https->Count() : impl_->http->Count();
}

bool FileServer::WaitForRequests(Scheme scheme, size_t count, std::chrono::milliseconds timeout) const {
    return scheme == Scheme::kHttps ? impl_->https->WaitFor(count, timeout) : impl_->http->WaitFor(count, timeout);
}

void FileServer::ClearRequests() {
    impl_->https->Clear();
    impl_->http->Clear();
}

int FileServer::AddRule(Rule rule) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    int id = impl_->next_rule++;
    // Appended at the back, and TakeRule takes the first fit, so an earlier rule wins over a later
    // one until it is used up or removed.
    impl_->rules.emplace_back(id, std::move(rule));
    return id;
}

void FileServer::RemoveRule(int id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& r = impl_->rules;
    // Keeps the order of the remaining rules. An unknown id changes nothing, which includes a rule
    // TakeRule has already dropped after its last use.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& e) { return e.first == id; }), r.end());
}

void FileServer::ClearRules() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rules.clear();
}

}  // namespace kem_fileserver
