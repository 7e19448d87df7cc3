/*
 * Feeds small hand-built IFF files to a ChunkWalker and checks the order of its callbacks, its
 * error codes and its error texts. The helper walk opens the form, runs the walk over kHandlers
 * and copies what the recorder and the database hold into a WalkResult for the tests to compare.
 * Offsets in the expected texts count from the start of the file, so the first chunk stands at 12,
 * after the FORM header. The last test does without that helper and feeds the walker from a pipe
 * filled by a second thread.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/alloc.h"
#include "objio/chunk_walker.h"
#include "core/ids.h"
#include "support/iff_builder.h"

using namespace vz;

namespace {

// Records what the walker hands it. "FAIL" chunks fail with code 11.
struct Recorder {
    ObjectDatabase *db;
    ChunkWalker *walker;
    std::vector<std::string> events;

    // The event holds the chunk's ID, header offset and body length, then the byte values, as in
    // "body DATA 12 3:1,2,3,". ID and offset come from walker->current(), which must still
    // describe this chunk while its handler runs.
    void body(ChunkCursor &c) {
        std::string text = "body " + std::string(walker->current().text) + " ";
        text += std::to_string(walker->current().offset) + " " + std::to_string(c.limit) + ":";
        for (uint32_t i = 0; i < c.limit; ++i) text += std::to_string(c.position[i]) + ",";
        events.push_back(text);
    }
    // A handler returns nothing, so it reports failure through the walker. It pushes no event,
    // which leaves "done FAIL" as the only trace of such a chunk.
    void fails(ChunkCursor &) { walker->chunk_failed(DB_ERR_BAD_POLYGON, "as asked"); }
    void chunk_skipped(const ChunkHeader &chunk) {
        events.push_back("skip " + std::string(chunk.text) + " " + std::to_string(chunk.size));
    }
    void chunk_done(const ChunkHeader &chunk) { events.push_back("done " + std::string(chunk.text)); }
};

// An ID missing from this table, such as "SKIP", goes to chunk_skipped instead.
constexpr ChunkHandler<Recorder> kHandlers[] = {
    {id4("DATA"), &Recorder::body},
    {id4("FAIL"), &Recorder::fails},
};

// Copies taken from the database local to walk, so they outlive it. A failed open_form leaves
// walked at DB_OK because the walk is not run then; look at opened first.
struct WalkResult {
    DbError opened = DB_OK;
    DbError walked = DB_OK;
    DbError lastError = DB_OK;
    std::string detail;
    std::vector<std::string> events;
};

// Walks bytes from an exact-size heap copy through a memory stream.
WalkResult walk(const std::vector<uint8_t> &bytes, ChunkFailurePolicy policy) {
    WalkResult r;
    ObjectDatabase db;
    // Zeroing gives errorDetail an empty string to start with; a walk without failure would
    // otherwise copy out indeterminate bytes.
    std::memset(&db, 0, sizeof db);
    std::vector<uint8_t> exact(bytes);
    // fmemopen may refuse a length of zero, so an empty input becomes an empty temporary file.
    FILE *file = exact.empty() ? std::tmpfile() : fmemopen(exact.data(), exact.size(), "rb");
    EXPECT_NE(file, nullptr);
    {
        // The inner scope ends the walker before the stream it was given is closed.
        ChunkWalker walker(&db, file, policy);
        Recorder recorder{&db, &walker, {}};
        r.opened = walker.open_form(id4("TEST"));
        if (r.opened == DB_OK) r.walked = walker.walk(recorder, kHandlers);
        r.events = recorder.events;
    }
    std::fclose(file);
    r.lastError = db.lastError;
    r.detail = db.errorDetail;
    return r;
}

// The result has 43 bytes: "DATA" at 12, "SKIP" at 12 + 8 + 3 = 23 and the empty "DATA" at 23 + 8
// + 4 = 35. No pad byte follows the odd body. The FORM size is 35 and fits in byte 7, which the
// framing tests patch.
IffBuilder three_chunks() {
    IffBuilder b;
    b.begin("FORM").id("TEST");
    b.begin("DATA").u1(1).u1(2).u1(3).end();
    b.begin("SKIP").u4(7).end();
    b.begin("DATA").end();
    b.end();
    return b;
}

}  // namespace

TEST(ChunkWalker, HandsEachBodyToItsHandlerAndSkipsTheRest) {
    WalkResult r = walk(three_chunks().bytes, ChunkFailurePolicy::StopAtFirstFailure);
    EXPECT_EQ(r.opened, DB_OK);
    EXPECT_EQ(r.walked, DB_OK);
    EXPECT_EQ(r.lastError, DB_OK);
    const std::vector<std::string> expected = {
        "body DATA 12 3:1,2,3,", "done DATA", "skip SKIP 4", "done SKIP", "body DATA 35 0:", "done DATA",
    };
    EXPECT_EQ(r.events, expected);
}

// These refusals come from open_form, before any chunk is looked at, so even the lenient policy
// records no event. A wrong container is reported at offset 0, a wrong form type at 8 where its ID
// stands. Bytes that cannot be printed show as question marks.
TEST(ChunkWalker, FormHeaderRefusals) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        DbError expected;
        const char *detail;
    } cases[] = {
        {"empty file", {}, DB_ERR_UNKNOWN_TYPE, "UNKNOWN_TYPE [0] {FORM header}: a file of 0 bytes"},
        {"shorter than an ID", {'F', 'O'}, DB_ERR_UNKNOWN_TYPE, "a file of 2 bytes"},
        {"another container", IffBuilder().id("CAT ").u4(4).id("TEST").bytes, DB_ERR_UNKNOWN_TYPE,
         "UNKNOWN_TYPE [0] {CAT }"},
        {"cut in the size", IffBuilder().id("FORM").u2(0).bytes, DB_ERR_FILE_READ,
         "TRUNCATED [0] {FORM header}: the file ends after 6 of its 12 bytes"},
        {"cut in the type", IffBuilder().id("FORM").u4(4).u2(0x5445).bytes, DB_ERR_FILE_READ,
         "after 10 of its 12 bytes"},
        {"another form type", IffBuilder().id("FORM").u4(4).id("LWO2").bytes, DB_ERR_UNKNOWN_TYPE,
         "UNKNOWN_TYPE [8] {LWO2}: a FORM of another type than TEST"},
        {"unprintable form type", IffBuilder().id("FORM").u4(4).id("L\n\0\x80").bytes, DB_ERR_UNKNOWN_TYPE,
         "UNKNOWN_TYPE [8] {L???}"},
    };
    for (const Case &c : cases) {
        WalkResult r = walk(c.bytes, ChunkFailurePolicy::GoOnAfterFailure);
        EXPECT_EQ(r.opened, c.expected) << c.what;
        EXPECT_EQ(r.lastError, c.expected) << c.what;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << c.what << ": " << r.detail;
        EXPECT_TRUE(r.events.empty()) << c.what;
    }
}

// Framing failures end the walk under either policy; the chunks before stay.
TEST(ChunkWalker, FramingFailuresEndTheWalk) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        DbError expected;
        const char *detail;
        // Counts the chunk_done of the failing chunk too, provided its header could be read.
        size_t events;
    } cases[] = {
        {"FORM longer than the file: the next header is missing",
         [] {
             IffBuilder b = three_chunks();
             // The FORM end moves from 43 to 63 while the file still ends at 43, where the walker
             // looks for a fourth header.
             b.bytes[7] += 20;
             return b.bytes;
         }(),
         DB_ERR_FILE_READ, "TRUNCATED [43] {chunk header}: the file ends 0 bytes into it", 6},
        {"chunk header cut",
         [] {
             IffBuilder b = three_chunks();
             b.bytes.resize(b.bytes.size() - 3);
             // The FORM shrinks with the file, so both end at 40 and only 5 of the 8 header bytes
             // at 35 are left.
             b.bytes[7] -= 3;
             return b.bytes;
         }(),
         DB_ERR_FILE_READ, "TRUNCATED [35] {chunk header}: the file ends 5 bytes into it", 4},
        {"body beyond the end of the file",
         [] {
             IffBuilder b;
             b.begin("FORM").id("TEST").begin("DATA").u4(1).end().end();
             b.bytes[19] = 200;  // the DATA size
             // The FORM size becomes 0x0110, or 272, so the FORM ends at 280. The chunk ends at 20
             // + 200 = 220, inside it, and only the end of the file is crossed. Without this line
             // the chunk would run past the FORM as well.
             b.bytes[6] = 1;     // the FORM size, beyond 256
             return b.bytes;
         }(),
         DB_ERR_FILE_READ, "TRUNCATED [12] {DATA 200}: the file holds 4 bytes of the body", 1},
        {"skipped body beyond the end of the file",
         [] {
             IffBuilder b;
             b.begin("FORM").id("TEST").begin("SKIP").u4(1).end().end();
             b.bytes[19] = 200;
             b.bytes[6] = 1;
             return b.bytes;
         }(),
         DB_ERR_FILE_READ, "TRUNCATED [12] {SKIP 200}", 2},
        {"chunk running past the FORM",
         [] {
             IffBuilder b = three_chunks();
             // The FORM now ends at 41, while the header of the last chunk alone reaches from 35
             // to 43.
             b.bytes[7] -= 2;  // the FORM ends inside the last chunk
             return b.bytes;
         }(),
         DB_ERR_BAD_FORMAT, "BAD_FORMAT [35] {DATA 0}: the chunk runs past the FORM end at 41", 5},
        {"size that wraps 32 bits",
         [] {
             IffBuilder b;
             // The body starts at 20, and 20 + 0xFFFFFFF8 is 12 in 32 bits. An end computed that
             // way would lie inside the FORM, at the chunk's own header.
             b.begin("FORM").id("TEST").id("DATA").u4(0xFFFFFFF8u).u4(0).end();
             return b.bytes;
         }(),
         DB_ERR_BAD_FORMAT, "BAD_FORMAT [12] {DATA 4294967288}", 1},
    };
    for (ChunkFailurePolicy policy : {ChunkFailurePolicy::StopAtFirstFailure, ChunkFailurePolicy::GoOnAfterFailure}) {
        for (const Case &c : cases) {
            WalkResult r = walk(c.bytes, policy);
            EXPECT_EQ(r.opened, DB_OK) << c.what;
            EXPECT_EQ(r.walked, c.expected) << c.what;
            EXPECT_EQ(r.lastError, c.expected) << c.what;
            EXPECT_NE(r.detail.find(c.detail), std::string::npos) << c.what << ": " << r.detail;
            EXPECT_EQ(r.events.size(), c.events) << c.what;
        }
    }
}

// "FAIL" stands at 12 + 8 + 1 = 21 and the chunk after it at 21 + 8 + 2 = 31. Its chunk_done
// arrives under both policies. When the walk goes on it returns DB_OK, so only lastError and
// errorDetail still tell of the failure.
TEST(ChunkWalker, HandlerFailureStopsOrGoesOnByPolicy) {
    IffBuilder b;
    b.begin("FORM").id("TEST").begin("DATA").u1(1).end().begin("FAIL").u2(0).end().begin("DATA").u1(2).end().end();
    WalkResult stop = walk(b.bytes, ChunkFailurePolicy::StopAtFirstFailure);
    EXPECT_EQ(stop.walked, DB_ERR_BAD_POLYGON);
    EXPECT_EQ(stop.lastError, DB_ERR_BAD_POLYGON);
    EXPECT_EQ(stop.detail, "BAD_POLYGON [21] {FAIL 2}: as asked");
    EXPECT_EQ(stop.events, (std::vector<std::string>{"body DATA 12 1:1,", "done DATA", "done FAIL"}));

    WalkResult go = walk(b.bytes, ChunkFailurePolicy::GoOnAfterFailure);
    EXPECT_EQ(go.walked, DB_OK);
    EXPECT_EQ(go.lastError, DB_ERR_BAD_POLYGON);  // stays for the reader to return
    EXPECT_EQ(go.detail, stop.detail);
    EXPECT_EQ(go.events.size(), 5u);
    EXPECT_EQ(go.events[3], "body DATA 31 1:2,");
}

// Unlike a framing failure, a refused buffer is subject to the policy. The handler is not called
// but chunk_done is, and reaching the next chunk at 12 + 8 + 4 = 24 shows that the unread body was
// passed over.
TEST(ChunkWalker, BodyWithoutMemoryIsSkipped) {
    IffBuilder b;
    b.begin("FORM").id("TEST").begin("DATA").u4(1).end().begin("DATA").u1(9).end().end();
    for (ChunkFailurePolicy policy : {ChunkFailurePolicy::StopAtFirstFailure, ChunkFailurePolicy::GoOnAfterFailure}) {
        mem_test_fail_at(0);  // the first body's buffer
        WalkResult r = walk(b.bytes, policy);
        mem_test_fail_at(-1);
        EXPECT_EQ(r.lastError, DB_ERR_MEMORY);
        EXPECT_EQ(r.detail, "NO_MEMORY [12] {DATA 4}: no room for the body");
        if (policy == ChunkFailurePolicy::StopAtFirstFailure) {
            EXPECT_EQ(r.walked, DB_ERR_MEMORY);
            EXPECT_EQ(r.events, (std::vector<std::string>{"done DATA"}));
        } else {
            EXPECT_EQ(r.walked, DB_OK);
            EXPECT_EQ(r.events, (std::vector<std::string>{"done DATA", "body DATA 24 1:9,", "done DATA"}));
        }
    }
}

// A pipe cannot tell its size nor seek: bodies grow as their bytes arrive and
// skipped bodies are read and dropped.
TEST(ChunkWalker, StreamOfUnknownSize) {
    std::vector<uint8_t> big((9u << 20) + 5);
    // i * 31 alone repeats every 256 bytes; the added i >> 12 makes neighbouring 4096-byte blocks
    // differ, so a misplaced block fails the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    IffBuilder b;
    b.begin("FORM").id("TEST").begin("SKIP").raw(std::vector<uint8_t>(10000, 7)).end();
    b.begin("DATA").raw(big).end().begin("DATA").u2(0x0102).end().end();
    const std::vector<uint8_t> bytes = b.bytes;

    // A cut of 1000 bytes removes the 10 bytes of the last chunk and 990 of the big body. That
    // body's handler must then not run, and the error names its header at 12 + 8 + 10000 = 10020.
    for (size_t cut : {size_t{0}, size_t{1000}}) {
        SCOPED_TRACE(cut);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // A pipe holds far less than these 9 MB, so writing must overlap with reading; on one
        // thread write would block for good. It may also accept only part of a request, hence the
        // loop.
        std::thread writer([&] {
            size_t n = bytes.size() - cut;
            for (size_t at = 0; at < n;) {
                ssize_t wrote = write(fds[1], bytes.data() + at, n - at);
                if (wrote <= 0) break;
                at += static_cast<size_t>(wrote);
            }
            // Closing the write end gives the reader its end of file; without it the cut case
            // would wait for more bytes.
            close(fds[1]);
        });
        FILE *file = fdopen(fds[0], "rb");
        ASSERT_NE(file, nullptr);
        ObjectDatabase db;
        std::memset(&db, 0, sizeof db);
        std::vector<std::string> events;
        size_t matched = 0;
        {
            // A local struct cannot use the variables of the function around it, so it gets
            // pointers to them.
            struct Checker {
                const std::vector<uint8_t> *big;
                size_t *matched;
                std::vector<std::string> *events;
                void body(ChunkCursor &c) {
                    if (c.limit == big->size() && std::memcmp(c.position, big->data(), c.limit) == 0) ++*matched;
                    events->push_back("body " + std::to_string(c.limit));
                }
                void chunk_skipped(const ChunkHeader &) { events->push_back("skip"); }
                void chunk_done(const ChunkHeader &) {}
            } checker{&big, &matched, &events};
            const ChunkHandler<Checker> handlers[] = {{id4("DATA"), &Checker::body}};
            ChunkWalker walker(&db, file, ChunkFailurePolicy::StopAtFirstFailure);
            ASSERT_EQ(walker.open_form(id4("TEST")), DB_OK);
            DbError rc = walker.walk(checker, handlers);
            EXPECT_EQ(rc, cut ? DB_ERR_FILE_READ : DB_OK);
        }
        std::fclose(file);
        writer.join();
        if (cut) {
            EXPECT_EQ(events, (std::vector<std::string>{"skip"}));
            EXPECT_NE(std::string(db.errorDetail).find("TRUNCATED [10020] {DATA"), std::string::npos) << db.errorDetail;
        } else {
            EXPECT_EQ(matched, 1u);
            EXPECT_EQ(events, (std::vector<std::string>{"skip", "body " + std::to_string(big.size()), "body 2"}));
        }
    }
}
