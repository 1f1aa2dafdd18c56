// How much of a reply the transport keeps: a synchronous body up to
// HTTPAPI_MAX_SYNC_BODY whatever its framing, a header section up to
// HTTPAPI_MAX_REPLY_HEAD, and at most HTTPAPI_MAX_ERROR_BODY of a transfer's
// reply that goes to memory.
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <cstdio>

namespace kem_testing {
namespace {

// Because of this, a body of exactly the limit has an empty tail in BigReply, and one byte more
// gives a tail of a single 'b'.
const size_t kBlock = 64 * 1024;  // HTTPAPI_MAX_SYNC_BODY is a whole number of them

// Chunk sizes are sent as hexadecimal digits without a prefix. A 64-bit value needs 16 of them,
// well within the buffer.
std::string Hex(size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// A reply whose body is `size` bytes of 'b' in the given framing, streamed
// without being held whole.
enum class Framing { kLength, kChunked, kUntilClose };
RawReply BigReply(Framing framing, size_t size, int status = 200) {
    RawReply reply;
    const std::string line = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    switch (framing) {
        case Framing::kLength:
            reply.bytes = line + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
            break;
        case Framing::kChunked:
            // The whole body is announced as one chunk, so its size line already tells the
            // receiver the full length.
            reply.bytes = line + "Transfer-Encoding: chunked\r\n\r\n" + Hex(size) + "\r\n";
            break;
        case Framing::kUntilClose:
            reply.bytes = line + "Connection: close\r\n\r\n";
            break;
    }
    reply.repeat = std::string(kBlock, 'b');
    reply.repeatCount = size / kBlock;
    // Adds what the whole blocks leave over: for 2 * kBlock + 5 bytes there are two repeats and 5
    // letters here. A chunked body also needs the line end that closes its chunk and the zero
    // chunk that ends the body.
    reply.tail = std::string(size % kBlock, 'b') + (framing == Framing::kChunked ? "\r\n0\r\n\r\n" : "");
    // With kUntilClose the close is the sole mark of the end of the body; without it the receiver
    // would go on waiting.
    reply.closeAfter = true;
    return reply;
}

const char* Name(Framing framing) {
    switch (framing) {
        case Framing::kLength: return "with a length";
        case Framing::kChunked: return "chunked";
        case Framing::kUntilClose: return "until the close";
    }
    return "";
}

class LimitsTest : public TransportTest {
protected:
    TempDir dir_;
};

TEST_F(LimitsTest, SynchronousBodyAboveTheLimitEndsTheExchangeInEveryFraming) {
    struct Case {
        Framing framing;
        size_t size;
        uint32_t code;
    };
    // The limit itself is still allowed: one byte above it fails in all three framings, and
    // exactly the limit passes.
    const Case cases[] = {
        {Framing::kLength, HTTPAPI_MAX_SYNC_BODY + 1, HTTPAPI_E_TOO_LARGE},
        {Framing::kChunked, HTTPAPI_MAX_SYNC_BODY + 1, HTTPAPI_E_TOO_LARGE},
        {Framing::kUntilClose, HTTPAPI_MAX_SYNC_BODY + 1, HTTPAPI_E_TOO_LARGE},
        {Framing::kChunked, HTTPAPI_MAX_SYNC_BODY, HTTPAPI_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.framing)) + ", " + std::to_string(c.size) + " bytes");
        RawServer server([&](const RawRequest&) {
            RawReply reply = BigReply(c.framing, c.size);
            // A body announced as too long is refused before it is read.
            if (c.framing == Framing::kLength && c.code != HTTPAPI_OK) {
                // Sends the header alone and then keeps the connection open without a body. The
                // client can give its answer only from the announced length; one that tried to
                // read the body first would get nothing.
                reply.repeatCount = 0;
                reply.tail.clear();
                reply.closeAfter = false;
                reply.stallAfter = true;
            }
            return reply;
        });
        uint32_t h = Prepare("GET", server.Url("/big"));
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), c.code);
        if (c.code == HTTPAPI_OK) {
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(reply->stHttpBody.ulBodyLen, c.size);
            // The body has a zero byte after its last one, so the buffer holds ulBodyLen + 1
            // bytes. The length does not count it.
            EXPECT_EQ(reply->stHttpBody.pcbody[c.size], '\0');
        } else {
            EXPECT_EQ(reply, nullptr);
        }
        // Runs for refused cases too, where the pointer is still null.
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
}

TEST_F(LimitsTest, HeaderSectionIsBounded) {
    struct Case {
        const char* name;
        size_t lines;
        size_t lineLength;
        bool refused;
    };
    // Each filler line is lineLength + 12 bytes long with its name and line end, so 1012 for the
    // rows of 1000. The first row therefore exceeds the limit. The last row leaves out 8 lines to
    // make room for those extra bytes and the other header lines. The single long line shows that
    // size counts, not just the number of lines.
    const Case cases[] = {
        {"many lines", HTTPAPI_MAX_REPLY_HEAD / 1000 + 1, 1000, true},
        {"one 2 MB line", 1, 2 * 1024 * 1024, true},
        {"below the limit", HTTPAPI_MAX_REPLY_HEAD / 1000 - 8, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const RawRequest&) {
            RawReply reply;
            reply.bytes = "HTTP/1.1 200 OK\r\n";
            reply.repeat = "X-Filler: " + std::string(c.lineLength, 'h') + "\r\n";
            reply.repeatCount = c.lines;
            reply.tail = "Content-Length: 2\r\n\r\nok";
            return reply;
        });
        // The same reply is sent to a synchronous call and to a download, since both have to keep
        // to the limit and report the same code.
        for (bool transfer : {false, true}) {
            uint32_t h = Prepare("GET", server.Url("/"));
            uint32_t code = 0;
            if (transfer) {
                code = RunTransfer(h, false, dir_.File("f")).code;
            } else {
                stHttpRsp* reply = nullptr;
                code = Send(h, &reply);
                HTTPAPI_ReleaseSynRsp(reply);
            }
            EXPECT_EQ(code, c.refused ? HTTPAPI_E_TOO_LARGE : HTTPAPI_OK) << (transfer ? "transfer" : "synchronous");
            EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        }
    }
}

TEST_F(LimitsTest, TransferKeepsAtMostTheErrorBodyLimitOfAReplyThatGoesToMemory) {
    // Well above the limit, and not a multiple of it, so a reply that was kept whole or cut at
    // some other place would show in the size check.
    const size_t size = 5 * HTTPAPI_MAX_ERROR_BODY + 17;
    ASSERT_TRUE(WriteFileText(dir_.File("up.bin"), "small file"));
    struct Case {
        const char* name;
        bool upload;
        Framing framing;
        int status;
    };
    // An error reply to a download goes to memory instead of the file. For an upload that holds
    // for a 200 as well, as there is no file to receive it.
    const Case cases[] = {
        {"download answered 500 until the close", false, Framing::kUntilClose, 500},
        {"download answered 404 chunked", false, Framing::kChunked, 404},
        {"upload answered 413 with a length", true, Framing::kLength, 413},
        {"upload answered 200 chunked", true, Framing::kChunked, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const RawRequest&) { return BigReply(c.framing, size, c.status); });
        // Written anew for each case. The downloads name this file as their target, and an error
        // reply must neither empty it nor write to it.
        ASSERT_TRUE(WriteFileText(dir_.File("down.bin"), "keep me"));
        uint32_t h = Prepare(c.upload ? "PUT" : "GET", server.Url("/"));
        Outcome outcome = RunTransfer(h, c.upload, dir_.File(c.upload ? "up.bin" : "down.bin"));
        // Unlike the synchronous call, a transfer does not fail when the reply is too long. It
        // succeeds with the real status and the body cut to the limit.
        EXPECT_EQ(outcome.code, HTTPAPI_OK);
        EXPECT_EQ(outcome.status, static_cast<uint32_t>(c.status));
        EXPECT_EQ(outcome.body.size(), HTTPAPI_MAX_ERROR_BODY);
        EXPECT_EQ(ReadFileText(dir_.File("down.bin")), "keep me");
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
}

}  // namespace
}  // namespace kem_testing
