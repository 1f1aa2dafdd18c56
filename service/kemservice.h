// The JSON command service: the service classes behind ServiceStartup,
// RecvMsgImport, SendMsgExport and ServiceShutDown (api/kem_service.h).
//
// Threads: the host's threads call the four exports; one service thread pops
// commands and runs HandleMessage and the handlers; the engine's threads call
// the two notification callbacks. Pushes onto the outbound ring take the
// channel's mutex; pops take none (one consumer each, see msgqueue.h). The
// callbacks reach a service only while it is registered as live
// (a process-wide lock, see kemservice.cpp), so a late notification of a
// transfer that outlived its service is dropped.
#ifndef KEM_SERVICE_KEMSERVICE_H
#define KEM_SERVICE_KEMSERVICE_H

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "api/kem_offlinefile.h"
#include "service/msgqueue.h"

class kemService {
public:
    kemService();
    virtual ~kemService();
    kemService(const kemService&) = delete;
    kemService& operator=(const kemService&) = delete;

    // One command text, NUL-terminated, owned by the caller.
    virtual void HandleMessage(const char* pcText) = 0;

    // Queues a copy of len bytes as one command, then zeroes the caller's
    // len bytes whether or not the copy was queued.
    bool PushInMsg(char* pcData, size_t len);
    bool PushOutMsg(const char* pcText, size_t len);
    bool PopOutMsg(char** ppcOut);
    MsgQueue& Channel() { return m_queue; }

    // A notification of the transfer on uiHandle (a progress report or its
    // final result): queued at once, or kept while a transfer is being
    // started (HoldNotify) until its reply has been queued.
    void PushNotify(const std::string& text, uint32_t uiHandle, bool progress);

    // Replies.
    void SendRsp(int32_t result, const Json::Value& request, const char* pcName);
    void SendRspWithParam(int32_t result, const Json::Value& param, const Json::Value& request, const char* pcName);
    void SendParamErrorRsp(const std::exception& e, const Json::Value& request);
    // The reply of a command that builds its own: "description", "rsp",
    // "result" and "param", never "sno".
    void SendInlineRsp(int32_t result, const Json::Value& param, const Json::Value& request, const char* pcName);
    static std::string InlineRspText(int32_t result, const Json::Value& param, const Json::Value& request,
                                     const char* pcName);

    // Between these two a transfer is being started, and notifications
    // wait. ReleaseNotifyAfter queues, in arrival order, those that belong
    // to earlier transfers, then the reply (unless it is empty), then those
    // of the transfer it started on uiHandle (started: the export
    // answered 0). Handles come round again: the earlier transfer on that
    // number, while its result is due, owns its notifications up to that
    // result, as its block was freed only after it.
    void HoldNotify();
    void ReleaseNotifyAfter(const std::string& reply, uint32_t uiHandle = 0, bool started = false);
    // The host released or cancelled the transfer on uiHandle: whatever of
    // it may still come, the number's next transfer owns what arrives
    // while it is being started.
    void ForgetTransfer(uint32_t uiHandle);

    // The service's live registration, under the process-wide lock.
    static std::mutex& LiveLock();
    // True when p is a live service; call under LiveLock().
    static bool IsLiveLocked(const void* p);

protected:
    void PushText(const std::string& text);

private:
    struct HeldNotify {
        std::string text;
        uint32_t uiHandle;
        bool progress;
    };
    // Queues a notification; a final result closes its transfer. Under the
    // channel's mutex.
    void QueueNotifyLocked(const std::string& text, uint32_t uiHandle, bool progress);

    MsgQueue m_queue;
    // Under the channel's mutex: the hold, what waits, and the numbers of
    // the transfers whose reply is queued and whose result is not.
    bool m_bHold = false;
    std::vector<HeldNotify> m_held;
    std::bitset<MsgQueue::kMaxTransfers> m_resultDue;
};

class kemOffLineFileNotify : public kemService {
public:
    static void OffLineRspNotify(uint32_t uiHandle, uint32_t uiCode, OfflineRspResult* pstResult, void* pUser);
    static void OffLineProgNotify(uint32_t uiHandle, uint64_t ullTotal, uint64_t ullNow, void* pUser);
};

class kemOffLineFileService : public kemOffLineFileNotify {
public:
    kemOffLineFileService();
    ~kemOffLineFileService() override;
    void HandleMessage(const char* pcText) override;

    // The command id of a request's "cmd", after the mask.
    static constexpr uint32_t kCmdMask = 0x6FFFF;

private:
    // The reference test (tests/docs) runs the handlers of this table
    // directly, to compare what each reads with docs/service.md.
    friend struct kemServiceTableAccess;

    using Handler = void (kemOffLineFileService::*)(Json::Value& request);
    static const Handler kHandlers[35];

    // Commands of the session, transfers and security (servicesession.cpp).
    void HandleInit(Json::Value& request);
    void HandleOpenLog(Json::Value& request);
    void HandleCloseLog(Json::Value& request);
    void HandleLogin(Json::Value& request);
    void HandleLogout(Json::Value& request);
    void HandleUploadFile(Json::Value& request);
    void HandleGetResumeUpUrl(Json::Value& request);
    void HandleDownloadFile(Json::Value& request);
    void HandleDeleteFile(Json::Value& request);
    void HandleRelease(Json::Value& request);
    void HandleCancel(Json::Value& request);
    void HandleUninit(Json::Value& request);
    void HandleGetDownloadUrl(Json::Value& request);
    void HandleSetTrustedCerts(Json::Value& request);
    void HandleEnableVerifyServerUsingSystemCert(Json::Value& request);
    void HandleSetOfflineCipherList(Json::Value& request);
    void HandleSetLogParams(Json::Value& request);
    void HandleInitLogin(Json::Value& request);
    void HandleUninitLogout(Json::Value& request);

    // Drive commands (servicedrive.cpp).
    void HandleCreateFolder(Json::Value& request);
    void HandleDeleteFolder(Json::Value& request);
    void HandleModifyFolder(Json::Value& request);
    void HandleMoveFolder(Json::Value& request);
    void HandleCopyFolder(Json::Value& request);
    void HandleMoveFile(Json::Value& request);
    void HandleCopyFile(Json::Value& request);
    void HandleGetGroupFileDownloadUrl(Json::Value& request);
    void HandleListSubDirectory(Json::Value& request);
    void HandleSearchByName(Json::Value& request);
    void HandleListFileVersion(Json::Value& request);
    void HandleDispatchFileToCloudDrivers(Json::Value& request);
    void HandleGetShareLink(Json::Value& request);
    void HandleDelete(Json::Value& request);

    // Shared steps of the handlers.
    void MoveOrCopyFolder(Json::Value& request, bool copy);
    void ListDirectory(Json::Value& request, bool search);
    void MoveOrCopyFile(Json::Value& request, bool copy);
    // Starts a transfer (upload or download) through start and answers
    // with its handle under handleKey before any of its notifications.
    template <typename Start>
    void StartTransfer(const Json::Value& request, const char* pcName, const char* pcHandleKey, Start start);
};

// Waits for a service thread that has been asked to stop to end (the
// library's own tests use it; hosts have ServiceStartup, which does the same
// before it starts anew). Returns at once when no stop is pending.
void ServiceWaitStopped();

#endif  // KEM_SERVICE_KEMSERVICE_H
