// Connections kept between exchanges.
//
// Exchanges whose connection records agree on everything that shapes a
// connection (proxy, reverse proxy, TLS mode, trust, client certificate and
// its key password, cipher list, DSCP) form a group. A group owns a libcurl
// share of resolved names and a set of idle slots, each a multi handle whose
// connection cache keeps the connections of earlier exchanges open and an
// easy handle that is reset between exchanges rather than made anew. An
// exchange takes one slot for itself, so that a connection is only ever used
// by one thread at a time, and gives it back when it ends.
//
// Neither connections nor TLS sessions go into the share: this libcurl lets
// two threads take the same shared connection, and hands one cached session
// object to handshakes on several threads at once, which OpenSSL does not
// allow. The easy handles keep no sessions either (see Setup).
//
// Nothing is kept for a record with proxy credentials (libcurl would hold
// them in the kept connection) or while the host's verify callback is
// registered (the host decides on every exchange's certificate, which a
// kept connection would skip).
#include "platform/httptrans/httptrans_internal.h"

#include "hash/sha256.h"

#include <curl/curl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <new>

namespace kem_httptrans {

struct SlotSockets {
    std::vector<int> fds;
};

void NoteSlotConnection(const GroupSlot& slot) {
    // The socket of the connection the easy handle last used, found by that
    // connection in the slot's cache: none when the connection was closed.
    // (The socket-option hook is no place for this: it also sees attempts
    // that never connect, and libcurl closes such a socket, when it gives
    // the attempt up, without the close-socket hook.)
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (slot.sockets == nullptr ||
        curl_easy_getinfo(static_cast<CURL*>(slot.easy), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK ||
        fd == CURL_SOCKET_BAD) {
        return;
    }
    std::vector<int>& fds = slot.sockets->fds;
    if (std::find(fds.begin(), fds.end(), fd) != fds.end()) return;
    try {
        fds.push_back(fd);
    } catch (const std::bad_alloc&) {
        // Left unchecked: a closed connection is then found when it is used.
    }
}

int CloseSlotSocket(void* sockets, int fd) {
    std::vector<int>& fds = static_cast<SlotSockets*>(sockets)->fds;
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    return close(fd);
}

namespace {

// False when a kept connection of the slot has bytes or its end waiting:
// between exchanges nothing may arrive on an idle HTTP/1.1 connection, so
// the server has closed it (a TLS close alert counts) or sent something no
// request asked for.
bool SlotConnectionsIdle(const SlotSockets& sockets) {
    for (int fd : sockets.fds) {
        char byte;
        ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    }
    return true;
}

CURLM* NewSlotMulti(long maxConnects) {
    CURLM* multi = curl_multi_init();
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, maxConnects);
    return multi;
}

// Closes the slot's connections (their sockets leave the list as they close).
void CloseSlot(GroupSlot& slot) {
    curl_multi_cleanup(static_cast<CURLM*>(slot.multi));
    slot.multi = nullptr;
    slot.sockets->fds.clear();  // no connection of the slot is left
}

}  // namespace

class ConnectionGroup {
public:
    ConnectionGroup() {
        share_ = curl_share_init();
        if (share_ == nullptr) return;
        bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionGroup::Lock) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionGroup::Unlock) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
    }
    ~ConnectionGroup() {
        // The multi handles close their connections first; the easy handles
        // leave the share before it goes (a share still in use is not freed).
        for (GroupSlot& slot : idle_) CloseSlot(slot);
        for (GroupSlot& slot : idle_) {
            curl_easy_cleanup(static_cast<CURL*>(slot.easy));
            delete slot.sockets;
        }
        if (share_ != nullptr) curl_share_cleanup(share_);
    }
    ConnectionGroup(const ConnectionGroup&) = delete;
    ConnectionGroup& operator=(const ConnectionGroup&) = delete;

    bool Ready() const { return share_ != nullptr; }

    bool Take(GroupSlot* slot) {
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (!idle_.empty()) {
                *slot = idle_.back();
                idle_.pop_back();
                found = true;
            }
        }
        if (found) {
            if (SlotConnectionsIdle(*slot->sockets)) return true;
            CloseSlot(*slot);
            slot->multi = NewSlotMulti(kConnectionsPerMulti);
            if (slot->multi != nullptr) return true;
            curl_easy_cleanup(static_cast<CURL*>(slot->easy));
            delete slot->sockets;
            *slot = GroupSlot();
            return false;
        }
        CURLM* multi = NewSlotMulti(kConnectionsPerMulti);
        CURL* easy = multi != nullptr ? curl_easy_init() : nullptr;
        SlotSockets* sockets = easy != nullptr ? new (std::nothrow) SlotSockets : nullptr;
        if (sockets == nullptr || curl_easy_setopt(easy, CURLOPT_SHARE, share_) != CURLE_OK) {
            delete sockets;
            if (easy != nullptr) curl_easy_cleanup(easy);
            if (multi != nullptr) curl_multi_cleanup(multi);
            return false;
        }
        slot->multi = multi;
        slot->easy = easy;
        slot->sockets = sockets;
        return true;
    }

    void Give(GroupSlot slot) {
        // The share stays attached through the reset.
        curl_easy_reset(static_cast<CURL*>(slot.easy));
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (idle_.size() < kIdleSlots) {
                idle_.push_back(slot);
                return;
            }
        }
        CloseSlot(slot);
        curl_easy_cleanup(static_cast<CURL*>(slot.easy));
        delete slot.sockets;
    }

private:
    static constexpr size_t kIdleSlots = 8;
    static constexpr long kConnectionsPerMulti = 4;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ConnectionGroup*>(self)->LockFor(data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionGroup*>(self)->LockFor(data).unlock();
    }
    std::mutex& LockFor(curl_lock_data data) {
        size_t index = static_cast<size_t>(data);
        return locks_[index < CURL_LOCK_DATA_LAST ? index : 0];
    }

    CURLSH* share_ = nullptr;
    std::mutex locks_[CURL_LOCK_DATA_LAST];  // one per kind of shared data
    std::mutex idleMutex_;
    std::vector<GroupSlot> idle_;
};

namespace {

// The groups, most recently used first; never destroyed (see TlsState).
struct GroupTable {
    std::mutex mutex;
    std::list<std::pair<std::string, std::shared_ptr<ConnectionGroup>>> groups;
};

GroupTable& Groups() {
    static GroupTable* table = new GroupTable;
    return *table;
}

const size_t kMaxGroups = 16;

// A key of this process for the group keys, which are made from secrets.
// (The keys are made without OpenSSL: handles are made and released also
// while the process exits, after OpenSSL has torn itself down.)
const unsigned char* ProcessKey() {
    static unsigned char key[SHA256_DIGEST_BYTES];
    static std::once_flag once;
    std::call_once(once, [] {
        if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
            // Without randomness the key still separates the groups; it only
            // no longer hides the key password behind the digest.
            for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 37u + 11u);
        }
    });
    return key;
}

// HMAC-SHA-256 of `text` under the process key.
std::string KeyedDigest(const std::string& text) {
    unsigned char pad[64] = {0};
    std::memcpy(pad, ProcessKey(), SHA256_DIGEST_BYTES);
    unsigned char inner[SHA256_DIGEST_BYTES];
    unsigned char outer[SHA256_DIGEST_BYTES];
    SHA256_CTX ctx;
    for (unsigned char& b : pad) b ^= 0x36;
    SHA256Init(&ctx);
    SHA256Update(&ctx, pad, sizeof pad);
    SHA256Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
    SHA256Final(inner, &ctx);
    for (unsigned char& b : pad) b ^= 0x36 ^ 0x5c;
    SHA256Init(&ctx);
    SHA256Update(&ctx, pad, sizeof pad);
    SHA256Update(&ctx, inner, sizeof inner);
    SHA256Final(outer, &ctx);
    WipeBytes(pad, sizeof pad);
    WipeBytes(inner, sizeof inner);
    return std::string(reinterpret_cast<const char*>(outer), sizeof outer);
}

void AppendField(std::string* out, const char* data, size_t len) {
    out->append(std::to_string(len)).append(1, ':').append(data, len);
}

void AppendField(std::string* out, const std::string& field) { AppendField(out, field.data(), field.size()); }

void AppendField(std::string* out, uint64_t value) { AppendField(out, std::to_string(value)); }

}  // namespace

std::string ConnectionGroupKey(const ConnectionConfig& config) {
    const TlsSettings& tls = *config.tls;
    if (tls.verify != nullptr || !config.proxyPassword.Empty() || config.proxyAuth != HTTPAPI_PROXY_AUTH_NONE) {
        return std::string();
    }
    std::string text;  // holds the key password until it is digested
    text.reserve(1024);  // room enough that no grown copy is left behind
    AppendField(&text, config.proxyUrl);
    AppendField(&text, config.proxyPort);
    AppendField(&text, config.connectTo);
    AppendField(&text, config.tlsMode);
    AppendField(&text, config.caCertPath);
    AppendField(&text, config.clientCertPath);
    AppendField(&text, config.clientCertDer ? 1u : 0u);
    AppendField(&text, config.clientKeyPath);
    AppendField(&text, config.clientKeyDer ? 1u : 0u);
    AppendField(&text, config.clientKeyPassword.CStr(), config.clientKeyPassword.Size());
    AppendField(&text, config.dscp);
    AppendField(&text, tls.hasCipherList ? "1" + tls.cipherList : std::string("0"));
    AppendField(&text, tls.systemVerify ? 1u : 0u);
    AppendField(&text, tls.extraCAsDigest);
    std::string key = KeyedDigest(text);
    WipeString(&text);
    return key;
}

std::shared_ptr<ConnectionGroup> FindConnectionGroup(const ConnectionConfig& config) {
    if (config.groupKey.empty()) return nullptr;
    GroupTable& table = Groups();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.groups.begin(); it != table.groups.end(); ++it) {
        if (it->first == config.groupKey) {
            table.groups.splice(table.groups.begin(), table.groups, it);
            return it->second;
        }
    }
    std::shared_ptr<ConnectionGroup> group;
    try {
        group = std::make_shared<ConnectionGroup>();
        if (!group->Ready()) return nullptr;
        table.groups.emplace_front(config.groupKey, group);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A group that falls off the end lives on until its last exchange ends.
    if (table.groups.size() > kMaxGroups) table.groups.pop_back();
    return group;
}

bool TakeGroupSlot(ConnectionGroup& group, GroupSlot* slot) { return group.Take(slot); }
void ReturnGroupSlot(ConnectionGroup& group, GroupSlot slot) { group.Give(slot); }

namespace {

// Records settled shortly before, most recent first; never destroyed (see
// TlsState). Only records without secrets are kept here, so that a secret
// still goes with the last handle that holds it.
struct SettledTable {
    std::mutex mutex;
    std::list<std::shared_ptr<const ConnectionConfig>> configs;
};

SettledTable& Settled() {
    static SettledTable* table = new SettledTable;
    return *table;
}

const size_t kMaxSettled = 8;

bool HoldsSecret(const ConnectionConfig& config) {
    return !config.proxyPassword.Empty() || !config.clientKeyPassword.Empty();
}

bool SameRecord(const ConnectionConfig& a, const ConnectionConfig& b) {
    return a.tls == b.tls && a.tlsMode == b.tlsMode && a.dscp == b.dscp && a.timeoutS == b.timeoutS &&
           a.connectTimeoutS == b.connectTimeoutS && a.proxyPort == b.proxyPort && a.proxyAuth == b.proxyAuth &&
           a.clientCertDer == b.clientCertDer && a.clientKeyDer == b.clientKeyDer && a.proxyUrl == b.proxyUrl &&
           a.proxyUser == b.proxyUser && a.connectTo == b.connectTo && a.caCertPath == b.caCertPath &&
           a.clientCertPath == b.clientCertPath && a.clientKeyPath == b.clientKeyPath;
}

}  // namespace

std::shared_ptr<const ConnectionConfig> SettleConnectionConfig(std::shared_ptr<ConnectionConfig> config) {
    if (HoldsSecret(*config)) {
        config->groupKey = ConnectionGroupKey(*config);
        return config;
    }
    SettledTable& table = Settled();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        for (auto it = table.configs.begin(); it != table.configs.end(); ++it) {
            if (SameRecord(**it, *config)) {
                table.configs.splice(table.configs.begin(), table.configs, it);
                return *it;
            }
        }
    }
    config->groupKey = ConnectionGroupKey(*config);
    std::shared_ptr<const ConnectionConfig> settled = std::move(config);
    std::lock_guard<std::mutex> lock(table.mutex);
    table.configs.push_front(settled);
    if (table.configs.size() > kMaxSettled) table.configs.pop_back();
    return settled;
}

void DropConnectionGroups() {
    std::list<std::pair<std::string, std::shared_ptr<ConnectionGroup>>> dropped;
    std::list<std::shared_ptr<const ConnectionConfig>> settled;
    {
        GroupTable& table = Groups();
        std::lock_guard<std::mutex> lock(table.mutex);
        dropped.swap(table.groups);
    }
    {
        SettledTable& table = Settled();
        std::lock_guard<std::mutex> lock(table.mutex);
        settled.swap(table.configs);
    }
    // Closed here, outside the tables' locks (unless an exchange still runs).
}

}  // namespace kem_httptrans
