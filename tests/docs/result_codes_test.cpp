// docs/result-codes.md against the headers that define the codes: every
// result code of kem_offlinefile.h is named there, and the transport table
// holds exactly the transport's failure codes, each with the code a
// synchronous call returns for it (OFFLINE_E_TRANSPORT + n).

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/kem_offlinefile.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

TEST(ResultCodesReference, NamesEveryResultCodeOfThePublicHeader) {
    const std::string doc = ReadText(KEM_DOCS_DIR "/result-codes.md");
    const std::string header = ReadText(KEM_API_HEADER);
    ASSERT_FALSE(doc.empty());
    static const std::regex kDefine(R"(#define\s+(OFFLINE_(?:OK|E_[A-Z0-9_]+|R_[A-Z0-9_]+))\s)");
    int codes = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), kDefine), end; it != end; ++it) {
        const std::string name = (*it)[1];
        ++codes;
        EXPECT_NE(std::string::npos, doc.find("`" + name + "`")) << name << " is not in docs/result-codes.md";
    }
    EXPECT_GT(codes, 30);
}

TEST(ResultCodesReference, TheTransportTableHoldsEveryTransportCode) {
    const std::string doc = ReadText(KEM_DOCS_DIR "/result-codes.md");
    const std::string header = ReadText(KEM_HTTPAPI_HEADER);
    static const std::regex kDefine(R"(#define\s+(HTTPAPI_E_[A-Z0-9_]+)\s+(0x[0-9A-Fa-f]+|[0-9]+)u)");
    std::map<unsigned long, std::string> transport;
    for (std::sregex_iterator it(header.begin(), header.end(), kDefine), end; it != end; ++it) {
        transport[std::stoul((*it)[2], nullptr, 0)] = (*it)[1];
    }
    ASSERT_GT(transport.size(), 10u);

    const size_t at = doc.find("<!-- transport codes -->");
    ASSERT_NE(std::string::npos, at);
    std::stringstream rows(doc.substr(at));
    std::string line;
    std::getline(rows, line);  // the marker
    std::getline(rows, line);  // the header
    std::getline(rows, line);  // the separator
    std::map<unsigned long, std::string> documented;
    static const std::regex kRow(R"(^\|\s*(0x[0-9A-Fa-f]+|[0-9]+)[^|]*\|\s*(0x[0-9A-Fa-f]+)\s*\|)");
    while (std::getline(rows, line) && !line.empty() && line[0] == '|') {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kRow)) << line;
        documented[std::stoul(m[1], nullptr, 0)] = m[2];
    }
    for (const auto& code : transport) {
        auto row = documented.find(code.first);
        if (row == documented.end()) {
            ADD_FAILURE() << code.second << " (" << Hex(code.first) << ") is not in the transport table";
            continue;
        }
        EXPECT_EQ(Hex(OFFLINE_E_TRANSPORT + code.first), row->second) << code.second;
    }
    for (const auto& row : documented) {
        EXPECT_EQ(1u, transport.count(row.first)) << Hex(row.first) << " is no transport code";
    }
}

}  // namespace
