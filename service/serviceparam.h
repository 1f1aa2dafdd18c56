// Reading the parameters of a command: the conversions of the handlers and
// the text buffers they copy into. Every failure throws a std::exception
// whose message becomes the "reason" of the error reply.
#ifndef KEM_SERVICE_SERVICEPARAM_H
#define KEM_SERVICE_SERVICEPARAM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

namespace kem_service {

// U: null 0, a boolean 0 or 1, a whole or real number from 0 to 2^32-1
// (truncated); anything else throws.
uint32_t ParamU(const Json::Value& v);
// I: as U over -2^31 .. 2^31-1.
int32_t ParamI(const Json::Value& v);
// B: null false, a boolean, a number true when not 0; anything else throws.
bool ParamB(const Json::Value& v);

// T: only a JSON text is accepted. A text with a NUL inside it is refused,
// since the C side would see only its first part.
const char* ParamText(const Json::Value& v, const char* pcKey);

// T passed as a pointer into the request value (which outlives the call).
inline char* ParamRef(const Json::Value& v, const char* pcKey) { return const_cast<char*>(ParamText(v, pcKey)); }

// T copied into a buffer of size bytes (size counts the NUL). A text that
// does not fit is refused rather than cut.
void ParamCopy(const Json::Value& v, const char* pcKey, char* pcBuf, size_t size);

void WipeBytes(void* p, size_t n);

// A text buffer of the handler's own, zeroed when it goes out of scope (it
// may hold a password). Read copies the parameter and returns the buffer.
template <size_t N>
struct TextBuf {
    char text[N] = {};
    TextBuf() = default;
    TextBuf(const TextBuf&) = delete;
    TextBuf& operator=(const TextBuf&) = delete;
    ~TextBuf() { WipeBytes(text, N); }
    char* Read(const Json::Value& v, const char* pcKey) {
        ParamCopy(v, pcKey, text, N);
        return text;
    }
};

// Overwrites the bytes of every text in the value (the parsed request may
// hold passwords) before it is destroyed.
void WipeTexts(Json::Value* value);

// A record of the C interface, all zero (the records' own defaults never
// apply to what a command fills).
template <typename T>
void Zero(T* record) {
    WipeBytes(record, sizeof *record);
}

// An export's result code as the signed number of a reply.
inline int32_t Signed(uint32_t rc) { return static_cast<int32_t>(rc); }

inline const char* TextOrEmpty(const char* p) { return p != nullptr ? p : ""; }

// Texts of the error result, read up to their buffer sizes.
std::string BoundedText(const char* pcText, size_t size);

}  // namespace kem_service

#endif  // KEM_SERVICE_SERVICEPARAM_H
