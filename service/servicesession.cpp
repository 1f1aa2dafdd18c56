// Handlers of the session, transfer and transport-security commands.

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/kem_json_writer.h"
#include "platform/osad/osad.h"
#include "service/kemservice.h"
#include "service/serviceparam.h"

using kem_service::ParamI;
using kem_service::ParamRef;
using kem_service::ParamText;
using kem_service::ParamU;
using kem_service::Signed;
using kem_service::TextBuf;
using kem_service::TextOrEmpty;
using kem_service::Zero;

namespace {

typedef TextBuf<256> Text256;


// The buffers behind a log record.
struct LogRecord {
    OfflineLogConfig config;
    Text256 path;
    LogRecord() { Zero(&config); }
    // en_level, log_file_size and pcfile_path of obj.
    void Read(Json::Value& obj) {
        config.en_level = static_cast<int32_t>(ParamU(obj["en_level"]));
        config.log_file_size = ParamU(obj["log_file_size"]);
        config.pcfile_path = path.Read(obj["pcfile_path"], "pcfile_path");
    }
};

// The configuration of commands 1 and 32.
struct ConfigRecord {
    OfflineConfig config;
    LogRecord log;
    ConfigRecord() { Zero(&config); }
    void Read(Json::Value& param) {
        log.Read(param["st_log_config"]);
        config.st_log_config = log.config;
        config.ui_handle_num = ParamU(param["ui_handle_num"]);
        config.b_use_zvo = ParamU(param["b_use_zvo"]);
        config.b_use_zvo_file = ParamU(param["b_use_zvo_file"]);
    }
};

// A server list with a host and URL buffer per entry.
struct ServerListBuffers {
    Text256 host[OFFLINE_MAX_SERVER_NUM];
    Text256 url[OFFLINE_MAX_SERVER_NUM];

    void Read(Json::Value& list, const char* pcName, OfflineServerList* out) {
        const Json::Value& servers = list["server_url"];
        if (!servers.isArray()) {
            return;
        }
        if (servers.size() > OFFLINE_MAX_SERVER_NUM) {
            throw std::runtime_error(std::string("\"") + pcName + ".server_url\" holds more than 11 servers");
        }
        for (Json::ArrayIndex i = 0; i < servers.size(); ++i) {
            Json::Value& item = list["server_url"][i];
            HttpServerInfo& entry = out->server_url[i];
            entry.host_ip = host[i].Read(item["host_ip"], "host_ip");
            entry.pc_url = url[i].Read(item["pc_url"], "pc_url");
            entry.ui_host_port = ParamU(item["ui_host_port"]);
            entry.en_tls_mode = ParamU(item["en_tls_mode"]);
        }
        out->ul_cnt = ParamU(list["ul_cnt"]);
        if (out->ul_cnt > OFFLINE_MAX_SERVER_NUM) {
            throw std::runtime_error(std::string("\"") + pcName + ".ul_cnt\" is above 11");
        }
    }
};

// The login record of commands 4 and 32 and the buffers it points at.
struct LoginRecord {
    OfflineLoginInfo info;
    Text256 tls[6];
    Text256 localIp;
    ServerListBuffers http;
    ServerListBuffers https;
    LoginRecord() { Zero(&info); }

    void Read(Json::Value& param, const char* pcKey) {
        if (!param[pcKey].isObject()) {
            return;  // the export gets the zero record
        }
        Json::Value& login = param[pcKey];
        if (login["proxy"].isObject()) {
            Json::Value& proxy = login["proxy"];
            info.proxy.proxy_ip = ParamRef(proxy["proxy_ip"], "proxy_ip");
            info.proxy.proxy_port = ParamU(proxy["proxy_port"]);
            info.proxy.proxy_auth_mode = static_cast<int32_t>(ParamU(proxy["proxy_auth_mode"]));
            info.proxy.proxy_user_name = ParamRef(proxy["proxy_user_name"], "proxy_user_name");
            info.proxy.proxy_password = ParamRef(proxy["proxy_password"], "proxy_password");
        }
        if (login["reverse_proxy"].isObject()) {
            Json::Value& reverse = login["reverse_proxy"];
            info.reverse_proxy.reverse_proxy_ip =
                ParamRef(reverse["reverse_proxy_ip"], "reverse_proxy_ip");
            info.reverse_proxy.reverse_proxy_port = ParamU(reverse["reverse_proxy_port"]);
        }
        info.en_tls_mode = ParamU(login["en_tls_mode"]);
        info.dscp = static_cast<int32_t>(ParamU(login["dscp"]));
        Json::Value& para = login["st_tls_para"];
        static const char* const kTlsKeys[6] = {"ca_cert_path",    "client_cert_path", "client_cert_type",
                                                "client_key_path", "client_key_kype",  "client_priv_keypw"};
        char** const tlsFields[6] = {&info.st_tls_para.ca_cert_path,    &info.st_tls_para.client_cert_path,
                                     &info.st_tls_para.client_cert_type, &info.st_tls_para.client_key_path,
                                     &info.st_tls_para.client_key_kype,  &info.st_tls_para.client_priv_keypw};
        for (int i = 0; i < 6; ++i) {
            *tlsFields[i] = tls[i].Read(para[kTlsKeys[i]], kTlsKeys[i]);
        }
        info.st_tls_para.en_verify_server_mode = ParamU(para["en_verify_server_mode"]);
        info.local_ip = localIp.Read(login["local_ip"], "local_ip");
        info.time_out = ParamU(login["time_out"]);
        info.try_connect_time_out = ParamU(login["try_connect_time_out"]);
        info.encry_trans = ParamU(login["encry_trans"]);
        info.en_server_mode = static_cast<int32_t>(ParamU(login["en_server_mode"]));
        http.Read(login["http_ser_list"], "http_ser_list", &info.http_ser_list);
        https.Read(login["https_ser_list"], "https_ser_list", &info.https_ser_list);
        info.server_expired_at = ParamU(login["server_expired_at"]);
        info.max_file_size = ParamU(login["max_file_size"]);
        info.part_trans = ParamU(login["part_trans"]);
        info.min_part_size = ParamU(login["min_part_size"]);
        info.part_trans_size = ParamU(login["part_trans_size"]);
    }
};

// The user record of commands 4 and 32.
struct UserRecord {
    OfflineUserInfo info;
    Text256 text[9];
    UserRecord() { Zero(&info); }

    void Read(Json::Value& param, const char* pcKey) {
        if (!param[pcKey].isObject()) {
            return;
        }
        Json::Value& user = param[pcKey];
        static const char* const kKeys[9] = {"login_name",  "pass_word", "app_name",  "login_type",    "device_type",
                                             "device_name", "device_os", "device_sn", "device_version"};
        char** const fields[9] = {&info.login_name,  &info.pass_word, &info.app_name,  &info.login_type,
                                  &info.device_type, &info.device_name, &info.device_os, &info.device_sn,
                                  &info.device_version};
        for (int i = 0; i < 9; ++i) {
            *fields[i] = text[i].Read(user[kKeys[i]], kKeys[i]);
        }
        info.is_sso_login = ParamU(user["is_sso_login"]);
        if (info.is_sso_login != 0) {
            info.access_token = ParamRef(user["access_token"], "access_token");
        }
    }
};


}  // namespace

template <typename Start>
void kemOffLineFileService::StartTransfer(const Json::Value& request, const char* pcName, const char* pcHandleKey,
                                          Start start) {
    HoldNotify();
    std::string reply;
    uint32_t uiHandle = 0;
    uint32_t rc = 0;
    try {
        rc = start(&uiHandle);
        Json::Value param;
        param[pcHandleKey] = Json::Value(uiHandle);
        reply = InlineRspText(Signed(rc), param, request, pcName);
    } catch (...) {
        ReleaseNotifyAfter(std::string());
        throw;
    }
    ReleaseNotifyAfter(reply, uiHandle, rc == OFFLINE_OK);
}

void kemOffLineFileService::HandleInit(Json::Value& request) {
    ConfigRecord config;
    config.Read(request["param"]);
    SendRsp(Signed(kem_offlinefile_init(&config.config)), request, "kem_offlinefile_init");
}

void kemOffLineFileService::HandleOpenLog(Json::Value& request) {
    LogRecord log;
    log.Read(request["param"]);
    SendRsp(Signed(kem_offlinefile_openlog(&log.config)), request, "kem_offlinefile_openlog");
}

void kemOffLineFileService::HandleCloseLog(Json::Value& request) {
    SendRsp(Signed(kem_offlinefile_closelog()), request, "kem_offlinefile_closelog");
}

void kemOffLineFileService::HandleLogin(Json::Value& request) {
    Json::Value& param = request["param"];
    LoginRecord login;
    login.Read(param, "pst_login_info");
    // The user object of this command stands under "log_file_size".
    UserRecord user;
    user.Read(param, "log_file_size");
    uint32_t uiResult = 0;
    const uint32_t rc = kem_offlinefile_login(&login.info, &user.info, &uiResult);
    Json::Value out;
    out["plogin_result"] = Json::Value(uiResult);
    SendInlineRsp(Signed(rc), out, request, "kem_offlinefile_login");
}

void kemOffLineFileService::HandleLogout(Json::Value& request) {
    SendRsp(Signed(kem_offlinefile_logout()), request, "kem_offlinefile_logout");
}

void kemOffLineFileService::HandleUploadFile(Json::Value& request) {
    Json::Value& up = request["param"]["up_file_info"];
    OfflineUpFileInfo info;
    Zero(&info);  // the record's own defaults do not apply
    Text256 text[10];
    static const char* const kKeys[7] = {"file_path",       "file_name",  "resume_file_id", "resume_up_url",
                                         "resume_down_url", "resume_md5", "resume_signature"};
    char** const fields[7] = {&info.file_path,       &info.file_name,  &info.resume_file_id, &info.resume_up_url,
                              &info.resume_down_url, &info.resume_md5, &info.resume_signature};
    for (int i = 0; i < 7; ++i) {
        *fields[i] = text[i].Read(up[kKeys[i]], kKeys[i]);
    }
    TextBuf<16> parentId;
    if (up["parent_id"].isString()) {
        info.parent_id = parentId.Read(up["parent_id"], "parent_id");
    }
    info.delete_file = ParamU(up["delete_file"]);
    info.use_zvo_file = ParamU(up["use_zvo_file"]);
    info.file_type = text[7].Read(up["file_type"], "file_type");
    info.operation_token = text[8].Read(up["operation_token"], "operation_token");
    info.group_id = text[9].Read(up["group_id"], "group_id");
    info.user_data = static_cast<kemService*>(this);  // the notifications' user data
    StartTransfer(request, "kem_offlinefile_uploadfile", "pfile_handle", [&info](uint32_t* puiHandle) {
        return kem_offlinefile_uploadfile(&info, puiHandle, &kemOffLineFileNotify::OffLineProgNotify,
                                          &kemOffLineFileNotify::OffLineRspNotify);
    });
}

void kemOffLineFileService::HandleGetResumeUpUrl(Json::Value& request) {
    const uint32_t uiHandle = ParamU(request["param"]["file_handle"]);
    char* texts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const uint32_t rc = kem_offlinefile_getresumeupurl(uiHandle, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4]);
    static const char* const kKeys[5] = {"file_id", "resume_up_url", "resume_down_url", "md5", "signature"};
    Json::Value param;
    try {
        for (int i = 0; i < 5; ++i) {
            param[kKeys[i]] = TextOrEmpty(texts[i]);
        }
    } catch (...) {
        for (char* t : texts) {
            kem_offlinefile_releasememory(t);
        }
        throw;
    }
    for (char* t : texts) {
        kem_offlinefile_releasememory(t);
    }
    SendInlineRsp(Signed(rc), param, request, "kem_offlinefile_getresumeupurl");
}

void kemOffLineFileService::HandleDownloadFile(Json::Value& request) {
    Json::Value& down = request["param"]["down_file_info"];
    OfflineDownFileInfo info;
    Zero(&info);
    OfflinePlainAccess plain;
    Zero(&plain);
    Text256 path;
    Text256 url;
    Text256 access[4];
    info.pcfile_path = path.Read(down["pcfile_path"], "pcfile_path");
    info.pcfile_down_url = url.Read(down["pcfile_down_url"], "pcfile_down_url");
    info.bdown_delete = ParamU(down["bdown_delete"]);
    info.buse_zvo_file = ParamU(down["buse_zvo_file"]);
    Json::Value& pa = down["pplain_access"];
    plain.access_code = access[0].Read(pa["access_code"], "access_code");
    plain.pctype = access[1].Read(pa["pctype"], "pctype");
    plain.pcheight = access[2].Read(pa["pcheight"], "pcheight");
    plain.pcwidth = access[3].Read(pa["pcwidth"], "pcwidth");
    info.pplain_access = &plain;
    info.user_data = static_cast<kemService*>(this);  // the notifications' user data
    StartTransfer(request, "kem_offlinefile_downloadfile", "pcfile_handle", [&info](uint32_t* puiHandle) {
        return kem_offlinefile_downloadfile(&info, puiHandle, &kemOffLineFileNotify::OffLineProgNotify,
                                            &kemOffLineFileNotify::OffLineRspNotify);
    });
}

void kemOffLineFileService::HandleDeleteFile(Json::Value& request) {
    Json::Value& del = request["param"]["pcDeleteFile"];
    OfflineDeleteFileInfo info;
    Zero(&info);
    Text256 id;
    Text256 token;
    Text256 signature;
    info.pc_Char = id.Read(del["pc_Char"], "pc_Char");
    info.operation_token = token.Read(del["operation_token"], "operation_token");
    info.signature = signature.Read(del["signature"], "signature");
    SendRsp(Signed(kem_offlinefile_deletefile(&info)), request, "kem_offlinefile_deletefile");
}

void kemOffLineFileService::HandleRelease(Json::Value& request) {
    const uint32_t uiHandle = ParamU(request["param"]["file_handle"]);
    const uint32_t rc = kem_offlinefile_release(uiHandle);
    if (rc == OFFLINE_OK) {
        ForgetTransfer(uiHandle);
    }
    SendRsp(Signed(rc), request, "kem_offlinefile_release");
}

void kemOffLineFileService::HandleCancel(Json::Value& request) {
    const uint32_t uiHandle = ParamU(request["param"]["file_handle"]);
    const uint32_t rc = kem_offlinefile_cancel(uiHandle);
    if (rc == OFFLINE_OK) {
        ForgetTransfer(uiHandle);
    }
    SendRsp(Signed(rc), request, "kem_offlinefile_cancel");
}

void kemOffLineFileService::HandleUninit(Json::Value& request) {
    SendRsp(Signed(kem_offlinefile_uninit()), request, "kem_offlinefile_uninit");
}

void kemOffLineFileService::HandleGetDownloadUrl(Json::Value& request) {
    char* pcLink = ParamRef(request["param"]["share_link"], "share_link");
    char* pcUrl = nullptr;
    const uint32_t rc = kem_offlinefile_getdownloadurl(pcLink, &pcUrl);
    Json::Value param;
    try {
        if (pcUrl != nullptr) {
            param["download_url"] = pcUrl;
        }
    } catch (...) {
        kem_offlinefile_releasememory(pcUrl);
        throw;
    }
    kem_offlinefile_releasememory(pcUrl);
    SendRspWithParam(Signed(rc), param, request, "kem_offlinefile_getdownloadurl");
}

void kemOffLineFileService::HandleSetTrustedCerts(Json::Value& request) {
    Json::Value& param = request["param"];
    const int32_t iCount = ParamI(param["certs_num"]);
    if (iCount <= 0) {
        SendRsp(0, request, "kem_offlinefile_set_trusted_certs");
        return;
    }
    const Json::Value& cas = param["system_trustcas"];
    if (!cas.isArray() || cas.size() < static_cast<Json::ArrayIndex>(iCount)) {
        throw std::runtime_error("\"system_trustcas\" holds fewer than \"certs_num\" certificates");
    }
    std::vector<std::string> copies;
    copies.reserve(static_cast<size_t>(iCount));
    for (int32_t i = 0; i < iCount; ++i) {
        copies.emplace_back(ParamText(cas[static_cast<Json::ArrayIndex>(i)], "system_trustcas"));
    }
    std::vector<char*> certs;
    certs.reserve(copies.size());
    for (std::string& c : copies) {
        certs.push_back(&c[0]);
    }
    const uint32_t rc = kem_offlinefile_set_trusted_certs(certs.data(), iCount);
    SendRsp(Signed(rc), request, "kem_offlinefile_set_trusted_certs");
}

void kemOffLineFileService::HandleEnableVerifyServerUsingSystemCert(Json::Value& request) {
    const uint32_t uiOn = ParamU(request["param"]["bOn"]);
    SendRsp(Signed(kem_offlinefile_enable_verify_server_using_system_cert(uiOn)), request,
            "kem_offlinefile_enable_verify_server_using_system_cert");
}

void kemOffLineFileService::HandleSetOfflineCipherList(Json::Value& request) {
    Json::Value& param = request["param"];
    OfflineCipherList list;
    Zero(&list);
    const int32_t iSize = ParamI(param["size"]);
    const Json::Value& ciphers = param["cipher_list"];
    if (ciphers.isArray() && iSize > 0) {
        if (iSize > OFFLINE_MAX_CIPHER_NUM) {
            throw std::runtime_error("\"size\" is above 128");
        }
        for (int32_t i = 0; i < iSize; ++i) {
            const Json::Value& item = ciphers[static_cast<Json::ArrayIndex>(i)];
            if (!item.isNull() && !item.isObject()) {
                throw std::runtime_error("an item of \"cipher_list\" is not an object");
            }
            list.cipher_list[i] = static_cast<uint32_t>(ParamI(item.get("cipher", Json::Value())));
        }
        list.count = static_cast<uint32_t>(iSize);
    }
    SendRsp(Signed(kem_offlinefile_setOfflineCipherList(&list)), request, "kem_offlinefile_setOfflineCipherList");
}

void kemOffLineFileService::HandleSetLogParams(Json::Value& request) {
    LogRecord log;
    log.Read(request["param"]);
    SendRsp(Signed(kem_offlinefile_set_logparams(&log.config)), request, "kem_offlinefile_set_logparams");
}

void kemOffLineFileService::HandleInitLogin(Json::Value& request) {
    Json::Value& param = request["param"];
    ConfigRecord config;
    config.Read(param);
    LoginRecord login;
    login.Read(param, "login_info");
    UserRecord user;
    user.Read(param, "user_info");
    uint32_t uiResult = 0;
    const uint32_t rc = kem_offlinefile_initlogin(&config.config, &login.info, &user.info, &uiResult);
    Json::Value out;
    out["login_result"] = Json::Value(uiResult);
    SendRspWithParam(Signed(rc), out, request, "kem_offlinefile_initlogin");
}

void kemOffLineFileService::HandleUninitLogout(Json::Value& request) {
    SendRsp(Signed(kem_offlinefile_uninitlogout()), request, "kem_offlinefile_uninitlogout");
}
