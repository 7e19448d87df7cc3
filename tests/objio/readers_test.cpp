// What both object readers share: the FORM header and the chunk framing, with
// the same codes and the same detail in each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objdb/check.h"
#include "objio/readers.h"
#include "support/iff_builder.h"

namespace {

// Pairs a FORM type with the function that reads it. The fourth letter of form tells the two
// entries apart, '2' against 'B', and the helpers and cases below branch on it.
struct Reader {
    const char *form;
    DbError (*read)(ObjectDatabase *, FILE *, const char *, uint32_t);
};
const Reader kReaders[] = {{"LWO2", vz::lwo2_read_stream}, {"LWOB", vz::lwob_read_stream}};

// FORM <type>, a layer for the version-2 reader, one point, then `more`.
std::vector<uint8_t> object(const Reader &reader, void (*more)(IffBuilder &)) {
    IffBuilder b;
    b.begin("FORM").id(reader.form);
    // The version-2 object needs its layer before the points. The other form goes straight to
    // PNTS, so the chunk offsets differ between the two readers.
    if (reader.form[3] == '2') b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
    b.begin("PNTS").vec(1, 2, 3).end();
    more(b);
    b.end();
    return b.bytes;
}

// Holds copies only, so a result outlives the database and the file it came from.
struct Loaded {
    DbError rc;
    int32_t points;
    std::string detail;
};

Loaded load(const Reader &reader, std::vector<uint8_t> bytes) {
    ObjectDatabase *db = CreateDatabase(0);
    // The stream reads from the vector's own storage, so bytes has to stay alive and unchanged
    // until fclose.
    FILE *file = fmemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_NE(file, nullptr);
    // Braced initialisers run left to right: the read finishes before errorDetail is copied. The
    // copy is needed because the database is destroyed before the return.
    Loaded out{reader.read(db, file, "memory.lwo", 0), 0, db->errorDetail};
    std::fclose(file);
    // A file refused at its FORM header leaves no layer to select, and points keeps its 0.
    if (db->layerCount > 0) {
        db->operations.SetCurrentLayer(db, 0);
        out.points = db->operations.GetPointCount(db);
    }
    char message[256];
    // The database must be consistent after a failed load too, so the check runs for each case,
    // before the destroy.
    EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
    DestroyDatabase(&db);
    return out;
}

}  // namespace

TEST(ObjectReaders, AgreeOnHeadersAndFraming) {
    struct Case {
        const char *what;
        std::vector<uint8_t> (*bytes)(const Reader &);
        DbError expected;
        int32_t points;  // what stays loaded
        // Matched as a substring. Cases whose offset depends on the LAYR chunk start after the
        // offset, and the one naming the other version stops at "LWO".
        const char *detail;
    } cases[] = {
        {"no FORM", [](const Reader &) { return IffBuilder().id("CAT ").u4(4).id("LWOB").bytes; },
         DB_ERR_UNKNOWN_TYPE, 0, "UNKNOWN_TYPE [0] {CAT }"},
        {"FORM of the other version",
         [](const Reader &r) { return IffBuilder().id("FORM").u4(4).id(r.form[3] == '2' ? "LWOB" : "LWO2").bytes; },
         DB_ERR_UNKNOWN_TYPE, 0, "UNKNOWN_TYPE [8] {LWO"},
        {"FORM header cut after its size", [](const Reader &) { return IffBuilder().id("FORM").u4(4).bytes; },
         DB_ERR_FILE_READ, 0, "TRUNCATED [0] {FORM header}: the file ends after 8 of its 12 bytes"},
        {"FORM longer than the file",
         [](const Reader &r) {
             std::vector<uint8_t> b = object(r, [](IffBuilder &) {});
             // Byte 6 is the second lowest of the big-endian FORM size, so this adds 256. The
             // reader then looks for another chunk header where the file has ended.
             b[6] += 1;
             return b;
         },
         DB_ERR_FILE_READ, 1, "{chunk header}: the file ends 0 bytes into it"},
        {"body cut by the end of the file",
         [](const Reader &r) {
             std::vector<uint8_t> b = object(r, [](IffBuilder &m) { m.begin("PNTS").vec(4, 5, 6).end(); });
             // Of the 12 body bytes in the last PNTS, 8 remain. The first PNTS is whole, so its
             // one point stays loaded.
             b.resize(b.size() - 4);  // the FORM still counts them
             return b;
         },
         DB_ERR_FILE_READ, 1, "{PNTS 12}: the file holds 8 bytes of the body"},
        {"chunk running past the FORM end",
         [](const Reader &r) {
             std::vector<uint8_t> b = object(r, [](IffBuilder &m) { m.begin("PNTS").vec(4, 5, 6).end(); });
             // Byte 7 is the lowest of the FORM size. For LWOB the size goes from 44 to 40, so
             // there is no borrow.
             b[7] -= 4;  // the file holds the chunk, the FORM does not
             return b;
         },
         DB_ERR_BAD_FORMAT, 1, "{PNTS 12}: the chunk runs past the FORM end"},
    };
    for (const Reader &reader : kReaders) {
        for (const Case &c : cases) {
            Loaded got = load(reader, c.bytes(reader));
            EXPECT_EQ(got.rc, c.expected) << reader.form << ": " << c.what;
            EXPECT_EQ(got.points, c.points) << reader.form << ": " << c.what;
            EXPECT_NE(got.detail.find(c.detail), std::string::npos) << reader.form << ": " << c.what << ": " << got.detail;
        }
    }
}
