// Result records and their release. Leaks and double frees are caught by the
// AddressSanitizer build; the tests check what is cleared and what stays.

#include <cstdlib>
#include <cstring>
#include <list>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

// Each call gives a separate heap copy, so every field of a record owns its own text and a release
// that frees one twice or forgets one shows up.
char* Dup(const char* text) { return Offline_strdup(text); }

// calloc leaves every pointer null and every count zero, so a test sets just the fields it needs.
// No constructor runs, which limits this to plain C records.
template <typename T>
T* Node() {
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// A chain of n path folders; every second one without texts.
OfflineFolderNode* PathChain(int n) {
    // Nodes are put in front, so the last one made becomes the head. PathChain(2) gives a node
    // without texts followed by one with texts, and PathChain(0) gives nullptr.
    OfflineFolderNode* head = nullptr;
    for (int i = 0; i < n; ++i) {
        auto* node = Node<OfflineFolderNode>();
        if (i % 2 == 0) {
            node->name = Dup("path");
            node->mender = Dup("m");
            node->mender_name = Dup("mn");
        }
        node->next = head;
        head = node;
    }
    return head;
}

using ReleaseTest = EngineTest;

TEST_F(ReleaseTest, HostReleasesAcceptNull) {
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseMemory(nullptr));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseDirectory(nullptr));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseVersion(nullptr));
    // A single text goes back through the same call that accepts null.
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseMemory(Dup("one text")));
}

TEST_F(ReleaseTest, DirectoryWithEmptyAndFullChains) {
    auto* empty = Node<OfflineDirectoryInfo>();
    // Both chains are null here, so a walk that trusted the count of 5 would follow a null
    // pointer.
    empty->folder_count = 5;  // the walk follows the chains, not the counts
    empty->file_count = 5;
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseDirectory(empty));

    auto* dir = Node<OfflineDirectoryInfo>();
    // Folders get path chains of 0, 1 and 2 nodes while files get 2, 1 and 0, so both kinds of
    // node are released with an empty and with a longer path.
    for (int i = 0; i < 3; ++i) {
        auto* folder = Node<OfflineFolderNode>();
        if (i != 1) {  // the middle one carries no texts
            folder->name = Dup("folder");
            folder->mender = Dup("mender");
            folder->mender_name = Dup("mender name");
        }
        folder->path = PathChain(i);
        folder->next = dir->folder_nodes;
        dir->folder_nodes = folder;

        auto* file = Node<OfflineFileNode>();
        file->name = Dup("file");
        file->md5 = Dup("d41d8cd98f00b204e9800998ecf8427e");
        file->mender = Dup("mender");
        // The first file has no mender_name, which puts a null text among filled ones.
        file->mender_name = i == 0 ? nullptr : Dup("mender name");
        file->path = PathChain(2 - i);
        file->next = dir->file_nodes;
        dir->file_nodes = file;
    }
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseDirectory(dir));
}

TEST_F(ReleaseTest, VersionListWithEmptyAndFullChains) {
    // A list record with no nodes still has to be released itself.
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseVersion(Node<OfflineVersionList>()));
    auto* list = Node<OfflineVersionList>();
    for (int i = 0; i < 4; ++i) {
        auto* node = Node<OfflineVersionNode>();
        node->name = Dup("v");
        node->md5 = i == 2 ? nullptr : Dup("md5");
        node->mender = Dup("m");
        node->mender_name = Dup("mn");
        node->next = list->version_nodes;
        list->version_nodes = node;
    }
    // Four nodes are chained but the count says 1. A release that went by the count would leave
    // three nodes behind for AddressSanitizer to report.
    list->version_count = 1;
    EXPECT_EQ(OFFLINE_OK, engine().OfflineReleaseVersion(list));
}

TEST_F(ReleaseTest, RecordReleasesClearEveryOwnedTextAndCanRunTwice) {
    stFileParam param{};
    // The array holds the addresses of the fields, not their values, so one list serves both to
    // fill the texts and to check that the record's own pointers were cleared.
    char** paramTexts[] = {&param.pcFileName, &param.pcParentId,  &param.pcSha1,      &param.pcMd5,
                           &param.pcBlockMd5, &param.CreateTime,  &param.ModifieTime, &param.pcEncryptKey,
                           &param.pcDeleteFlag, &param.pcFileType, &param.pcGroupId};
    for (char** text : paramTexts) {
        *text = Dup("x");
    }
    param.lFileSize = 77;
    engine().FreeFileParam(&param);
    // The second call works on pointers the first one cleared. Had one kept its old value, the
    // same block would be freed twice.
    engine().FreeFileParam(&param);
    for (char** text : paramTexts) {
        EXPECT_EQ(nullptr, *text);
    }
    // Numbers own no memory, so a release leaves them as they were.
    EXPECT_EQ(77u, param.lFileSize);

    stLoginRsp login{Dup("10001"), Dup("token"), Dup("refresh"), 7200};
    engine().FreeLoginRsp(&login);
    engine().FreeLoginRsp(&login);
    EXPECT_EQ(nullptr, login.pcUserId);
    EXPECT_EQ(nullptr, login.pcToken);
    EXPECT_EQ(nullptr, login.pcRefreshToken);
    EXPECT_EQ(7200, login.iExpiredAt);

    stErrorInfo error{Dup("t"), Dup("c"), Dup("m"), Dup("r")};
    engine().FreeErrorInfo(&error);
    engine().FreeErrorInfo(&error);
    // The list copies the pointers after the release, so the loop sees the cleared values and
    // never reads freed text.
    for (char* text : {error.type, error.code, error.message, error.requestId}) {
        EXPECT_EQ(nullptr, text);
    }

    // One text is null from the start, so a partly filled record is covered too.
    stUploadInfo upload{Dup("1"), Dup("u"), Dup("d"), nullptr, Dup("s")};
    engine().FreeUploadInfo(&upload);
    engine().FreeUploadInfo(&upload);
    for (char* text : {upload.pcFileId, upload.pcUrl, upload.pcDownloadURL, upload.pcUploadUrl, upload.pcSignature}) {
        EXPECT_EQ(nullptr, text);
    }

    char* url = Dup("http://x/y");
    // Takes the address of the pointer, because the caller's own variable has to be cleared for
    // the second call to be harmless.
    engine().FreeDownloadInfo(&url);
    engine().FreeDownloadInfo(&url);
    EXPECT_EQ(nullptr, url);

    // The two numbers 11 and 12 sit between the texts and must come through both releases
    // unchanged.
    HttpSharelinkNode link{Dup("id"), Dup("1"), Dup("2"), Dup("u"), Dup("d"), Dup("a"),
                           Dup("0"),  Dup("0"), 11,       12,       Dup("3"), Dup("4")};
    engine().FreeShareLinkNode(&link);
    engine().FreeShareLinkNode(&link);
    for (char* text : {link.SharkLintId, link.pcINodeId, link.pcOwnedBy, link.pcURL, link.pcDownloadURL,
                       link.pcPlainAccessCode, link.pcEffectiveAt, link.pcExpireAt, link.pcCreatedBy,
                       link.pcModifiedBy}) {
        EXPECT_EQ(nullptr, text);
    }
    EXPECT_EQ(11, link.llCreatedAt);
    EXPECT_EQ(12, link.llModifiedAt);

    // A NULL record is only logged.
    engine().FreeFileParam(nullptr);
    engine().FreeLoginRsp(nullptr);
    engine().FreeErrorInfo(nullptr);
    engine().FreeUploadInfo(nullptr);
    engine().FreeDownloadInfo(nullptr);
    engine().FreeShareLinkNode(nullptr);
    engine().FreeFolderInfo(nullptr);
    engine().FreeFileInfo(nullptr);
    engine().FreeFolderListInfo(nullptr);
    engine().FreeFileListInfo(nullptr);
    engine().FreeFileVersionListInfo(nullptr);
}

TEST_F(ReleaseTest, EntryReleasesFreeTextsAndLeaveEntriesAndPaths) {
    FolderEntry folder;
    folder.name = Dup("f");
    folder.mender = Dup("m");
    folder.menderName = Dup("mn");
    folder.path.emplace_back();
    folder.path.back().name = Dup("above");
    engine().FreeFolderInfo(&folder);
    // Repeated for the same reason as with the plain records: the entry stays with the caller, who
    // may release it again.
    engine().FreeFolderInfo(&folder);
    for (char* text : {folder.name, folder.mender, folder.menderName}) {
        EXPECT_EQ(nullptr, text);
    }
    ASSERT_EQ(1u, folder.path.size());  // the path list is the caller's to free
    // Clears the texts of the entries on the path. The entry itself remains in the std::list,
    // which is why front() can still be read on the next line.
    engine().FreeFolderListInfo(&folder.path);
    EXPECT_EQ(nullptr, folder.path.front().name);

    FileEntry file;
    file.name = Dup("n");
    file.md5 = Dup("h");
    file.mender = Dup("m");
    file.menderName = Dup("mn");
    engine().FreeFileInfo(&file);
    engine().FreeFileInfo(&file);
    for (char* text : {file.name, file.md5, file.mender, file.menderName}) {
        EXPECT_EQ(nullptr, text);
    }

    // Only name and mender are filled, so the other texts keep the values a new entry starts with.
    std::list<FileEntry> files(3);
    for (FileEntry& e : files) {
        e.name = Dup("n");
        e.mender = Dup("m");
    }
    engine().FreeFileListInfo(&files);
    // The list still owns its three entries after the call; what has gone is the text they pointed
    // to.
    EXPECT_EQ(3u, files.size());
    EXPECT_EQ(nullptr, files.back().name);

    std::list<VersionEntry> versions(2);
    for (VersionEntry& e : versions) {
        e.name = Dup("v");
        e.md5 = Dup("h");
        e.menderName = Dup("mn");
    }
    engine().FreeFileVersionListInfo(&versions);
    // A second pass over the same list finds entries whose texts are already cleared.
    engine().FreeFileVersionListInfo(&versions);
    EXPECT_EQ(2u, versions.size());
    EXPECT_EQ(nullptr, versions.front().md5);
}

TEST_F(ReleaseTest, PartListsAreEmptiedButTheirEntriesStay) {
    // Held to the end of the test, because Parts gives direct access to the engine's lists. Both
    // part releases below therefore run with the guard already taken by the caller.
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    for (uint32_t handle : {2u, 5u}) {
        for (uint32_t part = 1; part <= 4; ++part) {
            // The list stores bare pointers, so once pushed the part is released by the engine and
            // not by the test.
            auto* filePart = static_cast<FilePart*>(malloc(sizeof(FilePart)));
            *filePart = FilePart{part, 100, FILE_PART_STATE_TO_SEND};
            CHTTPOfflineImplTestPeer::Parts(handle).push_back(filePart);
        }
    }
    engine().FreeFilePart(&CHTTPOfflineImplTestPeer::Parts(2));
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::Parts(2).empty());
    // Releasing the parts of handle 2 must not touch the four parts of handle 5.
    EXPECT_EQ(4u, CHTTPOfflineImplTestPeer::Parts(5).size());
    // Meets both states at once: the list of handle 2 is already empty and that of handle 5 still
    // has four parts.
    engine().FreeAllFilePart();
    // HasPartList is asked before Parts(5) is read again, so the check concerns the entries left
    // by the release.
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::HasPartList(2));
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::HasPartList(5));
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::Parts(5).empty());
}

}  // namespace
