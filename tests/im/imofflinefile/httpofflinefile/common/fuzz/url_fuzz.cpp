// Feeds arbitrary text (up to its first NUL) to the URL helpers and checks
// what each promises: the split pieces make up the URL again, the default-port
// twin differs only in the port, the path-segment encoding holds only
// unreserved bytes and %XX and decodes back (a text of dots alone refused),
// a path accepted for a server keeps its scheme, host and port, and the
// masked log copy keeps no byte of a credential value and grows only
// by its bound. Any crash, sanitizer report, leak or failed check is a
// finding.

#include <strings.h>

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

const char* const kKeys[] = {"opauth=", "signature="};

size_t KeyAt(const std::string& s, size_t at) {
    for (const char* key : kKeys) {
        const size_t k = std::strlen(key);
        if (s.size() - at >= k && strncasecmp(s.c_str() + at, key, k) == 0) {
            return k;
        }
    }
    return 0;
}

bool EndsValue(const std::string& s, size_t at) {
    return at == s.size() || std::strchr("&# \r\n", s[at]) != nullptr;
}

// Walks the text and its masked copy together: outside the credential values
// they are the same bytes; a value reads "***" in the copy, an empty one stays
// empty.
void Mask(const std::string& text) {
    const std::string masked = Take(Offline_MaskSecrets(text.c_str()));
    size_t i = 0;
    size_t o = 0;
    while (o < masked.size()) {
        const size_t k = KeyAt(masked, o);
        if (k == 0) {
            Check(i < text.size() && text[i] == masked[o], "bytes outside values kept");
            ++i;
            ++o;
            continue;
        }
        Check(text.compare(i, k, masked, o, k) == 0, "key kept");
        i += k;
        o += k;
        while (o < masked.size() && masked[o] == ' ') {
            Check(i < text.size() && text[i] == ' ', "blanks after the key kept");
            ++i;
            ++o;
        }
        Check(i == text.size() || text[i] != ' ', "every blank after the key kept");
        if (EndsValue(masked, o)) {
            Check(EndsValue(text, i), "only an empty value stays empty");
            continue;
        }
        Check(masked.compare(o, 3, "***") == 0 && EndsValue(masked, o + 3), "a value reads ***");
        Check(!EndsValue(text, i), "a masked value was not empty");
        while (!EndsValue(text, i)) {
            ++i;
        }
        o += 3;
    }
    Check(i == text.size(), "nothing dropped at the end");
    // Each "***" stands for at least one byte after a key of seven or more.
    Check(masked.size() <= text.size() + 2 * (text.size() / 8), "masked copy within its bound");
    Check(Take(Offline_MaskSecrets(masked.c_str())) == masked, "masking a masked copy changes nothing");
    if (Offline_HasUnsafeUrlByte(text.c_str()) == 0) {
        Check(Offline_HasUnsafeUrlByte(masked.c_str()) == 0, "masking adds no unsafe byte");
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
