/*
 * kem_json_writer.h - the one text form in which this library writes JSON.
 *
 *   - An object is "{", one member per line, then "}" on a line of its own at
 *     the object's indentation; each level indents by three blanks. A member
 *     is "\"key\" : value", with "," right after the value when another
 *     member follows. Members come in the bytewise order of their keys. An
 *     empty object is "{}".
 *   - An object or array that is a member's value (or an array element)
 *     opens on that member's (element's) own line.
 *   - An array goes over several lines (one element per line, one level
 *     deeper, "]" on a line of its own) when an element is a non-empty object
 *     or array, when its element count times 3 reaches 74, or when its
 *     one-line form "[ a, b ]" would be 74 characters or longer; otherwise it
 *     is written on one line. An empty array is "[]".
 *   - Strings: '"' and '\\' are escaped with a backslash; 0x08, 0x0C, 0x0A,
 *     0x0D, 0x09 as \b \f \n \r \t; every other byte below 0x20 as \u00XX with
 *     upper-case hex digits; all other bytes (UTF-8 included, and '/') are
 *     written unchanged. Keys are written the same way.
 *   - Integers in decimal as stored (signed or unsigned), true, false, null;
 *     a double in jsoncpp's shortest round-trip form.
 *   - Lines end with a single LF; the text ends with an LF.
 *
 * Comments attached to values are not written. Writing never throws except
 * std::bad_alloc.
 */
#ifndef KEM_JSON_WRITER_H
#define KEM_JSON_WRITER_H

#include <string>

#include <json/value.h>

/* The text of the value in the form above. */
std::string KemStyledWrite(const Json::Value& value);

/* Appends the text of the value to *out (which is not cleared first). A
 * caller that reserves enough capacity beforehand gets the text without any
 * reallocation of *out. */
void KemStyledWriteAppend(const Json::Value& value, std::string* out);

#endif /* KEM_JSON_WRITER_H */
