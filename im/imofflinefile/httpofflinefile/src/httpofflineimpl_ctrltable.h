/*
 * httpofflineimpl_ctrltable.h - the control-block table of the engine: the
 * blocks and their uses, the engine mutex, block states, pins, the one
 * result of a transfer, releases, the part lists and the multi-part run
 * records; the engine's one wait for a state; and the order of its locks.
 *
 * A block is one slot of the table; its index is the transport handle. Each
 * use of a block (from Take to its release) has a generation of its own, so
 * {handle, generation} (OfflineCtrlRef) names one use: CurrentLocked answers
 * NULL for it once that use has ended. Everything here is read and written
 * under the engine mutex, which the table owns (recursive).
 */
#ifndef KEM_HTTPOFFLINEIMPL_CTRLTABLE_H
#define KEM_HTTPOFFLINEIMPL_CTRLTABLE_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "platform/httptrans/httpapi.h"
#include "platform/osad/osad.h"

#define OFFLINE_MAX_CTRL_NUM        650u  /* most control blocks */
#define OFFLINE_WAIT_FOREVER        0xFFFFFFFFu /* a wait without a bound */
#define OFFLINE_WAIT_SLICE_MS       100u  /* a waiter asks again at least this often */
#define OFFLINE_DEFAULT_CTRL_NUM    100u  /* block count while uninitialised */

/* ------------------------------------------------------------------------ */
/* Lock order                                                                */
/* ------------------------------------------------------------------------ */

/* The engine's locks, in the only order in which one thread may hold them:
 * the life lock (initialisation and final release), the lock that makes the
 * engine mutex, the engine mutex (recursive), the wait's lock; the logging
 * library's locks come after all of them. Debug builds record on every
 * thread which of them it holds and stop the process when a lock is taken
 * out of order, or when a thread waits while it holds the engine mutex. */
enum EN_OFFLINE_LOCK_RANK : uint32_t {
    OFFLINE_LOCK_LIFE       = 1,
    OFFLINE_LOCK_MUTEX_MAKE = 2,
    OFFLINE_LOCK_ENGINE     = 3,
    OFFLINE_LOCK_WAIT       = 4,
};
void OfflineLockTaking(EN_OFFLINE_LOCK_RANK enRank);
void OfflineLockReleased(EN_OFFLINE_LOCK_RANK enRank);
/* Stops the process (debug builds) when the thread holds the engine mutex. */
void OfflineLockNoneHeldForWait();

/* A std::mutex of one rank of the order. */
class COfflineRankedMutex {
public:
    explicit COfflineRankedMutex(EN_OFFLINE_LOCK_RANK enRank) : m_enRank(enRank) {}
    void lock() {
        OfflineLockTaking(m_enRank);
        m_mtx.lock();
    }
    void unlock() {
        m_mtx.unlock();
        OfflineLockReleased(m_enRank);
    }
    std::mutex& Native() { return m_mtx; }

private:
    const EN_OFFLINE_LOCK_RANK m_enRank;
    std::mutex m_mtx;
};

/* ------------------------------------------------------------------------ */
/* The one wait                                                              */
/* ------------------------------------------------------------------------ */

/*
 * Where the engine waits for a state (a re-login's end, a logout's end, a
 * free part slot, a part's end, a probe's answer, the dispatcher's next
 * message), it waits here. Whoever changes such a state calls Notify (the
 * table does for every block state, claim and release); a waiter asks its
 * question again after every Notify, and at least every
 * OFFLINE_WAIT_SLICE_MS. Notify may be called with the engine mutex held;
 * the questions are asked without the wait's lock, so they may take the
 * engine mutex. Nobody waits while holding the engine mutex.
 */
class COfflineWait {
public:
    void Notify();
    /* A number that every Notify changes. */
    uint64_t Epoch();
    /* Waits until a Notify after ullSeen, at most ulMaxMs. */
    void WaitChange(uint64_t ullSeen, uint32_t ulMaxMs);
    /* Waits until fnDone answers true, at most ulMaxMs (OFFLINE_WAIT_FOREVER:
     * no bound); whether it did. */
    bool WaitFor(const std::function<bool()>& fnDone, uint32_t ulMaxMs);

private:
    COfflineRankedMutex m_mtx{OFFLINE_LOCK_WAIT};
    std::condition_variable_any m_cv;
    uint64_t m_ullEpoch = 0;
};

/* ------------------------------------------------------------------------ */
/* Blocks                                                                    */
/* ------------------------------------------------------------------------ */

enum EN_OFFLINE_CTRL_STATE : uint32_t {
    OFFLINE_CTRL_IDLE            = 0, /* free */
    OFFLINE_CTRL_PROCEEDING      = 1, /* taken; no transfer yet */
    OFFLINE_CTRL_RUNNING         = 2, /* an engine-internal synchronous request is in flight */
    OFFLINE_CTRL_USED_UPLOAD     = 3, /* an upload (or one part of it) is in progress */
    OFFLINE_CTRL_USED_DOWNLOAD   = 4, /* a download is in progress */
    OFFLINE_CTRL_USED_RELEASEREQ = 5, /* release asked while busy; the owner carries it out */
    OFFLINE_CTRL_PART_DONE       = 7, /* the part carried by this part block has finished */
};

/* Who a block's use belongs to. */
enum EN_OFFLINE_CTRL_KIND : uint32_t {
    OFFLINE_CTRL_KIND_EXCHANGE = 0, /* a synchronous exchange or an engine-internal request */
    OFFLINE_CTRL_KIND_UPLOAD   = 1, /* the host's upload: the handle the host received */
    OFFLINE_CTRL_KIND_DOWNLOAD = 2, /* the host's download */
    OFFLINE_CTRL_KIND_PART     = 3, /* one part of a multi-part upload */
};

/* Who has the outcome of a use: the claim of its one result. */
enum EN_OFFLINE_CLAIM : uint32_t {
    OFFLINE_CLAIM_OPEN       = 0, /* nobody yet */
    OFFLINE_CLAIM_SETTLED    = 1, /* a multi-part upload's outcome is settled among its threads: the one
                                     path that settled it hands it to the delivery, every other one stops */
    OFFLINE_CLAIM_DELIVERING = 2, /* a path delivers the one result and then releases the block */
    OFFLINE_CLAIM_ENDED      = 3, /* the use has ended without a result (a cancel or release while it was
                                     pinned, a multi-part upload given up): its last holder releases it */
};

/* Who asks for a release. */
enum EN_OFFLINE_RELEASE_BY : uint32_t {
    OFFLINE_RELEASE_BY_OWNER  = 0, /* the path that owns the use */
    OFFLINE_RELEASE_BY_HOST   = 1, /* kem_offlinefile_release */
    OFFLINE_RELEASE_BY_CANCEL = 2, /* kem_offlinefile_cancel */
    OFFLINE_RELEASE_BY_LOGOUT = 3, /* the logout, for every handle */
};

/* What a release asked by the host, a cancel or the logout did. */
enum EN_OFFLINE_MARK : uint32_t {
    OFFLINE_MARK_NO_BLOCK  = 0, /* no table, or the handle is beyond it */
    OFFLINE_MARK_IDLE      = 1, /* the block holds no use */
    OFFLINE_MARK_NOT_HOSTS = 2, /* a block of the engine's own, not the host's to release */
    OFFLINE_MARK_RELEASED  = 3, /* released now */
    OFFLINE_MARK_MARKED    = 4, /* marked (state 5): its owner releases it */
    OFFLINE_MARK_ENDED     = 5, /* the use ended at once (claim ended): its last holder releases it */
    OFFLINE_MARK_ALREADY   = 6, /* marked before */
    OFFLINE_MARK_LEFT      = 7, /* a part that has finished: left to its part thread */
};

/* One use of a control block. Generation 0 never names a use. */
struct OfflineCtrlRef {
    uint32_t ulHandle;
    uint32_t ulGeneration;
};

/*
 * A control block; every text is a heap copy owned by the block. That holds
 * for the texts of stFileParam as well - the default parent id "0" and the
 * empty encryption key included (never store a literal there): the block's
 * release frees all twelve. enCtrlState, enClaim and ulPinCount are written
 * by the table only.
 */
struct OfflineCtrl {
    EN_OFFLINE_CTRL_STATE enCtrlState;
    uint32_t ulHandle;         /* the block's index = its transport handle (never changes) */
    uint32_t ulParentHandle;   /* part block: the upload's block */
    char* pcLocalPath;         /* local file of an upload */
    ::stFileParam stFileParam; /* file parameters of an upload */
    char* opAuth;              /* mode-2 operation token */
    char* pcSignature;         /* mode-2 signature */
    void* userInfo;            /* the host's user data, handed back to both callbacks */
    uint32_t bMultiPart;
    uint64_t llExistFileSize;    /* bytes already on the server */
    uint64_t llCurTransFileSize; /* bytes sent so far */
    uint64_t llPartFileSize;     /* part block: size of its part */
    uint32_t ulPartId;           /* part block: number of its part, from 1 */
    int32_t iThreadNum;          /* part threads running */
    char* pcFileId;
    char* PreUploadURL;
    char* pcErrorMsg;            /* from the last error reply of the transfer */
    char* pcErrorCode;
    char* pcErrorType;
    char* pcDownloadPath;
    char* pcDownloadURL;
    char* pcResumeUpURL;
    char* pcResumeDownURL;
    uint32_t bDownDelete;
    uint32_t bUseZvoFile;
    uint32_t bIsRetry;
    offLineRspNotifyFunc OffLineRspNotify;
    offLineProgNotifyFunc offlineProgNotify;
    OSAD_TIMER UploadFileTimer;
    OSAD_TIMER DownloadFileTimer;
    char* pcStaffaccount;
    char* pcUserAgent;
    uint32_t iCompressCheckType;
    uint32_t iCheckItem;
    uint32_t bCheckGEB;
    /* Bookkeeping of the use. */
    uint32_t ulGeneration;        /* of the current (or last) use; kept across resets */
    EN_OFFLINE_CTRL_KIND enCtrlKind;
    uint32_t ulParentGeneration;  /* part block: generation of the upload's use */
    uint32_t ulPinCount;          /* owners calling the transport on the handle outside the mutex */
    EN_OFFLINE_CLAIM enClaim;     /* who has the use's outcome */
    uint32_t bDownSignedBody;     /* download: the request is the signed POST */
    uint32_t bDownThumbnail;      /* download: a thumbnail was asked, not the file */
    uint32_t bDownResume;         /* download: the handle resumes the bytes on disk (after a redirect) */
    uint32_t ulLoginSession;      /* host transfer: the login session it started under */
    uint32_t ulDownRedirects;     /* download: 307 replies the engine has followed */
    /* Download that is not a resume: the bytes go to pcDownloadTempPath, a
     * file of this use beside the target, renamed over pcDownloadFinalPath
     * (the target, a link at it resolved) once the download has succeeded.
     * The block's release removes a temporary file it still holds. */
    char* pcDownloadTempPath;
    char* pcDownloadFinalPath;
};

/* The threads of one multi-part upload still inside its run (the worker and
 * its part threads). */
struct MultiPartRun {
    uint32_t ulLive = 0;
};

/* What the table needs from the engine. */
class IOfflineCtrlOwner {
public:
    /* Makes the engine mutex (recursive); NULL when it cannot. */
    virtual HTTP_MUTEX MakeEngineMutex() = 0;
    /* Frees the texts of a block's file parameters (the mutex is held). */
    virtual void FreeBlockFileParam(stFileParam* pstFileParam) = 0;
    /* A use's block is clear and the engine mutex free: the handle goes
     * back to the transport. */
    virtual void GiveHandleBack(uint32_t ulHandle, EN_OFFLINE_RELEASE_BY enBy) = 0;

protected:
    ~IOfflineCtrlOwner() = default;
};

class CHTTPOfflineImplTestPeer;

class COfflineCtrlTable {
public:
    explicit COfflineCtrlTable(IOfflineCtrlOwner& stOwner) : m_stOwner(stOwner) {}
    COfflineCtrlTable(const COfflineCtrlTable&) = delete;
    COfflineCtrlTable& operator=(const COfflineCtrlTable&) = delete;

    /* ---- The engine mutex: made on first use, kept for the engine's life ---- */
    void Lock();
    void Unlock();
    /* Makes the mutex when there is none; false when it cannot be made. */
    bool MakeMutex();
    class Guard {
    public:
        explicit Guard(COfflineCtrlTable& stTable) : m_stTable(stTable) { m_stTable.Lock(); }
        ~Guard() { Unlock(); }
        void Unlock() {
            if (m_bLocked) {
                m_bLocked = false;
                m_stTable.Unlock();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        COfflineCtrlTable& m_stTable;
        bool m_bLocked = true;
    };

    /* ---- The table: made at the first initialisation, kept for the engine's life ---- */
    /* Makes ulNum blocks live (at most OFFLINE_MAX_CTRL_NUM), every one idle. */
    uint32_t Open(uint32_t ulNum);
    /* No table is live any more (the storage stays for late readers). */
    void Close();
    bool Live() const { return m_pstHead.load() != nullptr; }
    uint32_t Count() const { return m_ulNum.load(); }
    /* The block of a handle while the table is live, else NULL; no lock. */
    OfflineCtrl* ByHandle(uint32_t ulHandle) const;
    bool AllIdleLocked() const;

    /* ---- Uses ---- */
    /* Takes the idle block of a handle the transport has just issued: a new
     * use of that kind, in state 1. 0x8006104 for a handle without a block,
     * 0x8006108 for a block still in use (left as it is). */
    uint32_t Take(uint32_t ulHandle, EN_OFFLINE_CTRL_KIND enKind, uint32_t* pulGeneration);
    /* The block while it carries that use, else NULL (mutex held). */
    OfflineCtrl* CurrentLocked(OfflineCtrlRef stUse) const;
    /* Runs fnWork on the block under the mutex while it carries that use;
     * whether it did. */
    template <typename F>
    bool WithUse(OfflineCtrlRef stUse, F&& fnWork) {
        Guard stLock(*this);
        OfflineCtrl* pstCtrl = CurrentLocked(stUse);
        if (pstCtrl == nullptr) {
            return false;
        }
        fnWork(*pstCtrl);
        return true;
    }
    static OfflineCtrlRef UseOf(const OfflineCtrl& stCtrl) { return {stCtrl.ulHandle, stCtrl.ulGeneration}; }

    /* ---- States: the one writer of enCtrlState ----
     * A change the transition table allows is made (and logged at the debug
     * level); the same state again changes nothing; any other is refused
     * (false). Release and Take are the only ways to and from state 0. */
    bool SetStateLocked(OfflineCtrl* pstCtrl, EN_OFFLINE_CTRL_STATE enTo);
    bool SetState(OfflineCtrlRef stUse, EN_OFFLINE_CTRL_STATE enTo);
    static bool StateChangeAllowed(EN_OFFLINE_CTRL_STATE enFrom, EN_OFFLINE_CTRL_STATE enTo);

    /* ---- The claim of the one result ----
     * Open -> settled -> delivering, open -> delivering; any claim -> ended.
     * false when the claim may not go there (another path has it, or the use
     * ended). Ended also takes the host's callbacks away. */
    bool ClaimLocked(OfflineCtrl* pstCtrl, EN_OFFLINE_CLAIM enTo);
    static bool ClaimAllowed(EN_OFFLINE_CLAIM enFrom, EN_OFFLINE_CLAIM enTo);

    /* ---- Pins ----
     * A path that calls the transport on a handle outside the mutex (or
     * needs the handle to stay its use's across a longer step) pins the use.
     * A release or a cancel that comes meanwhile ends the use at once and the
     * last unpin releases the block. */
    class Pin {
    public:
        explicit Pin(COfflineCtrlTable& stTable) : m_stTable(stTable) {}
        Pin(COfflineCtrlTable& stTable, OfflineCtrlRef stUse) : m_stTable(stTable) { (void)Take(stUse); }
        ~Pin() { Drop(); }
        /* Pins that use; false when it has ended (or ended while pinned). */
        bool Take(OfflineCtrlRef stUse);
        bool Held() const { return m_bHeld; }
        void Drop();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        COfflineCtrlTable& m_stTable;
        OfflineCtrlRef m_stUse = {0, 0};
        bool m_bHeld = false;
    };

    /* ---- Releases ---- */
    /* The owner's release of that use; false when it has already ended.
     * While pinned the use ends at once and the last unpin releases. */
    bool Release(OfflineCtrlRef stUse);
    /* The owner's release of whatever use the block carries (an idle block
     * is left alone). */
    void ReleaseBlock(OfflineCtrl* pstCtrl);
    /* The one switch for a release the owner did not ask for: the host's,
     * a cancel or the logout's (see EN_OFFLINE_MARK). */
    EN_OFFLINE_MARK MarkRelease(uint32_t ulHandle, EN_OFFLINE_RELEASE_BY enBy);

    /* ---- Part lists (by handle) and multi-part run records (by use) ---- */
    std::list<FilePart*>& PartsLocked(uint32_t ulHandle) { return m_mapFilePart[ulHandle]; }
    std::list<FilePart*>* FindPartsLocked(uint32_t ulHandle);
    static void FreeParts(std::list<FilePart*>* plstPart);
    void FreeAllPartsLocked();
    MultiPartRun* RunLocked(OfflineCtrlRef stUse);
    MultiPartRun& OpenRunLocked(OfflineCtrlRef stUse);
    void CloseRunLocked(OfflineCtrlRef stUse);

    COfflineWait& Wait() { return m_stWait; }

private:
    friend class CHTTPOfflineImplTestPeer;
    static bool IsHostTransfer(const OfflineCtrl* pstCtrl) {
        return pstCtrl->enCtrlKind == OFFLINE_CTRL_KIND_UPLOAD || pstCtrl->enCtrlKind == OFFLINE_CTRL_KIND_DOWNLOAD;
    }
    static uintptr_t RunKey(OfflineCtrlRef stUse);
    bool PinLocked(OfflineCtrlRef stUse);
    void Unpin(OfflineCtrlRef stUse);
    /* Frees what the block owns and zeroes it but for its handle and generation. */
    void ClearLocked(OfflineCtrl* pstCtrl);
    /* The use ends now: pinned, it is left to the last unpin (true); else
     * the block is cleared and the caller gives the handle back (false). */
    bool EndOrClearLocked(OfflineCtrl* pstCtrl);
    void EndUseLocked(OfflineCtrl* pstCtrl);

    IOfflineCtrlOwner& m_stOwner;
    std::atomic<HTTP_MUTEX> m_hMutex{nullptr};
    COfflineRankedMutex m_mtxMutexMake{OFFLINE_LOCK_MUTEX_MAKE};
    OfflineCtrl* m_pstStorage = nullptr;           /* OFFLINE_MAX_CTRL_NUM blocks */
    std::atomic<OfflineCtrl*> m_pstHead{nullptr};  /* the storage while a table is live */
    std::atomic<uint32_t> m_ulNum{OFFLINE_DEFAULT_CTRL_NUM};
    std::map<uint32_t, std::list<FilePart*>> m_mapFilePart;
    std::map<uintptr_t, MultiPartRun> m_mapRuns;
    COfflineWait m_stWait;
};

#endif /* KEM_HTTPOFFLINEIMPL_CTRLTABLE_H */
