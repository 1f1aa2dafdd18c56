// The XML reader over pugixml. A tree record owns the parsed document and
// every node record handed out from it; freeing the root frees them all.

#include "platform/xml/zel_xml.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

struct ZelXmlTree;

struct ZelXmlNode {
    pugi::xml_node node;
    ZelXmlTree* tree;
    bool root;
};

struct ZelXmlTree {
    pugi::xml_document doc;
    ZelXmlNode rootNode;
    std::mutex lock;  // guards nodes
    std::unordered_map<pugi::xml_node_struct*, std::unique_ptr<ZelXmlNode>> nodes;
};

namespace {

// The record of an element of the tree, made once and kept with the tree.
ZelXmlNode* NodeRecord(ZelXmlTree* tree, pugi::xml_node node) {
    std::lock_guard<std::mutex> guard(tree->lock);
    std::unique_ptr<ZelXmlNode>& slot = tree->nodes[node.internal_object()];
    if (!slot) {
        slot.reset(new (std::nothrow) ZelXmlNode{node, tree, false});
    }
    return slot.get();
}

}  // namespace

uint32_t ZEL_XML_Parse(const char* pcXml, ZEL_XML_NODE* ppRoot) {
    if (ppRoot == nullptr) {
        return ZEL_XML_E_PARAM;
    }
    *ppRoot = nullptr;
    if (pcXml == nullptr) {
        return ZEL_XML_E_PARAM;
    }
    std::unique_ptr<ZelXmlTree> tree;
    try {
        tree.reset(new ZelXmlTree);
        // No document type processing: only the five predefined entities and
        // character references are expanded. Element texts lose their
        // surrounding blanks.
        pugi::xml_parse_result result = tree->doc.load_string(pcXml, pugi::parse_default | pugi::parse_trim_pcdata);
        if (!result || !tree->doc.document_element()) {
            return ZEL_XML_E_PARSE;
        }
        // One root element, as a document must have (the parser itself also
        // takes several).
        int elements = 0;
        for (pugi::xml_node child = tree->doc.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                ++elements;
            }
        }
        if (elements != 1) {
            return ZEL_XML_E_PARSE;
        }
    } catch (const std::bad_alloc&) {
        return ZEL_XML_E_NO_MEMORY;
    }
    tree->rootNode.node = tree->doc;
    tree->rootNode.tree = tree.get();
    tree->rootNode.root = true;
    *ppRoot = &tree.release()->rootNode;
    return ZEL_XML_OK;
}

uint32_t ZEL_XML_GetNodeByUrl(ZEL_XML_NODE pRoot, const char* pcUrl, ZEL_XML_NODE* ppNode) {
    if (ppNode == nullptr) {
        return ZEL_XML_E_PARAM;
    }
    *ppNode = nullptr;
    if (pRoot == nullptr || pcUrl == nullptr || !pRoot->root) {
        return ZEL_XML_E_PARAM;
    }
    pugi::xml_node current = pRoot->tree->doc.document_element();
    const char* step = pcUrl;
    bool first = true;
    for (;;) {
        const char* dot = std::strchr(step, '.');
        size_t len = dot != nullptr ? static_cast<size_t>(dot - step) : std::strlen(step);
        if (len == 0) {
            return ZEL_XML_E_NOT_FOUND;
        }
        std::string name(step, len);
        pugi::xml_node next;
        if (first) {
            if (std::strcmp(current.name(), name.c_str()) == 0) {
                next = current;
            }
        } else {
            next = current.child(name.c_str());
        }
        if (!next) {
            return ZEL_XML_E_NOT_FOUND;
        }
        current = next;
        first = false;
        if (dot == nullptr) {
            break;
        }
        step = dot + 1;
    }
    ZelXmlNode* record = nullptr;
    try {
        record = NodeRecord(pRoot->tree, current);
    } catch (const std::bad_alloc&) {
        record = nullptr;
    }
    if (record == nullptr) {
        return ZEL_XML_E_NO_MEMORY;
    }
    *ppNode = record;
    return ZEL_XML_OK;
}

uint32_t ZEL_XML_GetNodeValue(ZEL_XML_NODE pNode, uint32_t* puiLen, uint32_t uiReserved1, uint32_t uiReserved2,
                              const char** ppcValue) {
    if (ppcValue == nullptr) {
        return ZEL_XML_E_PARAM;
    }
    *ppcValue = nullptr;
    if (pNode == nullptr || puiLen == nullptr || uiReserved1 != 0 || uiReserved2 != 0 || pNode->root) {
        return ZEL_XML_E_PARAM;
    }
    *puiLen = 0;
    for (pugi::xml_node child = pNode->node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            const char* value = child.value();
            *puiLen = static_cast<uint32_t>(std::strlen(value));
            *ppcValue = value;
            return ZEL_XML_OK;
        }
    }
    return ZEL_XML_E_NO_VALUE;
}

void ZEL_XML_Free(ZEL_XML_NODE pRoot) {
    if (pRoot == nullptr || !pRoot->root) {
        return;
    }
    delete pRoot->tree;
}
