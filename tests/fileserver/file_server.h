// A local file server for tests and demos: it speaks the cloud-drive protocol
// (mode 1) or the QV protocol (mode 2) over HTTP and HTTPS on 127.0.0.1,
// keeps users, tokens, drives, files, versions, upload parts and share links
// in memory, records every request it receives and can be scripted per test.
// It is a test fixture, not part of the library.
//
// Standalone
//   fileserver --mode 1|2 [--port N] [--tls (--cert-dir DIR | --cert FILE --key FILE)] [--http-port M]
//              [--user LOGIN:PASSWORD]... [--group NAME:LOGIN,LOGIN...]...
//              [--file LOGIN:PATH]... [--ready-file FILE] [--discard-uploads]
//   Port 0 (the default) takes an ephemeral port. With --tls the main
//   listener is HTTPS and a fresh CA and server certificate are written to
//   DIR (DIR/ca.pem is what a client trusts), or --cert and --key name the
//   server certificate and key to use (a restart keeps what clients trust);
//   --http-port adds an HTTP
//   listener on the same drives. The program prints one "listening URL" line
//   per listener, "ca PATH" with --tls and "user LOGIN ID" per user, then
//   "ready"; --ready-file gets the same lines. Without --user it makes the
//   user "demo" with a random password and prints "password demo PASSWORD".
//   --file places a copy of a local file in the user's root folder under its
//   own name and prints "file LOGIN ID NAME".
//   --discard-uploads hashes uploaded bytes and drops them (SetDiscardUploads).
//   SIGINT or SIGTERM stops it.
//
// From a test fixture
//   kem_testing::TempDir dir;
//   auto certs = kem_testing::MakeTestCertificates(dir.path());
//   kem_fileserver::FileServer server(1);                 // mode 1
//   ASSERT_TRUE(server.StartHttps(certs.server_cert_path, certs.server_key_path));
//   ASSERT_TRUE(server.StartHttp());                      // optional second listener
//   uint64_t uid = server.AddUser("alice", "pw-alice");
//   std::string url = server.BaseUrl(kem_fileserver::Scheme::kHttps);
//   ... run the client against url ...
//   auto log = server.Requests(kem_fileserver::Scheme::kHttps);
//   server.Stop();                                        // also done by the destructor
//   Link the target kem_fileserver and include "fileserver/file_server.h".
//
// Scripting
//   Rule r;                         // matches method (empty: any) and path (no
//   r.method = "PUT";               // query; a trailing '*' matches a prefix)
//   r.path = "/api/v2/token";       // and, when given, query values:
//   r.query = {{"partId", "2"}};    // one part of a multi-part upload
//   r.times = 1;                    // the next request only (0: until removed)
//   r.reply = Reply{401, {{"Content-Type", "application/json"}},
//                   ErrorBody("Unauthorized", "token expired")};
//   int id = server.AddRule(r);     // RemoveRule(id), ClearRules()
//   Instead of a fixed reply a rule may compute one (r.handler) or leave the
//   server's own endpoint in place and only add a fault (r.fault): a delay
//   before the reply, a stall after N bytes of the request body, closing the
//   connection without a reply, closing it after N bytes of the reply body,
//   or stalling after N bytes of the reply body. Reply headers keep their case ("location" stays lower-case); an
//   empty body is sent as Content-Length: 0. Rules are tried in the order
//   they were added; the first that matches wins.
//
// What the server hands out (BASE is the listener the request came in on)
//   Upload URL, both modes: BASE/upload/TOKEN. PUT the whole file to it, or
//   parts with ?partId=N (mode 1) / ?partID=N (mode 2), then ?commit=true
//   with the part list; GET lists the parts held ("partId" in mode 1,
//   "part_id" in mode 2). A mode-1 refresh gives a new URL and retires the
//   old one. Sizes, MD5 and block MD5 announced at pre-upload are checked
//   (see SetDiscardUploads for a server that does not keep uploaded bytes).
//   An open upload that nobody sends to or asks about for 10 minutes is
//   dropped (its URL then answers 404), as a client that gave it up never
//   comes back for it.
//   Mode 1: "downloadURL" is BASE/api/v2/files/OWNER/ID/content; a link's
//   "url" is BASE/dl/LINK: GET with a token that may read the drive, or
//   POST with "Date" and the signed "plainAccessCode". A pre-upload of
//   content the drive holds answers 201 (SetInstantUpload).
//   Mode 2: "downloadURL" is the path /api/v1/files/OWNER/ID/content, read
//   with ?signature=S or /thumbnail?minHeight=H&minWidth=W&signature=S and
//   deleted with DELETE on the same path.
//   A share-link id L: GET /api/v2/files/L answers {"downloadUrl"}.
//   Ids: users and groups from 1001, nodes from 100; folder 0 is the root.
//
// Recording
//   Every request is recorded per listener in arrival order: method, raw
//   target, headers in received order and case, the raw head, body bytes,
//   times, and the status and body of the reply. Requests() returns copies;
//   WaitForRequests() waits for a count. All members are thread-safe.
//   The record is bounded, so that a server runs for hours in constant
//   memory: it keeps the most recent requests (at most 10000 per listener,
//   and the oldest go first once the bodies it keeps pass 64 MiB), and a
//   request or reply body above 1 MiB is kept as its size and MD5 only
//   (body_kept false, body empty). SetRecordLimits changes the bounds.
//   RequestCount counts every request since the last ClearRequests, also
//   those the record no longer holds; `index` keeps counting the same way.
//   The endpoints and rule handlers see each request whole, whatever the
//   record still holds of it.
#ifndef KEM_TESTS_FILESERVER_FILE_SERVER_H
#define KEM_TESTS_FILESERVER_FILE_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kem_fileserver {

enum class Scheme { kHttp, kHttps };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    size_t index = 0;          // position in the listener's log, from 0
    uint64_t connection = 0;   // connection number on the listener, from 1
    std::string method;
    std::string target;        // path and query exactly as received
    std::string version;       // as "HTTP/1.1"
    HeaderList headers;        // received order and case; values without surrounding blanks
    std::string raw_head;      // request line and header lines up to and with the blank line
    std::string body;          // body bytes (chunked framing removed); empty when not kept
    bool body_complete = false;  // the body was read whole (false after a stall or a cut)
    uint64_t body_size = 0;    // bytes of the body as received, kept or not
    std::string body_md5;      // hex MD5 of the body when it was not kept, else ""
    bool body_kept = true;     // false: above the record's body limit, only size and MD5 kept
    std::chrono::system_clock::time_point received_at;   // head read
    std::chrono::system_clock::time_point completed_at;  // body read, or received_at
    int reply_status = 0;      // 0 when no reply went out
    std::chrono::system_clock::time_point replied_at;    // reply about to go out (unset without one)
    std::string reply_body;    // empty when not kept
    uint64_t reply_body_size = 0;
    std::string reply_body_md5;  // hex MD5 of the reply body when it was not kept, else ""
    bool reply_body_kept = true;

    std::string Path() const;  // target up to '?', not decoded
    // First value of a query key, percent-decoded; "" when absent.
    std::string Query(const std::string& key) const;
    bool HasQuery(const std::string& key) const;
    // First value of a header, the name compared without case; "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    std::vector<std::string> HeaderNames() const;  // in received order and case
};

struct Reply {
    int status = 200;
    HeaderList headers;  // sent in this case; Content-Length is added by the server
    std::string body;    // empty: no body (Content-Length: 0)
};

// The error reply of the protocol: {"type","code","message","requestId"}.
std::string ErrorBody(const std::string& code, const std::string& message);
Reply ErrorReply(int status, const std::string& code, const std::string& message);

struct Fault {
    enum class Action {
        kNone,
        kStallRequestBody,   // stop reading after `bytes` body bytes for `stall`
        kCloseWithoutReply,  // read the request, then close the connection
        kCloseMidReplyBody,  // send the head and `bytes` body bytes, then close
        kStallMidReplyBody,  // send the head and `bytes` body bytes, then stall for `stall`
    };
    std::chrono::milliseconds delay{0};  // wait before the reply goes out
    Action action = Action::kNone;
    size_t bytes = 0;
    // Stall length; 0 waits until the server stops or sees the client's close
    // (which a client still blocked on a full send buffer cannot get across).
    std::chrono::milliseconds stall{0};
    // After a stall that ran out: false closes the connection, true reads
    // (or, for a reply stall, writes) on.
    bool resume_after_stall = false;
};

struct Rule {
    std::string method;               // empty: any method
    std::string path;                 // without query; a trailing '*' matches a prefix
    HeaderList query;                 // and these query keys with these (decoded) values
    std::optional<Scheme> scheme;     // only requests to this listener
    int times = 0;                    // 0: until removed; N: the next N matching requests
    std::optional<Reply> reply;       // answer with this instead of the endpoint
    std::function<Reply(const RecordedRequest&)> handler;  // or compute the answer
    Fault fault;
};

struct NodeInfo {
    int32_t id = 0;
    int32_t parent = 0;
    uint64_t owner = 0;
    bool folder = false;
    std::string name;
    uint64_t size = 0;    // files: the latest version's size
    int versions = 0;     // files: number of versions
    std::string md5;      // files: hex MD5 of the latest version
    std::string signature;  // files: the mode-2 download signature
};

struct LinkInfo {
    std::string id;
    int32_t node = 0;
    uint64_t owner = 0;
    std::string access;            // "direct" or "object"
    std::string plain_access_code;
    std::string url;
};

struct Tokens {
    std::string access;
    std::string refresh;
};

class FileServer {
public:
    explicit FileServer(int mode);  // 1 cloud drive, 2 QV server
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Listeners on 127.0.0.1 (port 0: ephemeral). False when the port cannot
    // be bound, the certificate or key cannot be loaded, or it already runs.
    bool StartHttps(const std::string& certFile, const std::string& keyFile, int port = 0);
    bool StartHttp(int port = 0);
    void Stop();  // stops both listeners; waits, delays and stalls end at once

    int mode() const;
    int Port(Scheme scheme) const;            // 0 when not listening
    std::string BaseUrl(Scheme scheme) const;  // "https://127.0.0.1:PORT", "" when not listening

    // Accounts. Ids are unique across users and groups.
    uint64_t AddUser(const std::string& login, const std::string& password);
    bool SetPassword(const std::string& login, const std::string& password);
    // A single sign-on token for a user; `app` is the mode-1 sign-on path
    // element it is valid for ("" for any).
    bool AddSsoToken(const std::string& login, const std::string& accessToken, const std::string& app = "");
    uint64_t AddGroup(const std::string& name, const std::vector<std::string>& members);
    uint64_t UserId(const std::string& login) const;  // 0 when unknown
    void SetAppId(const std::string& appId);          // login body "appId" accepted (default "dovrix")
    void SetTokenLifetime(std::chrono::seconds lifetime);  // default 7200 s
    Tokens CurrentTokens(const std::string& login) const;  // latest issued, empty when none
    void ExpireTokens(const std::string& login);           // every token of the user answers 401
    // Mode 1: a pre-upload of content the owner's drive already holds
    // (same MD5 and size) answers 201 and makes the file at once (default on).
    void SetInstantUpload(bool on);
    // Pre-uploads hand out upload URLs on this base ("https://127.0.0.1:PORT")
    // instead of the listener's own; "" restores that.
    void SetUploadBase(const std::string& base);
    // Bytes PUT to an upload URL are hashed as they arrive and dropped, so
    // that large uploads cost the server neither memory nor copies (for
    // benchmarks; call before the listeners start). A whole-file upload is
    // checked against the announced size, MD5 and block MD5; parts keep only
    // their sizes, so a commit checks the total size but not the MD5. The
    // file is listed with its size and MD5; reading its content answers 410,
    // and the recorded request has an empty body.
    void SetDiscardUploads(bool on);
    void SetQuota(uint64_t owner, uint64_t bytes);  // pre-uploads beyond it answer 507

    // Drives. Folder 0 is the root of every drive.
    int32_t AddFolder(uint64_t owner, int32_t parent, const std::string& name);     // -1 on failure
    int32_t AddFile(uint64_t owner, int32_t parent, const std::string& name,
                    const std::string& content);  // a new version when the name exists; -1 on failure
    std::optional<NodeInfo> Describe(int32_t id) const;
    std::vector<NodeInfo> Children(uint64_t owner, int32_t folder) const;
    // Node by path below the root, as "a/b/c.txt"; nullopt when absent.
    std::optional<NodeInfo> Find(uint64_t owner, const std::string& path) const;
    // Content of a file version (1 = oldest, 0 = latest).
    std::optional<std::string> FileContent(int32_t id, int version = 0) const;
    std::vector<int> UploadedParts(int32_t fileId) const;  // parts of an open upload
    std::vector<LinkInfo> Links() const;

    // Recording.
    struct RecordLimits {
        size_t requests = 10000;          // most recent requests kept per listener
        size_t body_bytes = 1 << 20;      // a body above this keeps only its size and MD5
        size_t kept_bytes = 64u << 20;    // body bytes a listener's record keeps in all
    };
    void SetRecordLimits(const RecordLimits& limits);
    std::vector<RecordedRequest> Requests(Scheme scheme) const;
    size_t RequestCount(Scheme scheme) const;
    bool WaitForRequests(Scheme scheme, size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();

    // Scripting.
    int AddRule(Rule rule);
    void RemoveRule(int id);
    void ClearRules();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kem_fileserver

#endif  // KEM_TESTS_FILESERVER_FILE_SERVER_H
