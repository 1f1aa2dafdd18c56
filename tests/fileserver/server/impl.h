// Inside of the file server: the state of users, tokens and drives, the
// rules, the routing table and the endpoints. One mutex guards all state;
// an endpoint runs whole under it.
#ifndef KEM_TESTS_FILESERVER_SERVER_IMPL_H
#define KEM_TESTS_FILESERVER_SERVER_IMPL_H

#include "fileserver/file_server.h"
#include "fileserver/server/listener.h"
#include "fileserver/server/util.h"

#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kem_fileserver {

namespace detail {

struct User {
    uint64_t id = 0;
    std::string login;
    std::string password;
};

struct Group {
    uint64_t id = 0;
    std::string name;
    std::set<uint64_t> members;
};

struct SsoToken {
    uint64_t user = 0;
    std::string app;
};

struct Token {
    uint64_t user = 0;
    bool refresh = false;
    std::string partner;  // the other token of the pair
    std::chrono::steady_clock::time_point expires;
    bool revoked = false;
};

struct Version {
    int32_t id = 0;
    std::string content;  // empty when the upload's bytes were discarded
    bool discarded = false;
    uint64_t discarded_size = 0;
    uint64_t Size() const { return discarded ? discarded_size : content.size(); }
    std::string md5;
    int64_t created_at = 0;
    uint64_t created_by = 0;
    int64_t content_created_at = 0;
    int64_t content_modified_at = 0;
};

struct Node {
    int32_t id = 0;
    uint64_t owner = 0;
    int32_t parent = 0;
    bool folder = false;
    std::string name;
    int64_t created_at = 0;
    int64_t modified_at = 0;
    uint64_t created_by = 0;
    uint64_t modified_by = 0;
    std::vector<Version> versions;  // files only, oldest first
    std::string signature;          // mode-2 download signature
    std::string file_type;
};

struct Upload {
    std::string token;  // last element of the upload URL
    int32_t file_id = 0;
    bool new_version = false;  // the file exists: the upload adds a version
    uint64_t owner = 0;
    uint64_t user = 0;
    int32_t parent = 0;
    std::string name;
    uint64_t size = 0;
    std::string md5;
    std::string block_md5;
    int64_t content_created_at = 0;
    int64_t content_modified_at = 0;
    std::string signature;
    std::string file_type;
    std::map<int, std::string> parts;
    std::map<int, uint64_t> discarded_parts;  // sizes of parts whose bytes were dropped
    int64_t touched_at = 0;  // ms: made, or last asked about or sent to
};

struct Link {
    std::string id;
    int32_t node = 0;
    uint64_t owner = 0;
    std::string access;
    std::string plain_access_code;
    int64_t created_at = 0;
    uint64_t created_by = 0;
};

// What an endpoint gets: the request, its record, the listener's base URL
// and the values bound by the route pattern.
// What a discarding server kept of an upload's bytes: their size, their MD5
// ("" when not known) and their first kStreamHeadBytes ("" when not known).
struct DiscardedContent {
    uint64_t size = 0;
    std::string md5;
    std::string head;
};

struct Call {
    const httplib::Request& request;
    const RecordedRequest& record;
    std::string base;
    std::map<std::string, std::string> params;
    uint64_t user = 0;  // set by RequireUser
    Json::Value json;   // set by RequireJson
    const StreamDigest* streamed = nullptr;  // the body, hashed and dropped (discarding server)
};

}  // namespace detail

class FileServer::Impl : public detail::ListenerOwner {
public:
    explicit Impl(int mode);

    // ListenerOwner
    std::optional<Rule> TakeRule(Scheme scheme, const RecordedRequest& request) override;
    Reply Handle(const detail::Listener& listener, const httplib::Request& request, const RecordedRequest& record,
                 const detail::StreamDigest* streamed) override;
    bool StreamsBodies() const override;
    bool StreamsBody(const RecordedRequest& record) const override;

    const int mode;
    std::unique_ptr<detail::Listener> https;
    std::unique_ptr<detail::Listener> http;

    mutable std::mutex mutex;  // everything below

    std::vector<std::pair<int, Rule>> rules;
    int next_rule = 1;

    std::map<uint64_t, detail::User> users;
    std::map<uint64_t, detail::Group> groups;
    std::map<std::string, detail::SsoToken> sso_tokens;
    std::map<std::string, detail::Token> tokens;
    std::map<uint64_t, Tokens> latest_tokens;
    std::map<int32_t, detail::Node> nodes;
    std::map<std::string, detail::Upload> uploads;  // by token
    int64_t uploads_swept_at = 0;
    // Drops the open uploads nobody touched for kUploadIdleMs (a client
    // that gave one up never comes back for it); at most once a minute.
    void SweepUploads();
    std::map<std::string, detail::Link> links;      // by id
    std::map<uint64_t, uint64_t> quotas;
    uint64_t next_account = 1001;
    int32_t next_node = 100;
    std::string app_id = "dovrix";
    std::chrono::seconds token_lifetime{7200};
    bool instant_upload = true;
    bool discard_uploads = false;
    std::string upload_base;  // base of the upload URLs handed out ("" = the listener's)

    // Helpers (the caller holds the mutex).
    detail::User* UserByLogin(const std::string& login);
    std::string UserLogin(uint64_t id) const;
    bool OwnerExists(uint64_t owner) const;
    bool CanAccess(uint64_t user, uint64_t owner) const;
    Tokens IssueTokens(uint64_t user);
    uint64_t TokenUser(const std::string& token, bool refresh) const;
    detail::Node* FindNode(int32_t id);
    detail::Node* FindNode(uint64_t owner, int32_t id);
    detail::Node* ChildByName(uint64_t owner, int32_t parent, const std::string& name);
    bool FolderExists(uint64_t owner, int32_t id);
    bool IsInside(uint64_t owner, int32_t node, int32_t folder);  // folder is node or below it
    std::string FreeName(uint64_t owner, int32_t parent, const std::string& name);
    int32_t MakeNode(uint64_t owner, int32_t parent, bool folder, const std::string& name, uint64_t by);
    void AddVersion(detail::Node& node, const std::string& content, uint64_t by, int64_t contentCreated,
                    int64_t contentModified);
    int32_t CopyNode(const detail::Node& source, uint64_t owner, int32_t parent, const std::string& name,
                     uint64_t by);
    void DeleteNode(int32_t id);
    uint64_t UsedBytes(uint64_t owner) const;
    bool HasLink(int32_t node) const;
    Json::Value FolderJson(const detail::Node& node) const;
    Json::Value FileJson(const detail::Node& node) const;
    Json::Value NodeJson(const detail::Node& node) const;
    Json::Value PathJson(const detail::Node& node) const;
    Json::Value LinkJson(const detail::Link& link, const std::string& base) const;
    NodeInfo Info(const detail::Node& node) const;

    // Endpoint helpers.
    std::optional<Reply> RequireUser(detail::Call& call, bool refresh = false);
    std::optional<Reply> RequireJson(detail::Call& call);
    std::optional<Reply> RequireOwner(detail::Call& call, const std::string& param, uint64_t& owner);
    std::optional<Reply> RequireId(detail::Call& call, const std::string& param, int32_t& id);
    // A signed-in user, the path's "owner" and "id", and (when bJson) a JSON body.
    std::optional<Reply> RequireItem(detail::Call& call, uint64_t& owner, int32_t& id, bool bJson);

    // Endpoints: sign-in.
    Reply Hello(detail::Call& call);
    Reply PasswordLogin(detail::Call& call);
    Reply SsoLogin(detail::Call& call);
    Reply RefreshToken(detail::Call& call);
    Reply Logout(detail::Call& call);
    // Uploads.
    Reply PreUpload(detail::Call& call);
    Reply RefreshUploadUrl(detail::Call& call);
    Reply UploadPut(detail::Call& call);
    Reply UploadParts(detail::Call& call);
    // Downloads and links.
    Reply Content(detail::Call& call);
    Reply ContentDelete(detail::Call& call);
    Reply LinkDownload(detail::Call& call);
    Reply LinkCreate(detail::Call& call);
    Reply LinkGet(detail::Call& call);
    Reply LinkForceGet(detail::Call& call);
    Reply LinkDownloadUrl(detail::Call& call);
    Reply FileDownloadUrl(detail::Call& call);
    Reply RemoteCopy(detail::Call& call);
    // Drive.
    Reply FolderCreate(detail::Call& call);
    Reply FolderRename(detail::Call& call);
    Reply FolderMoveOrCopy(detail::Call& call);
    Reply FileMoveOrCopy(detail::Call& call);
    Reply FileDelete(detail::Call& call);
    Reply NodeDelete(detail::Call& call);
    Reply ListItems(detail::Call& call);
    Reply Search(detail::Call& call);
    Reply Versions(detail::Call& call);

    Reply Commit(detail::Call& call, detail::Upload& upload);
    // `content` is the file, or (when `dropped` is set) empty.
    Reply FinishUpload(detail::Call& call, std::string token, const std::string& content,
                       const detail::DiscardedContent* dropped);
    Reply SendContent(detail::Call& call, const detail::Node& node, const std::string& content);
};

namespace detail {
Reply JsonReply(int status, const Json::Value& value);
}  // namespace detail

}  // namespace kem_fileserver

#endif  // KEM_TESTS_FILESERVER_SERVER_IMPL_H
