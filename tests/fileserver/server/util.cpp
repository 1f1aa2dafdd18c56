/*
 * Turns bytes into hex, Base64 and compact JSON text, and reads percent escapes, JSON objects and
 * decimal numbers back out of text. The one-shot digests share DigestHex, while StreamDigest runs
 * MD5 over a body that arrives in pieces and needs Finish before md5() holds a result. The JSON
 * and number parsers report bad input by returning false; PercentDecode instead copies a malformed
 * escape through unchanged.
 */
#include "fileserver/server/util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <sstream>

namespace kem_fileserver::detail {
namespace {

// The high nibble goes out first, so byte 0x3f gives "3f" and the result has 2 * len characters.
std::string HexOf(const unsigned char* digest, unsigned int len) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::string DigestHex(const EVP_MD* md, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
    return HexOf(digest, len);
}

// Returns -1 for a character that is no hex digit, which PercentDecode uses to recognise a broken
// escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Md5Hex(const std::string& data) { return DigestHex(EVP_md5(), data); }

struct StreamDigest::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
};

StreamDigest::StreamDigest(size_t head_limit) : ctx_(new Ctx), head_limit_(head_limit) {
    if (ctx_->md != nullptr) EVP_DigestInit_ex(ctx_->md, EVP_md5(), nullptr);
}

StreamDigest::~StreamDigest() {
    // Ctx has no destructor of its own, so the OpenSSL context is released here before the struct
    // holding its pointer goes.
    EVP_MD_CTX_free(ctx_->md);
    delete ctx_;
}

void StreamDigest::Add(const char* data, size_t size) {
    // The piece that crosses the limit is cut: with a limit of 10 and 8 bytes held, a 5-byte piece
    // adds 2. The size and the digest still take the whole piece.
    if (head_.size() < head_limit_) head_.append(data, std::min(size, head_limit_ - head_.size()));
    size_ += size;
    if (ctx_->md != nullptr) EVP_DigestUpdate(ctx_->md, data, size);
}

void StreamDigest::Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // If finalizing fails, md5_ stays empty.
    if (ctx_->md != nullptr && EVP_DigestFinal_ex(ctx_->md, digest, &len) == 1) md5_ = HexOf(digest, len);
}

std::string Sha256Hex(const std::string& data) { return DigestHex(EVP_sha256(), data); }

std::string Base64(const std::string& data) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. 64 bytes need 4 * 22 + 1 = 89, and the resize below drops the NUL
    // again to leave 88.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes 'A', while a trailing "%4" is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            // For "%zz" this fails, the percent sign is copied alone, and the next two characters
            // are read as ordinary text.
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];  // '+' stays: clients here do not form-encode queries
    }
    return out;
}

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool ParseJsonObject(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    out = Json::Value();
    // Valid JSON that is an array or a scalar is refused too, and the reset leaves nothing of a
    // partial parse in out.
    if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors) || !out.isObject()) {
        out = Json::Value();
        return false;
    }
    return true;
}

bool ParseU64(const std::string& text, uint64_t& out) {
    // The largest 64-bit value has 20 digits, so longer text is refused even when it is padded
    // with zeros. out is written on success alone.
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. For
        // 18446744073709551616 the last digit is 6, the bound is 1844674407370955160, and the
        // 1844674407370955161 read so far exceeds it.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool ParseI32(const std::string& text, int32_t& out) {
    uint64_t value = 0;
    // A minus sign fails in ParseU64, so the accepted range is 0 to 2147483647.
    if (!ParseU64(text, value) || value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace kem_fileserver::detail
