// What an exchange keeps of its reply (the body buffer) and the reason text
// of a failure.
#include "platform/httptrans/httptrans_internal.h"

#include <cstdlib>
#include <cstring>

namespace kem_httptrans {

namespace {

// Room of a new buffer: a reply that carries a token fits it, so no grown
// copy of it is ever left behind.
const size_t kFirstBlock = 16 * 1024;

}  // namespace

BodyBuffer::~BodyBuffer() { Wipe(); }

void BodyBuffer::Wipe() {
    if (data_ != nullptr) {
        WipeBytes(data_, capacity_);
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool BodyBuffer::Append(const char* bytes, size_t len) {
    if (len == 0) return true;
    if (len > SIZE_MAX - 1 - size_) return false;
    const size_t need = size_ + len + 1;  // and the NUL of the reply's text
    if (need > capacity_) {
        size_t grown = capacity_ < kFirstBlock ? kFirstBlock : capacity_;
        while (grown < need) grown = grown > SIZE_MAX / 2 ? need : grown * 2;
        if (limit_ < SIZE_MAX && grown > limit_ + 1) grown = limit_ + 1 > need ? limit_ + 1 : need;
        char* block = static_cast<char*>(std::malloc(grown));
        if (block == nullptr) return false;
        if (size_ > 0) std::memcpy(block, data_, size_);
        if (data_ != nullptr) {
            WipeBytes(data_, capacity_);
            std::free(data_);
        }
        data_ = block;
        capacity_ = grown;
    }
    std::memcpy(data_ + size_, bytes, len);
    size_ += len;
    return true;
}

char* BodyBuffer::Release() {
    if (data_ == nullptr) return nullptr;
    data_[size_] = '\0';
    char* out = data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return out;
}

const char* CodeText(uint32_t code) {
    switch (code) {
        case HTTPAPI_OK: return "";
        case HTTPAPI_E_UNREACHABLE: return "server unreachable";
        case HTTPAPI_E_TIMEOUT: return "timed out";
        case HTTPAPI_E_NOT_INIT: return "transport not initialised";
        case HTTPAPI_E_PARAM: return "invalid argument";
        case HTTPAPI_E_NO_HANDLE: return "no free handle";
        case HTTPAPI_E_INVALID_HANDLE: return "handle not in use";
        case HTTPAPI_E_NO_MEMORY: return "out of memory";
        case HTTPAPI_E_BAD_HEADER: return "invalid header";
        case HTTPAPI_E_FILE: return "local file cannot be opened, read or written";
        case HTTPAPI_E_BUSY: return "handle busy";
        case HTTPAPI_E_THREAD: return "transfer thread cannot be started";
        case HTTPAPI_E_TLS: return "TLS handshake or certificate verification failed";
        case HTTPAPI_E_ALREADY_INIT: return "transport already initialised";
        case HTTPAPI_E_CANCELLED: return "stopped";
        case HTTPAPI_E_NO_REQUEST: return "no request line";
        case HTTPAPI_E_PROTOCOL: return "malformed reply";
        case HTTPAPI_E_SEND: return "sending the request failed";
        case HTTPAPI_E_RECV: return "receiving the reply failed";
        case HTTPAPI_E_REDIRECTS: return "too many redirects";
        case HTTPAPI_E_PROXY: return "proxy failure";
        case HTTPAPI_E_TOO_LARGE: return "reply too large";
        default: return "transport failure";
    }
}

namespace {

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Ends a URL inside a text: a blank, a quote or the end.
bool EndsUrl(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '>'; }

}  // namespace

std::string SafeReasonText(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    const size_t len = std::strlen(text);
    bool inUrl = false;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (EndsUrl(c)) inUrl = false;
        // A URL in the text keeps its scheme, host and path; credentials in
        // front of the host and everything from the query on are masked.
        if (c == ':' && i > 0 && IsSchemeChar(text[i - 1]) && std::strncmp(text + i, "://", 3) == 0) {
            out.append("://");
            i += 3;
            size_t end = i;
            while (end < len && !EndsUrl(text[end]) && std::strchr("/?#", text[end]) == nullptr) ++end;
            const void* at = std::memchr(text + i, '@', end - i);
            if (at != nullptr) {
                out.append("***@");
                i = static_cast<size_t>(static_cast<const char*>(at) - text) + 1;
            }
            --i;
            inUrl = true;
            continue;
        }
        if (inUrl && (c == '?' || c == '#')) {
            out.append(1, c).append("***");
            while (i + 1 < len && !EndsUrl(text[i + 1])) ++i;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
            static const char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF], '\0'};
            out.append(escaped);
        } else {
            out.append(1, c);
        }
    }
    if (out.size() >= HTTPAPI_MAX_REASON) {
        // Cut before an escape that would not fit whole.
        size_t cut = HTTPAPI_MAX_REASON - 1;
        size_t escape = out.rfind('\\', cut - 1);
        if (escape != std::string::npos && escape + 4 > cut) cut = escape;
        out.resize(cut);
    }
    return out;
}

}  // namespace kem_httptrans
