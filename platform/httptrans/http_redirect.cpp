// Redirects the transport follows itself, and the origin of a request's URL.
//
// libcurl's own following cannot tell origins apart; the exchange asks
// PlanRedirect after every 3xx reply and runs the next request itself.
#include "platform/httptrans/httptrans_internal.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>

namespace kem_httptrans {

namespace {

// Headers a transfer takes to another origin: none of them carries a
// credential.
const char* const kCrossOriginHeaders[] = {"Accept", "Content-Type", "Date", "Range", "User-Agent"};

bool CrossOriginHeader(const std::string& name) {
    for (const char* allowed : kCrossOriginHeaders) {
        if (strcasecmp(name.c_str(), allowed) == 0) return true;
    }
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A part of a parsed URL; false when it has none.
bool GetPart(CURLU* url, CURLUPart part, std::string* out, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return false;
    out->assign(text);
    curl_free(text);
    return true;
}

bool OriginOf(CURLU* url, UrlOrigin* out) {
    std::string port;
    if (!GetPart(url, CURLUPART_SCHEME, &out->scheme) || !GetPart(url, CURLUPART_HOST, &out->host) ||
        !GetPart(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT)) {
        return false;
    }
    out->scheme = Lower(out->scheme);
    out->host = Lower(out->host);
    out->port = static_cast<uint32_t>(std::strtoul(port.c_str(), nullptr, 10));
    return out->scheme == "http" || out->scheme == "https";
}

bool HasControlByte(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

bool ParseOrigin(const std::string& url, UrlOrigin* out) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return false;
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && OriginOf(parsed, out);
    curl_url_cleanup(parsed);
    return ok;
}

bool SameOrigin(const UrlOrigin& a, const UrlOrigin& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

RedirectPlan PlanRedirect(ExchangeKind kind, uint32_t status, const char* location, RequestState* request,
                          bool* dropBody) {
    *dropBody = false;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
        return RedirectPlan::kReport;
    }
    if (location == nullptr || *location == '\0') return RedirectPlan::kReport;
    const std::string target(location);
    if (HasControlByte(target)) return RedirectPlan::kRefuse;

    CURLU* url = curl_url();
    if (url == nullptr) return RedirectPlan::kNoMemory;
    UrlOrigin from;
    UrlOrigin to;
    std::string next;
    // The location is resolved against the URL that was fetched; blanks in it
    // are sent encoded, and the fragment stays with the client.
    bool parsed = curl_url_set(url, CURLUPART_URL, request->url.c_str(), 0) == CURLUE_OK && OriginOf(url, &from) &&
                  curl_url_set(url, CURLUPART_URL, target.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
                  OriginOf(url, &to) && curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
                  GetPart(url, CURLUPART_URL, &next);
    curl_url_cleanup(url);
    if (!parsed) return RedirectPlan::kRefuse;  // not an http or https URL
    if (from.scheme == "https" && to.scheme == "http") return RedirectPlan::kReport;
    const bool sameOrigin = SameOrigin(from, to);
    if (!sameOrigin && kind == ExchangeKind::kSync) return RedirectPlan::kReport;

    if (!sameOrigin) {
        auto& headers = request->headers;
        for (auto it = headers.begin(); it != headers.end();) {
            if (CrossOriginHeader(it->first)) {
                ++it;
            } else {
                WipeString(&it->second);
                it = headers.erase(it);
            }
        }
    }
    // Methods as libcurl changes them by default: 303 turns every method but
    // HEAD into GET, 301 and 302 turn POST into GET; a GET carries no body.
    const std::string& method = request->method;
    if ((status == 303 && method != "GET" && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
        request->method = "GET";
    }
    if (request->method == "GET" || request->method == "HEAD") {
        WipeString(&request->body);
        *dropBody = true;
    }
    WipeString(&request->url);
    request->url = next;
    return RedirectPlan::kFollow;
}

}  // namespace kem_httptrans
