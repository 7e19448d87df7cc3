// Surfaces for the host: image look-ups in the host's list, streams passed
// through unchanged, and image-map blocks and colour-map references added
// from the Morla file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "convert/convert.h"
#include "codec/surf2.h"

using namespace plugin_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A parsed stream, released at the end of the scope.
struct Parsed {
    explicit Parsed(const Bytes &bytes) {
        // The default initialisers of record and ok have already run by now, although both are
        // declared further down, so the parser gets a zeroed record.
        ok = vz::surf2_parse(nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), &record) != nullptr;
    }
    // Also runs after a failed parse, so whatever the parser had stored in the record by then is
    // released too.
    ~Parsed() { vz::surf2_clear(nullptr, &record); }
    // A copy would share what the record points to, and both destructors would release it.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    vz::SurfaceRecord record{};
    bool ok = false;
};

// Gives the form a stream takes after one parse and one pack by the library. Tests use it to show
// that nothing else changed; the exact bytes of a packed surface are spelled out by hand in
// ImagedSurfaceStreamIsExact.
Bytes normalised(const Bytes &bytes) {
    Parsed parsed(bytes);
    Bytes out(vz::surf2_measure(nullptr, &parsed.record));
    // The buffer is sized by surf2_measure first and then cut to the length that packing returns.
    out.resize(vz::surf2_pack(nullptr, out.data(), &parsed.record));
    return out;
}

// A body that is not in packed form: "SIDE" carries two bytes too many and
// "DIFF" comes before "COLR", so packing changes it.
Bytes loose_body() {
    IffBuilder b;
    b.begin("DIFF", true).f4(0.75f).vx(0).end();
    b.begin("SIDE", true).u2(3).u2(0).end();
    b.begin("COLR", true).vec(0.5f, 0.5f, 0.25f).vx(0).end();
    return b.bytes;
}

// A body with a block of its own and a colour-map reference.
Bytes body_with_block() {
    IffBuilder b;
    b.begin("COLR", true).vec(0.5f, 0.5f, 0.25f).vx(0).end();
    // The two ends close CHAN and PROC. BLOK stays open for the VALU on the next line, whose
    // second end closes it.
    b.begin("BLOK", true).begin("PROC", true).u1(0x80).u1(0).begin("CHAN", true).id("DIFF").end().end();
    b.begin("VALU", true).f4(0.5f).end().end();
    // The name differs from "Vertex Color", which the import writes, so a kept reference can be
    // told from a replaced one.
    b.begin("VCOL", true).f4(1.0f).vx(0).id("RGB ").s0("Old Colors").end();
    return b.bytes;
}

class PluginSurfaceTest : public PluginTest {
protected:
    // The 3 x 3 grid on "Wood"; a second, unused surface "Spare".
    ObjectSpec object(const Bytes &wood, const Bytes &spare = surface_body(0.2f)) {
        ObjectSpec spec;
        spec.layers.push_back(grid_layer(3, 3, "Wood"));
        spec.surfaces.push_back({"Wood", wood});
        spec.surfaces.push_back({"Spare", spare});
        return spec;
    }

    MorlaSpec morla(const ObjectSpec &spec, const std::string &image, const std::string &spareImage = "") {
        MorlaSpec m;
        // The second name differs from the object's "Spare" on purpose: surfaces are paired by
        // position, so the object's second body is expected under "Other". An empty image is
        // written as NULL.
        m.surfaces = {{"Wood", image}, {"Other", spareImage}};
        m.channels.push_back(channel_for(0, spec.layers[0]));
        return m;
    }

    std::string image(const std::string &name) {
        std::string path = dir.file(name);
        EXPECT_TRUE(write_file(path, "image"));
        return path;
    }

    // Must be called before run, since the import reads the file. A failed ASSERT leaves just this
    // helper, and the test itself goes on.
    void options(const char *text) { ASSERT_TRUE(write_file(dir.file("VEDIZAVO.CFG"), text)); }

    // Returns a copy of the stream stored under the name in the imported object. A missing object
    // or a surface without data gives an empty result, so tests that compare two results should
    // make sure they are not both empty.
    static Bytes received(const vz::host::ImportOutcome &outcome, const char *name) {
        Bytes bytes;
        if (!outcome.object) return bytes;
        const SurfaceEntry *entry = outcome.object->operations.FindSurface(outcome.object, name);
        EXPECT_NE(entry, nullptr) << name;
        if (entry && entry->data) bytes.assign(entry->data, entry->data + entry->dataLength);
        return bytes;
    }
};

// -- Images

TEST_F(PluginSurfaceTest, SameImageTwiceIsLoadedOnce) {
    std::string wood = image("wood.tga");
    ObjectSpec spec = object(surface_body(0.5f));
    vz::host::Host host;
    // Takes the first place in the list, so the image loaded by the import gets index 2, which
    // cannot be mistaken for a default of 0 or 1.
    host.addImage("already.tga");
    vz::host::ImportOutcome outcome = run(host, write_pair("same", spec, morla(spec, wood, wood)));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(host.images(), (std::vector<std::string>{"already.tga", wood}));
    for (const char *name : {"Wood", "Other"}) {
        SCOPED_TRACE(name);
        Parsed parsed(received(outcome, name));
        ASSERT_EQ(parsed.record.blockCount, 1);
        ASSERT_NE(parsed.record.blocks[0].imag, nullptr);
        EXPECT_EQ(parsed.record.blocks[0].imag->index, 2u);
    }
    EXPECT_TRUE(outcome.hostErrors.empty());
}

TEST_F(PluginSurfaceTest, PathWrittenDifferentlyIsLoadedAgain) {
    std::string wood = image("wood.tga");
    // Paths are compared as plain text. A change of case, a "/./" or a doubled slash makes a
    // different entry, even where the file system would open the same file.
    for (std::string held : {dir.file("WOOD.TGA"), dir.path() + "/./wood.tga", dir.path() + "//wood.tga"}) {
        SCOPED_TRACE(held);
        ObjectSpec spec = object(surface_body(0.5f));
        vz::host::Host host;
        host.addImage(held);
        vz::host::ImportOutcome outcome = run(host, write_pair("case", spec, morla(spec, wood)));
        ASSERT_EQ(outcome.result, 0);
        EXPECT_EQ(host.images(), (std::vector<std::string>{held, wood}));
        Parsed parsed(received(outcome, "Wood"));
        ASSERT_EQ(parsed.record.blockCount, 1);
        EXPECT_EQ(parsed.record.blocks[0].imag->index, 2u);
    }
}

TEST_F(PluginSurfaceTest, ImageTheHostCannotLoadStillGetsItsBlock) {
    ObjectSpec spec = object(surface_body(0.5f));
    vz::host::Host host;
    // No file of this name is created, so the host's list stays empty and the block is written
    // with image index 0.
    vz::host::ImportOutcome outcome = run(host, write_pair("missing", spec, morla(spec, dir.file("none.tga"))));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(host.images().empty());
    Parsed parsed(received(outcome, "Wood"));
    ASSERT_EQ(parsed.record.blockCount, 1);
    EXPECT_EQ(parsed.record.blocks[0].imag->index, 0u);
}

// -- Streams

TEST_F(PluginSurfaceTest, SurfaceWithoutImageArrivesAsStored) {
    // Covers the four settings of the two switches: without an image, none of them may touch the
    // stream.
    const char *switches[] = {"1\n1\n", "0\n0\n", "1\n0\n", "0\n1\n"};
    for (const char *text : switches) {
        SCOPED_TRACE(text);
        options(text);
        ObjectSpec spec = object(loose_body(), body_with_block());
        vz::host::Host host;
        vz::host::ImportOutcome outcome = run(host, write_pair("plain", spec, morla(spec, "")));
        ASSERT_EQ(outcome.result, 0);
        // loose_body changes when it is packed, so equal bytes show that the stream was passed on
        // without a parse and pack.
        EXPECT_EQ(received(outcome, "Wood"), loose_body());
        // The object's second surface goes under the Morla file's second name.
        EXPECT_EQ(received(outcome, "Other"), body_with_block());
        EXPECT_EQ(outcome.surfaces, 2u);
    }
}

TEST_F(PluginSurfaceTest, VersionOneSurfaceArrivesConverted) {
    ObjectSpec spec = object(surface_body(0.5f));
    std::string path = write_pair("old", spec, morla(spec, ""), 1);
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    // The expected bytes come from loading the same version-1 file and converting it with the
    // library, so the test compares the import with that conversion and does not depend on its
    // exact output.
    ASSERT_EQ(db->operations.LoadObject(db, dir.file("old.lwo").c_str(), 1, nullptr), DB_OK);
    Bytes expected[2];
    for (int32_t i = 0; i < 2; ++i) {
        SurfaceEntry *copy = vz::surface_in_format(db, i, 2);
        ASSERT_NE(copy, nullptr);
        expected[i].assign(copy->data, copy->data + copy->dataLength);
        // The copy is released through the database it came from, so this has to happen before
        // DestroyDatabase.
        vz::free_surface_copy(db, copy);
    }
    DestroyDatabase(&db);
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, path);
    ASSERT_EQ(outcome.result, 0);
    // received gives an empty result for a missing surface, so without this check two empty
    // streams would pass as equal.
    EXPECT_FALSE(expected[0].empty());
    EXPECT_EQ(received(outcome, "Wood"), expected[0]);
    EXPECT_EQ(received(outcome, "Other"), expected[1]);
}

// The whole stream of an imaged surface, one channel, version 4, both
// switches on: the object's attributes, one image-map block, the colour map.
TEST_F(PluginSurfaceTest, ImagedSurfaceStreamIsExact) {
    std::string wood = image("wood.tga");
    ObjectSpec spec = object(body_with_block());
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("exact", spec, morla(spec, wood)));
    ASSERT_EQ(outcome.result, 0);

    IffBuilder b;
    b.begin("COLR", true).vec(0.5f, 0.5f, 0.25f).vx(0).end();
    // The image map stands where the object's PROC block was: the old block is replaced, while the
    // COLR attribute before it is kept.
    b.begin("BLOK", true);
    b.begin("IMAP", true).u1(0x80).u1(0);
    b.begin("CHAN", true).id("COLR").end();
    b.begin("OPAC", true).u2(0).f4(1.0f).vx(0).end();
    b.begin("ENAB", true).u2(1).end();
    b.begin("NEGA", true).u2(0).end();
    b.begin("AXIS", true).u2(1).end();
    b.end();
    b.begin("TMAP", true);
    b.begin("CNTR", true).vec(0, 0, 0).vx(0).end();
    b.begin("SIZE", true).vec(1, 1, 1).vx(0).end();
    b.begin("ROTA", true).vec(0, 0, 0).vx(0).end();
    b.begin("FALL", true).u2(0).vec(0, 0, 0).vx(0).end();
    b.begin("OREF", true).s0("(none)").end();
    b.begin("CSYS", true).u2(0).end();
    b.end();
    b.begin("PROJ", true).u2(5).end();
    b.begin("AXIS", true).u2(2).end();
    // The host starts without images, so the one loaded here has index 1.
    b.begin("IMAG", true).vx(1).end();
    b.begin("VMAP", true).s0("Texture").end();
    b.begin("AAST", true).u2(1).f4(1.0f).end();
    b.begin("PIXB", true).u2(1).end();
    b.begin("STCK", true).u2(0).f4(0.0f).end();
    b.begin("TAMP", true).f4(1.0f).vx(0).end();
    b.end();
    // COLR takes 6 bytes of header, 12 for three floats and 2 for the envelope index, so the block
    // starts at byte 20.
    const size_t blockAt = 20;
    // 6 + 4 + 2 + 4 bytes, then "Vertex Color" with its terminator, 13 bytes padded to 14, make
    // 30.
    b.begin("VCOL", true).f4(1.0f).vx(0).id("RGB ").s0("Vertex Color").end();

    Bytes got = received(outcome, "Wood");
    EXPECT_EQ(got, b.bytes);
    // Block payload 248 (header 56, texture map 110, block sub-chunks 82); VCOL 30 in all.
    ASSERT_EQ(b.bytes.size(), blockAt + 6 + 248 + 30);
    // The length follows the four-byte ID with the high byte first, so 248 is stored as 0 and 248.
    // Reading it from the expected stream checks the builder as well.
    EXPECT_EQ((b.bytes[blockAt + 4] << 8) | b.bytes[blockAt + 5], 248);
}

TEST_F(PluginSurfaceTest, ChannelsOutsideTheTableGetNoBlock) {
    std::string wood = image("wood.tga");
    ObjectSpec spec = object(body_with_block());
    MorlaSpec m = morla(spec, wood);
    // The channels stand in the file as 0, 7, 2, 4. Blocks are expected for 0 and 2, in that
    // order: 7 has no surface channel, and 4 is empty.
    m.channels.push_back(channel_for(7, spec.layers[0]));
    m.channels.push_back(channel_for(2, spec.layers[0]));
    m.channels.push_back({4, {}});  // no polygons: no block
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("channels", spec, m));
    ASSERT_EQ(outcome.result, 0);
    Parsed parsed(received(outcome, "Wood"));
    ASSERT_EQ(parsed.record.blockCount, 2);
    // Channel 0 drives the colour and channel 2 the bump; both blocks refer to the same map name,
    // "Texture".
    const uint32_t expected[] = {VZ_ID4('C', 'O', 'L', 'R'), VZ_ID4('B', 'U', 'M', 'P')};
    for (int k = 0; k < 2; ++k) {
        const vz::SurfaceBlock &block = parsed.record.blocks[k];
        EXPECT_EQ(block.headerId, VZ_ID4('I', 'M', 'A', 'P'));
        ASSERT_NE(block.header, nullptr);
        ASSERT_NE(block.header->chan, nullptr);
        EXPECT_EQ(block.header->chan->channel, expected[k]);
        ASSERT_NE(block.vmap, nullptr);
        EXPECT_STREQ(block.vmap->name, "Texture");
        EXPECT_EQ(block.imag->index, 1u);
    }
}

// With colours on, version 4 sets the reference to the new map, while versions 1 and 2, whose
// layout carries no colours, remove it. With colours off the object's own reference stays. The
// texture switch decides separately whether the object's blocks are replaced.
TEST_F(PluginSurfaceTest, SwitchesAndVersionsDecideBlocksAndColourMap) {
    std::string wood = image("wood.tga");
    struct Case {
        const char *what;
        int version;
        const char *options;
        int blocks;             // -1: the object's own block stays
        const char *colourMap;  // VCOL name, or null for none
    } cases[] = {
        {"version 4, both on", 4, "1\n1\n", 1, "Vertex Color"},
        {"version 2 strips the colour map", 2, "1\n1\n", 1, nullptr},
        {"version 1 strips it too", 1, "1\n1\n", 1, nullptr},
        {"colours off keeps the object's", 2, "1\n0\n", 1, "Old Colors"},
        {"texture off keeps the object's blocks", 4, "0\n1\n", -1, "Vertex Color"},
        {"both off", 4, "0\n0\n", -1, "Old Colors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options(c.options);
        ObjectSpec spec = object(body_with_block());
        MorlaSpec m = morla(spec, wood);
        // morla_text follows this number, so the cases for versions 1 and 2 are written in the
        // older layout.
        m.version = c.version;
        vz::host::Host host;
        vz::host::ImportOutcome outcome = run(host, write_pair("switches", spec, m));
        ASSERT_EQ(outcome.result, 0);
        Bytes got = received(outcome, "Wood");
        Parsed parsed(got);
        ASSERT_TRUE(parsed.ok);
        if (c.blocks < 0) {
            ASSERT_EQ(parsed.record.blockCount, 1);
            EXPECT_EQ(parsed.record.blocks[0].headerId, VZ_ID4('P', 'R', 'O', 'C'));
        } else {
            ASSERT_EQ(parsed.record.blockCount, c.blocks);
            EXPECT_EQ(parsed.record.blocks[0].headerId, VZ_ID4('I', 'M', 'A', 'P'));
        }
        if (c.colourMap) {
            ASSERT_NE(parsed.record.vcol, nullptr);
            EXPECT_STREQ(parsed.record.vcol->name, c.colourMap);
            EXPECT_EQ(parsed.record.vcol->mapType, kRgb);
        } else {
            EXPECT_EQ(parsed.record.vcol, nullptr);
        }
        // True for the last case alone. The rows with blocks below 0 both name a colour map, so
        // strcmp is not reached with a null pointer.
        if (c.blocks < 0 && std::strcmp(c.colourMap, "Old Colors") == 0) {
            // Nothing added: the stream is the object's, normalised.
            EXPECT_EQ(got, normalised(body_with_block()));
        }
    }
}

TEST_F(PluginSurfaceTest, ImagedSurfaceWithBothSwitchesOffIsNormalisedOnly) {
    std::string wood = image("wood.tga");
    options("0\n0\n");
    ObjectSpec spec = object(loose_body());
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("loose", spec, morla(spec, wood)));
    ASSERT_EQ(outcome.result, 0);
    Bytes got = received(outcome, "Wood");
    // Naming an image is enough to send the surface through parse and pack, even when both
    // switches are off and nothing is added. A surface without an image keeps its loose form.
    EXPECT_NE(got, loose_body());
    EXPECT_EQ(got, normalised(loose_body()));
    Parsed parsed(got);
    ASSERT_NE(parsed.record.side, nullptr);
    // The two surplus bytes of SIDE are dropped by packing, but its value must survive.
    EXPECT_EQ(parsed.record.side->value, 3);
}

}  // namespace
