/*
 * httpofflineimpl_entry.h - the fields a drive record or listing node takes
 * from an entry of the reply readers (httpofflineimpl_drive.cpp and
 * httpofflineimpl_listing.cpp).
 */
#ifndef KEM_HTTPOFFLINEIMPL_ENTRY_H
#define KEM_HTTPOFFLINEIMPL_ENTRY_H

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"

/* The fields a folder or file record (or listing node) takes from an
 * entry of the reply readers; texts are fresh copies. A text the reader
 * left unset (menderName of a file reply) keeps the record's value. */
template <typename T>
inline void CopyFolderEntry(const FolderEntry& stEntry, T* pstOut) {
    pstOut->name = Offline_strdup(stEntry.name);
    pstOut->mender = Offline_strdup(stEntry.mender);
    pstOut->folder_id = stEntry.id;
    pstOut->parent_id = stEntry.parent;
    pstOut->created_at = stEntry.createdAt;
    pstOut->modified_at = stEntry.modifiedAt;
    pstOut->resource_type = stEntry.type;
}
template <typename T>
inline void CopyFileEntry(const FileEntry& stEntry, T* pstOut) {
    pstOut->file_id = stEntry.id;
    pstOut->parent_id = stEntry.parent;
    pstOut->resource_type = stEntry.type;
    pstOut->name = Offline_strdup(stEntry.name);
    pstOut->size = stEntry.size;
    pstOut->md5 = Offline_strdup(stEntry.md5);
    pstOut->created_at = stEntry.createdAt;
    pstOut->modified_at = stEntry.modifiedAt;
    pstOut->mender = Offline_strdup(stEntry.mender);
    if (stEntry.menderName != nullptr) {
        pstOut->mender_name = Offline_strdup(stEntry.menderName);
    }
    pstOut->owned_by = stEntry.ownedBy;
    pstOut->created_by = stEntry.createdBy;
    pstOut->modify_by = stEntry.modifiedBy;
    pstOut->content_created_at = stEntry.contentCreatedAt;
    pstOut->content_modified_at = stEntry.contentModifiedAt;
    pstOut->is_shared = stEntry.isShare != 0 ? 1u : 0u;
    pstOut->has_sharelink = stEntry.isSharelink != 0 ? 1u : 0u;
    pstOut->is_encrypt = stEntry.isEncrypt != 0 ? 1u : 0u;
    pstOut->link_count = stEntry.linkCount;
    pstOut->geb_status = stEntry.gebStatus;
}

#endif /* KEM_HTTPOFFLINEIMPL_ENTRY_H */
