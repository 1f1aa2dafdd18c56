/*
 * Builds a CA, a server certificate and a client certificate in memory with OpenSSL, then writes
 * them as PEM files for a test to use. The public functions differ only in the file prefix, names
 * and validity they pass to one shared routine. That routine makes the CA first, since its name
 * and key are needed to issue the other two. The CA's private key is never written, so nothing
 * more can be signed with it once the call returns.
 */
#include "support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kem_testing {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) Fail("EVP_EC_gen");
    return key;
}

// value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. X509_add_ext stores a copy, so the extension made here is freed afterwards.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) Fail("X509_add_ext");
    X509_EXTENSION_free(ext);
}

// With a null issuer the certificate is its own issuer, and issuerKey must then be its own key.
// subjectAltName also selects the role: a non-null one gives a server certificate, while null
// without isCa gives a client certificate.
X509* NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
              const char* subjectAltName, bool expired = false) {
    X509* cert = X509_new();
    if (cert == nullptr) Fail("X509_new");
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the serial needs no extra leading zero byte in DER to stay positive
    // and fits in 16 bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are seconds from now. Normally validity runs from an hour ago, which tolerates a
    // small clock difference, to 7 days ahead; an expired one runs from 7 days ago to 1 day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -7L * 24 * 3600 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -24L * 3600 : 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer != nullptr ? issuer : cert;
    if (isCa) {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    }
    if (subjectAltName != nullptr) {
        AddExtension(cert, issuerCert, NID_subject_alt_name, subjectAltName);
        AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    } else if (!isCa) {
        AddExtension(cert, issuerCert, NID_ext_key_usage, "clientAuth");
    }
    // The signature covers the names, dates, key and extensions, so signing has to come after all
    // of them are set.
    if (X509_sign(cert, issuerKey, EVP_sha256()) == 0) Fail("X509_sign");
    return cert;
}

std::string CertPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the text is copied before BIO_free.
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

// An empty password writes the key unencrypted; any other gives PKCS#8 encrypted with AES-256-CBC.
std::string KeyPem(EVP_PKEY* key, const std::string& password) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (password.empty()) {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password.data(),
                                      static_cast<int>(password.size()), nullptr, nullptr);
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) Fail(path.c_str());
}

// prefix keeps the file names apart, so the normal, untrusted and expired sets can share a folder.
// expiredServer touches the server certificate alone: the CA and client stay valid, leaving the
// dates as the reason for a refusal.
TestCertificates Make(const std::string& folder, const std::string& prefix, const char* caName,
                      const std::string& serverNames, bool expiredServer = false) {
    TestCertificates tc;
    EVP_PKEY* caKey = NewKey();
    X509* ca = NewCert(caKey, caName, nullptr, caKey, true, nullptr);
    EVP_PKEY* serverKey = NewKey();
    X509* server = NewCert(serverKey, "127.0.0.1", ca, caKey, false, serverNames.c_str(), expiredServer);
    EVP_PKEY* clientKey = NewKey();
    X509* client = NewCert(clientKey, "test client", ca, caKey, false, nullptr);

    tc.ca_cert_pem = CertPem(ca);
    tc.ca_cert_path = folder + "/" + prefix + "ca.pem";
    tc.server_cert_path = folder + "/" + prefix + "server.pem";
    tc.server_key_path = folder + "/" + prefix + "server.key";
    tc.client_cert_path = folder + "/" + prefix + "client.pem";
    tc.client_key_path = folder + "/" + prefix + "client.key";
    tc.client_key_password = "client-key-pw";
    WriteFile(tc.ca_cert_path, tc.ca_cert_pem);
    WriteFile(tc.server_cert_path, CertPem(server));
    WriteFile(tc.server_key_path, KeyPem(serverKey, ""));
    WriteFile(tc.client_cert_path, CertPem(client));
    WriteFile(tc.client_key_path, KeyPem(clientKey, tc.client_key_password));

    X509_free(client);
    EVP_PKEY_free(clientKey);
    X509_free(server);
    EVP_PKEY_free(serverKey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return tc;
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& folder, const std::string& serverNames,
                                      const std::string& caName) {
    return Make(folder, "", caName.c_str(), serverNames);
}

TestCertificates MakeUntrustedCertificates(const std::string& folder) {
    return Make(folder, "untrusted-", "unrelated test CA", "IP:127.0.0.1,DNS:localhost");
}

TestCertificates MakeExpiredCertificates(const std::string& folder) {
    return Make(folder, "expired-", "expired-server test CA", "IP:127.0.0.1,DNS:localhost", true);
}

}  // namespace kem_testing
