// Small helpers of the file server: digests, encodings, ids and JSON text.
#ifndef KEM_TESTS_FILESERVER_SERVER_UTIL_H
#define KEM_TESTS_FILESERVER_SERVER_UTIL_H

#include <json/json.h>

#include <cstdint>
#include <string>

namespace kem_fileserver::detail {

std::string Md5Hex(const std::string& data);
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
