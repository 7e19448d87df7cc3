// What the writer tests share: a scratch folder, whole-file reads, a walk
// over the chunks of a written file, and a whole-content comparison of two
// databases.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "objdb/check.h"
#include "objdb/db_internal.h"
#include "objio/writers.h"

// A fresh folder under the test temp folder, removed with what it holds.
class ScratchDir {
public:
    // mkdtemp writes the chosen name over the six X's of its argument, so the pattern is copied
    // into a writable buffer that ends in a null byte. When no folder can be made, path_ stays
    // empty, which ok() reports and the destructor takes as nothing to remove.
    ScratchDir() {
        std::string pattern = testing::TempDir() + "vz_write_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, and an exception leaving a destructor would end the test program.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A handle of its own for reading files back, checked when it goes.
struct OtherDb {
    OtherDb() : db(CreateDatabase(0)) {}
    ~OtherDb() {
        // The check has to come before DestroyDatabase, while there is still a database to look
        // at; a failure adds the checker's message to the test output.
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        DestroyDatabase(&db);
    }
    ObjectDatabase *db;
};

// A file that cannot be opened gives the same empty vector as an empty file. walk_chunks turns
// both into a failure, since it wants at least 12 bytes.
inline std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

inline bool write_text_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands on the left of && so that it runs even after a short write. Its result counts
    // because buffered bytes may reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

// The caller must make sure that at + 4 does not pass the end, since operator[] checks nothing.
// Each byte is widened before its shift, so a first byte of 0x80 or more does not shift into the
// sign of an int. Bytes 00 00 01 02 give 258.
inline uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct WrittenChunk {
    std::string id;
    uint32_t size;
    size_t body;  // offset of the body in the file
};

// Walks a written object file: "FORM", a size equal to the file size - 8, the
// form type, then chunks whose sizes add up exactly to the end of the file.
inline testing::AssertionResult walk_chunks(const std::vector<uint8_t> &bytes, const char *formType,
                                            std::vector<WrittenChunk> *chunks) {
    // Results of an earlier walk are dropped first. After a failure the list holds the chunks that
    // were accepted before the bad one.
    chunks->clear();
    if (bytes.size() < 12) return testing::AssertionFailure() << "only " << bytes.size() << " bytes";
    if (std::memcmp(bytes.data(), "FORM", 4) != 0) return testing::AssertionFailure() << "no FORM";
    // The length test above keeps size - 8 from wrapping below zero. A file of 100 bytes must
    // declare 92 here.
    if (be32(bytes, 4) != bytes.size() - 8)
        return testing::AssertionFailure() << "FORM size " << be32(bytes, 4) << " for a file of " << bytes.size();
    if (std::memcmp(bytes.data() + 8, formType, 4) != 0) return testing::AssertionFailure() << "form type differs";
    size_t at = 12;
    while (at < bytes.size()) {
        // The loop condition keeps at below the size, so this subtraction cannot wrap. One to
        // seven left-over bytes are an error, not a silent end.
        if (bytes.size() - at < 8) return testing::AssertionFailure() << "chunk header cut at " << at;
        WrittenChunk chunk{std::string(reinterpret_cast<const char *>(bytes.data() + at), 4), be32(bytes, at + 4),
                           at + 8};
        // The header test guarantees that body is at most the file size, so the room left is
        // computed without wrapping. A chunk that ends exactly at the end of the file passes.
        if (chunk.size > bytes.size() - chunk.body)
            return testing::AssertionFailure() << chunk.id << " of " << chunk.size << " bytes at " << at
                                               << " runs past the end";
        chunks->push_back(chunk);
        // The next header is expected directly after the declared size, with no pad byte skipped.
        at = chunk.body + chunk.size;
    }
    return testing::AssertionSuccess();
}

// The chunk must come from a successful walk_chunks over the same bytes, because its range is not
// checked again here.
inline std::vector<uint8_t> chunk_body(const std::vector<uint8_t> &bytes, const WrittenChunk &chunk) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(chunk.body),
                                bytes.begin() + static_cast<long>(chunk.body + chunk.size));
}

// -- Whole-content comparison

inline std::vector<uint8_t> raw_bytes(const uint8_t *data, int32_t length) {
    // Null data and a zero length both become an empty vector, so the comparisons below treat them
    // as equal.
    if (!data || length <= 0) return {};
    return std::vector<uint8_t>(data, data + length);
}

inline void expect_same_polygon_sets(const Layer *a, const Layer *b, const ObjectDatabase *da,
                                     const ObjectDatabase *dbb, bool flags = true) {
    // The sets are read through views for each known type, so the comparison does not depend on
    // which polygon type is selected and changes no selection.
    for (uint32_t type : vz::kPolygonTypes) {
        char typeText[5];
        vz::id_to_text(type, typeText);
        SCOPED_TRACE(typeText);
        const vz::PolygonSetView x = vz::polygon_set_view(a, type);
        const vz::PolygonSetView y = vz::polygon_set_view(b, type);
        ASSERT_EQ(x.polygonCount, y.polygonCount);
        for (int32_t i = 0; i < x.polygonCount; ++i) {
            const Polygon &p = x.polygons[i];
            const Polygon &q = y.polygons[i];
            // A fatal check, because the vectors below are built from each side's own count. It
            // leaves only this function; the caller goes on with its next comparison.
            ASSERT_EQ(p.vertexCount, q.vertexCount) << "polygon " << i;
            EXPECT_EQ(std::vector<int32_t>(p.points, p.points + p.vertexCount),
                      std::vector<int32_t>(q.points, q.points + q.vertexCount))
                << "polygon " << i;
            if (flags) {
                EXPECT_EQ(p.flags, q.flags) << "polygon " << i;
            }
            const char *sa = vz::polygon_surface_name(da, &p);
            const char *sb = vz::polygon_surface_name(dbb, &q);
            EXPECT_EQ(std::string(sa ? sa : "<none>"), std::string(sb ? sb : "<none>")) << "polygon " << i;
        }
    }
}

inline void expect_same_points(const Layer *a, const Layer *b) {
    ASSERT_EQ(a->pointCount, b->pointCount);
    for (int32_t i = 0; i < a->pointCount; ++i) {
        // The arguments are not interchangeable: a is the source with double precision, b the copy
        // read back from a file. A coordinate of 0.1 in a is narrowed to 0.1f, and b must hold
        // exactly that value.
        EXPECT_EQ(static_cast<float>(a->points[i].x), b->points[i].x) << "point " << i;
        EXPECT_EQ(static_cast<float>(a->points[i].y), b->points[i].y) << "point " << i;
        EXPECT_EQ(static_cast<float>(a->points[i].z), b->points[i].z) << "point " << i;
    }
}

// The values of one point of a discontinuous map, in chain order.
inline const VmadValue *vmad_chain(const Vmad &map, int32_t point) {
    // The table may be shorter than the layer's point list. A point beyond its end counts as one
    // without values.
    if (point >= map.tableCapacity || !map.pointEntries) return nullptr;
    int32_t e = map.pointEntries[point];
    return e >= 0 && e < map.entryCount ? map.entries[e].first : nullptr;
}

// Everything a version-2 file carries: layers with points, polygon sets (with
// flags and surfaces), tag maps, vertex maps and discontinuous maps; tags,
// clips, envelopes and surfaces.
inline void expect_same_object(const ObjectDatabase *a, const ObjectDatabase *b) {
    ASSERT_EQ(a->layerCount, b->layerCount);
    const Layer *x = a->firstLayer;
    const Layer *y = b->firstLayer;
    // The layer counts are already known to match; testing both pointers still guards against a
    // list that is shorter than its count.
    for (; x && y; x = x->next, y = y->next) {
        SCOPED_TRACE(std::string("layer ") + x->name);
        EXPECT_EQ(x->number, y->number);
        EXPECT_EQ(x->flags, y->flags);
        EXPECT_EQ(x->parent, y->parent);
        EXPECT_STREQ(x->name, y->name);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<float>(x->pivot[i]), y->pivot[i]);
        expect_same_points(x, y);
        expect_same_polygon_sets(x, y, a, b);
        for (uint32_t type : vz::kPolygonTypes) {
            const vz::PolygonSetView s = vz::polygon_set_view(x, type);
            const vz::PolygonSetView t = vz::polygon_set_view(y, type);
            ASSERT_EQ(s.tagMapCount, t.tagMapCount);
            for (int32_t m = 0; m < s.tagMapCount; ++m) {
                const PolygonTagMap &p = s.tagMaps[m];
                const PolygonTagMap &q = t.tagMaps[m];
                EXPECT_EQ(p.type, q.type);
                ASSERT_EQ(p.entryCount, q.entryCount);
                for (int32_t e = 0; e < p.entryCount; ++e) {
                    EXPECT_EQ(p.entryPolygons[e], q.entryPolygons[e]);
                    // Tag numbers index each database's own table, so the texts are compared
                    // instead of the numbers.
                    EXPECT_STREQ(a->tags[p.entryTags[e]].text, b->tags[q.entryTags[e]].text);
                }
            }
        }
        ASSERT_EQ(x->vmapCount, y->vmapCount);
        for (int32_t m = 0; m < x->vmapCount; ++m) {
            const Vmap &p = x->vmaps[m];
            const Vmap &q = y->vmaps[m];
            EXPECT_EQ(p.type, q.type);
            EXPECT_STREQ(p.name, q.name);
            ASSERT_EQ(p.dimension, q.dimension);
            ASSERT_EQ(p.entryCount, q.entryCount);
            for (int32_t e = 0; e < p.entryCount; ++e) {
                EXPECT_EQ(p.entryPoints[e], q.entryPoints[e]);
                // Values lie flat, dimension after dimension for each entry: with dimension 2,
                // entry 3 has its second value at 3 * 2 + 1 = 7.
                for (int32_t d = 0; d < p.dimension; ++d)
                    EXPECT_EQ(p.values[e * p.dimension + d], q.values[e * q.dimension + d]);
            }
        }
        ASSERT_EQ(x->vmadCount, y->vmadCount);
        for (int32_t m = 0; m < x->vmadCount; ++m) {
            const Vmad &p = x->vmads[m];
            const Vmad &q = y->vmads[m];
            EXPECT_EQ(p.type, q.type);
            EXPECT_EQ(p.polygonType, q.polygonType);
            EXPECT_STREQ(p.name, q.name);
            ASSERT_EQ(p.dimension, q.dimension);
            for (int32_t point = 0; point < x->pointCount; ++point) {
                const VmadValue *u = vmad_chain(p, point);
                const VmadValue *v = vmad_chain(q, point);
                // Both chains are followed in step, so the order of values at a point matters too.
                // The loop ends with the shorter chain, and the check after it catches a remainder
                // on either side.
                for (; u && v; u = u->next, v = v->next) {
                    EXPECT_EQ(u->polygon, v->polygon) << "point " << point;
                    EXPECT_EQ(std::vector<float>(u->values, u->values + p.dimension),
                              std::vector<float>(v->values, v->values + q.dimension))
                        << "point " << point;
                }
                EXPECT_TRUE(!u && !v) << "chains of point " << point << " differ in length";
            }
        }
    }
    ASSERT_EQ(a->tagCount, b->tagCount);
    // Tags are compared position by position, so the same texts in another order count as a
    // difference.
    for (int32_t t = 0; t < a->tagCount; ++t) EXPECT_STREQ(a->tags[t].text, b->tags[t].text);
    ASSERT_EQ(a->clipCount, b->clipCount);
    for (int32_t c = 0; c < a->clipCount; ++c) {
        EXPECT_EQ(a->clips[c].id, b->clips[c].id);
        EXPECT_EQ(raw_bytes(a->clips[c].data, a->clips[c].dataLength), raw_bytes(b->clips[c].data, b->clips[c].dataLength));
    }
    ASSERT_EQ(a->envelopeCount, b->envelopeCount);
    for (int32_t e = 0; e < a->envelopeCount; ++e) {
        EXPECT_EQ(a->envelopes[e].index, b->envelopes[e].index);
        EXPECT_EQ(raw_bytes(a->envelopes[e].data, a->envelopes[e].dataLength),
                  raw_bytes(b->envelopes[e].data, b->envelopes[e].dataLength));
    }
    ASSERT_EQ(a->surfaceCount, b->surfaceCount);
    for (int32_t s = 0; s < a->surfaceCount; ++s) {
        EXPECT_STREQ(a->surfaces[s].name, b->surfaces[s].name);
        EXPECT_EQ(raw_bytes(a->surfaces[s].data, a->surfaces[s].dataLength),
                  raw_bytes(b->surfaces[s].data, b->surfaces[s].dataLength));
    }
}
