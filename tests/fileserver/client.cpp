/*
 * Sends one HTTP or HTTPS request at a time through libcurl, or raw bytes over a loopback socket,
 * and builds the test fixture on top. ServerTest::Call puts the HTTPS base URL before the path and
 * passes on to CallUrl, which adds the CA file and token and ends in Perform. There OnBody and
 * OnHeader fill the Response while the transfer runs. SetUp has to come first, as it makes the
 * certificates and server; Login then stores the token that later calls send.
 */
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fs_test {
namespace {

// libcurl may deliver a body in several pieces, so each call appends. Returning any other count
// than size * count would make libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line, with no terminating zero, so the length comes from the arguments.
// "ETag: abc" with its line end becomes the pair "ETag", "abc"; the blank line that ends the head
// has no colon and is dropped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<kem_fileserver::HeaderList*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        headers->clear();  // a new reply head (after 100 Continue)
    } else {
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = line.find_first_not_of(' ', colon + 1);
            // A header with nothing after the colon gives npos, and substr(npos) would throw,
            // hence the separate empty value.
            headers->emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
        }
    }
    return size * count;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
} g_curl_global;

}  // namespace

std::string Response::Header(const std::string& name) const {
    // With repeated headers the first one received wins; an absent header and an empty one look
    // the same.
    for (const auto& h : headers) {
        if (SameNoCase(h.first, name)) return h.second;
    }
    return "";
}

Json::Value Response::Json() const {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!r->parse(body.data(), body.data() + body.size(), &v, &errors)) return Json::Value();
    return v;
}

std::string JsonText(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Uses a new handle per call, so no connection or option carries over. A transport failure shows
// only in out.code, and status stays 0 when no reply arrived.
Response Perform(const Request& request) {
    Response out;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word. With a body, POSTFIELDS below makes libcurl send a
        // POST-style request under this name.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // libcurl keeps this pointer without copying, so the body must outlive the transfer. The
        // explicit size lets it hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

std::string RawExchange(int port, const std::string& bytes, int wait_ms) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buf[4096];
        while (true) {
            // The wait starts again for each chunk, so a slowly dripping reply can take far longer
            // than wait_ms in total.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

ServerTest::ServerTest(int mode) : mode_(mode) {}

void ServerTest::SetUp() {
    certs_ = kem_testing::MakeTestCertificates(dir_.path());
    server_ = std::make_unique<kem_fileserver::FileServer>(mode_);
    // Set before the listeners start, as SetDiscardUploads requires.
    server_->SetDiscardUploads(discard_uploads_);
    ASSERT_TRUE(server_->StartHttps(certs_.server_cert_path, certs_.server_key_path));
    ASSERT_TRUE(server_->StartHttp());
    alice_ = server_->AddUser("alice", "pw-alice");
}

std::string ServerTest::LoginBody(const std::string& login, const std::string& password) const {
    Json::Value v;
    v["appId"] = "dovrix";
    v["loginName"] = login;
    v["password"] = password;
    if (mode_ == 2) v["loginType"] = "1";
    return JsonText(v);
}

void ServerTest::Login() {
    Response r = Call("POST", LoginPath(), LoginBody("alice", "pw-alice"), {"Content-Type: application/json"});
    ASSERT_EQ(r.status, 200) << r.body;
    token_ = r.Json()["token"].asString();
    refresh_ = r.Json()["refreshToken"].asString();
    ASSERT_FALSE(token_.empty());
}

Response ServerTest::Call(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                          std::vector<std::string> headers) {
    return CallUrl(method, Https() + path, body, std::move(headers));
}

Response ServerTest::CallUrl(const std::string& method, const std::string& url,
                             const std::optional<std::string>& body, std::vector<std::string> headers) {
    Request req;
    req.method = method;
    req.url = url;
    req.body = body;
    req.ca_file = certs_.ca_cert_path;
    // A caller's own Authorization header suppresses the stored token, which lets a test send a
    // different one.
    if (!token_.empty() && std::none_of(headers.begin(), headers.end(), [](const std::string& h) {
            return h.compare(0, 14, "Authorization:") == 0;
        })) {
        headers.insert(headers.begin(), "Authorization: " + token_);
    }
    // A header name without a value tells libcurl to leave out its own Expect header, so it does
    // not wait for 100 Continue before a large body.
    headers.push_back("Expect:");
    req.headers = std::move(headers);
    return Perform(req);
}

}  // namespace fs_test
