#include "lumo_stub.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#define LUMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::map<std::string, int32_t> g_counts;
std::string g_journal;
std::map<char*, int> g_outstanding;  // verdict text -> its number
int g_next_verdict = 1;

std::string Utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The verdict text for a file, or "" for none.
bool Verdict(const std::string& path, std::string& xml) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in) std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string type = "0";
    const std::string prefix = "LABEL ";
    if (line.compare(0, prefix.size(), prefix) == 0) {
        std::string word = line.substr(prefix.size());
        if (word == "NONE") return false;
        if (word == "GARBAGE") {
            xml = "this is not <xml";
            return true;
        }
        if (word == "NOTYPE") {
            xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckDutyInfo><FileInfo></FileInfo></CheckDutyInfo>";
            return true;
        }
        type = word;
    }
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CheckDutyInfo><FileInfo><ResultType>" + type +
          "</ResultType></FileInfo></CheckDutyInfo>";
    return true;
}

std::string Text(const char* s) { return s == nullptr ? "(null)" : std::string(s); }

}  // namespace

LUMO_EXPORT int32_t SetCheckEnv(const char* env, int32_t listCompressFileType) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts["SetCheckEnv"];
    g_journal += "SetCheckEnv \"" + Text(env) + "\" " + std::to_string(listCompressFileType) + "\n";
    return 0;
}

LUMO_EXPORT char* CheckFile(const char16_t* path, int32_t checkItem, int32_t compressCheckType, const char* text1,
                            const char* text2, int32_t value) {
    std::string file = Utf8(path);
    std::string xml;
    bool has = Verdict(file, xml);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts["CheckFile"];
    g_journal += "CheckFile \"" + file + "\" " + std::to_string(checkItem) + " " + std::to_string(compressCheckType) +
                 " \"" + Text(text1) + "\" \"" + Text(text2) + "\" " + std::to_string(value) + " -> ";
    if (!has) {
        g_journal += "NULL\n";
        return nullptr;
    }
    char* out = static_cast<char*>(std::malloc(xml.size() + 1));
    if (out == nullptr) {
        g_journal += "NULL\n";
        return nullptr;
    }
    std::memcpy(out, xml.c_str(), xml.size() + 1);
    int number = g_next_verdict++;
    g_outstanding[out] = number;
    g_journal += "#" + std::to_string(number) + "\n";
    return out;
}

#ifndef LUMO_STUB_WITHOUT_RELEASE
LUMO_EXPORT void ReleaseMemory(char* verdict) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts["ReleaseMemory"];
    if (verdict == nullptr) {
        g_journal += "ReleaseMemory NULL\n";
        return;
    }
    auto it = g_outstanding.find(verdict);
    if (it == g_outstanding.end()) {
        g_journal += "ReleaseMemory unknown\n";  // not ours, or released twice: leave it alone
        return;
    }
    g_journal += "ReleaseMemory #" + std::to_string(it->second) + "\n";
    g_outstanding.erase(it);
    std::free(verdict);
}
#endif

LUMO_EXPORT int32_t LumoStub_CallCount(const char* function) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_counts.find(Text(function));
    return it == g_counts.end() ? 0 : it->second;
}

LUMO_EXPORT size_t LumoStub_Journal(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (buffer != nullptr && size > 0) {
        size_t n = g_journal.size() < size - 1 ? g_journal.size() : size - 1;
        std::memcpy(buffer, g_journal.data(), n);
        buffer[n] = '\0';
    }
    return g_journal.size();
}

LUMO_EXPORT int32_t LumoStub_Outstanding(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int32_t>(g_outstanding.size());
}

LUMO_EXPORT void LumoStub_Reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts.clear();
    g_journal.clear();
    for (auto& [text, number] : g_outstanding) std::free(text);
    g_outstanding.clear();
    g_next_verdict = 1;
}
