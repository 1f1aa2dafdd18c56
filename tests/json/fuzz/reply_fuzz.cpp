// Feeds arbitrary bytes to every reply adapter, to the reader, through the
// writer and back, and to the engine's reply check, whose accepted bodies
// the reader must read whole. Any crash, sanitizer report, leak or broken
// round trip is a finding.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "json/jsondatabuffer.h"
#include "json/jsonrespreader.h"
#include "json/kem_json_writer.h"

namespace {

// Drives each input through the adapters twice, then through the reader and writer, the request
// body builders and the reply check. Check aborts on a broken promise, which makes the fuzzer keep
// the input that caused it. Texts handed out by the adapters belong to the caller, so RunAdapters
// frees them after success and failure alike, and whatever is still allocated at the end shows up
// as a leak. Both adapter runs read the same text and differ only in the length they are told.
void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

// Frees the texts of each entry and, by recursion, those of the folders in its path. The list
// nodes stay with their list, whose pointers are stale afterwards, so a list must not be passed
// twice.
void FreeFolders(std::list<FolderEntry>* folders) {
    for (FolderEntry& f : *folders) {
        free(f.name);
        free(f.mender);
        free(f.menderName);
        FreeFolders(&f.path);
    }
}

// The plain structs start zeroed because their texts are freed whatever the parser returned: a
// field it never reached is null, and free(nullptr) does nothing.
void RunAdapters(stHttpBody* body) {
    stErrorInfo e = {};
    // Only a return of 0 promises that the four texts are set; after a failure some may be null.
    if (parseErrorInfoadapt(body, &e) == 0) {
        Check(e.type && e.code && e.message && e.requestId, "error texts set");
    }
    free(e.type);
    free(e.code);
    free(e.message);
    free(e.requestId);

    // Both login parsers fill the same struct and owe the same three texts, so one body serves
    // both; pass 0 takes the V2 form.
    for (int i = 0; i < 2; ++i) {
        stLoginRsp l = {};
        const uint32_t rc = (i == 0) ? parseLoginRespInfoV2adapt(body, &l) : parseLoginRespInfoadapt(body, &l);
        if (rc == 0) {
            Check(l.pcUserId && l.pcToken && l.pcRefreshToken, "login texts set");
        }
        free(l.pcUserId);
        free(l.pcToken);
        free(l.pcRefreshToken);
    }

    stUploadInfo u = {};
    (void)parseUploadInfoadapt(body, &u);
    free(u.pcFileId);
    free(u.pcUrl);
    free(u.pcDownloadURL);
    free(u.pcUploadUrl);
    free(u.pcSignature);

    std::list<PartInfo> parts;
    (void)parsePartInfoadapt(body, &parts);
    // The lowest possible value lets the first part pass whatever its id. Equal neighbours pass
    // too: ids 2, 2, 5 are in order, 2, 5, 4 are not.
    int32_t previous = INT32_MIN;
    for (const PartInfo& p : parts) {
        Check(p.partId >= previous, "parts sorted");
        Check(p.size <= UINT32_MAX, "part size 32-bit");
        previous = p.partId;
    }

    int32_t total = 0;
    uint32_t offset = 0;
    int32_t limit = 0;
    std::list<FolderEntry> folders;
    std::list<FileEntry> files;
    (void)parseDirectoryInfoadapt(body, &total, &offset, &limit, &folders, &files);
    FreeFolders(&folders);
    // A file carries its own path of folder entries, each with texts to free besides the file's
    // four.
    for (FileEntry& f : files) {
        free(f.name);
        free(f.md5);
        free(f.mender);
        free(f.menderName);
        FreeFolders(&f.path);
    }

    std::list<VersionEntry> versions;
    (void)parseVersionInfoadapt(body, &total, &versions);
    for (VersionEntry& v : versions) {
        Check(v.gebStatus <= 1 && v.isEncrypt <= 1, "version fields in range");
        free(v.name);
        free(v.md5);
        free(v.mender);
        free(v.menderName);
    }

    FolderEntry folder;
    (void)parseFolderInfoadapt(body, &folder);
    free(folder.name);
    free(folder.mender);

    FileEntry file;
    (void)parseFileInfoadapt(body, &file);
    free(file.name);
    free(file.md5);
    free(file.mender);

    HttpSharelinkNode n = {};
    (void)parseShareLinkNodeadapt(body, &n);
    for (char* p : {n.SharkLintId, n.pcINodeId, n.pcOwnedBy, n.pcURL, n.pcDownloadURL, n.pcPlainAccessCode,
                    n.pcEffectiveAt, n.pcExpireAt, n.pcCreatedBy, n.pcModifiedBy}) {
        free(p);
    }

    char* text = nullptr;
    (void)parseDownloadInfoadapt(body, &text);
    free(text);
    // Cleared so that a second parser which sets nothing does not lead to the download text being
    // freed twice.
    text = nullptr;
    (void)parseShareLinkadapt(body, &text);
    free(text);

    Check(parseRemoteCopyadapt(body) <= 1, "remote copy answer");
}

// A body the reply check accepts is read whole by the reader: one object, no
// error part way through (the reader would then hand out what it read so far).
void ScanAgrees(const std::string& text) {
    // Agreement is asked in one direction only: a body the scan refuses may still be readable, so
    // nothing is claimed about it.
    if (Offline_ScanJsonReply(text.data(), text.size(), nullptr, 0, 0, nullptr) != OFFLINE_JSON_OK) {
        return;
    }
    Json::Reader reader;
    Json::Value root;
    // c_str() cuts the text at its first NUL, the point where the reply reader stops as well.
    // isObject() is asked separately because Json::Reader also parses a bare array or scalar.
    Check(reader.parse(std::string(text.c_str()), root, true) && root.isObject(),
          "an accepted reply reads as one object");
}

// Equality that lets a non-finite double (which has no JSON text) stand for
// anything.
bool SameValue(const Json::Value& a, const Json::Value& b) {
    // Comes before the type comparison, since the value read back need not be a double at all.
    // Only the first argument gets this leniency, so the original value has to be passed first.
    if (a.isDouble() && !std::isfinite(a.asDouble())) {
        return true;
    }
    // Signed, unsigned and real numbers are different types here, so a number that changes its
    // kind on the way fails even when its value is equal.
    if (a.type() != b.type()) {
        return false;
    }
    if (a.isArray()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            if (!SameValue(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.isObject()) {
        // With equal sizes, finding every key of a in b is enough to show that b has no extra key.
        if (a.size() != b.size()) {
            return false;
        }
        for (Json::Value::const_iterator it = a.begin(); it != a.end(); ++it) {
            const char* end = nullptr;
            // The key is taken as a begin and end pair, so that one containing a NUL is looked up
            // whole.
            const char* begin = it.memberName(&end);
            const Json::Value* other = b.find(begin, end);
            if (other == nullptr || !SameValue(*it, *other)) {
                return false;
            }
        }
        return true;
    }
    // Finite doubles are compared exactly, so the writer has to print enough digits to restore the
    // same bits.
    return a == b;
}

// Whatever the reader built, the writer's text reads back as the same value.
void RoundTrip(const std::string& text) {
    DATA_BUFFER_STRU in;
    // The cast only satisfies the field's type. pfnFree is left unset, so the string keeps its
    // memory.
    in.pcData = const_cast<char*>(text.c_str());
    in.llBufferLen = in.llDataLen = text.size();
    CJsonRespReader reader(&in);
    const std::string written = KemStyledWrite(reader.Root());
    // empty() is tested first because back() on an empty string is undefined.
    Check(!written.empty() && written.back() == '\n', "text ends with a line feed");
    DATA_BUFFER_STRU out;
    out.pcData = const_cast<char*>(written.c_str());
    out.llBufferLen = out.llDataLen = written.size();
    CJsonRespReader again(&out);
    Check(SameValue(reader.Root(), again.Root()), "written text reads back as the same value");
}

// A text given as a name (or password) comes back unchanged from the body.
void BodyRoundTrip(const std::string& text) {
    const std::string name(text.c_str());  // as a C text: up to its first NUL
    stHttpBody body = {nullptr, 0};
    Check(genFolderModifyadapt(name.c_str(), &body) == 0, "rename body built");
    Check(body.ulBodyLen == strlen(body.pcbody) + 1, "counted NUL");
    // The buffer only borrows the body; the explicit free below releases it, once.
    DATA_BUFFER_STRU buffer;
    buffer.pcData = body.pcbody;
    buffer.llBufferLen = buffer.llDataLen = body.ulBodyLen;
    std::string back;
    CJsonRespReader(&buffer).GetString("name", back);
    Check(back == name, "name reads back");
    free(body.pcbody);

    stLoginInfoV2 login = {const_cast<char*>("dovrix"), const_cast<char*>("u"), const_cast<char*>(name.c_str()),
                           nullptr};
    // Drops the pointer to the rename body just freed before the struct is used for the login
    // body.
    body = {nullptr, 0};
    Check(genLoginInfoV2adapt(&login, &body) == 0, "login body built");
    buffer.pcData = body.pcbody;
    buffer.llBufferLen = buffer.llDataLen = body.ulBodyLen;
    CJsonRespReader(&buffer).GetString("password", back);
    Check(back == name, "password reads back");
    free(body.pcbody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The body length is 32 bits wide, so larger inputs are skipped and the casts below cannot cut
    // a size short.
    if (size > UINT32_MAX / 2) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated like a reply
    // The length leaves out the NUL that follows the text, unlike the built bodies, whose length
    // counts it.
    stHttpBody body = {&text[0], static_cast<uint32_t>(size)};
    RunAdapters(&body);
    // An 11-byte input is now announced as 5 bytes although the text runs on, often ending in the
    // middle of a token.
    body.ulBodyLen = static_cast<uint32_t>(size / 2);  // a length shorter than the text
    RunAdapters(&body);
    RoundTrip(text);
    BodyRoundTrip(text);
    ScanAgrees(text);
    return 0;
}
