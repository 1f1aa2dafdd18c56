// Reply adapters: what each hands the engine for full replies, odd replies and
// hostile ones. Every adapter's output is rendered as one text (texts quoted,
// NULL as NULL) so that a case is one line of a table.

#include <cstdlib>
#include <functional>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"

namespace {

// A reply as the transport hands it: NUL-terminated, length without the NUL.
class Reply {
public:
    // body_ points into text_, so the object has to stay where it was built: a copy's body_ would
    // still point into the original's text. For an empty text the pointer is that of the
    // terminator, so the adapters see a non-null body of length 0 and not an absent one.
    explicit Reply(std::string text) : text_(std::move(text)) {
        body_.pcbody = &text_[0];
        body_.ulBodyLen = static_cast<uint32_t>(text_.size());
    }
    // Only the stated length changes and the text stays whole, which lets a case claim fewer bytes
    // than are there.
    Reply(std::string text, uint32_t length) : Reply(std::move(text)) { body_.ulBodyLen = length; }
    stHttpBody* body() { return &body_; }

private:
    std::string text_;
    stHttpBody body_;
};

// Renders a text and frees it, so a field may be passed once and dangles afterwards. The quotes
// keep an empty text ('') apart from one that was never set (NULL), a difference many expected
// lines depend on.
std::string T(char* p) {
    std::string s = (p != nullptr) ? "'" + std::string(p) + "'" : std::string("NULL");
    free(p);
    return s;
}

// Declared ahead because folders and paths render each other: a folder prints its path, and a path
// is a list of folders.
std::string RenderFolder(FolderEntry& e);

std::string RenderPath(std::list<FolderEntry>& path) {
    std::string s = "[";
    for (FolderEntry& p : path) {
        s += RenderFolder(p);
    }
    return s + "]";
}

// Consumes the entry: its texts, and those of the folders in its path, are freed while being
// printed. Rendering the same entry twice would free them twice.
std::string RenderFolder(FolderEntry& e) {
    std::ostringstream o;
    o << "{id=" << e.id << " type=" << e.type << " name=" << T(e.name) << " created=" << e.createdAt
      << " modified=" << e.modifiedAt << " mender=" << T(e.mender) << " menderName=" << T(e.menderName)
      << " parent=" << e.parent << " path=" << RenderPath(e.path) << "}";
    return o.str();
}

// Frees the texts like RenderFolder. The flags are cast to int so that they print as digits even
// if their type is a character type, which a stream would write as a raw character.
std::string RenderFile(FileEntry& e) {
    std::ostringstream o;
    o << "{id=" << e.id << " parent=" << e.parent << " type=" << e.type << " name=" << T(e.name)
      << " size=" << e.size << " versions=" << e.versions << " md5=" << T(e.md5) << " created=" << e.createdAt
      << " modified=" << e.modifiedAt << " owned=" << e.ownedBy << " createdBy=" << e.createdBy
      << " modifiedBy=" << e.modifiedBy << " mender=" << T(e.mender) << " menderName=" << T(e.menderName)
      << " cCreated=" << e.contentCreatedAt << " cModified=" << e.contentModifiedAt
      << " share=" << int(e.isShare) << " sharelink=" << int(e.isSharelink) << " encrypt=" << int(e.isEncrypt)
      << " links=" << e.linkCount << " geb=" << e.gebStatus << " path=" << RenderPath(e.path) << "}";
    return o.str();
}

// Also used for its side effect alone, where a test only wants the entry's texts released.
std::string RenderVersion(VersionEntry& e) {
    std::ostringstream o;
    o << "{id=" << e.id << " parent=" << e.parent << " type=" << e.type << " name=" << T(e.name)
      << " size=" << e.size << " md5=" << T(e.md5) << " mender=" << T(e.mender) << " menderName=" << T(e.menderName)
      << " created=" << e.createdAt << " modified=" << e.modifiedAt << " owned=" << e.ownedBy
      << " createdBy=" << e.createdBy << " modifiedBy=" << e.modifiedBy << " cCreated=" << e.contentCreatedAt
      << " cModified=" << e.contentModifiedAt << " encrypt=" << int(e.isEncrypt) << " geb=" << e.gebStatus << "}";
    return o.str();
}

// One renderer per adapter: runs it on the reply and renders its result code
// and outputs.
using Renderer = std::function<std::string(stHttpBody*)>;

// Prints in decimal, so an unexpected 0x8006103 shows up in a failure message as rc=134242563.
std::string Rc(uint32_t rc) { return "rc=" + std::to_string(rc) + " "; }

// The texts start as null, so NULL in the output means the adapter left that one alone, while ''
// means it stored an empty text.
std::string ErrorInfo(stHttpBody* b) {
    stErrorInfo e = {nullptr, nullptr, nullptr, nullptr};
    const uint32_t rc = parseErrorInfoadapt(b, &e);
    return Rc(rc) + "type=" + T(e.type) + " code=" + T(e.code) + " message=" + T(e.message) +
           " requestId=" + T(e.requestId);
}

// Shared by the two login adapters, which fill the same structure from differently named keys. It
// frees the three texts, so the structure is spent afterwards.
std::string LoginRsp(uint32_t rc, stLoginRsp& r) {
    return Rc(rc) + "user=" + T(r.pcUserId) + " token=" + T(r.pcToken) + " refresh=" + T(r.pcRefreshToken) +
           " expires=" + std::to_string(r.iExpiredAt);
}

std::string LoginV2(stHttpBody* b) {
    // The expiry starts at 7 so that expires=0 in an expected line proves the adapter wrote it.
    // The other renderers use 7 in the same way.
    stLoginRsp r = {nullptr, nullptr, nullptr, 7};
    const uint32_t rc = parseLoginRespInfoV2adapt(b, &r);
    return LoginRsp(rc, r);
}

std::string Refresh(stHttpBody* b) {
    stLoginRsp r = {nullptr, nullptr, nullptr, 7};
    const uint32_t rc = parseLoginRespInfoadapt(b, &r);
    return LoginRsp(rc, r);
}

std::string Upload(stHttpBody* b) {
    stUploadInfo u = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const uint32_t rc = parseUploadInfoadapt(b, &u);
    return Rc(rc) + "id=" + T(u.pcFileId) + " url=" + T(u.pcUrl) + " download=" + T(u.pcDownloadURL) +
           " upload=" + T(u.pcUploadUrl) + " signature=" + T(u.pcSignature);
}

std::string Parts(stHttpBody* b) {
    std::list<PartInfo> parts = {{99, 99}};  // emptied by every successful read
    const uint32_t rc = parsePartInfoadapt(b, &parts);
    std::string s = Rc(rc);
    for (const PartInfo& p : parts) {
        s += "(" + std::to_string(p.partId) + "," + std::to_string(p.size) + ")";
    }
    return s;
}

// Starts from non-default numbers and one dummy entry in each list. An adapter that returned 0
// without resetting its outputs would show the sevens and the dummies in the rendering.
std::string Directory(stHttpBody* b) {
    int32_t total = 7;
    uint32_t offset = 7;
    int32_t limit = 7;
    std::list<FolderEntry> folders(1);  // emptied by every successful read
    std::list<FileEntry> files(1);
    const uint32_t rc = parseDirectoryInfoadapt(b, &total, &offset, &limit, &folders, &files);
    std::string s = Rc(rc) + "total=" + std::to_string(total) + " offset=" + std::to_string(offset) +
                    " limit=" + std::to_string(limit) + " folders=[";
    for (FolderEntry& f : folders) {
        s += RenderFolder(f);
    }
    s += "] files=[";
    for (FileEntry& f : files) {
        s += RenderFile(f);
    }
    return s + "]";
}

// The list starts empty here, unlike the one in Directory, because this adapter appends to what it
// is given and a dummy entry would stay in the output.
std::string Versions(stHttpBody* b) {
    int32_t total = 7;
    std::list<VersionEntry> versions;
    const uint32_t rc = parseVersionInfoadapt(b, &total, &versions);
    std::string s = Rc(rc) + "total=" + std::to_string(total) + " [";
    for (VersionEntry& v : versions) {
        s += RenderVersion(v);
    }
    return s + "]";
}

// A fresh entry has null texts, so menderName=NULL in the expected lines shows that this adapter
// does not fill that member.
std::string Folder(stHttpBody* b) {
    FolderEntry e;
    const uint32_t rc = parseFolderInfoadapt(b, &e);
    return Rc(rc) + RenderFolder(e);
}

std::string File(stHttpBody* b) {
    FileEntry e;
    const uint32_t rc = parseFileInfoadapt(b, &e);
    return Rc(rc) + RenderFile(e);
}

std::string Link(stHttpBody* b) {
    // Filled by position: eight texts, the two times set to 7, then two more texts. A member added
    // to or moved in the structure has to be followed here.
    HttpSharelinkNode n = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 7,       7,       nullptr, nullptr};
    const uint32_t rc = parseShareLinkNodeadapt(b, &n);
    return Rc(rc) + "id=" + T(n.SharkLintId) + " node=" + T(n.pcINodeId) + " owner=" + T(n.pcOwnedBy) +
           " url=" + T(n.pcURL) + " download=" + T(n.pcDownloadURL) + " code=" + T(n.pcPlainAccessCode) +
           " effective=" + T(n.pcEffectiveAt) + " expire=" + T(n.pcExpireAt) +
           " created=" + std::to_string(n.llCreatedAt) + " modified=" + std::to_string(n.llModifiedAt) +
           " createdBy=" + T(n.pcCreatedBy) + " modifiedBy=" + T(n.pcModifiedBy);
}

std::string DownloadUrl(stHttpBody* b) {
    char* url = nullptr;
    const uint32_t rc = parseDownloadInfoadapt(b, &url);
    return Rc(rc) + T(url);
}

std::string ShareId(stHttpBody* b) {
    char* id = nullptr;
    const uint32_t rc = parseShareLinkadapt(b, &id);
    return Rc(rc) + T(id);
}

// The adapter's return value is the answer itself, so it is printed as a failure flag and not
// through Rc.
std::string RemoteCopy(stHttpBody* b) { return "failed=" + std::to_string(parseRemoteCopyadapt(b)); }

// One row of the table that runs the same replies through each adapter, whatever its output types
// are.
struct Adapter {
    const char* name;
    Renderer render;
    std::string defaults;  // the rendering of a reply that gives no value
};

// Describes what the single-folder adapter gives, where menderName stays NULL. Folders read from a
// directory listing get '' there, so this text does not fit them.
const std::string kNoFolder =
    "{id=0 type=0 name='' created=0 modified=0 mender='' menderName=NULL parent=0 path=[]}";

const std::vector<Adapter>& Adapters() {
    // Built on the first call, which comes from a running test. By then kNoFolder, a
    // namespace-scope object used in one of the rows, has been constructed.
    static const std::vector<Adapter> adapters = {
        {"parseErrorInfoadapt", ErrorInfo, "rc=0 type='' code='' message='' requestId=''"},
        {"parseLoginRespInfoV2adapt", LoginV2, "rc=0 user='0' token='' refresh='' expires=0"},
        {"parseLoginRespInfoadapt", Refresh, "rc=0 user='0' token='' refresh='' expires=0"},
        {"parseUploadInfoadapt", Upload, "rc=0 id='0' url='' download='' upload='' signature=''"},
        {"parsePartInfoadapt", Parts, "rc=0 "},
        {"parseDirectoryInfoadapt", Directory, "rc=0 total=0 offset=0 limit=0 folders=[] files=[]"},
        {"parseVersionInfoadapt", Versions, "rc=0 total=0 []"},
        {"parseFolderInfoadapt", Folder, "rc=0 " + kNoFolder},
        {"parseFileInfoadapt", File,
         "rc=0 {id=0 parent=0 type=0 name='' size=0 versions=0 md5='' created=0 modified=0 owned=0 createdBy=0 "
         "modifiedBy=0 mender='' menderName=NULL cCreated=0 cModified=0 share=0 sharelink=0 encrypt=0 links=0 "
         "geb=0 path=[]}"},
        {"parseShareLinkNodeadapt", Link,
         "rc=0 id='' node='0' owner='0' url='' download='' code='' effective='0' expire='0' created=0 modified=0 "
         "createdBy='0' modifiedBy='0'"},
        {"parseDownloadInfoadapt", DownloadUrl, "rc=0 ''"},
        {"parseShareLinkadapt", ShareId, "rc=0 ''"},
        {"parseRemoteCopyadapt", RemoteCopy, "failed=0"},
    };
    return adapters;
}

// Replies that give no value to any adapter: each reads as all defaults and
// none fails or throws.
TEST(ReplyAdapters, HostileRepliesGiveTheDefaults) {
    // Unreadable text, a root that is not an object and values of the wrong kind all count as "no
    // value" with code 0, not as errors. In the case with 3000 brackets even the token and id
    // ahead of them are dropped, so nesting that is too deep discards the whole reply. That
    // differs from a reply that is merely cut off, where members completed before the cut are
    // kept, as the error reply test shows.
    const std::vector<std::pair<std::string, std::string>> replies = {
        {"empty object", "{}"},
        {"empty text", ""},
        {"null", "null"},
        {"invalid", "this is not JSON"},
        {"truncated", "{\"token\": \"abc"},
        {"array root", "[{\"token\": \"t\", \"id\": \"x\", \"parts\": [{\"partId\": 1}]}]"},
        {"string root", "\"token\""},
        {"number root", "42"},
        {"bool root", "true"},
        {"bytes", "\xff\xfe\x01{"},
        {"nested too deep (arrays)", std::string(10000, '[')},
        {"nested too deep (objects)", std::string(10000, '{')},
        {"deep inside a good reply",
         "{\"token\": \"t\", \"id\": \"x\", \"folders\": [{\"id\": 1}], \"x\": " + std::string(3000, '[') + "}"},
        {"every key an object",
         "{\"type\":{},\"code\":{},\"message\":{},\"requestId\":{},\"token\":{},\"refreshToken\":{},\"timeout\":{},"
         "\"cloudUserId\":{},\"userId\":{},\"toExpiredAt\":{},\"fileID\":{},\"fileId\":{},\"id\":{},\"url\":{},"
         "\"uploadUrl\":{},\"downloadURL\":{},\"downloadUrl\":{},\"signature\":{},\"parts\":{},\"totalCount\":{},"
         "\"offset\":{},\"limit\":{},\"folders\":{},\"files\":{},\"versions\":{},\"name\":{},\"parent\":{},"
         "\"createdAt\":{},\"modifiedAt\":{},\"mender\":{},\"size\":{},\"md5\":{},\"ownedBy\":{},\"createdBy\":{},"
         "\"modifiedBy\":{},\"contentCreatedAt\":{},\"contentModifiedAt\":{},\"isShare\":{},\"isSharelink\":{},"
         "\"isEncrypt\":{},\"gebStatus\":{},\"iNodeId\":{},\"plainAccessCode\":{},\"effectiveAt\":{},"
         "\"expireAt\":{},\"failedList\":{}}"},
    };
    // Thirteen adapters on fourteen replies, plus one zero-length reply for each adapter, make 195
    // comparisons. None of them stops the loop, so one run lists every mismatch.
    for (const Adapter& a : Adapters()) {
        for (const auto& r : replies) {
            // Built anew for each adapter, so nothing one adapter might do to the buffer can reach
            // the next.
            Reply reply(r.second);
            EXPECT_EQ(a.defaults, a.render(reply.body())) << a.name << " on " << r.first;
        }
        // A length of 0 reads nothing, whatever the text.
        Reply zero("{\"token\": \"t\", \"id\": \"x\", \"url\": \"u\", \"failedList\": [1]}", 0);
        // Read at its full length this text would give several adapters a value: a token, an id, a
        // url and a failed list of one element. Defaults here prove that the length is obeyed and
        // not the terminator.
        EXPECT_EQ(a.defaults, a.render(zero.body())) << a.name << " on length 0";
    }
}

// Missing pointers: 0x8006103 and no output touched.
TEST(ReplyAdapters, RefuseMissingPointers) {
    const uint32_t kInvalid = OFFLINE_E_INVALID_PARAM;
    // A body structure that exists but has no text. The adapters refuse it just like a null body,
    // with the remote copy adapter as the one exception.
    stHttpBody noText = {nullptr, 0};
    Reply ok("{}");
    stErrorInfo e = {};
    stLoginRsp l = {};
    stUploadInfo u = {};
    // The outputs begin with recognisable contents, here one part numbered 5, so that the checks
    // at the end can tell "untouched" from "reset to defaults".
    std::list<PartInfo> parts = {{5, 5}};
    int32_t total = 7;
    uint32_t offset = 7;
    int32_t limit = 7;
    std::list<FolderEntry> folders(1);
    std::list<FileEntry> files(1);
    std::list<VersionEntry> versions(1);
    FolderEntry folder;
    FileEntry file;
    HttpSharelinkNode n = {};
    char* text = nullptr;
    // The cast gives both list elements the same type, without which the loop's list could not be
    // deduced. The two rounds share their outputs, which works because no refused call may write
    // to them.
    for (stHttpBody* b : {static_cast<stHttpBody*>(nullptr), &noText}) {
        EXPECT_EQ(kInvalid, parseErrorInfoadapt(b, &e));
        EXPECT_EQ(kInvalid, parseLoginRespInfoV2adapt(b, &l));
        EXPECT_EQ(kInvalid, parseLoginRespInfoadapt(b, &l));
        EXPECT_EQ(kInvalid, parseUploadInfoadapt(b, &u));
        EXPECT_EQ(kInvalid, parsePartInfoadapt(b, &parts));
        EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, &total, &offset, &limit, &folders, &files));
        EXPECT_EQ(kInvalid, parseVersionInfoadapt(b, &total, &versions));
        EXPECT_EQ(kInvalid, parseFolderInfoadapt(b, &folder));
        EXPECT_EQ(kInvalid, parseFileInfoadapt(b, &file));
        EXPECT_EQ(kInvalid, parseShareLinkNodeadapt(b, &n));
        EXPECT_EQ(kInvalid, parseDownloadInfoadapt(b, &text));
        EXPECT_EQ(kInvalid, parseShareLinkadapt(b, &text));
    }
    // From here on the body is good and an output is null, so the refusal can only come from the
    // output check.
    stHttpBody* b = ok.body();
    EXPECT_EQ(kInvalid, parseErrorInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseLoginRespInfoV2adapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseLoginRespInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseUploadInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parsePartInfoadapt(b, nullptr));
    // The five outputs are nulled one at a time while the other four stay valid. The adapter
    // therefore has to check all of them before writing the first, or one of the values compared
    // below would have changed.
    EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, nullptr, &offset, &limit, &folders, &files));
    EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, &total, nullptr, &limit, &folders, &files));
    EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, &total, &offset, nullptr, &folders, &files));
    EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, &total, &offset, &limit, nullptr, &files));
    EXPECT_EQ(kInvalid, parseDirectoryInfoadapt(b, &total, &offset, &limit, &folders, nullptr));
    EXPECT_EQ(kInvalid, parseVersionInfoadapt(b, nullptr, &versions));
    EXPECT_EQ(kInvalid, parseVersionInfoadapt(b, &total, nullptr));
    EXPECT_EQ(kInvalid, parseFolderInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseFileInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseShareLinkNodeadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseDownloadInfoadapt(b, nullptr));
    EXPECT_EQ(kInvalid, parseShareLinkadapt(b, nullptr));
    // This adapter has no separate output, so the refusal code comes back through the same value
    // that otherwise tells whether copying failed. A caller testing for non-zero sees both as
    // failure.
    EXPECT_EQ(kInvalid, parseRemoteCopyadapt(nullptr));
    EXPECT_EQ(0u, parseRemoteCopyadapt(&noText));  // a reply without body has no failed list

    EXPECT_EQ(nullptr, e.type);
    EXPECT_EQ(nullptr, l.pcToken);
    EXPECT_EQ(nullptr, u.pcFileId);
    // Stops the test if the list was emptied, since reading the front of an empty list is
    // undefined.
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(5, parts.front().partId);
    EXPECT_EQ(7, total);
    EXPECT_EQ(7u, offset);
    EXPECT_EQ(7, limit);
    EXPECT_EQ(1u, folders.size());
    EXPECT_EQ(1u, files.size());
    EXPECT_EQ(1u, versions.size());
    EXPECT_EQ(nullptr, folder.name);
    EXPECT_EQ(nullptr, file.name);
    EXPECT_EQ(nullptr, n.pcURL);
    EXPECT_EQ(nullptr, text);
}

// The expected text is compared whole, so a case also pins the members it does not mention, at
// their defaults.
struct ReplyCase {
    const char* name;
    std::string reply;
    std::string expected;
};

// Compares without stopping, so one wrong case does not hide those after it. The renderer frees
// what the adapter handed out, which leaves nothing to release here.
void RunReplyCases(const Renderer& render, const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        Reply reply(c.reply);
        EXPECT_EQ(c.expected, render(reply.body())) << c.name;
    }
}

TEST(ErrorReply, ReadsTheFourTexts) {
    // A number is not turned into text: code 404 reads as ''. The reply cut inside its message
    // still gives type and code, which were complete before the cut, while the unfinished message
    // is dropped and the result code stays 0.
    RunReplyCases(ErrorInfo, {
        {"full", "{\"type\":\"t\",\"code\":\"NoSuchFile\",\"message\":\"m \xC3\xA9\",\"requestId\":\"r1\"}",
         "rc=0 type='t' code='NoSuchFile' message='m \xC3\xA9' requestId='r1'"},
        {"numeric code", "{\"code\": 404, \"message\": \"m\"}",
         "rc=0 type='' code='' message='m' requestId=''"},
        {"truncated", "{\"type\":\"t\",\"code\":\"c\",\"message\":\"mm", "rc=0 type='t' code='c' message='' requestId=''"},
    });
}

TEST(LoginReplies, HandOverTokensIdAndLifetime) {
    // The user id is read as an unsigned 64-bit number and handed over as decimal text, so
    // 18446744073709551615 (2^64 - 1) survives, while -4 and the string "42" both give '0'. The
    // timeout is a signed 32-bit number: -1 is kept, but 2147483648, one past the largest value,
    // becomes 0 instead of being clipped.
    RunReplyCases(LoginV2, {
        {"full", "{\"token\":\"tk\",\"refreshToken\":\"rt\",\"timeout\":600,\"cloudUserId\":42,"
                 "\"objectSid\":\"s\",\"loginName\":\"n\"}",
         "rc=0 user='42' token='tk' refresh='rt' expires=600"},
        {"id beyond 32 bits", "{\"cloudUserId\": 18446744073709551615, \"timeout\": -1}",
         "rc=0 user='18446744073709551615' token='' refresh='' expires=-1"},
        {"id as a string, timeout beyond 32 bits", "{\"cloudUserId\": \"42\", \"timeout\": 2147483648}",
         "rc=0 user='0' token='' refresh='' expires=0"},
        {"wrong kinds", "{\"token\": 5, \"refreshToken\": [\"x\"], \"timeout\": \"600\", \"cloudUserId\": -4}",
         "rc=0 user='0' token='' refresh='' expires=0"},
        {"the refresh reply's keys are not read", "{\"userId\": 9, \"toExpiredAt\": 5, \"token\": \"t\"}",
         "rc=0 user='0' token='t' refresh='' expires=0"},
    });
    // Same outputs as the login reply, but taken from userId and toExpiredAt. The last case here
    // and the last one above feed each adapter the other's keys to prove that they are not
    // interchangeable. The id 4294967296 (2^32) shows that it is not cut to 32 bits.
    RunReplyCases(Refresh, {
        {"full", "{\"userId\":4294967296,\"tokenType\":\"bearer\",\"token\":\"tk\",\"refreshToken\":\"rt\","
                 "\"toExpiredAt\":3600}",
         "rc=0 user='4294967296' token='tk' refresh='rt' expires=3600"},
        {"no user id, negative expiry", "{\"toExpiredAt\": -1}", "rc=0 user='0' token='' refresh='' expires=-1"},
        {"the login reply's keys are not read", "{\"cloudUserId\": 9, \"timeout\": 5}",
         "rc=0 user='0' token='' refresh='' expires=0"},
    });
}

TEST(UploadReply, RecognisesItsThreeForms) {
    // The first non-zero numeric id decides the form, tried in the order fileID, fileId, id. It
    // also decides where the addresses go: with fileID, url fills pcUrl; with fileId, uploadUrl
    // fills pcUrl and the signature is ignored; with id, uploadUrl fills pcUploadUrl and the url
    // and download address are ignored. A fileID of 0 or of string kind does not count, so the
    // next key is tried. With no id at all, the uploadUrl is still handed over as in the id form.
    RunReplyCases(Upload, {
        {"fileID form", "{\"fileID\":77,\"url\":\"u\",\"downloadURL\":\"d\",\"signature\":\"s\",\"uploadUrl\":\"x\"}",
         "rc=0 id='77' url='u' download='d' upload='' signature='s'"},
        {"fileId form", "{\"fileID\":0,\"fileId\":78,\"uploadUrl\":\"up\",\"url\":\"x\",\"signature\":\"s\"}",
         "rc=0 id='78' url='up' download='' upload='' signature=''"},
        {"fileId form with download", "{\"fileId\":78,\"uploadUrl\":\"up\",\"downloadURL\":\"d\"}",
         "rc=0 id='78' url='up' download='d' upload='' signature=''"},
        {"id form", "{\"id\":79,\"uploadUrl\":\"up\",\"url\":\"x\",\"downloadURL\":\"d\"}",
         "rc=0 id='79' url='' download='' upload='up' signature=''"},
        {"string fileID falls through", "{\"fileID\":\"77\",\"fileId\":78,\"uploadUrl\":\"up\"}",
         "rc=0 id='78' url='up' download='' upload='' signature=''"},
        {"id beyond 32 bits", "{\"fileID\":8589934593,\"url\":\"u\"}",
         "rc=0 id='8589934593' url='u' download='' upload='' signature=''"},
        {"no form", "{\"uploadUrl\":\"up\"}", "rc=0 id='0' url='' download='' upload='up' signature=''"},
    });
}

TEST(PartsReply, IsSortedByPartNumber) {
    // The number comes from part_id unless that is 0 or absent, then from partId. Sorting is
    // stable: parts 2, 1, 2 with sizes 1, none, 3 come out as (1,0)(2,1)(2,3). Elements that are
    // not objects still produce an entry, and their (0,0) sorts to the front. A size of -1 wraps
    // to 4294967295 and 4294967296 wraps to 0. A real number with a whole value passes as a part
    // number, so 1.0 gives 1, while the size 2.5 gives 0.
    RunReplyCases(Parts, {
        {"two parts", "{\"parts\":[{\"part_id\":3,\"size\":100},{\"partId\":1,\"size\":50}]}",
         "rc=0 (1,50)(3,100)"},
        {"part_id 0 falls back to partId", "{\"parts\":[{\"part_id\":0,\"partId\":2,\"size\":1}]}", "rc=0 (2,1)"},
        {"equal numbers keep their order", "{\"parts\":[{\"partId\":2,\"size\":1},{\"partId\":1},{\"partId\":2,\"size\":3}]}",
         "rc=0 (1,0)(2,1)(2,3)"},
        {"size: 32-bit read, low 32 bits kept", "{\"parts\":[{\"partId\":1,\"size\":-1},{\"partId\":2,\"size\":4294967296}]}",
         "rc=0 (1,4294967295)(2,0)"},
        {"elements that are not objects", "{\"parts\":[7,\"x\",{\"partId\":4,\"size\":2},null]}",
         "rc=0 (0,0)(0,0)(0,0)(4,2)"},
        {"wrong kinds", "{\"parts\":[{\"partId\":\"1\",\"size\":\"5\"},{\"part_id\":1.0,\"size\":2.5}]}",
         "rc=0 (0,0)(1,0)"},
        {"parts not an array", "{\"parts\":{\"partId\":1}}", "rc=0 "},
    });
}

// Listed folders and files get '' for an absent mender or menderName, and an element that is not
// an object still becomes an entry full of defaults, so the lists keep the reply's length. The
// link count stays 0 even when the reply gives 5, although the version count beside it is read.
TEST(DirectoryReply, FillsFoldersAndFilesWithTheirPaths) {
    // A folder inside a path has only its id, type, name and parent filled. Its mender texts stay
    // NULL, where those of the listed entry that holds the path are ''.
    const std::string root =
        "{id=1 type=0 name='root' created=0 modified=0 mender=NULL menderName=NULL parent=0 path=[]}";
    // Listed entries are read strictly: an id of 4294967296, a size of 2147483648 and a time given
    // as "5" all become 0, and the flags, gebStatus included, need true and not 1. The offset
    // instead keeps its low 32 bits, so 4294967297 gives 1. Path members are looser with numbers:
    // true counts as 1, and fractions are cut towards zero, 3.9 to 3 and -2.5 to -2. A string id
    // or one beyond the 32-bit range still gives 0.
    RunReplyCases(Directory, {
        {"folder with a path",
         "{\"totalCount\": 2, \"offset\": 0, \"limit\": 100, \"folders\": [{\"id\": 5, \"name\": \"a\", \"path\": "
         "[{\"id\": 1, \"type\": 0, \"name\": \"root\", \"parent\": 0}]}], \"files\": []}",
         "rc=0 total=2 offset=0 limit=100 folders=[{id=5 type=0 name='a' created=0 modified=0 mender='' "
         "menderName='' parent=0 path=[" + root + "]}] files=[]"},
        {"full folder and file",
         "{\"totalCount\":1,\"offset\":4294967297,\"limit\":-1,\"folders\":[{\"id\":6,\"type\":0,\"name\":\"d\","
         "\"menderName\":\"Mn\",\"createdAt\":1700000000000,\"modifiedAt\":1700000000001,\"mender\":\"m\","
         "\"parent\":2}],\"files\":[{\"id\":7,\"parent\":6,\"type\":1,\"name\":\"f \xC3\xA9\",\"size\":2147483647,"
         "\"md5\":\"h\",\"createdAt\":1700000000002,\"modifiedAt\":3,\"ownedBy\":4,\"createdBy\":5,"
         "\"modifiedBy\":6,\"mender\":\"m2\",\"menderName\":\"M2\",\"contentCreatedAt\":8,"
         "\"contentModifiedAt\":9,\"isShare\":true,\"isSharelink\":true,\"isEncrypt\":true,\"gebStatus\":true,"
         "\"versions\":3,\"linkCount\":5,\"path\":[{\"id\":6,\"type\":0,\"name\":\"d\",\"parent\":2}]}]}",
         "rc=0 total=1 offset=1 limit=-1 folders=[{id=6 type=0 name='d' created=1700000000000 "
         "modified=1700000000001 mender='m' menderName='Mn' parent=2 path=[]}] files=[{id=7 parent=6 type=1 "
         "name='f \xC3\xA9' size=2147483647 versions=3 md5='h' created=1700000000002 modified=3 owned=4 "
         "createdBy=5 modifiedBy=6 mender='m2' menderName='M2' cCreated=8 cModified=9 share=1 sharelink=1 "
         "encrypt=1 links=0 geb=1 path=[{id=6 type=0 name='d' created=0 modified=0 mender=NULL menderName=NULL "
         "parent=2 path=[]}]}]"},
        {"32-bit members beyond range, numbers for flags",
         "{\"files\":[{\"id\":4294967296,\"size\":2147483648,\"isShare\":1,\"gebStatus\":1,"
         "\"createdAt\":\"5\"}]}",
         "rc=0 total=0 offset=0 limit=0 folders=[] files=[{id=0 parent=0 type=0 name='' size=0 versions=0 md5='' "
         "created=0 modified=0 owned=0 createdBy=0 modifiedBy=0 mender='' menderName='' cCreated=0 cModified=0 "
         "share=0 sharelink=0 encrypt=0 links=0 geb=0 path=[]}]"},
        {"lenient path members",
         "{\"folders\":[{\"id\":1,\"path\":[{\"id\":\"7\",\"type\":true,\"parent\":3.9},{\"id\":2147483648,"
         "\"name\":5},{\"id\":-2.5,\"name\":\"n\"},9]}]}",
         "rc=0 total=0 offset=0 limit=0 folders=[{id=1 type=0 name='' created=0 modified=0 mender='' "
         "menderName='' parent=0 path=["
         "{id=0 type=1 name='' created=0 modified=0 mender=NULL menderName=NULL parent=3 path=[]}"
         "{id=0 type=0 name='' created=0 modified=0 mender=NULL menderName=NULL parent=0 path=[]}"
         "{id=-2 type=0 name='n' created=0 modified=0 mender=NULL menderName=NULL parent=0 path=[]}"
         "{id=0 type=0 name='' created=0 modified=0 mender=NULL menderName=NULL parent=0 path=[]}]}] files=[]"},
        {"elements that are not objects, path not an array",
         "{\"folders\":[3,{\"id\":2,\"path\":{\"id\":1}}],\"files\":[\"x\"]}",
         "rc=0 total=0 offset=0 limit=0 folders=[{id=0 type=0 name='' created=0 modified=0 mender='' "
         "menderName='' parent=0 path=[]}{id=2 type=0 name='' created=0 modified=0 mender='' menderName='' "
         "parent=0 path=[]}] files=[{id=0 parent=0 type=0 name='' size=0 versions=0 md5='' created=0 modified=0 "
         "owned=0 createdBy=0 modifiedBy=0 mender='' menderName='' cCreated=0 cModified=0 share=0 sharelink=0 "
         "encrypt=0 links=0 geb=0 path=[]}]"},
    });
}

TEST(VersionsReply, AppendsOneEntryPerVersion) {
    // The size of a version is wider than that of a listed file: 4294967296 comes through whole,
    // while -1 gives 0. Both flags, gebStatus included, accept only true, so a numeric 1 reads as
    // 0.
    RunReplyCases(Versions, {
        {"full",
         "{\"totalCount\":3,\"versions\":[{\"id\":1,\"parent\":2,\"type\":1,\"name\":\"v\",\"size\":-1,\"md5\":\"h\","
         "\"mender\":\"m\",\"menderName\":\"M\",\"createdAt\":1700000000000,\"modifiedAt\":4,\"ownedBy\":5,"
         "\"createdBy\":6,\"modifiedBy\":7,\"contentCreatedAt\":8,\"contentModifiedAt\":9,\"isEncrypt\":true,"
         "\"gebStatus\":true}]}",
         "rc=0 total=3 [{id=1 parent=2 type=1 name='v' size=0 md5='h' mender='m' menderName='M' "
         "created=1700000000000 modified=4 owned=5 createdBy=6 modifiedBy=7 cCreated=8 cModified=9 encrypt=1 "
         "geb=1}]"},
        {"size beyond 32 bits (64-bit), numeric flags", "{\"versions\":[{\"size\":4294967296,\"gebStatus\":1,\"isEncrypt\":1}]}",
         "rc=0 total=0 [{id=0 parent=0 type=0 name='' size=4294967296 md5='' mender='' menderName='' created=0 modified=0 "
         "owned=0 createdBy=0 modifiedBy=0 cCreated=0 cModified=0 encrypt=0 geb=0}]"},
    });

    // The list is appended to, not emptied.
    std::list<VersionEntry> versions;
    // Overwritten by each read while the list grows: after both replies the total is 2, the second
    // reply's value, although three versions are held.
    int32_t total = 0;
    Reply first("{\"totalCount\":1,\"versions\":[{\"id\":1}]}");
    Reply second("{\"totalCount\":2,\"versions\":[{\"id\":2},{\"id\":3}]}");
    // Both reads have to succeed before the list is looked at, otherwise the ids gathered below
    // would say nothing about appending.
    ASSERT_EQ(0u, parseVersionInfoadapt(first.body(), &total, &versions));
    ASSERT_EQ(0u, parseVersionInfoadapt(second.body(), &total, &versions));
    EXPECT_EQ(2, total);
    std::string ids;
    for (VersionEntry& v : versions) {
        ids += std::to_string(v.id);
        // The returned text is thrown away on purpose.
        RenderVersion(v);  // frees the texts
    }
    // The order matters as well as the count: the entries of the second reply follow those of the
    // first.
    EXPECT_EQ("123", ids);
}

TEST(FolderAndFileReplies, FillOneEntry) {
    // The times are 64-bit and the id is 32-bit: 1700000000000 is kept as a time, while an id of
    // 2147483648 becomes 0. The menderName and the path in the full reply are ignored, so the
    // entry shows NULL and an empty list where a directory listing would have filled them.
    RunReplyCases(Folder, {
        {"full", "{\"id\":5,\"type\":0,\"name\":\"d \xC3\xA9\",\"createdAt\":1000,\"modifiedAt\":-2,\"mender\":\"m\","
                 "\"menderName\":\"M\",\"parent\":3,\"path\":[{\"id\":1}]}",
         "rc=0 {id=5 type=0 name='d \xC3\xA9' created=1000 modified=-2 mender='m' menderName=NULL parent=3 path=[]}"},
        {"times and id beyond 32 bits", "{\"id\":2147483648,\"createdAt\":1700000000000,\"modifiedAt\":2147483647}",
         "rc=0 {id=0 type=0 name='' created=1700000000000 modified=2147483647 mender='' menderName=NULL parent=0 path=[]}"},
    });
    // Here gebStatus is read as a number: 2 stays 2 and true gives 0, the reverse of the directory
    // listing, where true gives 1 and a number gives 0. The other flags still need true. The
    // version count, link count and menderName are not taken from this reply, even when present.
    RunReplyCases(File, {
        {"full",
         "{\"id\":7,\"parent\":6,\"type\":1,\"name\":\"f\",\"size\":10,\"md5\":\"h\",\"createdAt\":1700000000000,"
         "\"modifiedAt\":2,\"ownedBy\":3,\"createdBy\":4,\"modifiedBy\":5,\"mender\":\"m\",\"menderName\":\"M\","
         "\"contentCreatedAt\":8,\"contentModifiedAt\":9,\"isShare\":true,\"isSharelink\":true,\"isEncrypt\":true,"
         "\"gebStatus\":2,\"versions\":4,\"linkCount\":6}",
         "rc=0 {id=7 parent=6 type=1 name='f' size=10 versions=0 md5='h' created=1700000000000 modified=2 owned=3 "
         "createdBy=4 modifiedBy=5 mender='m' menderName=NULL cCreated=8 cModified=9 share=1 sharelink=1 encrypt=1 "
         "links=0 geb=2 path=[]}"},
        {"size beyond 32 bits, numeric and boolean flags", "{\"size\":2147483648,\"isShare\":1,\"gebStatus\":true}",
         "rc=0 {id=0 parent=0 type=0 name='' size=0 versions=0 md5='' created=0 modified=0 owned=0 createdBy=0 "
         "modifiedBy=0 mender='' menderName=NULL cCreated=0 cModified=0 share=0 sharelink=0 encrypt=0 links=0 geb=0 "
         "path=[]}"},
    });
}

TEST(LinkReplies, ReadLinkUrlAndId) {
    // The link id must be a string, so 12 reads as ''. The node, owner, creator, modifier and
    // validity values are unsigned 64-bit numbers handed over as decimal text, so an owner of -1
    // becomes '0', while the two plain times are signed and keep -1. Only the spelling downloadUrl
    // is read here; downloadURL alone gives ''.
    RunReplyCases(Link, {
        {"full",
         "{\"id\":\"L1\",\"iNodeId\":18446744073709551615,\"ownedBy\":4294967296,\"url\":\"https://h/l\","
         "\"downloadUrl\":\"https://h/d\",\"plainAccessCode\":\"c\",\"effectiveAt\":1,\"expireAt\":2,"
         "\"createdAt\":1700000000000,\"modifiedAt\":-1,\"createdBy\":3,\"modifiedBy\":4,\"access\":\"direct\"}",
         "rc=0 id='L1' node='18446744073709551615' owner='4294967296' url='https://h/l' download='https://h/d' "
         "code='c' effective='1' expire='2' created=1700000000000 modified=-1 createdBy='3' modifiedBy='4'"},
        {"numeric id, negative owner", "{\"id\":12,\"ownedBy\":-1,\"downloadURL\":\"x\"}",
         "rc=0 id='' node='0' owner='0' url='' download='' code='' effective='0' expire='0' created=0 modified=0 "
         "createdBy='0' modifiedBy='0'"},
    });
    // The spelling downloadUrl wins when it holds a non-empty string. When it is empty or not a
    // string, downloadURL is used instead, so "a" and 5 give 'a'.
    RunReplyCases(DownloadUrl, {
        {"both spellings", "{\"downloadURL\":\"a\",\"downloadUrl\":\"b\"}", "rc=0 'b'"},
        {"empty lower-case spelling", "{\"downloadURL\":\"a\",\"downloadUrl\":\"\"}", "rc=0 'a'"},
        {"not a string", "{\"downloadURL\":\"a\",\"downloadUrl\":5}", "rc=0 'a'"},
    });
    // As in the link reply, a numeric id is not converted: 5 gives an empty text, still with code
    // 0.
    RunReplyCases(ShareId, {
        {"string id", "{\"id\":\"7f3a\"}", "rc=0 '7f3a'"},
        {"numeric id", "{\"id\":5}", "rc=0 ''"},
    });
    // Only an array with something in it counts as a failure. The element itself may be an empty
    // object, while an object in place of the array reports none even if it has members.
    RunReplyCases(RemoteCopy, {
        {"one failure", "{\"failedList\":[{}]}", "failed=1"},
        {"empty list", "{\"failedList\":[]}", "failed=0"},
        {"not a list", "{\"failedList\":{\"a\":1}}", "failed=0"},
    });
}

}  // namespace
