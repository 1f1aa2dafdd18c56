// Throw-away TLS material for tests: a CA and a server certificate for
// 127.0.0.1 / localhost signed by it, made at run time and written as PEM
// files into a folder of the caller's. Nothing secret is kept in the tree.
#ifndef KEM_TESTS_SUPPORT_TEST_CERTS_H
#define KEM_TESTS_SUPPORT_TEST_CERTS_H

#include <string>

namespace kem_testing {

struct TestCertificates {
    std::string ca_cert_path;      // PEM certificate of the CA
    std::string ca_cert_pem;       // the same, as text
    std::string server_cert_path;  // PEM certificate for 127.0.0.1 and localhost
    std::string server_key_path;   // PEM private key of the server (no password)
    std::string client_cert_path;  // PEM client certificate signed by the CA
    std::string client_key_path;   // PEM client key, enciphered with client_key_password
    std::string client_key_password;
};

// Makes a fresh CA and certificates in `folder` (which must exist). Aborts the
// test program when OpenSSL fails. `serverNames` is the server certificate's
// subjectAltName in OpenSSL's form; a name other than 127.0.0.1 gives a
// certificate whose host name does not match the loopback address.
// `caName` names the CA: CAs trusted side by side need names of their own.
TestCertificates MakeTestCertificates(const std::string& folder,
                                      const std::string& serverNames = "IP:127.0.0.1,DNS:localhost",
                                      const std::string& caName = "kem test CA");

// A second, unrelated CA with a server certificate: a client that trusts only
// the first CA must refuse it.
TestCertificates MakeUntrustedCertificates(const std::string& folder);

// A CA of its own with a server certificate for 127.0.0.1 whose validity
// ended a day ago: a client that trusts the CA must still refuse it.
TestCertificates MakeExpiredCertificates(const std::string& folder);

}  // namespace kem_testing

#endif  // KEM_TESTS_SUPPORT_TEST_CERTS_H
