// The file server as a program, for demos and manual runs. See the usage in
// fileserver/file_server.h.
#include "fileserver/file_server.h"
#include "fileserver/server/util.h"
#include "support/test_certs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage(const char* why) {
    std::fprintf(stderr,
                 "fileserver: %s\n"
                 "usage: fileserver --mode 1|2 [--port N] [--tls (--cert-dir DIR | --cert FILE --key FILE)]\n"
                 "                  [--http-port M]\n"
                 "                  [--user LOGIN:PASSWORD]... [--group NAME:LOGIN,LOGIN...]...\n"
                 "                  [--file LOGIN:PATH]... [--ready-file FILE] [--discard-uploads]\n",
                 why);
    return 2;
}

bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int mode = 0;
    int port = 0;
    int httpPort = -1;
    bool tls = false;
    bool discardUploads = false;
    std::string certDir;
    std::string certFile;
    std::string keyFile;
    std::string readyFile;
    std::vector<std::pair<std::string, std::string>> users;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                Usage((std::string(name) + " needs a value").c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--mode") {
            std::string m = value("--mode");
            if (m != "1" && m != "2") return Usage("--mode must be 1 or 2");
            mode = m[0] - '0';
        } else if (a == "--port") {
            if (!ParsePort(value("--port"), port)) return Usage("bad --port");
        } else if (a == "--http-port") {
            if (!ParsePort(value("--http-port"), httpPort)) return Usage("bad --http-port");
        } else if (a == "--discard-uploads") {
            discardUploads = true;
        } else if (a == "--tls") {
            tls = true;
        } else if (a == "--cert-dir") {
            certDir = value("--cert-dir");
        } else if (a == "--cert") {
            certFile = value("--cert");
        } else if (a == "--key") {
            keyFile = value("--key");
        } else if (a == "--ready-file") {
            readyFile = value("--ready-file");
        } else if (a == "--user") {
            std::string u = value("--user");
            size_t colon = u.find(':');
            if (colon == std::string::npos || colon == 0) return Usage("--user needs LOGIN:PASSWORD");
            users.emplace_back(u.substr(0, colon), u.substr(colon + 1));
        } else if (a == "--group") {
            std::string g = value("--group");
            size_t colon = g.find(':');
            if (colon == std::string::npos || colon == 0) return Usage("--group needs NAME:LOGIN,...");
            std::vector<std::string> members;
            std::stringstream list(g.substr(colon + 1));
            std::string m;
            while (std::getline(list, m, ',')) {
                if (!m.empty()) members.push_back(m);
            }
            groups.emplace_back(g.substr(0, colon), members);
        } else if (a == "--file") {
            std::string f = value("--file");
            size_t colon = f.find(':');
            if (colon == std::string::npos || colon == 0) return Usage("--file needs LOGIN:PATH");
            files.emplace_back(f.substr(0, colon), f.substr(colon + 1));
        } else {
            return Usage(("unknown argument " + a).c_str());
        }
    }
    if (mode == 0) return Usage("--mode is required");
    if (tls && certDir.empty() == certFile.empty()) return Usage("--tls needs --cert-dir, or --cert and --key");
    if (certFile.empty() != keyFile.empty()) return Usage("--cert and --key go together");

    std::ostringstream out;
    kem_fileserver::FileServer server(mode);
    server.SetDiscardUploads(discardUploads);
    out << "mode " << mode << "\n";
    if (tls) {
        // A given certificate is used as it is: a restarted server keeps the
        // one its clients already trust.
        kem_testing::TestCertificates certs;
        if (certFile.empty()) {
            mkdir(certDir.c_str(), 0700);
            certs = kem_testing::MakeTestCertificates(certDir);
        } else {
            certs.server_cert_path = certFile;
            certs.server_key_path = keyFile;
        }
        if (!server.StartHttps(certs.server_cert_path, certs.server_key_path, port)) {
            std::fprintf(stderr, "fileserver: cannot listen on HTTPS port %d\n", port);
            return 1;
        }
        out << "listening " << server.BaseUrl(kem_fileserver::Scheme::kHttps) << "\n";
        if (!certs.ca_cert_path.empty()) out << "ca " << certs.ca_cert_path << "\n";
    }
    int plainPort = tls ? httpPort : port;
    if (plainPort >= 0) {
        if (!server.StartHttp(plainPort)) {
            std::fprintf(stderr, "fileserver: cannot listen on HTTP port %d\n", plainPort);
            return 1;
        }
        out << "listening " << server.BaseUrl(kem_fileserver::Scheme::kHttp) << "\n";
    }
    if (users.empty()) {
        std::string password = kem_fileserver::detail::RandomHex(8);
        users.emplace_back("demo", password);
        out << "password demo " << password << "\n";
    }
    for (const auto& [login, password] : users) {
        out << "user " << login << " " << server.AddUser(login, password) << "\n";
    }
    for (const auto& [name, members] : groups) {
        out << "group " << name << " " << server.AddGroup(name, members) << "\n";
    }
    for (const auto& [login, path] : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fileserver: cannot read %s\n", path.c_str());
            return 1;
        }
        std::ostringstream content;
        content << in.rdbuf();
        std::string name = path.substr(path.find_last_of('/') + 1);
        int32_t id = server.AddFile(server.UserId(login), 0, name, content.str());
        if (id < 0) {
            std::fprintf(stderr, "fileserver: cannot place %s for %s\n", path.c_str(), login.c_str());
            return 1;
        }
        out << "file " << login << " " << id << " " << name << "\n";
    }
    out << "ready\n";
    std::cout << out.str() << std::flush;
    if (!readyFile.empty()) {
        std::string tmp = readyFile + ".tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            f << out.str();
        }
        std::rename(tmp.c_str(), readyFile.c_str());
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (g_stop == 0) usleep(100 * 1000);
    server.Stop();
    return 0;
}
