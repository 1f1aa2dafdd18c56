// TLS: what is trusted, host names, client certificates, the host's verify
// callback, the system store and the cipher list.
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

#include <openssl/ssl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

// All tests but the one for bad authority texts start local HTTPS servers on generated
// certificates and judge the transport by the code that a GET returns. TlsTest::Fetch is the usual
// path: it makes a handle from a configuration, sends once, checks that a reply exists only on
// success, and releases both. Trust settings reach only handles made after them, so the tests
// change a setting first and fetch afterwards. The test for old protocol versions goes through
// RunClientWithConfig instead, which starts a separate client program with an altered copy of this
// environment and parses what it prints.
extern char** environ;

namespace kem_testing {
namespace {

// A clientCa that is not null makes the server demand a client certificate issued by that
// authority. The result has the base type, so tests that need the SSL context cast it back, which
// holds because the object made here is an SSLServer.
std::unique_ptr<httplib::Server> TlsServer(const TestCertificates& certs, const char* clientCa = nullptr) {
    auto server = std::make_unique<httplib::SSLServer>(certs.server_cert_path.c_str(), certs.server_key_path.c_str(),
                                                       clientCa);
    server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    return server;
}

class TlsTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        certs_ = MakeTestCertificates(dir_.path());
    }

    static stHttpHangleConfig Mode(uint32_t tlsMode) {
        stHttpHangleConfig config = PlainConfig(10, 5);
        config.uiTlsMode = tlsMode;
        return config;
    }

    void TrustTestCa() {
        char* pem = &certs_.ca_cert_pem[0];
        ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
    }

    // Code of one GET of `url` on a handle made from `config`.
    uint32_t Fetch(const std::string& url, const stHttpHangleConfig& config) {
        uint32_t h = Prepare("GET", url, config);
        stHttpRsp* reply = nullptr;
        uint32_t code = Send(h, &reply);
        if (code == HTTPAPI_OK) {
            // Building a std::string from a null pointer is undefined, so a missing body is
            // compared as an empty text and fails the check normally.
            EXPECT_EQ(std::string(reply->stHttpBody.pcbody != nullptr ? reply->stHttpBody.pcbody : ""), "secure");
        } else {
            EXPECT_EQ(reply, nullptr);
        }
        // Reached on both paths, so after a failed exchange it is called with null.
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        return code;
    }

    TempDir dir_;
    TestCertificates certs_;
};

TEST_F(TlsTest, TrustsOnlyTheConfiguredAuthorities) {
    LibServer server(TlsServer(certs_));
    server.Start();
    uint32_t early = Prepare("GET", server.Url("/"), Mode(1));  // made before the CA was given
    EXPECT_EQ(Fetch(server.Url("/"), Mode(1)), HTTPAPI_E_TLS);
    TrustTestCa();
    EXPECT_EQ(Fetch(server.Url("/"), Mode(1)), HTTPAPI_OK);
    // The same server under another host name: the certificate has to cover this name as well.
    EXPECT_EQ(Fetch(server.Url("/", "localhost"), Mode(1)), HTTPAPI_OK);
    EXPECT_EQ(Fetch(server.Url("/"), Mode(0)), HTTPAPI_OK);  // an https URL is verified in every mode
    stHttpRsp* reply = nullptr;
    EXPECT_EQ(Send(early, &reply), HTTPAPI_E_TLS);  // settings apply to handles made later

    TempDir otherDir;
    TestCertificates untrusted = MakeUntrustedCertificates(otherDir.path());
    LibServer stranger(TlsServer(untrusted));
    stranger.Start();
    // The test CA is in force here, so this refusal shows that giving one authority does not open
    // the way to others.
    EXPECT_EQ(Fetch(stranger.Url("/"), Mode(1)), HTTPAPI_E_TLS);

    // Cleared again: nothing is trusted but the system store.
    ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(nullptr, 0), HTTPAPI_OK);
    EXPECT_EQ(Fetch(server.Url("/"), Mode(1)), HTTPAPI_E_TLS);
}

TEST_F(TlsTest, RefusesBadAuthorityTexts) {
    std::string garbage = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    // One good text followed by a bad one: the bad one makes the whole call fail, wherever it
    // stands in the list.
    char* texts[] = {&certs_.ca_cert_pem[0], &garbage[0]};
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(texts, 2), HTTPAPI_E_PARAM);
    // A text with no certificate in it is an error, not an empty list. Clearing the list takes a
    // null pointer with a count of 0; null with a count of 1 is refused below.
    std::string empty = "no certificate here";
    char* none[] = {&empty[0]};
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(none, 1), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(nullptr, 1), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(texts, -1), HTTPAPI_E_PARAM);
    // The two certificates are the same one, so a duplicate must not make the call fail either.
    std::string two = certs_.ca_cert_pem + certs_.ca_cert_pem;  // several in one text
    char* both[] = {&two[0]};
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(both, 1), HTTPAPI_OK);
}

// The verify callback is a plain function without a context argument, so its observations and the
// verdict it is to give pass through globals.
std::atomic<int> g_verifyCalls{0};
std::atomic<int> g_sawRefusedLeaf{0};
std::atomic<int> g_sawPem{0};
std::atomic<int> g_verdict{1};

// Called for certificates of the chain, with depth 0 for the server's own. preverifyOk carries
// OpenSSL's verdict, which is recorded but not followed: the answer is g_verdict at every depth.
int RecordingVerify(int preverifyOk, const char* pem, uint32_t depth) {
    ++g_verifyCalls;
    if (depth == 0 && preverifyOk == 0) ++g_sawRefusedLeaf;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (std::string(pem).rfind("-----BEGIN CERTIFICATE-----", 0) == 0) ++g_sawPem;
    return g_verdict.load();
}

TEST_F(TlsTest, VerifyCallbackDecidesButNeverOverHostName) {
    LibServer server(TlsServer(certs_));
    server.Start();
    TempDir otherDir;
    TestCertificates untrusted = MakeUntrustedCertificates(otherDir.path());
    LibServer stranger(TlsServer(untrusted));
    stranger.Start();
    TempDir wrongDir;
    TestCertificates wrongName = MakeTestCertificates(wrongDir.path(), "DNS:other.example");
    LibServer misnamed(TlsServer(wrongName));
    misnamed.Start();
    // Both authorities are trusted, so the failure of the misnamed server can come only from its
    // name.
    char* pems[] = {&certs_.ca_cert_pem[0], &wrongName.ca_cert_pem[0]};
    ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(pems, 2), HTTPAPI_OK);
    EXPECT_EQ(Fetch(misnamed.Url("/"), Mode(1)), HTTPAPI_E_TLS);  // trusted chain, wrong name

    ASSERT_EQ(HTTPAPI_RegisterVerifyCallback(RecordingVerify), HTTPAPI_OK);
    struct {
        const LibServer* target;
        int verdict;
        uint32_t code;
    } cases[] = {
        {&server, 1, HTTPAPI_OK},       // trusted and accepted
        {&server, 0, HTTPAPI_E_TLS},    // trusted, refused by the host
        {&stranger, 1, HTTPAPI_OK},     // untrusted, accepted by the host
        {&stranger, 0, HTTPAPI_E_TLS},
        {&misnamed, 1, HTTPAPI_E_TLS},  // the host name is checked whatever the callback says
    };
    for (const auto& c : cases) {
        // The verdict is set and the counters are cleared before each fetch, so the checks below
        // speak of this connection alone.
        g_verdict = c.verdict;
        g_verifyCalls = 0;
        g_sawRefusedLeaf = 0;
        g_sawPem = 0;
        EXPECT_EQ(Fetch(c.target->Url("/"), Mode(1)), c.code) << c.target->port() << " verdict " << c.verdict;
        EXPECT_GT(g_verifyCalls.load(), 0);
        EXPECT_EQ(g_sawPem.load(), g_verifyCalls.load());
        // For the stranger the leaf is refused because its chain is untrusted. For the misnamed
        // server the chain is trusted, so the refusal seen at depth 0 comes from the name check,
        // and the verdict of 1 does not lift it. For the trusted server no refusal may show, even
        // when the callback then says 0.
        EXPECT_EQ(g_sawRefusedLeaf.load() > 0, c.target != &server);  // OpenSSL's own verdict is shown
    }
}

TEST_F(TlsTest, ModeTwoTrustsTheRecordsAuthorityAndPresentsTheClientCertificate) {
    LibServer server(TlsServer(certs_, certs_.ca_cert_path.c_str()));  // asks for a client certificate
    server.Start();
    std::string password = certs_.client_key_password;
    std::string wrong = "not-the-password";
    std::string missing = dir_.File("missing-ca.pem");
    // The record gets pointers, not copies: the path and password strings passed in, and those in
    // certs_, must outlive the fetch that uses the result.
    auto config = [&](uint32_t mode, const std::string* caPath, bool withClient, std::string* keyPassword) {
        stHttpHangleConfig c = Mode(mode);
        c.stTlsPara.ca_cert_path = caPath != nullptr ? const_cast<char*>(caPath->c_str()) : nullptr;
        if (withClient) {
            c.stTlsPara.client_cert_path = const_cast<char*>(certs_.client_cert_path.c_str());
            c.stTlsPara.client_cert_type = const_cast<char*>("PEM");
            c.stTlsPara.client_key_path = const_cast<char*>(certs_.client_key_path.c_str());
            c.stTlsPara.client_key_kype = const_cast<char*>("PEM");
            c.stTlsPara.client_priv_keypw = keyPassword != nullptr ? &(*keyPassword)[0] : nullptr;
        }
        return c;
    };
    EXPECT_EQ(Fetch(server.Url("/"), config(2, &certs_.ca_cert_path, true, &password)), HTTPAPI_OK);
    EXPECT_EQ(Fetch(server.Url("/"), config(2, &certs_.ca_cert_path, true, &wrong)), HTTPAPI_E_TLS);
    // The client key is encrypted, so giving no password has to fail just as the wrong one does.
    EXPECT_EQ(Fetch(server.Url("/"), config(2, &certs_.ca_cert_path, true, nullptr)), HTTPAPI_E_TLS);
    // Without a certificate the server refuses after the handshake: its alert
    // is read (a TLS failure) or it has closed before the request is written.
    EXPECT_THAT(Fetch(server.Url("/"), config(2, &certs_.ca_cert_path, false, nullptr)),
                ::testing::AnyOf(HTTPAPI_E_TLS, HTTPAPI_E_SEND));
    // A CA file that does not exist shows only in the code of the exchange, unlike the bad
    // certificate type below, which is refused when the handle is made.
    EXPECT_EQ(Fetch(server.Url("/"), config(2, &missing, true, &password)), HTTPAPI_E_TLS);
    // Mode 1 reads none of the record's TLS texts.
    EXPECT_EQ(Fetch(server.Url("/"), config(1, &certs_.ca_cert_path, true, &password)), HTTPAPI_E_TLS);

    stHttpHangleConfig badType = config(2, &certs_.ca_cert_path, true, &password);
    badType.stTlsPara.client_cert_type = const_cast<char*>("P12");
    uint32_t h = 0;
    EXPECT_EQ(HTTPAPI_CreateHandle(&badType, nullptr, &h), HTTPAPI_E_PARAM);
}

TEST_F(TlsTest, SystemStoreIsUsedOnlyWhileSystemVerifyIsOn) {
    LibServer server(TlsServer(certs_));
    server.Start();
    // Stands in for the system's store for this process.
    ASSERT_EQ(setenv("SSL_CERT_FILE", certs_.ca_cert_path.c_str(), 1), 0);
    uint32_t on = Fetch(server.Url("/"), Mode(1));
    ASSERT_EQ(HTTPAPI_SetSystemVerify(0), HTTPAPI_OK);
    uint32_t off = Fetch(server.Url("/"), Mode(1));
    // The switch turns off the system store alone: an authority given explicitly still counts
    // while it is off.
    TrustTestCa();
    uint32_t offWithOwnCa = Fetch(server.Url("/"), Mode(1));
    // The variable holds for the whole process, so left in place it would point later tests at
    // this test's CA.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(on, HTTPAPI_OK);
    EXPECT_EQ(off, HTTPAPI_E_TLS);
    EXPECT_EQ(offWithOwnCa, HTTPAPI_OK);
}

// Runs the same five fetches with the trust file in each of its two roles. Connections must not be
// kept here, because a fetch that reused one would pass on the strength of an earlier handshake
// without needing the file's present contents.
TEST_F(TlsTest, TrustFilesChangedOnDiskTakeEffectOnTheNextConnection) {
    auto raw = TlsServer(certs_);
    raw->set_keep_alive_max_count(1);  // every exchange makes a new connection and handshake
    LibServer server(std::move(raw));
    server.Start();
    TempDir otherDir;
    TestCertificates untrusted = MakeUntrustedCertificates(otherDir.path());
    const std::string right = ReadFileText(certs_.ca_cert_path);
    const std::string wrong = ReadFileText(untrusted.ca_cert_path);
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(wrong.empty());
    const std::string trust = dir_.File("trust.pem");
    // Times are set by hand because rewrites in quick succession could otherwise get equal ones.
    // The stamp goes on rising across both cases: four writes each, from 1000000010 to 1000000080.
    long stamp = 1000000000;
    // Rewritten in place, each time with a later modification time.
    auto writeTrust = [&](const std::string& pem) {
        // A fatal assertion inside the lambda leaves only the lambda, so the test itself goes on
        // after a failed write.
        ASSERT_TRUE(WriteFileText(trust, pem));
        stamp += 10;
        // The first entry is the access time, the second the modification time. They are set after
        // the write, which would itself move the modification time to the present.
        struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, trust.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        bool systemStore;  // the file stands in for the system's store, else it is the record's CA file
    };
    for (const Case& c : {Case{"record's CA file", false}, Case{"system store", true}}) {
        SCOPED_TRACE(c.name);
        stHttpHangleConfig config = Mode(c.systemStore ? 1 : 2);
        if (c.systemStore) {
            ASSERT_EQ(setenv("SSL_CERT_FILE", trust.c_str(), 1), 0);
        } else {
            config.stTlsPara.ca_cert_path = const_cast<char*>(trust.c_str());
        }
        // Starting with the wrong CA means that the first success below can come only from the
        // rewrite.
        writeTrust(wrong);
        EXPECT_EQ(Fetch(server.Url("/"), config), HTTPAPI_E_TLS);
        writeTrust(right);
        EXPECT_EQ(Fetch(server.Url("/"), config), HTTPAPI_OK);
        EXPECT_EQ(Fetch(server.Url("/"), config), HTTPAPI_OK);
        // No longer trusted: refused, although a store made with it exists.
        writeTrust(wrong);
        EXPECT_EQ(Fetch(server.Url("/"), config), HTTPAPI_E_TLS);
        writeTrust(right);
        EXPECT_EQ(Fetch(server.Url("/"), config), HTTPAPI_OK);
        // Runs in both cases; for a name that is not set it changes nothing.
        unsetenv("SSL_CERT_FILE");
    }
}

TEST_F(TlsTest, CipherListIsApplied) {
    auto raw = TlsServer(certs_);
    SSL_CTX* ctx = static_cast<httplib::SSLServer*>(raw.get())->ssl_context();
    // In OpenSSL this cipher list governs TLS 1.2 and older only. Over TLS 1.3 the handshake would
    // succeed whatever the list says, and the rows that expect a failure could not hold.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256"), 1);
    LibServer server(std::move(raw));
    server.Start();
    TrustTestCa();
    // The rows depend on their order, since a setting lasts until the next accepted one. The
    // server knows only the AES128 suite: row 1 offers AES256 alone and fails, row 2 offers both
    // and connects. Rows 3 and 4 are refused and still connect with row 2's list. Row 5 shows that
    // a trailing space is tolerated and the list applied, so the fetch fails again, until null in
    // row 6 lifts it.
    struct {
        const char* list;
        uint32_t setCode;
        uint32_t fetchCode;
    } cases[] = {
        {"ECDHE-ECDSA-AES256-GCM-SHA384", HTTPAPI_OK, HTTPAPI_E_TLS},
        {"ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:", HTTPAPI_OK, HTTPAPI_OK},
        {"NOT-A-CIPHER", HTTPAPI_E_PARAM, HTTPAPI_OK},  // refused; the list before it stays
        {"", HTTPAPI_E_PARAM, HTTPAPI_OK},
        {"ECDHE-ECDSA-AES256-GCM-SHA384 ", HTTPAPI_OK, HTTPAPI_E_TLS},
        {nullptr, HTTPAPI_OK, HTTPAPI_OK},  // back to the default list
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPAPI_setOfflineCipherList(c.list), c.setCode) << (c.list ? c.list : "(null)");
        EXPECT_EQ(Fetch(server.Url("/"), Mode(1)), c.fetchCode) << (c.list ? c.list : "(null)");
    }
}

// Runs the client program with OPENSSL_CONF naming `conf`: the code and
// reason it printed for each URL.
std::vector<std::pair<uint32_t, std::string>> RunClientWithConfig(const std::string& conf, const std::string& ca,
                                                                  const std::vector<std::string>& urls,
                                                                  const std::string& output) {
    std::vector<std::string> args = {KEM_TLS_CLIENT, ca};
    args.insert(args.end(), urls.begin(), urls.end());
    std::vector<std::string> env = {"OPENSSL_CONF=" + conf};
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops an inherited setting, because with two entries of one name it is not defined which
        // one the client would see.
        if (std::string(*e).rfind("OPENSSL_CONF=", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    // The pointers lead into the strings of args and env, so both vectors must be complete by now:
    // growing either could move its strings and leave the pointers dangling.
    for (std::string& a : args) argv.push_back(&a[0]);
    for (std::string& e : env) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes to the file; the client's standard error stays that of the test.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns the
    // error number itself; on failure the list stays empty, which the caller's check of the line
    // count catches.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::pair<uint32_t, std::string>> lines;
    if (rc != 0) return lines;
    int status = 0;
    // The output is complete only after the client has ended, so the wait comes before the read.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
    std::istringstream in(ReadFileText(output));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first space only, as the reason may hold more: "12 handshake failed" gives
        // 12 and "handshake failed". A line without a space is taken as a code with an empty
        // reason.
        size_t space = line.find(' ');
        lines.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(0, space))),
                           space == std::string::npos ? "" : line.substr(space + 1));
    }
    return lines;
}

TEST_F(TlsTest, TlsBelow12IsRefusedWhateverTheSystemConfigurationAllows) {
    // A server that speaks TLS 1.0 and 1.1 only, at security level 0.
    auto raw = TlsServer(certs_);
    SSL_CTX* ctx = static_cast<httplib::SSLServer*>(raw.get())->ssl_context();
    // Recent OpenSSL releases do not negotiate TLS 1.0 or 1.1 above security level 0, so without
    // this the server itself could be what makes the handshake fail.
    SSL_CTX_set_security_level(ctx, 0);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0"), 1);
    ASSERT_EQ(SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION), 1);
    ASSERT_EQ(SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION), 1);
    LibServer old(std::move(raw));
    old.Start();
    // The control: its success shows that the client program, the CA and the configuration work,
    // which leaves the protocol version as the reason for the other server's failure.
    LibServer current(TlsServer(certs_));
    current.Start();
    // A client configuration that lets every connection speak TLS 1.0.
    const std::string conf = dir_.File("permissive.cnf");
    // OpenSSL applies the system_default section to every SSL context as it is created, so old
    // versions are allowed before the transport sets anything. The refusal then has to come from
    // the transport's own settings.
    ASSERT_TRUE(WriteFileText(conf,
                              "openssl_conf = openssl_init\n"
                              "[openssl_init]\n"
                              "ssl_conf = ssl_sect\n"
                              "[ssl_sect]\n"
                              "system_default = system_default_sect\n"
                              "[system_default_sect]\n"
                              "MinProtocol = TLSv1\n"
                              "CipherString = DEFAULT:@SECLEVEL=0\n"));
    auto lines = RunClientWithConfig(conf, certs_.ca_cert_path, {old.Url("/"), current.Url("/")}, dir_.File("out"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, HTTPAPI_E_TLS) << lines[0].second;
    EXPECT_EQ(lines[1].first, HTTPAPI_OK) << lines[1].second;
}

TEST_F(TlsTest, ReverseProxyKeepsTheUrlsHostForTheCertificate) {
    TempDir namedDir;
    TestCertificates named = MakeTestCertificates(namedDir.path(), "DNS:files.example");
    LibServer server(TlsServer(named));
    server.Start();
    char* pem = &named.ca_cert_pem[0];
    ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
    stHttpHangleConfig config = Mode(1);
    char ip[] = "127.0.0.1";
    config.stReverseProxy.reverseProxyIP = ip;
    config.stReverseProxy.reverseProxyPort = static_cast<uint32_t>(server.port());
    EXPECT_EQ(Fetch("https://files.example/", config), HTTPAPI_OK);
    EXPECT_EQ(Fetch("https://wrong.example/", config), HTTPAPI_E_TLS);
}

}  // namespace
}  // namespace kem_testing
