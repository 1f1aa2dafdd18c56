// Small helpers of the file server: digests, encodings, ids and JSON text.
#ifndef KEM_TESTS_FILESERVER_SERVER_UTIL_H
#define KEM_TESTS_FILESERVER_SERVER_UTIL_H

#include <json/json.h>

#include <cstdint>
#include <string>

namespace kem_fileserver::detail {

std::string Md5Hex(const std::string& data);

// A body hashed as it arrives and not kept: its size, its MD5 and its first
// `head_limit` bytes.
constexpr size_t kStreamHeadBytes = 0x40000;  // enough for the block digest of an upload

class StreamDigest {
public:
    explicit StreamDigest(size_t head_limit);
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void Add(const char* data, size_t size);
    void Finish();  // once, after the last Add

    uint64_t size() const { return size_; }
    const std::string& md5() const { return md5_; }    // hex, set by Finish
    const std::string& head() const { return head_; }

private:
    struct Ctx;
    Ctx* ctx_;
    size_t head_limit_;
    uint64_t size_ = 0;
    std::string head_;
    std::string md5_;
};
std::string Sha256Hex(const std::string& data);
std::string Base64(const std::string& data);
std::string RandomHex(size_t bytes);
std::string PercentDecode(const std::string& text);

int64_t NowMillis();  // milliseconds since 1970-01-01 UTC

// Compact JSON text of a value.
std::string JsonText(const Json::Value& value);
// Parses an object; false (and a null value) when the text is not a JSON object.
bool ParseJsonObject(const std::string& text, Json::Value& out);

// Decimal text to a number; false when the text is not all digits or overflows.
bool ParseU64(const std::string& text, uint64_t& out);
bool ParseI32(const std::string& text, int32_t& out);

}  // namespace kem_fileserver::detail

#endif  // KEM_TESTS_FILESERVER_SERVER_UTIL_H
