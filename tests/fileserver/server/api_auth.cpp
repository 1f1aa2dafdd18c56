// Sign-in endpoints: probe, password and single-sign-on login, token
// refresh and logout, in both server modes.
#include "fileserver/server/impl.h"

namespace kem_fileserver {

using detail::Call;
using detail::JsonReply;

namespace {

Json::Value LoginBody(uint64_t user, const std::string& login, const Tokens& tokens, std::chrono::seconds lifetime) {
    Json::Value v(Json::objectValue);
    v["token"] = tokens.access;
    v["refreshToken"] = tokens.refresh;
    v["timeout"] = static_cast<Json::Int64>(lifetime.count());
    v["objectSid"] = "S-1-5-21-" + std::to_string(user);
    v["cloudUserId"] = static_cast<Json::UInt64>(user);
    v["loginName"] = login;
    return v;
}

}  // namespace

Reply FileServer::Impl::Hello(Call&) {
    Json::Value v(Json::objectValue);
    v["status"] = "ok";
    v["mode"] = mode;
    return JsonReply(200, v);
}

Reply FileServer::Impl::PasswordLogin(Call& call) {
    if (auto err = RequireJson(call)) return *err;
    const Json::Value& body = call.json;
    if (!body["appId"].isString() || !body["loginName"].isString() || !body["password"].isString()) {
        return ErrorReply(400, "InvalidParameter", "appId, loginName and password are required strings");
    }
    if (body["appId"].asString() != app_id) return ErrorReply(400, "InvalidAppId", "unknown application");
    if (body.isMember("loginType") && !body["loginType"].isString()) {
        return ErrorReply(400, "InvalidParameter", "loginType must be a string");
    }
    detail::User* user = UserByLogin(body["loginName"].asString());
    if (user == nullptr || user->password != body["password"].asString()) {
        return ErrorReply(401, "LoginFailed", "wrong login name or password");
    }
    Tokens tokens = IssueTokens(user->id);
    return JsonReply(200, LoginBody(user->id, user->login, tokens, token_lifetime));
}

Reply FileServer::Impl::SsoLogin(Call& call) {
    std::string token = call.record.Header("x-access-token");
    auto it = sso_tokens.find(token);
    if (token.empty() || it == sso_tokens.end()) return ErrorReply(401, "LoginFailed", "unknown sign-on token");
    if (mode == 1 && !it->second.app.empty() && it->second.app != call.params["app"]) {
        return ErrorReply(401, "LoginFailed", "sign-on token not valid for this application");
    }
    uint64_t user = it->second.user;
    Tokens tokens = IssueTokens(user);
    return JsonReply(200, LoginBody(user, UserLogin(user), tokens, token_lifetime));
}

Reply FileServer::Impl::RefreshToken(Call& call) {
    if (auto err = RequireUser(call, true)) return *err;
    // The refresh token is spent; the access token of the old pair stays
    // valid until it expires.
    tokens[call.record.Header("Authorization")].revoked = true;
    Tokens fresh = IssueTokens(call.user);
    Json::Value v(Json::objectValue);
    v["userId"] = static_cast<Json::UInt64>(call.user);
    v["tokenType"] = "Bearer";
    v["token"] = fresh.access;
    v["refreshToken"] = fresh.refresh;
    v["toExpiredAt"] = static_cast<Json::Int64>(token_lifetime.count());
    return JsonReply(200, v);
}

Reply FileServer::Impl::Logout(Call& call) {
    if (auto err = RequireUser(call)) return *err;
    detail::Token& access = tokens[call.record.Header("Authorization")];
    access.revoked = true;
    auto partner = tokens.find(access.partner);
    if (partner != tokens.end()) partner->second.revoked = true;
    return Reply{200, {}, ""};
}

}  // namespace kem_fileserver
