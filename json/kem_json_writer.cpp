// The library's JSON text form (see kem_json_writer.h).

#include "json/kem_json_writer.h"

#include <vector>

#include <json/writer.h>

namespace {

// Turns a jsoncpp value into indented text by recursion, appending to one output string.
// WriteValue picks the route: non-empty objects and arrays go to WriteObject and WriteArray, which
// call back into it for nested values, and the rest goes to WriteFlat. Whoever calls WriteValue
// has already written the indentation and any key, so a value starts at the current position and
// uses its level just for the lines that follow. This margin decides whether an array stays on one
// line.
const size_t kRightMargin = 74;
const char* const kIndentUnit = "   ";

void AppendQuoted(const char* begin, const char* end, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out->push_back('"');
    for (const char* p = begin; p != end; ++p) {
        // Without the unsigned conversion, UTF-8 bytes from 0x80 up could be negative and pass the
        // test for control characters below.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':  out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            default:
                if (c < 0x20) {
                    out->append("\\u00");
                    out->push_back(kHex[c >> 4]);
                    out->push_back(kHex[c & 0x0F]);
                } else {
                    out->push_back(static_cast<char>(c));
                }
                break;
        }
    }
    out->push_back('"');
}

void AppendIndent(size_t level, std::string* out) {
    for (size_t i = 0; i < level; ++i) {
        out->append(kIndentUnit);
    }
}

bool IsNonEmptyContainer(const Json::Value& v) {
    return (v.isArray() || v.isObject()) && !v.empty();
}

void WriteValue(const Json::Value& v, size_t level, std::string* out);

// Scalars and empty containers: the text that stands for them on one line.
void WriteFlat(const Json::Value& v, std::string* out) {
    switch (v.type()) {
        case Json::nullValue:
            out->append("null");
            break;
        case Json::intValue:
            out->append(Json::valueToString(v.asLargestInt()));
            break;
        case Json::uintValue:
            out->append(Json::valueToString(v.asLargestUInt()));
            break;
        case Json::realValue:
            out->append(Json::valueToString(v.asDouble()));
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (v.getString(&begin, &end)) {
                AppendQuoted(begin, end, out);
            } else {
                out->append("\"\"");
            }
            break;
        }
        case Json::booleanValue:
            out->append(v.asBool() ? "true" : "false");
            break;
        // WriteValue and WriteArray send only empty containers here, so the fixed text is complete
        // for this case and the next.
        case Json::arrayValue:
            out->append("[]");
            break;
        case Json::objectValue:
            out->append("{}");
            break;
    }
}

void WriteObject(const Json::Value& v, size_t level, std::string* out) {
    out->append("{\n");
    // The members are kept in the bytewise order of their keys.
    for (Json::Value::const_iterator it = v.begin(); it != v.end();) {
        AppendIndent(level + 1, out);
        const char* kend = nullptr;
        const char* kbegin = it.memberName(&kend);
        if (kbegin != nullptr && kend != nullptr) {
            AppendQuoted(kbegin, kend, out);
        } else {
            out->append("\"\"");
        }
        out->append(" : ");
        WriteValue(*it, level + 1, out);
        // Advancing before the comma is written lets the comparison with end() tell whether
        // another member follows, so the last one gets no comma.
        ++it;
        if (it != v.end()) {
            out->push_back(',');
        }
        out->push_back('\n');
    }
    AppendIndent(level, out);
    out->push_back('}');
}

void WriteArray(const Json::Value& v, size_t level, std::string* out) {
    const Json::ArrayIndex size = v.size();
    // A cheap first test on the count alone: 24 elements give 72 and may still fit on one line, 25
    // give 75 and do not.
    bool multiLine = static_cast<size_t>(size) * 3 >= kRightMargin;
    for (Json::ArrayIndex i = 0; i < size && !multiLine; ++i) {
        multiLine = IsNonEmptyContainer(v[i]);
    }
    std::vector<std::string> flat;
    if (!multiLine) {
        flat.resize(size);
        // Four characters for "[ " and " ]" plus two for each ", " between elements: [ 1, 2, 3 ]
        // counts 4 + 4 + 3 = 11. The size is at least 1 because WriteValue handles empty arrays
        // elsewhere; with 0 the subtraction would wrap around.
        size_t lineLength = 4 + (static_cast<size_t>(size) - 1) * 2;
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            WriteFlat(v[i], &flat[i]);
            lineLength += flat[i].size();
        }
        multiLine = lineLength >= kRightMargin;
    }
    if (!multiLine) {
        out->append("[ ");
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            if (i > 0) {
                out->append(", ");
            }
            out->append(flat[i]);
        }
        out->append(" ]");
        return;
    }
    out->append("[\n");
    for (Json::ArrayIndex i = 0; i < size; ++i) {
        AppendIndent(level + 1, out);
        // flat is filled only when the line length had to be measured, and then its texts are
        // reused. It is empty when the count or a nested container already forced several lines,
        // so the elements are written recursively.
        if (!flat.empty()) {
            out->append(flat[i]);
        } else {
            WriteValue(v[i], level + 1, out);
        }
        if (i + 1 < size) {
            out->push_back(',');
        }
        out->push_back('\n');
    }
    AppendIndent(level, out);
    out->push_back(']');
}

void WriteValue(const Json::Value& v, size_t level, std::string* out) {
    if (v.isObject() && !v.empty()) {
        WriteObject(v, level, out);
    } else if (v.isArray() && !v.empty()) {
        WriteArray(v, level, out);
    } else {
        WriteFlat(v, out);
    }
}

}  // namespace

// A null out is ignored. If memory runs out midway, *out keeps the part already appended.
void KemStyledWriteAppend(const Json::Value& value, std::string* out) {
    if (out == nullptr) {
        return;
    }
    WriteValue(value, 0, out);
    out->push_back('\n');
}

std::string KemStyledWrite(const Json::Value& value) {
    std::string text;
    KemStyledWriteAppend(value, &text);
    return text;
}
