// The control-block table: blocks and their uses, the engine mutex, the
// state writer with its transition table, claims, pins, releases, the part
// lists and run records; the engine's one wait; the lock order's record.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_ctrltable.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "log/logadapt.h"

// ---------------------------------------------------------------------------
// Lock order
// ---------------------------------------------------------------------------

#ifndef NDEBUG
namespace {

// How often this thread holds each lock of the order (index: its rank).
thread_local uint32_t t_aulHeld[OFFLINE_LOCK_WAIT + 1] = {0};

// Exists in debug builds only. It stops the process at the place where the order is violated,
// which is easier to trace than a deadlock that shows up only under certain timing.
[[noreturn]] void LockOrderBroken(const char* pcWhat, uint32_t ulRank) {
    (void)fprintf(stderr, "kem_offlinefile: lock order broken: %s (rank %u)\n", pcWhat, ulRank);
    abort();
}

}  // namespace

// Call it before blocking on the lock, so that a wrong order is reported even when the thread
// would then hang. The scan starts at the lock's own rank, so taking a non-recursive lock twice on
// one thread is caught as well as taking it after a later one.
void OfflineLockTaking(EN_OFFLINE_LOCK_RANK enRank) {
    // The engine mutex is recursive: taking it again is no new order.
    const bool bAgain = enRank == OFFLINE_LOCK_ENGINE && t_aulHeld[enRank] != 0;
    for (uint32_t ulRank = enRank; !bAgain && ulRank <= OFFLINE_LOCK_WAIT; ++ulRank) {
        if (t_aulHeld[ulRank] != 0) {
            LockOrderBroken("a lock taken while one that comes later is held", enRank);
        }
    }
    ++t_aulHeld[enRank];
}

// The zero test comes first because the counter is unsigned: decrementing 0 would wrap and make
// the lock look held from then on.
void OfflineLockReleased(EN_OFFLINE_LOCK_RANK enRank) {
    if (t_aulHeld[enRank] == 0) {
        LockOrderBroken("a lock released that is not held", enRank);
    }
    --t_aulHeld[enRank];
}

// A thread that slept with the engine mutex would keep out the very threads whose state changes it
// waits for. Only these two ranks are tested.
void OfflineLockNoneHeldForWait() {
    if (t_aulHeld[OFFLINE_LOCK_ENGINE] != 0 || t_aulHeld[OFFLINE_LOCK_WAIT] != 0) {
        LockOrderBroken("a wait while the engine mutex is held", OFFLINE_LOCK_ENGINE);
    }
}
#else
// With NDEBUG the hooks are empty, so the lock code can call them without conditionals.
void OfflineLockTaking(EN_OFFLINE_LOCK_RANK) {}
void OfflineLockReleased(EN_OFFLINE_LOCK_RANK) {}
void OfflineLockNoneHeldForWait() {}
#endif

// ---------------------------------------------------------------------------
// The one wait
// ---------------------------------------------------------------------------

void COfflineWait::Notify() {
    {
        std::lock_guard<COfflineRankedMutex> stLock(m_mtx);
        // Counted under the mutex so that a waiter cannot test the epoch, miss this change and
        // then go to sleep on it.
        ++m_ullEpoch;
    }
    // Outside the mutex, so woken threads do not at once block on it. All are woken because
    // waiters may be asking different questions.
    m_cv.notify_all();
}

// Take this value before looking at the state in question, then pass it to WaitChange.
uint64_t COfflineWait::Epoch() {
    std::lock_guard<COfflineRankedMutex> stLock(m_mtx);
    return m_ullEpoch;
}

// Sleeps until the epoch differs from the one seen or the time is up. If the caller saw 7 and a
// Notify has made it 8 in the meantime, the call returns at once. There is no result, so the
// caller has to look at its condition again.
void COfflineWait::WaitChange(uint64_t ullSeen, uint32_t ulMaxMs) {
    OfflineLockNoneHeldForWait();
    std::unique_lock<COfflineRankedMutex> stLock(m_mtx);
    (void)m_cv.wait_for(stLock, std::chrono::milliseconds(ulMaxMs), [this, ullSeen] { return m_ullEpoch != ullSeen; });
}

// Asks fnDone until it answers true or the time is up. The question runs on the calling thread
// without the wait's mutex, so it may take the engine mutex itself, but the caller must not hold
// that mutex. fnDone is asked at least once, so a limit of 0 is a plain poll.
bool COfflineWait::WaitFor(const std::function<bool()>& fnDone, uint32_t ulMaxMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulMaxMs);
    for (;;) {
        // Read before the question: a change after the answer ends the wait.
        const uint64_t ullSeen = Epoch();
        if (fnDone()) {
            return true;
        }
        // Even an endless wait wakes after each slice and asks again, so a condition that changes
        // without a Notify is still noticed, just later.
        uint32_t ulSlice = OFFLINE_WAIT_SLICE_MS;
        if (ulMaxMs != OFFLINE_WAIT_FOREVER) {
            const auto tNow = std::chrono::steady_clock::now();
            if (tNow >= tEnd) {
                return false;
            }
            // The cast cuts off fractions: with 0.4 ms left it gives 0, and the loop would spin
            // through empty waits until the end. Adding 1 makes that a wait of 1 ms, at the price
            // of ending slightly late.
            const auto llLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count() + 1;
            if (llLeft < static_cast<int64_t>(ulSlice)) {
                ulSlice = static_cast<uint32_t>(llLeft);
            }
        }
        WaitChange(ullSeen, ulSlice);
    }
}

// ---------------------------------------------------------------------------
// The engine mutex
// ---------------------------------------------------------------------------

bool COfflineCtrlTable::MakeMutex() {
    // Quick path without the creation lock, for the usual case that the mutex exists.
    if (m_hMutex.load() != nullptr) {
        return true;
    }
    std::lock_guard<COfflineRankedMutex> stMake(m_mtxMutexMake);
    // Asked again under the creation lock, because another thread may have made the mutex between
    // the first test and here; a second one would replace a mutex that is already in use. If
    // creation fails the pointer stays null and the next call tries again.
    if (m_hMutex.load() == nullptr) {
        m_hMutex.store(m_stOwner.MakeEngineMutex());
    }
    return m_hMutex.load() != nullptr;
}

void COfflineCtrlTable::Lock() {
    if (!MakeMutex()) {
        return;
    }
    // Recorded before the lock is taken, so that a wrong order is reported instead of ending in a
    // deadlock.
    OfflineLockTaking(OFFLINE_LOCK_ENGINE);
    HTTP_MutexLock(m_hMutex.load());
}

void COfflineCtrlTable::Unlock() {
    HTTP_MUTEX hMutex = m_hMutex.load();
    if (hMutex != nullptr) {
        HTTP_MutexUnlock(hMutex);
        // The record is per thread, so updating it after the unlock races with nobody.
        OfflineLockReleased(OFFLINE_LOCK_ENGINE);
    }
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

uint32_t COfflineCtrlTable::Open(uint32_t ulNum) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineCtrlInit";
    // A request above the maximum is cut down to it, not refused.
    ulNum = ulNum < OFFLINE_MAX_CTRL_NUM ? ulNum : OFFLINE_MAX_CTRL_NUM;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Offline Ctrl Num : %d !", ulNum);
    // Allocated once, at full size, and kept by Close. Reopening with a larger count therefore
    // needs no reallocation, and a block's address stays the same from one opening to the next.
    if (m_pstStorage == nullptr) {
        m_pstStorage = static_cast<OfflineCtrl*>(calloc(OFFLINE_MAX_CTRL_NUM, sizeof(OfflineCtrl)));
        if (m_pstStorage == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Ctrl malloc failed.");
            return OFFLINE_E_NO_MEMORY;
        }
    }
    Guard stLock(*this);
    // Covers the whole storage, not just ulNum blocks, because an earlier opening may have used
    // more. Clearing frees what is left in a block but keeps its generation, so references from
    // before the reopening do not match later uses.
    for (uint32_t i = 0; i < OFFLINE_MAX_CTRL_NUM; ++i) {
        ClearLocked(&m_pstStorage[i]);
        // Fixes the rule that a block's handle equals its index, which ByHandle and the releases
        // depend on.
        m_pstStorage[i].ulHandle = i;
    }
    // Count first, head second: ByHandle reads both without taking the mutex, and a reader that
    // finds the head of a newly opened table must not pair it with the old count.
    m_ulNum.store(ulNum);
    m_pstHead.store(m_pstStorage);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "m_pstOfflineCtrlHead : %p", static_cast<void*>(m_pstStorage));
    return OFFLINE_OK;
}

// Only detaches the table: with a null head, lookups answer null from now on. The blocks
// themselves are left as they are and are cleared by the next Open.
void COfflineCtrlTable::Close() {
    Guard stLock(*this);
    m_pstHead.store(nullptr);
    m_ulNum.store(OFFLINE_DEFAULT_CTRL_NUM);
}

// Says nothing about whether the block is in use. Handles run from 0 to the opened count minus 1;
// any other, or a closed table, gives null.
OfflineCtrl* COfflineCtrlTable::ByHandle(uint32_t ulHandle) const {
    OfflineCtrl* pstHead = m_pstHead.load();
    if (pstHead == nullptr || ulHandle >= m_ulNum.load()) {
        return nullptr;
    }
    return pstHead + ulHandle;
}

// A closed table counts as idle, so a wait for the end of all uses does not hang on it.
bool COfflineCtrlTable::AllIdleLocked() const {
    const OfflineCtrl* pstHead = m_pstHead.load();
    if (pstHead == nullptr) {
        return true;
    }
    const uint32_t ulNum = m_ulNum.load();
    for (uint32_t i = 0; i < ulNum; ++i) {
        if (pstHead[i].enCtrlState != OFFLINE_CTRL_IDLE) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Uses
// ---------------------------------------------------------------------------

uint32_t COfflineCtrlTable::Take(uint32_t ulHandle, EN_OFFLINE_CTRL_KIND enKind, uint32_t* pulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateOfflineCtrlByHandle";
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = ByHandle(ulHandle);
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    // A transport handle can come round again while the block of its previous use is still busy.
    // The block is then refused rather than overwritten.
    if (pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is used");
        return OFFLINE_E_CTRL_IN_USE;
    }
    ClearLocked(pstCtrl);
    // A new number for each use of the block is what tells late callbacks from current ones. After
    // 4294967295 the sum wraps to 0, which is replaced by 1 because CurrentLocked treats 0 as no
    // use.
    uint32_t ulGeneration = pstCtrl->ulGeneration + 1;
    if (ulGeneration == 0) {
        ulGeneration = 1;
    }
    pstCtrl->ulGeneration = ulGeneration;
    pstCtrl->enCtrlKind = enKind;
    // Written directly, because the transition table allows no step out of idle; taking a block is
    // the one way in.
    pstCtrl->enCtrlState = OFFLINE_CTRL_PROCEEDING;
    KEM_LOG(LOG_LEVEL_DBG, kFunc, "handle %u use %u: state 0 -> 1, kind %u", ulHandle, ulGeneration,
            static_cast<uint32_t>(enKind));
    if (pulGeneration != nullptr) {
        *pulGeneration = ulGeneration;
    }
    return OFFLINE_OK;
}

// Finds the block only if it still serves the same use. If handle 4 was taken as generation 7,
// released and taken again as 8, then a reference {4, 7} gives null although the block is busy.
// The mutex must be held, and the pointer is good only as long as it is.
OfflineCtrl* COfflineCtrlTable::CurrentLocked(OfflineCtrlRef stUse) const {
    OfflineCtrl* pstCtrl = ByHandle(stUse.ulHandle);
    if (pstCtrl == nullptr || stUse.ulGeneration == 0 || pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE ||
        pstCtrl->ulGeneration != stUse.ulGeneration) {
        return nullptr;
    }
    return pstCtrl;
}

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------

bool COfflineCtrlTable::StateChangeAllowed(EN_OFFLINE_CTRL_STATE enFrom, EN_OFFLINE_CTRL_STATE enTo) {
    // Taken (1) -> the owner's kind of work (2, 3, 4) -> marked for release
    // (5); a part (3) -> done (7). Every use ends in 0 by its release only.
    switch (enFrom) {
        case OFFLINE_CTRL_PROCEEDING:
            return enTo == OFFLINE_CTRL_RUNNING || enTo == OFFLINE_CTRL_USED_UPLOAD ||
                   enTo == OFFLINE_CTRL_USED_DOWNLOAD || enTo == OFFLINE_CTRL_USED_RELEASEREQ;
        // Work that has begun can only be marked for release; it cannot switch to another kind of
        // work.
        case OFFLINE_CTRL_RUNNING:
        case OFFLINE_CTRL_USED_DOWNLOAD:
            return enTo == OFFLINE_CTRL_USED_RELEASEREQ;
        case OFFLINE_CTRL_USED_UPLOAD:
            return enTo == OFFLINE_CTRL_USED_RELEASEREQ || enTo == OFFLINE_CTRL_PART_DONE;
        // No step leads out of these. A marked or finished block goes back to idle through
        // ClearLocked, which does not ask this table.
        case OFFLINE_CTRL_IDLE:
        case OFFLINE_CTRL_USED_RELEASEREQ:
        case OFFLINE_CTRL_PART_DONE:
        default:
            return false;
    }
}

bool COfflineCtrlTable::SetStateLocked(OfflineCtrl* pstCtrl, EN_OFFLINE_CTRL_STATE enTo) {
    static const char* const kFunc = "COfflineCtrlTable::SetState";
    const EN_OFFLINE_CTRL_STATE enFrom = pstCtrl->enCtrlState;
    // Setting the present state again succeeds without a wake-up, which makes repeated marking
    // harmless.
    if (enFrom == enTo) {
        return true;
    }
    if (!StateChangeAllowed(enFrom, enTo)) {
        KEM_LOG(LOG_LEVEL_DBG, kFunc, "handle %u use %u: state %u -> %u refused", pstCtrl->ulHandle,
                pstCtrl->ulGeneration, static_cast<uint32_t>(enFrom), static_cast<uint32_t>(enTo));
        return false;
    }
    pstCtrl->enCtrlState = enTo;
    KEM_LOG(LOG_LEVEL_DBG, kFunc, "handle %u use %u: state %u -> %u", pstCtrl->ulHandle, pstCtrl->ulGeneration,
            static_cast<uint32_t>(enFrom), static_cast<uint32_t>(enTo));
    // The wake-up comes after the state is written. Waiters then ask again and need the engine
    // mutex for that, so they get their answer once the caller lets go of it.
    m_stWait.Notify();
    return true;
}

// Looks up the use and changes its state under one lock, so the block cannot change hands in
// between. False means either that the use is over or that the step is not allowed.
bool COfflineCtrlTable::SetState(OfflineCtrlRef stUse, EN_OFFLINE_CTRL_STATE enTo) {
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = CurrentLocked(stUse);
    return pstCtrl != nullptr && SetStateLocked(pstCtrl, enTo);
}

// ---------------------------------------------------------------------------
// Claims
// ---------------------------------------------------------------------------

bool COfflineCtrlTable::ClaimAllowed(EN_OFFLINE_CLAIM enFrom, EN_OFFLINE_CLAIM enTo) {
    // Claims only move forward, and none returns to OPEN. No claim may be repeated, so when two
    // threads try to settle the same use, the first gets true and the second finds SETTLED and
    // gets false.
    switch (enTo) {
        case OFFLINE_CLAIM_SETTLED:
            return enFrom == OFFLINE_CLAIM_OPEN;
        case OFFLINE_CLAIM_DELIVERING:
            return enFrom == OFFLINE_CLAIM_OPEN || enFrom == OFFLINE_CLAIM_SETTLED;
        case OFFLINE_CLAIM_ENDED:
            return enFrom != OFFLINE_CLAIM_ENDED;
        case OFFLINE_CLAIM_OPEN:
        default:
            return false;
    }
}

// Unlike SetStateLocked, a claim that is already reached answers false. The result therefore tells
// the caller whether it is the one that won the claim.
bool COfflineCtrlTable::ClaimLocked(OfflineCtrl* pstCtrl, EN_OFFLINE_CLAIM enTo) {
    const EN_OFFLINE_CLAIM enFrom = pstCtrl->enClaim;
    if (!ClaimAllowed(enFrom, enTo)) {
        return false;
    }
    pstCtrl->enClaim = enTo;
    if (enTo == OFFLINE_CLAIM_ENDED) {
        // No callback of the host follows.
        pstCtrl->OffLineRspNotify = nullptr;
        pstCtrl->offlineProgNotify = nullptr;
    }
    KEM_LOG(LOG_LEVEL_DBG, "COfflineCtrlTable::Claim", "handle %u use %u: claim %u -> %u", pstCtrl->ulHandle,
            pstCtrl->ulGeneration, static_cast<uint32_t>(enFrom), static_cast<uint32_t>(enTo));
    m_stWait.Notify();
    return true;
}

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

bool COfflineCtrlTable::Pin::Take(OfflineCtrlRef stUse) {
    // A Pin holds one use at most. Dropping the earlier one first keeps its count from being left
    // behind, which would hold up that block's release for good.
    Drop();
    m_bHeld = m_stTable.PinLocked(stUse);
    m_stUse = stUse;
    return m_bHeld;
}

// Can be called repeatedly: the flag is cleared before the unpin, so the count goes down once per
// successful Take. It may carry out a postponed release and so call the transport.
void COfflineCtrlTable::Pin::Drop() {
    if (m_bHeld) {
        m_bHeld = false;
        m_stTable.Unpin(m_stUse);
    }
}

bool COfflineCtrlTable::PinLocked(OfflineCtrlRef stUse) {
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = CurrentLocked(stUse);
    // An ended use takes no new pins. Its count can then only fall, so the last unpin that does
    // the postponed release is sure to be recognisable.
    if (pstCtrl == nullptr || pstCtrl->enClaim == OFFLINE_CLAIM_ENDED) {
        return false;
    }
    ++pstCtrl->ulPinCount;
    return true;
}

void COfflineCtrlTable::Unpin(OfflineCtrlRef stUse) {
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = CurrentLocked(stUse);
    // The use is normally still here, since a pinned block is not cleared by a release. A
    // reopening of the table does clear it, and then there is nothing left to count down.
    if (pstCtrl == nullptr || pstCtrl->ulPinCount == 0) {
        return;
    }
    // Example: two pins are held when a cancel ends the use. The first unpin goes from 2 to 1 and
    // returns; the second reaches 0, finds the claim ended and performs the release. Without the
    // cancel, reaching 0 releases nothing.
    if (--pstCtrl->ulPinCount != 0 || pstCtrl->enClaim != OFFLINE_CLAIM_ENDED) {
        return;
    }
    ClearLocked(pstCtrl);
    stLock.Unlock();
    m_stOwner.GiveHandleBack(stUse.ulHandle, OFFLINE_RELEASE_BY_OWNER);
}

// ---------------------------------------------------------------------------
// Releases
// ---------------------------------------------------------------------------

void COfflineCtrlTable::ClearLocked(OfflineCtrl* pstCtrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::FreeOfflineCtrlContent";
    // Read before the block is zeroed, since both the log line and the wake-up at the end depend
    // on it.
    const bool bWasBusy = pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE;
    if (pstCtrl->UploadFileTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer UploadFileTimer=%p", static_cast<void*>(pstCtrl->UploadFileTimer));
        OSAD_FreeRelTimer(pstCtrl->UploadFileTimer);
    }
    if (pstCtrl->DownloadFileTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer DownloadFileTimer=%p",
                static_cast<void*>(pstCtrl->DownloadFileTimer));
        OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
    }
    // A path still set here is taken to mean an unfinished download, so code that completes one
    // must empty this field before the block is released. The unlink has to precede the loop
    // below, which frees the path.
    if (pstCtrl->pcDownloadTempPath != nullptr) {
        // The download did not complete: its bytes go, the target stays as it was.
        (void)unlink(pstCtrl->pcDownloadTempPath);
    }
    char** const appcTexts[] = {
        &pstCtrl->pcFileId,      &pstCtrl->pcLocalPath,     &pstCtrl->PreUploadURL,   &pstCtrl->pcDownloadPath,
        &pstCtrl->pcDownloadURL, &pstCtrl->pcResumeUpURL,   &pstCtrl->pcResumeDownURL, &pstCtrl->opAuth,
        &pstCtrl->pcSignature,   &pstCtrl->pcStaffaccount,  &pstCtrl->pcUserAgent,    &pstCtrl->pcErrorMsg,
        &pstCtrl->pcErrorCode,   &pstCtrl->pcErrorType,     &pstCtrl->pcDownloadTempPath,
        &pstCtrl->pcDownloadFinalPath,
    };
    // A new text field in the block has to be added to this list, or the memset below loses its
    // only pointer.
    for (char** ppcText : appcTexts) {
        Offline_FreeText(ppcText);
    }
    m_stOwner.FreeBlockFileParam(&pstCtrl->stFileParam);
    // Part lists are kept by handle alone, not by use, so they must be emptied here; otherwise the
    // next use of the handle would inherit them. The emptied list stays in the map.
    auto itParts = m_mapFilePart.find(pstCtrl->ulHandle);
    if (itParts != m_mapFilePart.end() && !itParts->second.empty()) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeFilePart handle = %d ", pstCtrl->ulHandle);
        FreeParts(&itParts->second);
    }
    const uint32_t ulHandle = pstCtrl->ulHandle;
    const uint32_t ulGeneration = pstCtrl->ulGeneration;
    if (bWasBusy) {
        KEM_LOG(LOG_LEVEL_DBG, "COfflineCtrlTable::SetState", "handle %u use %u: state %u -> 0", ulHandle,
                ulGeneration, static_cast<uint32_t>(pstCtrl->enCtrlState));
    }
    // Sets the state to idle and drops the claim, the pin count and the pointers freed above.
    // Handle and generation are put back afterwards: the first is the block's index, the second
    // must go on rising over its uses.
    memset(static_cast<void*>(pstCtrl), 0, sizeof(*pstCtrl));
    pstCtrl->ulHandle = ulHandle;
    pstCtrl->ulGeneration = ulGeneration;
    // Threads may be waiting for this block to become idle. Clearing one that was idle already, as
    // Open and Take do, changes nothing they could wait for.
    if (bWasBusy) {
        m_stWait.Notify();
    }
}

// The claim is ended first, which removes the host's callbacks, and then the state is marked. Both
// results are ignored because a use that had ended or been marked before is already where it
// should be.
void COfflineCtrlTable::EndUseLocked(OfflineCtrl* pstCtrl) {
    (void)ClaimLocked(pstCtrl, OFFLINE_CLAIM_ENDED);
    (void)SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_RELEASEREQ);
}

// True means the block is pinned and Unpin will finish the release. False means it is cleared, and
// the caller must drop the mutex and then give the handle back.
bool COfflineCtrlTable::EndOrClearLocked(OfflineCtrl* pstCtrl) {
    if (pstCtrl->ulPinCount != 0) {
        // An owner is calling the transport on the handle: the handle must not
        // go to another exchange under it. The use ends now (no callback of the
        // host follows); the last unpin carries the release out.
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::FreeOfflineCtrlContent", "handle %d is in use, free late",
                pstCtrl->ulHandle);
        EndUseLocked(pstCtrl);
        return true;
    }
    ClearLocked(pstCtrl);
    return false;
}

// True also covers a release that is only postponed by a pin. Once the block is cleared, a second
// call for the same use finds nothing current and answers false, so the handle is not given back
// twice.
bool COfflineCtrlTable::Release(OfflineCtrlRef stUse) {
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = CurrentLocked(stUse);
    if (pstCtrl == nullptr) {
        return false;
    }
    if (!EndOrClearLocked(pstCtrl)) {
        // The transport is called without the engine mutex. From here on only the copied handle is
        // used, since the block may be taken again.
        stLock.Unlock();
        m_stOwner.GiveHandleBack(stUse.ulHandle, OFFLINE_RELEASE_BY_OWNER);
    }
    return true;
}

void COfflineCtrlTable::ReleaseBlock(OfflineCtrl* pstCtrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::FreeOfflineCtrlContent";
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is NULL");
        return;
    }
    // The handle is read under the mutex: a reset of the block rewrites it.
    Guard stLock(*this);
    const uint32_t ulHandle = pstCtrl->ulHandle;
    // The storage is larger than the opened table, so a pointer can be to a real block and yet lie
    // beyond the present count.
    if (ulHandle >= m_ulNum.load()) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is invalid, handle : %d", ulHandle);
        return;
    }
    // The idle test must come first: an idle block has no handle to return, and clearing it would
    // lead on to GiveHandleBack with a number that is not its own.
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE || EndOrClearLocked(pstCtrl)) {
        return;
    }
    stLock.Unlock();
    m_stOwner.GiveHandleBack(ulHandle, OFFLINE_RELEASE_BY_OWNER);
}

namespace {

// What each kind of release says, and under which name.
struct MarkTexts {
    const char* pcFunc;
    const char* pcFreeLate;  // a busy block is marked
};

// Indexed directly by EN_OFFLINE_RELEASE_BY, so the rows must stay in the order of that
// enumeration, and a new kind of release needs its own row.
const MarkTexts kMarkTexts[] = {
    /* OWNER  */ {"CHTTPOfflineImpl::FreeOfflineCtrlContent", "handle is in use, free late"},
    /* HOST   */ {"CHTTPOfflineImpl::OfflineRelease", "RUNNING state, free late"},
    /* CANCEL */ {"CHTTPOfflineImpl::OfflineCancel", "handle is in use, free late"},
    /* LOGOUT */ {"CHTTPOfflineImpl::FreeOfflineCtrl", "RUNNING or UPLOAD or DOWNLOAD state, free late"},
};

}  // namespace

EN_OFFLINE_MARK COfflineCtrlTable::MarkRelease(uint32_t ulHandle, EN_OFFLINE_RELEASE_BY enBy) {
    // Decides, by who asks and by the block's state, between releasing at once, ending the use and
    // leaving the rest to its owner, and marking only. Lookup, decision and change happen under
    // one hold of the mutex.
    const MarkTexts& stTexts = kMarkTexts[enBy];
    const char* const kFunc = stTexts.pcFunc;
    Guard stLock(*this);
    OfflineCtrl* pstCtrl = ByHandle(ulHandle);
    if (pstCtrl == nullptr) {
        return OFFLINE_MARK_NO_BLOCK;
    }
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
        stLock.Unlock();
        if (enBy == OFFLINE_RELEASE_BY_HOST) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "already release,CtrlHandle is:=============================%d", ulHandle);
        } else if (enBy == OFFLINE_RELEASE_BY_CANCEL) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "fileHandle is invalid.");
        }
        return OFFLINE_MARK_IDLE;
    }
    // The host holds the handles of its own transfers only; a block of a
    // synchronous exchange, an engine-internal request or a part is not its
    // to touch. The logout ends them all.
    const bool bHosts = IsHostTransfer(pstCtrl);
    if (enBy != OFFLINE_RELEASE_BY_LOGOUT && !bHosts) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "fileHandle is invalid.");
        return OFFLINE_MARK_NOT_HOSTS;
    }
    // A cancel ends the use whatever its state: at once, or, while its owner
    // calls the transport on the handle, when the owner lets go of it.
    const bool bNow = enBy == OFFLINE_RELEASE_BY_CANCEL ||
                      (pstCtrl->enCtrlState == OFFLINE_CTRL_PROCEEDING && bHosts && pstCtrl->ulPinCount == 0);
    // Example: a host release of its transfer in PROCEEDING with no pin frees the block here. With
    // one pin it goes on to the switch below, and so does a transfer that is already running.
    if (bNow) {
        if (enBy != OFFLINE_RELEASE_BY_CANCEL) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "OFFLINE_CTRL_PROCEEDING, free normal ");
        }
        // Only a cancel can get true here, because the other way to this branch requires a pin
        // count of 0.
        if (EndOrClearLocked(pstCtrl)) {
            return OFFLINE_MARK_ENDED;
        }
        stLock.Unlock();
        m_stOwner.GiveHandleBack(ulHandle, enBy);
        return OFFLINE_MARK_RELEASED;
    }
    switch (pstCtrl->enCtrlState) {
        case OFFLINE_CTRL_PROCEEDING:
            KEM_LOG(LOG_LEVEL_INF, kFunc, "%s", stTexts.pcFreeLate);
            // A host transfer that is being started: its starter lets go of the
            // handle and the release follows. An exchange of the engine's own
            // is only marked; its owner releases it when the exchange ends.
            if (bHosts) {
                EndUseLocked(pstCtrl);
                return OFFLINE_MARK_ENDED;
            }
            (void)SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_RELEASEREQ);
            return OFFLINE_MARK_MARKED;
        // The owner is at work on the exchange, so only the state changes. The claim is not ended
        // and the host's callbacks stay in place; the owner sees the mark and carries out the
        // release.
        case OFFLINE_CTRL_RUNNING:
        case OFFLINE_CTRL_USED_UPLOAD:
        case OFFLINE_CTRL_USED_DOWNLOAD:
            KEM_LOG(LOG_LEVEL_INF, kFunc, "%s", stTexts.pcFreeLate);
            (void)SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_RELEASEREQ);
            return OFFLINE_MARK_MARKED;
        case OFFLINE_CTRL_USED_RELEASEREQ:
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "OFFLINE_CTRL_USED_RELEASEREQ, already free!");
            return OFFLINE_MARK_ALREADY;
        // A finished part, for one, ends up here on a logout: it is left unchanged for its owner.
        default:
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "error state = %d", static_cast<int>(pstCtrl->enCtrlState));
            return OFFLINE_MARK_LEFT;
    }
}

// ---------------------------------------------------------------------------
// Part lists and run records
// ---------------------------------------------------------------------------

std::list<FilePart*>* COfflineCtrlTable::FindPartsLocked(uint32_t ulHandle) {
    // Uses find and not the index operator, so asking does not add an entry. Null means the handle
    // never had a list; an empty list can remain from an earlier use.
    auto itList = m_mapFilePart.find(ulHandle);
    return itList != m_mapFilePart.end() ? &itList->second : nullptr;
}

// Owns the parts through the raw pointers in the list and releases them with free, so they must
// come from malloc or calloc. The list is emptied too, which leaves no dangling pointers and makes
// a second call harmless.
void COfflineCtrlTable::FreeParts(std::list<FilePart*>* plstPart) {
    if (plstPart == nullptr) {
        return;
    }
    for (FilePart* pstPart : *plstPart) {
        free(pstPart);
    }
    plstPart->clear();
}

// Empties each list but keeps the map's entries, so a list pointer from FindPartsLocked still
// points to a valid, now empty, list.
void COfflineCtrlTable::FreeAllPartsLocked() {
    for (auto& stEntry : m_mapFilePart) {
        FreeParts(&stEntry.second);
    }
}

// Generation in the upper half, handle in the lower: handle 2 in generation 9 gives
// 0x0000000900000002. Since the generation is part of the key, a new use of the handle does not
// find the run of the previous one.
uintptr_t COfflineCtrlTable::RunKey(OfflineCtrlRef stUse) {
    return (static_cast<uintptr_t>(stUse.ulGeneration) << 32) | static_cast<uintptr_t>(stUse.ulHandle);
}

// Does not ask whether the use is still current. Clearing a block leaves its run record alone, so
// a run can still be found after its block has been released, until CloseRunLocked.
MultiPartRun* COfflineCtrlTable::RunLocked(OfflineCtrlRef stUse) {
    auto itRun = m_mapRuns.find(RunKey(stUse));
    return itRun != m_mapRuns.end() ? &itRun->second : nullptr;
}

// Creates the record if there is none, and otherwise returns the existing one with ulLive set back
// to 1 and its other fields unchanged. The reference is valid until the run is closed.
MultiPartRun& COfflineCtrlTable::OpenRunLocked(OfflineCtrlRef stUse) {
    MultiPartRun& stRun = m_mapRuns[RunKey(stUse)];
    stRun.ulLive = 1;
    return stRun;
}

// Erased before the wake-up, so that a waiter that asks for the run finds it gone. Pointers and
// references to the record are invalid afterwards. Closing a run that does not exist only wakes
// the waiters.
void COfflineCtrlTable::CloseRunLocked(OfflineCtrlRef stUse) {
    m_mapRuns.erase(RunKey(stUse));
    m_stWait.Notify();
}
