// Feeds arbitrary text to the label verdict reader and to the XML layer under
// it. The input up to its first NUL is the XML answer; the bytes after that
// NUL, when there are any, are a dotted path looked up in the same tree. The
// text is also placed, escaped, as the verdict's value of a well-formed
// answer and must read back as written, and, when it can be one, as an
// element name of the verdict's path. Any crash, sanitizer report, leak or
// failed check is a finding.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "platform/osad/osad.h"
#include "platform/xml/zel_xml.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

// The verdict of an answer; reading it twice gives the same result.
uint32_t Verdict(const std::string& xml, int32_t* type) {
    *type = -1;
    const uint32_t rc = xmlGetLabelResultType(xml.c_str(), type);
    Check(rc == ZEL_XML_OK || rc == ZEL_XML_E_PARSE || rc == ZEL_XML_E_NO_MEMORY, "verdict code");
    Check(rc == ZEL_XML_OK || *type == 0, "no number from an unreadable answer");
    int32_t again = -1;
    Check(xmlGetLabelResultType(xml.c_str(), &again) == rc && again == *type, "same verdict twice");
    return rc;
}

// Looks a path up in a parsed tree: a value found is a text of the tree whose
// reported length is its length, and the same element is found each time.
void LookUp(ZEL_XML_NODE root, const char* path) {
    ZEL_XML_NODE node = nullptr;
    const uint32_t rc = ZEL_XML_GetNodeByUrl(root, path, &node);
    Check((rc == ZEL_XML_OK) == (node != nullptr), "node given exactly on success");
    if (rc != ZEL_XML_OK) {
        Check(rc == ZEL_XML_E_NOT_FOUND || rc == ZEL_XML_E_NO_MEMORY, "lookup code");
        return;
    }
    ZEL_XML_NODE same = nullptr;
    Check(ZEL_XML_GetNodeByUrl(root, path, &same) == ZEL_XML_OK && same == node, "one record per element");
    uint32_t len = UINT32_MAX;
    const char* value = nullptr;
    const uint32_t vrc = ZEL_XML_GetNodeValue(node, &len, 0, 0, &value);
    if (vrc == ZEL_XML_OK) {
        Check(value != nullptr && std::strlen(value) == len, "value length");
    } else {
        Check(vrc == ZEL_XML_E_NO_VALUE && value == nullptr, "no value");
    }
    const char* byName = nullptr;
    const uint32_t nrc = xmlGetNoteValueByName(root, path, &byName);
    Check(nrc == vrc && byName == value, "the engine's reader sees the same value");
    ZEL_XML_Free(node);  // not a root: left alone
}

void Arbitrary(const std::string& xml, const std::string& path) {
    int32_t type = 0;
    const uint32_t rc = Verdict(xml, &type);
    ZEL_XML_NODE root = nullptr;
    Check(ZEL_XML_Parse(xml.c_str(), &root) == rc, "the verdict parses as the layer does");
    Check((rc == ZEL_XML_OK) == (root != nullptr), "root given exactly on success");
    if (root == nullptr) {
        return;
    }
    LookUp(root, OFFLINE_LABEL_RESULT_PATH);
    LookUp(root, path.c_str());
    ZEL_XML_Free(root);
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Answer(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckDutyInfo><FileInfo><Name>f</Name><ResultType>" + value +
           "</ResultType></FileInfo><FileInfo><ResultType>4</ResultType></FileInfo></CheckDutyInfo>";
}

// The value an answer holds reads back as written, and the verdict is its
// number (0 when it is none).
void ExpectValue(const std::string& xml, const std::string& expected, bool hasValue) {
    ZEL_XML_NODE root = nullptr;
    Check(ZEL_XML_Parse(xml.c_str(), &root) == ZEL_XML_OK, "built answer parses");
    const char* value = nullptr;
    const uint32_t rc = xmlGetNoteValueByName(root, OFFLINE_LABEL_RESULT_PATH, &value);
    if (hasValue) {
        Check(rc == OFFLINE_OK && value != nullptr && expected == value, "value reads back");
    } else {
        Check(rc == ZEL_XML_E_NO_VALUE, "blank value is none");
    }
    ZEL_XML_Free(root);

    int32_t number = 0;
    if (!hasValue || OSAD_StrToInt32(expected.c_str(), &number) != 0) {
        number = 0;
    }
    int32_t type = -1;
    Check(Verdict(xml, &type) == ZEL_XML_OK && type == number, "verdict is the first FileInfo's number");
}

void Built(const std::string& text) {
    if (text.find('\r') != std::string::npos) {
        return;  // line ends are normalised by the parser
    }
    // Element text loses its surrounding blanks.
    const size_t first = text.find_first_not_of(" \t\n");
    const std::string trimmed =
        first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
    ExpectValue(Answer(Escaped(text)), trimmed, !trimmed.empty());
    // A CDATA section keeps its text as it stands.
    if (text.find("]]>") == std::string::npos) {
        ExpectValue(Answer("<![CDATA[" + text + "]]>"), text, true);
    }
}

// A text that can be an element name, put in place of one name of the path:
// the verdict is found only when it is that name, case included.
void Renamed(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return;
        }
    }
    const std::string kNames[] = {"CheckDutyInfo", "FileInfo", "ResultType"};
    for (size_t level = 0; level < 3; ++level) {
        std::string names[3] = {kNames[0], kNames[1], kNames[2]};
        names[level] = name;
        const std::string xml = "<" + names[0] + "><" + names[1] + "><" + names[2] + ">4</" + names[2] + "></" +
                                names[1] + "></" + names[0] + ">";
        int32_t type = -1;
        Check(Verdict(xml, &type) == ZEL_XML_OK, "renamed answer parses");
        Check(type == (name == kNames[level] ? 4 : 0), "names compare exactly");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string xml = input.substr(0, nul);
    const std::string path = nul == std::string::npos ? std::string() : std::string(input.c_str() + nul + 1);
    Arbitrary(xml, path);
    Built(xml);
    Renamed(xml);
    return 0;
}
