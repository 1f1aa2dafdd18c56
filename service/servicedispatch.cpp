// Dispatch of one command text, the replies and the two notifications.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <json/reader.h>

#include "json/kem_json_writer.h"
#include "service/kemservice.h"
#include "service/serviceparam.h"

using kem_service::TextOrEmpty;
using kem_service::WipeTexts;

namespace {

// The request's "cmd" unmasked, as echoed in "rsp".
Json::Value Rsp(const Json::Value& request) { return Json::Value(request.get("cmd", Json::Value()).asUInt()); }

Json::Value ReplyHead(int32_t result, const Json::Value& request, const char* pcName) {
    Json::Value reply;
    reply["description"] = pcName;
    reply["rsp"] = Rsp(request);
    reply["result"] = Json::Value(static_cast<Json::Int>(result));
    return reply;
}

void AddSno(const Json::Value& request, Json::Value* reply) {
    const Json::Value& sno = request.get("sno", Json::Value());
    if (!sno.isNull() && sno.isUInt()) {
        (*reply)["sno"] = Json::Value(sno.asUInt());
    }
}


}  // namespace

// ---------------------------------------------------------------------------
// Replies
// ---------------------------------------------------------------------------

void kemService::SendRsp(int32_t result, const Json::Value& request, const char* pcName) {
    Json::Value reply = ReplyHead(result, request, pcName);
    AddSno(request, &reply);
    PushText(KemStyledWrite(reply));
}

void kemService::SendRspWithParam(int32_t result, const Json::Value& param, const Json::Value& request,
                                  const char* pcName) {
    Json::Value reply = ReplyHead(result, request, pcName);
    AddSno(request, &reply);
    reply["param"] = param;
    PushText(KemStyledWrite(reply));
}

std::string kemService::InlineRspText(int32_t result, const Json::Value& param, const Json::Value& request,
                                      const char* pcName) {
    Json::Value reply = ReplyHead(result, request, pcName);
    reply["param"] = param;
    return KemStyledWrite(reply);
}

void kemService::SendInlineRsp(int32_t result, const Json::Value& param, const Json::Value& request,
                               const char* pcName) {
    PushText(InlineRspText(result, param, request, pcName));
}

void kemService::SendParamErrorRsp(const std::exception& e, const Json::Value& request) {
    const char* pcMessage = e.what();
    if (pcMessage == nullptr) {
        return;
    }
    const Json::Value& description = request.get("description", Json::Value());
    const std::string desc = description.isString() ? description.asString() : std::string();
    std::printf("some parameter of %s is error :%s\n", desc.c_str(), pcMessage);
    std::fflush(stdout);
    Json::Value reply;
    reply["description"] = desc;
    reply["rsp"] = Rsp(request);
    reply["result"] = 1;
    reply["reason"] = std::string("some param is not correct! ") + pcMessage;
    PushText(KemStyledWrite(reply));
}

// ---------------------------------------------------------------------------
// Notifications: pushed only onto a live service.
// ---------------------------------------------------------------------------

void kemOffLineFileNotify::OffLineRspNotify(uint32_t uiHandle, uint32_t uiCode, OfflineRspResult* pstResult,
                                            void* pUser) {
    try {
        Json::Value filersp(Json::objectValue);
        if (pstResult != nullptr) {
            filersp["callback_type"] = Json::Value(static_cast<Json::Int>(pstResult->callback_type));
            filersp["file_id"] = TextOrEmpty(pstResult->file_id);
            filersp["plain_access_code"] = TextOrEmpty(pstResult->plain_access_code);
            filersp["url"] = TextOrEmpty(pstResult->url);
            filersp["handle"] = Json::Value(pstResult->handle);
            filersp["status_code"] = Json::Value(pstResult->status_code);
            filersp["code_msg"] = TextOrEmpty(pstResult->code_msg);
        }
        Json::Value note;
        note["description"] = "OFFLINE_E_EVT_RSP_RESULT";
        note["notify"] = 1u;
        Json::Value& param = note["param"];
        param["file_handle"] = Json::Value(uiHandle);
        param["code"] = Json::Value(uiCode);
        param["filersp"] = filersp;
        const std::string text = KemStyledWrite(note);
        std::lock_guard<std::mutex> lock(LiveLock());
        if (IsLiveLocked(pUser)) {
            static_cast<kemService*>(pUser)->PushNotify(text, uiHandle, false);
        }
    } catch (const std::exception&) {
        // Out of memory: the notification is lost, the engine's thread goes on.
    }
}

void kemOffLineFileNotify::OffLineProgNotify(uint32_t uiHandle, uint64_t ullTotal, uint64_t ullNow, void* pUser) {
    try {
        Json::Value note;
        note["description"] = "OFFLINE_E_EVT_PROG_RESULT";
        note["notify"] = 2u;
        Json::Value& param = note["param"];
        param["file_handle"] = Json::Value(uiHandle);
        param["total"] = Json::Value(static_cast<Json::UInt64>(ullTotal));
        param["now"] = Json::Value(static_cast<Json::UInt64>(ullNow));
        const std::string text = KemStyledWrite(note);
        std::lock_guard<std::mutex> lock(LiveLock());
        if (IsLiveLocked(pUser)) {
            static_cast<kemService*>(pUser)->PushNotify(text, uiHandle, true);
        }
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

const kemOffLineFileService::Handler kemOffLineFileService::kHandlers[35] = {
    nullptr,
    &kemOffLineFileService::HandleInit,
    &kemOffLineFileService::HandleOpenLog,
    &kemOffLineFileService::HandleCloseLog,
    &kemOffLineFileService::HandleLogin,
    &kemOffLineFileService::HandleLogout,
    &kemOffLineFileService::HandleUploadFile,
    &kemOffLineFileService::HandleGetResumeUpUrl,
    &kemOffLineFileService::HandleDownloadFile,
    &kemOffLineFileService::HandleDeleteFile,
    &kemOffLineFileService::HandleRelease,
    &kemOffLineFileService::HandleCancel,
    &kemOffLineFileService::HandleUninit,
    &kemOffLineFileService::HandleGetDownloadUrl,
    &kemOffLineFileService::HandleCreateFolder,
    &kemOffLineFileService::HandleDeleteFolder,
    &kemOffLineFileService::HandleModifyFolder,
    &kemOffLineFileService::HandleMoveFolder,
    &kemOffLineFileService::HandleCopyFolder,
    &kemOffLineFileService::HandleMoveFile,
    &kemOffLineFileService::HandleCopyFile,
    &kemOffLineFileService::HandleGetGroupFileDownloadUrl,
    &kemOffLineFileService::HandleListSubDirectory,
    &kemOffLineFileService::HandleSearchByName,
    &kemOffLineFileService::HandleListFileVersion,
    &kemOffLineFileService::HandleSetTrustedCerts,
    &kemOffLineFileService::HandleEnableVerifyServerUsingSystemCert,
    &kemOffLineFileService::HandleSetOfflineCipherList,
    &kemOffLineFileService::HandleSetLogParams,
    &kemOffLineFileService::HandleDispatchFileToCloudDrivers,
    &kemOffLineFileService::HandleGetShareLink,
    &kemOffLineFileService::HandleDelete,
    &kemOffLineFileService::HandleInitLogin,
    &kemOffLineFileService::HandleUninitLogout,
    nullptr,
};

void kemOffLineFileService::HandleMessage(const char* pcText) {
    if (pcText == nullptr) {
        return;
    }
    Json::Value root;
    try {
        // The reader reads the ring's copy in place, so no further copy of
        // the text (which may hold passwords) is made.
        Json::Reader reader(Json::Features::strictMode());
        const bool parsed = reader.parse(pcText, pcText + std::strlen(pcText), root, false);
        if (!parsed || !root.isObject()) {
            WipeTexts(&root);
            return;
        }
        // A "cmd" that is no unsigned 32-bit number (a text, a boolean, a
        // negative or too large number, an array, an object) is dropped.
        uint32_t uiId = 0;
        const Json::Value& cmd = root.get("cmd", Json::Value());
        if (cmd.isNumeric()) {
            try {
                uiId = cmd.asUInt() & kCmdMask;
            } catch (const std::exception&) {
                uiId = 0;
            }
        }
        const Handler handler = uiId >= 1 && uiId <= 33 ? kHandlers[uiId] : nullptr;
        if (handler != nullptr) {
            try {
                (this->*handler)(root);
            } catch (const std::exception& e) {
                SendParamErrorRsp(e, root);
            }
        }
    } catch (...) {
        // Too deep, out of memory or any other failure: no reply, the
        // service thread goes on.
    }
    try {
        WipeTexts(&root);
    } catch (...) {
    }
}
