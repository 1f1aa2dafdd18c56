/*
 * zel_xml.h - the XML reader the engine reads the label scanner's verdict
 * with: a thin layer over pugixml.
 *
 * A parsed tree belongs to this layer. ZEL_XML_Parse hands out its root;
 * every node and value text found from that root stays valid until
 * ZEL_XML_Free(root), which releases the tree and all of them at once.
 *
 * A dotted path names the root element first and then one child element per
 * step: "CheckDutyInfo.FileInfo.ResultType" is the first ResultType child of
 * the first FileInfo child of the root element CheckDutyInfo. Names compare
 * exactly (case included); an empty step names nothing.
 *
 * Every call may run on any thread; one tree is not to be used by two
 * threads while one of them frees it.
 */
#ifndef KEM_ZEL_XML_H
#define KEM_ZEL_XML_H

#include <stdint.h>

#define ZEL_XML_OK          0u
#define ZEL_XML_E_PARAM     1u /* a NULL argument, or a node that is not of this tree kind */
#define ZEL_XML_E_PARSE     2u /* the text is not well-formed XML, or has no root element */
#define ZEL_XML_E_NOT_FOUND 3u /* no element at the path */
#define ZEL_XML_E_NO_VALUE  4u /* the element holds no text */
#define ZEL_XML_E_NO_MEMORY 5u

typedef struct ZelXmlNode* ZEL_XML_NODE;

/* Parses a NUL-terminated text; *ppRoot receives the root of the new tree
 * (NULL on failure). */
uint32_t ZEL_XML_Parse(const char* pcXml, ZEL_XML_NODE* ppRoot);

/* The element at a dotted path below a root that ZEL_XML_Parse gave. */
uint32_t ZEL_XML_GetNodeByUrl(ZEL_XML_NODE pRoot, const char* pcUrl, ZEL_XML_NODE* ppNode);

/* The text of an element (its first text or CDATA child, surrounding blanks
 * of a text removed). *puiLen receives
 * the text's length in bytes; the two reserved words must be 0. */
uint32_t ZEL_XML_GetNodeValue(ZEL_XML_NODE pNode, uint32_t* puiLen, uint32_t uiReserved1, uint32_t uiReserved2,
                              const char** ppcValue);

/* Releases the tree of a root that ZEL_XML_Parse gave (NULL is ignored). A
 * node that is not a root is left alone. */
void ZEL_XML_Free(ZEL_XML_NODE pRoot);

#endif /* KEM_ZEL_XML_H */
