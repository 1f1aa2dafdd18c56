// Feeds arbitrary text (up to its first NUL) to the URL helpers and checks
// what each promises: the split pieces make up the URL again, the default-port
// twin differs only in the port, the path-segment encoding holds only
// unreserved bytes and %XX and decodes back (a text of dots alone refused),
// a path accepted for a server keeps its scheme, host and port, and the
// masked log copy follows the masking rule and, escaped, holds no control
// byte. Any crash, sanitizer report, leak or failed check is a finding.

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

std::string Take(char* pc) {
    Check(pc != nullptr, "text made");
    std::string s(pc);
    free(pc);
    return s;
}

struct Pieces {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    explicit Pieces(const std::string& url) {
        Check(Offline_SplitUrl(url.c_str(), &scheme, &host, &port, &path) == 0, "split answers 0");
        Check(scheme != nullptr && host != nullptr, "scheme and host always set");
    }
    ~Pieces() {
        free(scheme);
        free(host);
        free(port);
        free(path);
    }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    std::string Joined() const {
        std::string s = std::string(scheme) + host;
        if (port != nullptr) {
            s += ':';
            s += port;
        }
        if (path != nullptr) {
            s += path;
        }
        return s;
    }
};

void SplitAndDefaultPort(const std::string& url) {
    const Pieces p(url);
    Check(p.Joined() == url, "pieces make up the URL");
    const std::string scheme(p.scheme);
    Check(scheme.empty() || (scheme.size() >= 3 && scheme.compare(scheme.size() - 3, 3, "://") == 0 &&
                             scheme.find("://") == scheme.size() - 3),
          "scheme ends at the first ://");
    Check(std::strchr(p.host, '/') == nullptr, "host holds no /");
    const char* colon = std::strrchr(p.host, ':');
    const char* close = std::strchr(p.host, ']');
    Check(colon == nullptr || (p.host[0] == '[' && close != nullptr && colon < close),
          "a host's colons are inside the brackets of an IPv6 literal");
    Check(p.port == nullptr || std::strchr(p.port, '/') == nullptr, "port ends at the path");
    Check(p.path == nullptr || p.path[0] == '/', "path starts with /");

    char* twin = Offline_DefaultPortUrl(url.c_str());
    const char* wanted = scheme == "https://" ? "443" : scheme == "http://" ? "80" : nullptr;
    const bool moves = wanted != nullptr && p.port != nullptr && p.port[0] != '\0' && std::strcmp(p.port, wanted) != 0;
    Check((twin != nullptr) == moves, "a twin exactly for another authority port of http or https");
    if (twin == nullptr) {
        return;
    }
    const std::string other = Take(twin);
    const Pieces q(other);
    Check(std::strcmp(q.scheme, p.scheme) == 0 && std::strcmp(q.host, p.host) == 0, "same scheme and host");
    Check((q.path == nullptr) == (p.path == nullptr) && (p.path == nullptr || std::strcmp(q.path, p.path) == 0),
          "same path");
    Check(q.port != nullptr && std::strcmp(q.port, wanted) == 0, "default port");
    Check(Offline_DefaultPortUrl(other.c_str()) == nullptr, "the twin has no twin");
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // lower case is never written
}

void Encode(const std::string& text) {
    std::string encoded;
    const bool bDotsOnly = !text.empty() && text.find_first_not_of('.') == std::string::npos;
    const uint32_t rc = Offline_EncodePathSegment(text.c_str(), &encoded);
    Check((rc != 0) == bDotsOnly, "only a segment of dots alone is refused");
    if (rc != 0) {
        Check(encoded.empty(), "a refused segment leaves nothing");
        return;
    }
    Check(Offline_HasUnsafeUrlByte(encoded.c_str()) == 0, "encoded text is safe in a request line");
    std::string decoded;
    for (size_t i = 0; i < encoded.size();) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c != '%') {
            Check(Unreserved(c), "only unreserved bytes stay plain");
            decoded += static_cast<char>(c);
            ++i;
            continue;
        }
        Check(i + 3 <= encoded.size(), "% is followed by two digits");
        const int hi = HexDigit(encoded[i + 1]);
        const int lo = HexDigit(encoded[i + 2]);
        Check(hi >= 0 && lo >= 0, "upper-case hex digits");
        const unsigned char byte = static_cast<unsigned char>(hi * 16 + lo);
        Check(!Unreserved(byte), "unreserved bytes are not encoded");
        decoded += static_cast<char>(byte);
        i += 3;
    }
    Check(decoded == text, "decodes back");
}

// A text accepted as a path of a server keeps the server's scheme, host and port.
void Append(const std::string& text) {
    static const char kServer[] = "https://127.0.0.1:8443";
    if (Offline_CheckRequestUrl(kServer, text.c_str(), OFFLINE_URL_APPENDED) != 0) {
        return;
    }
    Pieces server(kServer);
    Pieces joined(std::string(kServer) + text);
    Check(strcmp(server.scheme, joined.scheme) == 0 && strcmp(server.host, joined.host) == 0 &&
              joined.port != nullptr && strcmp(server.port, joined.port) == 0,
          "an accepted path keeps the server's authority");
    Check(Offline_HasUnsafeUrlByte(text.c_str()) == 0 && text.find('\\') == std::string::npos,
          "an accepted path is safe in a request line");
}


// The masking rule written out a second time, as a reader of the header
// would: a whole credential name, then optionally a quote, blanks, '=' or
// ':', blanks and a quote; its value up to the closing quote, else (a
// header after ':') the line end, else the first of & # blank " ' , ; or
// a line end. The value reads "***" unless empty.
bool IsNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

std::string ReferenceMask(const std::string& t) {
    static const char* const kQuery[] = {"access_token", "refresh_token", "token", "opauth", "signature", "sig", "key"};
    static const char* const kHeaders[] = {"proxy-authorization", "authorization", "x-access-token", "cookie"};
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        size_t name = 0;
        bool header = false;
        if (i == 0 || !IsNameByte(t[i - 1])) {
            for (const char* n : kQuery) {
                const size_t k = std::strlen(n);
                if (name == 0 && strncasecmp(t.c_str() + i, n, k) == 0 && (i + k == t.size() || !IsNameByte(t[i + k]))) name = k;
            }
            for (const char* n : kHeaders) {
                const size_t k = std::strlen(n);
                if (name == 0 && strncasecmp(t.c_str() + i, n, k) == 0 && (i + k == t.size() || !IsNameByte(t[i + k]))) {
                    name = k;
                    header = true;
                }
            }
        }
        if (name == 0) {
            out += t[i++];
            continue;
        }
        size_t j = i + name;
        if (j < t.size() && (t[j] == '"' || t[j] == '\'')) ++j;
        while (j < t.size() && t[j] == ' ') ++j;
        if (j == t.size() || (t[j] != '=' && t[j] != ':')) {
            out.append(t, i, name);
            i += name;
            continue;
        }
        const bool colon = t[j++] == ':';
        while (j < t.size() && t[j] == ' ') ++j;
        const char quote = (j < t.size() && (t[j] == '"' || t[j] == '\'')) ? t[j++] : '\0';
        out.append(t, i, j - i);
        size_t end = j;
        auto stops = [&](char c) {
            if (c == '\r' || c == '\n') return true;
            if (quote != '\0') return c == quote;
            return !(header && colon) && std::strchr("&# \"',;", c) != nullptr;
        };
        while (end < t.size() && !stops(t[end])) ++end;
        if (end > j) out += "***";
        i = end;
    }
    return out;
}

// The masked log copy follows the rule, adds no byte a request line cannot
// carry, is stable, and its escaped form holds no control byte.
void Mask(const std::string& text) {
    const std::string masked = Take(Offline_MaskSecrets(text.c_str()));
    Check(masked == ReferenceMask(text), "masked as the rule says");
    Check(Take(Offline_MaskSecrets(masked.c_str())) == masked, "masking a masked copy changes nothing");
    if (Offline_HasUnsafeUrlByte(text.c_str()) == 0) {
        Check(Offline_HasUnsafeUrlByte(masked.c_str()) == 0, "masking adds no unsafe byte");
    }
    const std::string escaped = Take(Offline_EscapeForLog(text.c_str()));
    for (char c : escaped) {
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control byte after escaping");
    }
    const std::string logged = OfflineLogText(text).c_str();
    Check(logged.size() <= OFFLINE_LOG_TEXT_MAX + 3, "the log copy stops at the record limit");
    if (masked.size() < OFFLINE_LOG_TEXT_MAX / 4) {
        Check(logged == Take(Offline_EscapeForLog(masked.c_str())), "the log copy is the escaped masked copy");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    SplitAndDefaultPort(text);
    Encode(text);
    Append(text);
    Mask(text);
    return 0;
}
