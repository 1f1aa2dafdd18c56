// The XML reader: dotted paths from the root element, element texts, and
// the tree's lifetime (the sanitizer builds show that freeing the root
// releases every node and text handed out).

#include <string>

#include <gtest/gtest.h>

#include "platform/xml/zel_xml.h"

namespace {

// Each test parses a text into a tree, finds elements by dotted path from the root and reads their
// text, checking return codes as well as values. One test runs a table of paths over the answer
// below, one gives the parser texts it must refuse and one leaves arguments out. Nodes and texts
// are borrowed from the tree, so they are used only before the root is freed, and only the root
// needs freeing.
const char* const kVerdict =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<CheckDutyInfo><FileInfo><Name>a &amp; b</Name><ResultType>\n  4 \n</ResultType><Empty/>"
    "<Data><![CDATA[<raw>]]></Data></FileInfo><FileInfo><ResultType>9</ResultType></FileInfo></CheckDutyInfo>";

TEST(XmlReader, PathsNameTheRootElementThenChildren) {
    ZEL_XML_NODE root = nullptr;
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_Parse(kVerdict, &root));
    struct Case {
        const char* path;
        uint32_t code;
        const char* value;
    };
    for (Case c : {Case{"CheckDutyInfo.FileInfo.ResultType", ZEL_XML_OK, "4"},  // the first FileInfo; blanks trimmed
                   Case{"CheckDutyInfo.FileInfo.Name", ZEL_XML_OK, "a & b"},
                   Case{"CheckDutyInfo.FileInfo.Data", ZEL_XML_OK, "<raw>"},
                   Case{"CheckDutyInfo.FileInfo.Empty", ZEL_XML_E_NO_VALUE, nullptr},
                   Case{"CheckDutyInfo.FileInfo", ZEL_XML_E_NO_VALUE, nullptr},
                   Case{"FileInfo.ResultType", ZEL_XML_E_NOT_FOUND, nullptr},
                   Case{"checkdutyinfo.FileInfo.ResultType", ZEL_XML_E_NOT_FOUND, nullptr},
                   Case{"CheckDutyInfo.FileInfo.Missing", ZEL_XML_E_NOT_FOUND, nullptr},
                   Case{"CheckDutyInfo..ResultType", ZEL_XML_E_NOT_FOUND, nullptr},
                   Case{"CheckDutyInfo.FileInfo.ResultType.", ZEL_XML_E_NOT_FOUND, nullptr},
                   Case{"", ZEL_XML_E_NOT_FOUND, nullptr}}) {
        SCOPED_TRACE(c.path);
        ZEL_XML_NODE node = nullptr;
        uint32_t code = ZEL_XML_GetNodeByUrl(root, c.path, &node);
        // One expected code covers both steps, because the value read overwrites the lookup's
        // code. For CheckDutyInfo.FileInfo the lookup succeeds and the read gives
        // ZEL_XML_E_NO_VALUE; for a missing element the lookup's own code stays.
        if (code == ZEL_XML_OK) {
            // 99 is the length of no value in the table, so a length that was never written shows
            // up: "4" must give 1 and "a & b" must give 5.
            uint32_t len = 99;
            const char* value = nullptr;
            code = ZEL_XML_GetNodeValue(node, &len, 0, 0, &value);
            if (c.value != nullptr) {
                ASSERT_NE(nullptr, value);
                EXPECT_EQ(c.value, std::string(value));
                EXPECT_EQ(std::string(c.value).size(), len);
            } else {
                EXPECT_EQ(nullptr, value);
            }
        } else {
            EXPECT_EQ(nullptr, node);
        }
        EXPECT_EQ(c.code, code);
    }
    // The same element twice is the same node.
    ZEL_XML_NODE a = nullptr;
    ZEL_XML_NODE b = nullptr;
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_GetNodeByUrl(root, "CheckDutyInfo.FileInfo", &a));
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_GetNodeByUrl(root, "CheckDutyInfo.FileInfo", &b));
    EXPECT_EQ(a, b);
    // Only a root frees its tree.
    ZEL_XML_Free(a);
    // The free of a above must have left the tree whole, or this call would release it a second
    // time.
    ZEL_XML_Free(root);
}

TEST(XmlReader, TextsThatAreNotXmlAreRefused) {
    // In order: nothing at all, text before an unclosed tag, crossed tags, a declaration without
    // an element, two root elements, and bare text.
    for (const char* text : {"", "this is not <xml", "<a><b></a>", "<?xml version=\"1.0\"?>", "<a/><b/>", "plain"}) {
        SCOPED_TRACE(text);
        // Starts as a non-null pointer that is never followed, so the check for null below proves
        // that a failed parse writes the output itself.
        ZEL_XML_NODE root = reinterpret_cast<ZEL_XML_NODE>(1);
        EXPECT_EQ(ZEL_XML_E_PARSE, ZEL_XML_Parse(text, &root));
        EXPECT_EQ(nullptr, root);
    }
    // Document types bring no entities of their own.
    ZEL_XML_NODE root = nullptr;
    // The document is accepted and r.v still has a value. The test fixes only that the entity's
    // replacement text is not in it.
    ASSERT_EQ(ZEL_XML_OK,
              ZEL_XML_Parse("<!DOCTYPE r [<!ENTITY e \"expanded\">]><r><v>&e;</v></r>", &root));
    ZEL_XML_NODE node = nullptr;
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_GetNodeByUrl(root, "r.v", &node));
    uint32_t len = 0;
    const char* value = nullptr;
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_GetNodeValue(node, &len, 0, 0, &value));
    EXPECT_EQ(std::string::npos, std::string(value).find("expanded"));
    ZEL_XML_Free(root);
}

TEST(XmlReader, MissingArgumentsAreRefused) {
    ZEL_XML_NODE root = nullptr;
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_Parse(nullptr, &root));
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_Parse("<a/>", nullptr));
    // The refused calls above left no tree behind, so root can now take the real one.
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_Parse("<a><b>1</b></a>", &root));
    ZEL_XML_NODE node = nullptr;
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeByUrl(nullptr, "a.b", &node));
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeByUrl(root, nullptr, &node));
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeByUrl(root, "a.b", nullptr));
    ASSERT_EQ(ZEL_XML_OK, ZEL_XML_GetNodeByUrl(root, "a.b", &node));
    // A node is no root to search from; a root has no text of its own.
    ZEL_XML_NODE inner = nullptr;
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeByUrl(node, "b", &inner));
    uint32_t len = 0;
    const char* value = nullptr;
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeValue(root, &len, 0, 0, &value));
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeValue(node, nullptr, 0, 0, &value));
    // Here the pointers are all good and only the third argument differs from the accepted calls:
    // 1 instead of 0 is refused.
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeValue(node, &len, 1, 0, &value));
    EXPECT_EQ(ZEL_XML_E_PARAM, ZEL_XML_GetNodeValue(node, &len, 0, 0, nullptr));
    ZEL_XML_Free(root);
    // Freeing null must be harmless.
    ZEL_XML_Free(nullptr);
}

}  // namespace
