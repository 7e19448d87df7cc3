// The import server: activation checks, file names and companions, refusals,
// the order of what the host receives, maps and their per-point or
// per-polygon values, the monitor and its abort, and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "support/alloc_sweep.h"

using namespace plugin_test;

namespace {

// The refusal text is kept as two lines because the two hosts record it differently:
// ImportCallsTest sees one entry with the lines joined by "|", while vz::host::Host lists two
// entries, each prefixed with "error: ".
const char kBuildLine1[] = "This plugin works on build 427 or later.";
const char kBuildLine2[] = "Please update your LightWave 3D.";

// The 3 x 3 grid (9 points, 4 quads around point 4) on surface "Wood", with
// a Morla file whose only surface names an image.
ObjectSpec grid_object(const std::string &surface = "Wood") {
    // The surface name goes into both the polygons and the surface list, so the object agrees with
    // itself. A test that gives one polygon another surface must also push that surface.
    ObjectSpec spec;
    spec.layers.push_back(grid_layer(3, 3, surface));
    spec.surfaces.push_back({surface, surface_body(0.5f)});
    return spec;
}

// The channel is built from layer 0 as it stands at the call, so polygon and corner counts match
// the object. Corners or polygons added to the object later do not reach it. The surface is "Wood"
// whatever name grid_object was given, so another name there needs its own surface entry here.
MorlaSpec grid_morla(const ObjectSpec &spec, int version = 4) {
    MorlaSpec morla;
    morla.version = version;
    morla.surfaces.push_back({"Wood", "wood.tga"});
    morla.channels.push_back(channel_for(0, spec.layers[0]));
    return morla;
}

// Type 0 stands for calls of every type, so calls whose own type is 0, such as the layer call,
// cannot be picked out by type here.
size_t count(const std::vector<Call> &calls, const std::string &kind, uint32_t type = 0) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call &c) {
        return c.kind == kind && (type == 0 || c.type == type);
    }));
}

std::vector<std::string> kinds(const std::vector<Call> &calls) {
    std::vector<std::string> out;
    for (const Call &c : calls) out.push_back(c.kind);
    return out;
}

// -- Activation

TEST_F(ImportCallsTest, OtherInterfaceVersionsReturnOneAndCallNothing) {
    // These are the versions on either side of 3, so both an older and a newer host are turned
    // away.
    for (long version : {2L, 4L}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(host.run("scene.morla", version), 1);
        EXPECT_TRUE(host.services.empty());
        EXPECT_TRUE(host.calls.empty());
        // The record holds -7 until an import writes a result, so finding it unchanged shows that
        // the record was left alone.
        EXPECT_EQ(host.record().result, -7);
    }
}

TEST_F(ImportCallsTest, BuildCheckUsesBits4To15) {
    // Builds 426 and 427 sit on the two sides of the limit. 0 and 4095 are the smallest and
    // largest numbers that twelve bits can hold.
    struct Case {
        uint32_t build;
        bool passes;
    } cases[] = {{426, false}, {427, true}, {0, false}, {4095, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        host.build = c.build;  // the low four bits are set too and do not matter
        // Without this, the refusal of build 426 could still be in the list when 427 is expected
        // to give no message.
        host.messages.clear();
        // The activation returns 0 whether the build passes or not, so the cases are told apart by
        // the messages, the result and the services asked for. The empty name ends a passing run
        // at the next check, without any files.
        EXPECT_EQ(host.run(""), 0);
        if (c.passes) {
            EXPECT_TRUE(host.messages.empty());
            EXPECT_EQ(host.record().result, 1);  // the empty name, next
            EXPECT_EQ(host.services, (std::vector<std::string>{"Info Messages 2", "Product Info",
                                                               "Surface Functions 2", "LW Image List 3",
                                                               "Scene Objects 2", "Directory Info"}));
        } else {
            EXPECT_EQ(host.messages, std::vector<std::string>{std::string(kBuildLine1) + "|" + kBuildLine2});
            EXPECT_EQ(host.record().result, -7);
            // A refused build ends the activation after the product query, so the four services
            // that a passing build goes on to request are not asked for.
            EXPECT_EQ(host.services, (std::vector<std::string>{"Info Messages 2", "Product Info"}));
        }
        // The passing build 427 leaves 1 in the record, and the next case, build 0, expects an
        // untouched -7.
        host.record().result = -7;
    }
}

// -- File names and companions

TEST_F(ImportCallsTest, FileNamesThatLeadToNoCompanionGiveResultOne) {
    ObjectSpec spec = grid_object();
    std::string morla = write_pair("scene", spec, grid_morla(spec));
    ASSERT_TRUE(write_file(dir.file("nodot"), morla_text(grid_morla(spec))));
    ASSERT_TRUE(write_file(dir.file("lonely.morla"), morla_text(grid_morla(spec))));
    // This companion exists and can be opened, so the import gets as far as loading it and fails
    // there, unlike the cases whose companion is absent.
    ASSERT_TRUE(write_file(dir.file("broken.lwo"), "FORM????"));
    ASSERT_TRUE(write_file(dir.file("broken.morla"), morla_text(grid_morla(spec))));
    struct Case {
        const char *what;
        std::string path;
        // Result 1 covers both a path that fails early and an object that fails to load. The calls
        // separate them: none at all in the first case, a monitor that starts and ends in the
        // second.
        bool monitorRuns;  // the database was tried
    } cases[] = {
        {"empty name", "", false},
        {"no dot", dir.file("nodot"), false},
        {"companion missing", dir.file("lonely.morla"), false},
        {"Morla file missing", dir.file("absent.txt"), false},  // companion of absent.txt is absent.lwo
        {"name longer than its field", dir.file(std::string(300, 'x') + ".morla"), false},
        {"companion that no reader takes", dir.file("broken.morla"), true},
    };
    // The Morla file itself missing while its companion exists.
    ASSERT_TRUE(write_object(dir.file("absent.lwo"), spec));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.run(c.path), 0);
        EXPECT_EQ(host.record().result, 1);
        if (c.monitorRuns)
            EXPECT_EQ(kinds(host.calls), (std::vector<std::string>{"init", "mdone"}));
        else
            EXPECT_TRUE(host.calls.empty());
    }
    // A valid pair is imported last to show that the six refusals leave nothing behind that blocks
    // a later import, and that the Morla text they share is acceptable in itself.
    host.run(morla);
    EXPECT_EQ(host.record().result, 0);
}

TEST_F(ImportCallsTest, CompanionReplacesTheLastExtensionOnly) {
    ObjectSpec spec = grid_object();
    // With two dots in the name, car.v2.txt must lead to car.v2.lwo. Cutting at the first dot
    // would look for car.lwo, which does not exist, and give result 1.
    ASSERT_TRUE(write_object(dir.file("car.v2.lwo"), spec));
    ASSERT_TRUE(write_file(dir.file("car.v2.txt"), morla_text(grid_morla(spec))));
    host.run(dir.file("car.v2.txt"));
    EXPECT_EQ(host.record().result, 0);
    EXPECT_EQ(count(host.calls, "point"), 9u);
}

// The object's path replaces the extension of the file name only: a dot in a
// folder name is none, and a name without extension gets ".lwo" appended.
TEST_F(ImportCallsTest, CompanionComesFromTheFileNameOnly) {
    ObjectSpec spec = grid_object();
    // The decoy has 4 points and 1 quad instead of 9 and 4, so the point count tells which object
    // was loaded.
    ObjectSpec other;
    other.layers.push_back(grid_layer(2, 2, "Wood"));
    other.surfaces.push_back({"Wood", surface_body(0.5f)});
    // The folder name has a dot and the file name has none. Cutting the whole path at its last dot
    // would turn a.b/m into a.lwo, which is exactly where the decoy lies.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("a.b")));
    ASSERT_TRUE(write_object(dir.file("a.lwo"), other));  // the wrong object, outside the folder
    ASSERT_TRUE(write_object(dir.file("a.b/m.lwo"), spec));
    ASSERT_TRUE(write_file(dir.file("a.b/m"), morla_text(grid_morla(spec))));
    host.run(dir.file("a.b/m"));
    EXPECT_EQ(host.record().result, 0);
    // Result 0 alone would not prove the right object: the decoy's single quad pairs with the
    // first Morla polygon, and surplus Morla polygons are accepted. Nine points instead of four
    // settle it.
    EXPECT_EQ(count(host.calls, "point"), 9u);

    // Without its own object beside it, the Morla file is refused naming
    // the object path it tried.
    ASSERT_TRUE(write_file(dir.file("a.b/lone"), morla_text(grid_morla(spec))));
    host.run(dir.file("a.b/lone"));
    EXPECT_EQ(host.record().result, 1);
    // The pointer is asserted first because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(host.record().failMessage, nullptr);
    EXPECT_EQ(std::string(host.record().failMessage),
              "Cannot open the object file \"" + dir.file("a.b/lone.lwo") + "\" beside the Morla file.");
    // A companion that cannot be opened ends the import before the monitor starts, so not even an
    // init call is recorded.
    EXPECT_TRUE(host.calls.empty());
}

// A missing Morla file and a missing object give different messages, each
// naming the path that was tried; the result stays 1.
TEST_F(ImportCallsTest, MissingFilesAreNamed) {
    ObjectSpec spec = grid_object();
    ASSERT_TRUE(write_object(dir.file("only_object.lwo"), spec));
    ASSERT_TRUE(write_file(dir.file("only_morla.morla"), morla_text(grid_morla(spec))));
    // For nothing.morla neither file exists, and the message names the Morla file: when both are
    // absent, that one is reported rather than the object.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("only_object.morla"), "Cannot open the Morla file \"" + dir.file("only_object.morla") + "\"."},
        {dir.file("nothing.morla"), "Cannot open the Morla file \"" + dir.file("nothing.morla") + "\"."},
        {dir.file("only_morla.morla"),
         "Cannot open the object file \"" + dir.file("only_morla.lwo") + "\" beside the Morla file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The pointer is cleared so that a message from the previous case cannot pass for one from
        // this run.
        host.record().failMessage = nullptr;
        host.run(c.path);
        EXPECT_EQ(host.record().result, 1);
        ASSERT_NE(host.record().failMessage, nullptr);
        EXPECT_EQ(std::string(host.record().failMessage), c.message);
        EXPECT_EQ(host.record().failMessageLength, static_cast<int>(c.message.size()));
    }
}

// Text that is not a number and counts that disagree with the lines present
// are refused with result 2 and a message naming the file and the line.
TEST_F(ImportCallsTest, StrictTextIsRefusedWithTheLine) {
    ObjectSpec spec = grid_object();
    // Both cases edit this valid text in place without adding or removing a line before the fault,
    // so the line numbers expected in the messages depend on how morla_text lays out the grid.
    std::string text = morla_text(grid_morla(spec));
    struct Case {
        const char *what;
        std::string text;
        std::string where;
    } cases[] = {
        {"uv words", text.substr(0, text.find("VERT_UV")) + "VERT_UV one zero\n" +
                         text.substr(text.find('\n', text.find("VERT_UV")) + 1),
         "line 15: VERT_UV: \"one\" is not a number."},
        {"sixty polygons declared", [&] {
             std::string t = text;
             // The 12 characters replaced are exactly "POLY_COUNT 4", which is present because the
             // grid has four quads. Were it not found, replace would throw std::out_of_range
             // instead of quietly testing the unchanged text.
             t.replace(t.find("POLY_COUNT 4"), 12, "POLY_COUNT 60");
             return t;
         }(),
         "line 10: POLY_COUNT declares 60 polygons; the file gives 4."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_object(dir.file("strict.lwo"), spec));
        ASSERT_TRUE(write_file(dir.file("strict.morla"), c.text));
        host.run(dir.file("strict.morla"));
        EXPECT_EQ(host.record().result, 2);
        ASSERT_NE(host.record().failMessage, nullptr);
        EXPECT_EQ(std::string(host.record().failMessage), "Morla file \"" + dir.file("strict.morla") + "\", " + c.where);
        // The Morla text is refused before the monitor starts. Files that read well but do not
        // pair are refused later, after an init call.
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST_F(ImportCallsTest, NameOf254CharactersIsTakenAnd255IsRefused) {
    ObjectSpec spec = grid_object();
    // The two lengths lie on either side of the limit, and the length counts the whole path,
    // folder included.
    for (size_t length : {size_t{254}, size_t{255}}) {
        SCOPED_TRACE(length);
        std::string stem = dir.file("");
        // The stem is padded so that it reaches the wanted length together with a four-character
        // extension. With a folder path of 50 characters, 254 needs 200 letters. The folder path
        // may have at most 250 characters here, since the unsigned subtraction would otherwise
        // wrap around.
        stem += std::string(length - stem.size() - 4, 'n');
        // Both extensions have four characters, so the object's path is exactly as long as the
        // Morla path.
        ASSERT_TRUE(write_object(stem + ".lwo", spec));
        ASSERT_TRUE(write_file(stem + ".mrl", morla_text(grid_morla(spec))));
        ASSERT_EQ(stem.size() + 4, length);
        host.run(stem + ".mrl");
        EXPECT_EQ(host.record().result, length == 254 ? 0 : 1);
    }
}

TEST_F(ImportCallsTest, UnsupportedMorlaVersionGivesResultTwo) {
    ObjectSpec spec = grid_object();
    ASSERT_TRUE(write_object(dir.file("v3.lwo"), spec));
    // A valid object lies beside this text, so result 2 can only come from the Morla file. A
    // missing or unreadable object would give 1.
    ASSERT_TRUE(write_file(dir.file("v3.morla"), "3\nVERSION 3\n"));
    host.run(dir.file("v3.morla"));
    EXPECT_EQ(host.record().result, 2);
    EXPECT_TRUE(host.calls.empty());
}

// -- Refusals: whatever does not pair is refused before the host gets anything

TEST_F(ImportCallsTest, MismatchedFilesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char *what;
        // Each case starts from a matching pair and breaks one thing through this function, which
        // may alter either side.
        std::function<void(ObjectSpec &, MorlaSpec &)> change;
        std::string message;
    } cases[] = {
        {"channel with fewer polygons",
         [](ObjectSpec &, MorlaSpec &m) { m.channels[0].polygons.pop_back(); },
         "Morla channel 0 has 3 polygons; the object has 4."},
        {"second channel with fewer polygons",
         [](ObjectSpec &o, MorlaSpec &m) {
             // The second channel carries number 2 but stands at index 1, and the message is
             // expected to say 2: it names the channel by its number, not by its position in the
             // file.
             m.channels.push_back(channel_for(2, o.layers[0]));
             m.channels[1].polygons.resize(1);
         },
         "Morla channel 2 has 1 polygons; the object has 4."},
        {"polygon with fewer corners",
         [](ObjectSpec &, MorlaSpec &m) { m.channels[0].polygons[2].corners.pop_back(); },
         "Morla channel 0, polygon 2 has 3 corners; the object's polygon has 4."},
        {"object surface the file does not list",
         [](ObjectSpec &o, MorlaSpec &) {
             // This object has a surface the Morla file lacks, so both the surface count and the
             // name lookup would fail. The expected message shows that the counts are compared
             // first.
             o.layers[0].polygons[1].surface = "Steel";
             o.surfaces.push_back({"Steel", surface_body(0.1f)});
         },
         "The object has 2 surfaces; the Morla file lists 1."},
        {"polygon surface the file does not name",
         [](ObjectSpec &o, MorlaSpec &m) {
             o.layers[0].polygons[3].surface = "Steel";
             o.surfaces.push_back({"Steel", surface_body(0.1f)});
             // "Iron" brings the Morla list to two surfaces, the same as the object. The counts
             // now agree, and only the lookup of "Steel" by name can refuse the pair.
             m.surfaces.push_back({"Iron", ""});
         },
         "Object polygon 3 has surface \"Steel\", which the Morla file does not list."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are built anew for each case, so that one change does not carry over into the
        // next.
        ObjectSpec spec = grid_object();
        MorlaSpec morla = grid_morla(spec);
        c.change(spec, morla);
        host.record().failMessage = nullptr;
        host.run(write_pair("refused", spec, morla));
        EXPECT_EQ(host.record().result, 2);
        ASSERT_NE(host.record().failMessage, nullptr);
        EXPECT_EQ(std::string(host.record().failMessage), c.message);
        EXPECT_EQ(host.record().failMessageLength, static_cast<int>(c.message.size()));
        // Comparing the files takes place after the monitor has started but before the layer is
        // sent, so the host sees the monitor begin and end and no part of an object.
        EXPECT_EQ(kinds(host.calls), (std::vector<std::string>{"init", "mdone"}));
    }
}

TEST_F(ImportCallsTest, ExtraMorlaPolygonsAndCornersAreAccepted) {
    ObjectSpec spec = grid_object();
    MorlaSpec morla = grid_morla(spec);
    // The object has four polygons, so this fifth one has no counterpart. A surplus is accepted,
    // whereas a shortage is refused.
    morla.channels[0].polygons.push_back(morla.channels[0].polygons[0]);
    morla.channels[0].polygons[1].corners.push_back({9.0f, 9.0f, 1, 1, 1});
    host.run(write_pair("extra", spec, morla));
    EXPECT_EQ(host.record().result, 0);
    // The fifth corner of polygon 1 has no host point: it sends nothing.
    EXPECT_EQ(count(host.calls, "value", kTxuv) + count(host.calls, "pvalue", kTxuv), 16u);
    // Sixteen is four quads times four corners. The surplus polygon would add 4 and the surplus
    // corner 1 if either were sent.
    EXPECT_EQ(count(host.calls, "value", kRgb) + count(host.calls, "pvalue", kRgb), 16u);
    // Host IDs start at 1, so a value for point 0 would belong to a corner without a host point.
    // Searching for "value" within the kind covers "pvalue" as well.
    for (const Call &c : host.calls) EXPECT_FALSE(c.kind.find("value") != std::string::npos && c.point == 0);
}

// -- What the host receives

TEST_F(ImportCallsTest, OneImportInTheOrderTheHostExpects) {
    ObjectSpec spec = grid_object();
    std::string path = write_pair("grid", spec, grid_morla(spec));
    EXPECT_EQ(host.run(path), 0);
    const HostObjectImport &r = host.record();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.failMessage, nullptr);
    EXPECT_EQ(r.failMessageLength, 0);

    // init, layer 0 without a name, 9 points, 4 faces, maps and tags, one
    // surface, done; a step after each of the five stages.
    std::vector<std::string> k = kinds(host.calls);
    // The checks below index from both ends of the list, so a short list has to stop the test
    // here.
    ASSERT_GE(k.size(), 5u);
    // The 5 announces the number of steps, which must equal the number of step calls counted
    // below.
    EXPECT_EQ(host.calls[0], (Call{"init", 5}));
    EXPECT_EQ(host.calls[1], (Call{"layer", 0, "(none)"}));
    EXPECT_EQ(k[k.size() - 3], "step");
    EXPECT_EQ(k[k.size() - 2], "done");
    EXPECT_EQ(k[k.size() - 1], "mdone");
    EXPECT_EQ(count(host.calls, "step"), 5u);
    for (const Call &c : host.of("step")) EXPECT_EQ(c.type, 1u);

    std::vector<Call> points = host.of("point");
    ASSERT_EQ(points.size(), 9u);
    // Point 5 is row 1, column 2 of the grid, since 5 = 1 * 3 + 2, which gives x = 2 and y = 1.
    EXPECT_EQ(points[5].values, (std::vector<float>{2.0f, 1.0f, 0.0f}));
    std::vector<Call> polygons = host.of("polygon");
    ASSERT_EQ(polygons.size(), 4u);
    for (const Call &c : polygons) {
        EXPECT_EQ(c.type, kFace);
        EXPECT_EQ(c.text, "0");
    }
    EXPECT_EQ(polygons[3].points, (std::vector<long>{5, 6, 9, 8}));  // host IDs of points 4, 5, 8, 7

    std::vector<Call> tags = host.of("tag");
    ASSERT_EQ(tags.size(), 4u);
    // Tags follow the polygon order and name the polygon by its host ID, which is its index plus
    // one. The point field stays 0 because a tag belongs to a polygon.
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i], (Call{"tag", kSurf, "Wood", 0, long(i) + 1}));
    std::vector<Call> surfaces = host.of("surface");
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].text, "Wood");  // no reference name
}

// Within a channel, the first corner to reach a point sets the value of that point. Later corners
// at the same point send theirs for their own polygon only, so corners that differ across an edge
// are both kept.
TEST_F(ImportCallsTest, SharedPointGetsOnePerPointValueAndThenPerPolygonValues) {
    ObjectSpec spec = grid_object();
    MorlaSpec morla = grid_morla(spec);
    host.run(write_pair("shared", spec, morla));
    ASSERT_EQ(host.record().result, 0);
    // Point 4 (host ID 5) is a corner of all four quads.
    for (uint32_t type : {kTxuv, kRgb}) {
        SCOPED_TRACE(type);
        std::vector<Call> perPoint, perPolygon;
        for (const Call &c : host.calls)
            if (c.type == type && c.point == 5) (c.kind == "value" ? perPoint : perPolygon).push_back(c);
        ASSERT_EQ(perPoint.size(), 1u);
        // Four quads meet at the point. Quad 0 supplies the per-point value, which leaves quads 1
        // to 3, host IDs 2 to 4, to send per-polygon values.
        ASSERT_EQ(perPolygon.size(), 3u);
        EXPECT_EQ(perPolygon[0].polygon, 2);
        EXPECT_EQ(perPolygon[2].polygon, 4);
        const MorlaCorner &first = morla.channels[0].polygons[0].corners[2];  // quad 0, corner 2 is point 4
        // The v coordinate is turned over on the way to the host: a corner with v = 0.25 arrives
        // as 0.75. Colours are passed on unchanged.
        if (type == kTxuv)
            EXPECT_EQ(perPoint[0].values, (std::vector<float>{first.u, 1.0f - first.v}));
        else
            EXPECT_EQ(perPoint[0].values, (std::vector<float>{first.r, first.g, first.b}));
        EXPECT_EQ(perPoint[0].text, type == kTxuv ? "Texture" : "Vertex Color");
    }
    // Each map has 16 corners on 9 points, hence 9 per-point values and 16 - 9 = 7 per-polygon
    // values. The texture and colour maps together make 18 and 14.
    EXPECT_EQ(count(host.calls, "value"), 18u);
    EXPECT_EQ(count(host.calls, "pvalue"), 14u);
    // Every value goes right after its map's selection.
    for (size_t i = 0; i < host.calls.size(); ++i)
        if (host.calls[i].kind == "value" || host.calls[i].kind == "pvalue") {
            // A value as the very first call would have no selection before it, and i - 1 would
            // wrap around.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(host.calls[i - 1].kind, "select");
            EXPECT_EQ(host.calls[i - 1].type, host.calls[i].type);
        }
}

TEST_F(ImportCallsTest, MapsFollowChannelsSwitchesAndVersions) {
    struct Case {
        const char *what;
        int version;
        int channels;          // channels carrying polygons (0 and 2)
        const char *options;   // options file, or null for none
        bool emptyChannel;     // one more channel without polygons
        // These are totals of both kinds of value. Each channel with polygons adds up to 16
        // texture values, 16 colours and 4 tags, so two channels double all three.
        size_t uv, colors, tags;
    } cases[] = {
        {"version 4", 4, 1, nullptr, false, 16, 16, 4},
        {"no polygons in any channel", 4, 0, nullptr, true, 0, 0, 0},
        {"two channels", 4, 2, nullptr, false, 32, 32, 8},
        {"two channels and an empty one", 4, 2, nullptr, true, 32, 32, 8},
        {"version 2 never sends colours", 2, 1, nullptr, false, 16, 0, 4},
        {"version 1 never sends colours", 1, 1, "1\n1\n", false, 16, 0, 4},
        {"texture coordinates off", 4, 1, "0\n1\n", false, 0, 16, 4},
        {"colours off", 4, 1, "1\n0\n", false, 16, 0, 4},
        {"both off", 4, 2, "0\n0\n", false, 0, 0, 8},
        {"options file holding only 0", 4, 1, "0", false, 0, 16, 4},
        {"options file holding text", 4, 1, "on\noff\n", false, 16, 16, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case without options must run with no options file at all, so the file of the previous
        // case is removed whatever the order of the table.
        std::remove(dir.file("VEDIZAVO.CFG").c_str());
        if (c.options) {
            // The first line switches texture coordinates and the second colours. A file with just
            // "0" turns off the first and leaves the second on, and text that is no number leaves
            // both on. Tags do not depend on either switch.
            ASSERT_TRUE(write_file(dir.file("VEDIZAVO.CFG"), c.options));
        }
        ObjectSpec spec = grid_object();
        MorlaSpec morla = grid_morla(spec, c.version);
        morla.channels.clear();
        // The empty channel is placed first, so the test also shows that channels after it are
        // still processed. It sends nothing, not even tags.
        if (c.emptyChannel) morla.channels.push_back({5, {}});
        // The channels are numbered 0 and 2, so their numbers need not be consecutive.
        for (int k = 0; k < c.channels; ++k) morla.channels.push_back(channel_for(2 * k, spec.layers[0]));
        host.run(write_pair("maps", spec, morla));
        ASSERT_EQ(host.record().result, 0);
        EXPECT_EQ(count(host.calls, "point"), 9u);
        EXPECT_EQ(count(host.calls, "polygon"), 4u);
        EXPECT_EQ(count(host.calls, "value", kTxuv) + count(host.calls, "pvalue", kTxuv), c.uv);
        EXPECT_EQ(count(host.calls, "value", kRgb) + count(host.calls, "pvalue", kRgb), c.colors);
        EXPECT_EQ(count(host.calls, "tag", kSurf), c.tags);
    }
}

TEST_F(ImportCallsTest, PolygonsWithoutImageSendNoTextureButTheirTag) {
    ObjectSpec spec = grid_object();
    spec.layers[0].polygons[0].surface = "Plain";
    spec.surfaces.push_back({"Plain", surface_body(0.9f)});
    MorlaSpec morla = grid_morla(spec);
    // The surface is listed with an empty image name. It must still be listed, because a surface
    // missing from the Morla file would have the pair refused.
    morla.surfaces.push_back({"Plain", ""});
    host.run(write_pair("plain", spec, morla));
    ASSERT_EQ(host.record().result, 0);
    // Quad 0 has no image and drops its four texture values, leaving 16 - 4 = 12. Colours do not
    // depend on an image, so all 16 remain in the next check.
    EXPECT_EQ(count(host.calls, "value", kTxuv) + count(host.calls, "pvalue", kTxuv), 12u);
    EXPECT_EQ(count(host.calls, "value", kRgb) + count(host.calls, "pvalue", kRgb), 16u);
    std::vector<Call> tags = host.of("tag");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].text, "Plain");
    EXPECT_EQ(tags[1].text, "Wood");
    // Quad 1 is the first to reach point 1 with an image: its value is per point.
    for (const Call &c : host.calls)
        if (c.type == kTxuv && c.point == 2) {
            EXPECT_EQ(c.kind, "value");
        }
}

TEST_F(ImportCallsTest, SecondChannelSendsItsOwnPerPointValues) {
    ObjectSpec spec = grid_object();
    MorlaSpec morla = grid_morla(spec);
    morla.channels.push_back(channel_for(3, spec.layers[0]));
    host.run(write_pair("two", spec, morla));
    ASSERT_EQ(host.record().result, 0);
    // Per channel and map, each of the nine points gets exactly one per-point
    // value; the second channel's come last, so they are the ones that stay.
    std::map<long, std::vector<float>> last;
    size_t perPoint = 0;
    for (const Call &c : host.calls)
        if (c.kind == "value" && c.type == kTxuv) {
            // Later calls overwrite earlier ones, so after the loop the map holds what a host that
            // keeps the latest value would end up with.
            last[c.point] = c.values;
            ++perPoint;
        }
    // The search for earlier values starts afresh in each channel: 9 points in each of 2 channels.
    // If it ran on across channels, the second would send only per-polygon values and the count
    // would stay at 9.
    EXPECT_EQ(perPoint, 18u);
    const MorlaCorner &corner = morla.channels[1].polygons[3].corners[2];  // point 8, reached once
    EXPECT_EQ(last[9], (std::vector<float>{corner.u, 1.0f - corner.v}));
    EXPECT_EQ(count(host.calls, "tag"), 8u);
}

TEST_F(ImportCallsTest, VersionOneCompanionImports) {
    ObjectSpec spec = grid_object();
    // The last argument makes the object file version 1, while the Morla text keeps version 4.
    host.run(write_pair("old", spec, grid_morla(spec), 1));
    EXPECT_EQ(host.record().result, 0);
    EXPECT_EQ(count(host.calls, "point"), 9u);
    EXPECT_EQ(count(host.calls, "polygon"), 4u);
    EXPECT_EQ(count(host.calls, "surface"), 1u);
}

TEST_F(ImportCallsTest, OnlyTheFirstLayerIsSent) {
    ObjectSpec spec = grid_object();
    // The extra layers differ in size from the first. If all three were sent, the counts would be
    // 29 points and 14 polygons rather than 9 and 4.
    spec.layers.push_back(grid_layer(4, 4, "Wood"));
    spec.layers.push_back(grid_layer(2, 2, "Wood"));
    host.run(write_pair("layers", spec, grid_morla(spec)));
    EXPECT_EQ(host.record().result, 0);
    EXPECT_EQ(count(host.calls, "layer"), 1u);
    EXPECT_EQ(count(host.calls, "point"), 9u);
    EXPECT_EQ(count(host.calls, "polygon"), 4u);
}

TEST_F(ImportCallsTest, PolygonsBeyond1024CornersAreSentWhole) {
    ObjectSpec spec;
    ObjectLayer layer;
    ObjectPolygon big{{}, "Wood"};
    const int corners = 1500;
    for (int k = 0; k < corners; ++k) {
        // The last angle is 1499 * 0.004 = 5.996, less than a full turn, so no two points fall on
        // the same place.
        layer.points.push_back({std::cos(k * 0.004), std::sin(k * 0.004), 0.0});
        big.points.push_back(k);
    }
    layer.polygons.push_back(big);
    spec.layers.push_back(layer);
    spec.surfaces.push_back({"Wood", surface_body(0.5f)});
    MorlaSpec morla;
    morla.surfaces.push_back({"Wood", "wood.tga"});
    morla.channels.push_back(channel_for(0, layer));
    // Version-2 files hold at most 1023 corners; version 1 takes more.
    host.run(write_pair("big", spec, morla, 1));
    ASSERT_EQ(host.record().result, 0);
    std::vector<Call> polygons = host.of("polygon");
    ASSERT_EQ(polygons.size(), 1u);
    ASSERT_EQ(polygons[0].points.size(), size_t(corners));
    // ASSERT stops at the first wrong ID, where EXPECT could report up to 1500 failures. The host
    // ID is the point index plus one.
    for (int k = 0; k < corners; ++k) ASSERT_EQ(polygons[0].points[k], k + 1);
    // No point is used twice, so every corner is the first at its point and all 1500 values are
    // per-point ones.
    EXPECT_EQ(count(host.calls, "value", kTxuv), size_t(corners));
}

// -- value_seen against the described scan

// The map transfer as described, with value_seen as a scan over all corners
// of the channel: the expected calls between the polygons and the surfaces.
struct OracleVertex {
    MorlaCorner value;
    // Zero means that the corner has no host point, which stays so for surplus corners and for
    // corners of surplus polygons.
    long hostPoint = 0;
    // Each name is empty until the corner has had its turn in that map. The scan compares these
    // names to tell whether a point already has a value.
    std::string uvName, colorName;
};
struct OraclePolygon {
    int surface = 0;
    long hostPolygon = 0;
    std::vector<OracleVertex> vertices;
};

// Builds the expected calls channel by channel from fresh polygons, so no channel knows what an
// earlier one sent. Within a channel, texture values and tags come first, polygon by polygon, and
// colours follow in a second pass. It indexes without checks, so each channel that has polygons
// needs at least the object's polygons and corners.
std::vector<Call> oracle_maps(const ObjectSpec &object, const MorlaSpec &morla, bool loadUV, bool loadColors) {
    const ObjectLayer &layer = object.layers[0];
    std::vector<Call> out;
    for (const MorlaChannelSpec &spec : morla.channels) {
        // A channel without polygons is left out entirely, tags included.
        if (spec.polygons.empty()) continue;
        std::vector<OraclePolygon> polygons;
        for (size_t i = 0; i < spec.polygons.size(); ++i) {
            OraclePolygon p;
            for (const MorlaCorner &c : spec.polygons[i].corners) p.vertices.push_back({c, 0, "", ""});
            if (i < layer.polygons.size()) {
                p.hostPolygon = long(i) + 1;
                // The surface is found by the name on the object's polygon, taking the first
                // match. The surface index stored in the Morla polygon is not consulted.
                for (size_t s = 0; s < morla.surfaces.size(); ++s)
                    if (morla.surfaces[s].first == layer.polygons[i].surface) {
                        p.surface = int(s);
                        break;
                    }
                for (size_t j = 0; j < layer.polygons[i].points.size(); ++j)
                    p.vertices[j].hostPoint = layer.polygons[i].points[j] + 1;
            }
            polygons.push_back(p);
        }
        // A corner counts as seen once some corner at the same host point has its map name set.
        // The scan also meets the corner itself and later ones, but their names are still empty at
        // that time, so only corners already handled can match.
        auto seen = [&](const OracleVertex &v, bool uv) {
            // The bound is the object's polygon count, so surplus Morla polygons are not scanned.
            for (size_t i = 0; i < layer.polygons.size(); ++i)
                for (const OracleVertex &w : polygons[i].vertices)
                    if (w.hostPoint == v.hostPoint && (uv ? w.uvName : w.colorName) == (uv ? "Texture" : "Vertex Color"))
                        return true;
            return false;
        };
        auto send = [&](const OraclePolygon &p, const OracleVertex &v, bool uv) {
            uint32_t type = uv ? kTxuv : kRgb;
            std::string name = uv ? "Texture" : "Vertex Color";
            // This is decided before the caller sets the corner's map name. Setting the name first
            // would make each corner find itself, and every value would become a per-polygon one.
            bool s = seen(v, uv);
            out.push_back({"select", type, name});
            // A per-point value carries polygon 0. If a polygon uses the same point twice, its
            // second corner finds the first and is sent as a value of that polygon.
            Call c{s ? "pvalue" : "value", type, name, v.hostPoint, s ? p.hostPolygon : 0};
            if (uv)
                c.values = {v.value.u, 1.0f - v.value.v};
            else
                c.values = {v.value.r, v.value.g, v.value.b};
            out.push_back(c);
        };
        for (size_t i = 0; i < layer.polygons.size(); ++i) {
            OraclePolygon &p = polygons[i];
            const auto &surface = morla.surfaces[size_t(p.surface)];
            if (!surface.second.empty())
                for (size_t j = 0; j < layer.polygons[i].points.size(); ++j) {
                    if (loadUV) send(p, p.vertices[j], true);
                    // The name is set even when texture values are switched off. That changes
                    // nothing in the output, because the scan for this map runs only when a value
                    // is sent.
                    p.vertices[j].uvName = "Texture";
                }
            // The tag lies outside the image test, so a polygon without an image still gets its
            // surface. It follows that polygon's own texture values and precedes those of the
            // next.
            out.push_back({"tag", kSurf, surface.first, 0, p.hostPolygon});
        }
        // Files below version 4 send no colours, whatever the switch says. The separate loop puts
        // all colours of a channel after its last tag.
        if (morla.version >= 4)
            for (size_t i = 0; i < layer.polygons.size(); ++i) {
                OraclePolygon &p = polygons[i];
                for (size_t j = 0; j < layer.polygons[i].points.size(); ++j) {
                    if (loadColors) send(p, p.vertices[j], false);
                    p.vertices[j].colorName = "Vertex Color";
                }
            }
    }
    return out;
}

TEST_F(ImportCallsTest, PerPointAndPerPolygonValuesMatchTheDescribedScan) {
    // The fixed seed repeats the same cases on each run with the same standard library. The
    // distributions may give other numbers with a different library.
    std::mt19937 random(20240611);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> pick(0, 1 << 20);
        auto below = [&](int n) { return pick(random) % n; };
        // Values are multiples of one eighth from 0 to 7.875. They are exact in a float and need
        // at most three decimals in text, and 1 - v is exact as well, so the calls can be compared
        // for equality.
        auto eighth = [&] { return float(below(64)) / 8.0f; };

        ObjectSpec spec;
        ObjectLayer layer;
        // With 4 to 9 points shared by at least three polygons of three or more corners, points
        // are often reached more than once, so both kinds of value occur.
        int pointCount = 4 + below(6);
        for (int k = 0; k < pointCount; ++k) layer.points.push_back({double(k), double(k * k % 7), 0.0});
        const char *names[] = {"A", "B", "C"};
        int polygonCount = 3 + below(6);
        for (int i = 0; i < polygonCount; ++i) {
            ObjectPolygon p{{}, names[below(3)]};
            int corners = 3 + below(3);
            for (int j = 0; j < corners; ++j) p.points.push_back(below(pointCount));  // points may repeat
            layer.polygons.push_back(p);
        }
        spec.layers.push_back(layer);
        // All three surfaces are declared even if no polygon uses one of them, because the object
        // and the Morla file must list the same number.
        for (const char *name : names) spec.surfaces.push_back({name, surface_body(0.5f)});

        MorlaSpec morla;
        morla.version = below(4) == 0 ? 2 : 4;
        // "B" has no image, so its polygons skip texture values and leave the per-point value to a
        // later polygon.
        morla.surfaces = {{"A", "a.tga"}, {"B", ""}, {"C", "c.tga"}};
        int channels = morla.version == 4 ? 2 : 1;
        for (int k = 0; k < channels; ++k) {
            MorlaChannelSpec channel{k * 3, {}};
            for (const ObjectPolygon &p : layer.polygons) {
                MorlaPoly mp{below(3), {}};  // the file's surface index is replaced by the name's
                // About a third of the polygons get one surplus corner, which must send nothing
                // and must not count as an earlier visit to a point.
                int extra = below(3) == 0 ? 1 : 0;
                for (size_t j = 0; j < p.points.size() + extra; ++j)
                    mp.corners.push_back({eighth(), eighth(), eighth(), eighth(), eighth()});
                channel.polygons.push_back(mp);
            }
            morla.channels.push_back(channel);
        }
        bool loadUV = below(4) != 0, loadColors = below(4) != 0;
        ASSERT_TRUE(write_file(dir.file("VEDIZAVO.CFG"),
                               std::to_string(loadUV) + "\n" + std::to_string(loadColors) + "\n"));

        host.run(write_pair("random", spec, morla));
        ASSERT_EQ(host.record().result, 0);
        std::vector<Call> got;
        // Only the calls for maps and tags are kept, in the order received, since the oracle does
        // not describe points, polygons, surfaces or the monitor.
        for (const Call &c : host.calls)
            if (c.kind == "select" || c.kind == "value" || c.kind == "pvalue" || c.kind == "tag") got.push_back(c);
        std::vector<Call> expected = oracle_maps(spec, morla, loadUV, loadColors);
        // Equal sizes are asserted first because the loop below indexes both lists.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "call " << k;
    }
}

// -- Monitor

TEST_F(ImportCallsTest, MonitorSeesFiveStepsOrInitAndDoneOnFailure) {
    ObjectSpec spec = grid_object();
    host.run(write_pair("ok", spec, grid_morla(spec)));
    std::vector<std::string> monitor;
    for (const std::string &k : kinds(host.calls))
        if (k == "init" || k == "step" || k == "mdone") monitor.push_back(k);
    // The five steps follow the layer, the points, the polygons, the maps with their tags, and the
    // surface.
    EXPECT_EQ(monitor, (std::vector<std::string>{"init", "step", "step", "step", "step", "step", "mdone"}));

    ASSERT_TRUE(write_file(dir.file("bad.lwo"), "not an object"));
    ASSERT_TRUE(write_file(dir.file("bad.morla"), morla_text(grid_morla(spec))));
    host.run(dir.file("bad.morla"));
    EXPECT_EQ(host.record().result, 1);
    EXPECT_EQ(kinds(host.calls), (std::vector<std::string>{"init", "mdone"}));

    // The host offers no monitor here, and the import must still run to its end.
    host.withMonitor = false;
    host.run(write_pair("ok", spec, grid_morla(spec)));
    EXPECT_EQ(host.record().result, 0);
    EXPECT_EQ(count(host.calls, "init") + count(host.calls, "step") + count(host.calls, "mdone"), 0u);
}

TEST_F(ImportCallsTest, AbortStopsAfterTheStepThatAskedForIt) {
    ObjectSpec spec = grid_object();
    std::string path = write_pair("abort", spec, grid_morla(spec));
    struct Case {
        int step;
        size_t points, polygons, tags, surfaces;
    } cases[] = {{1, 0, 0, 0, 0}, {2, 9, 0, 0, 0}, {3, 9, 4, 0, 0}, {4, 9, 4, 4, 0}, {5, 9, 4, 4, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        host.abortAtStep = c.step;
        host.run(path);
        const HostObjectImport &r = host.record();
        EXPECT_EQ(r.result, 99);
        ASSERT_NE(r.failMessage, nullptr);
        EXPECT_STREQ(r.failMessage, "Import aborted.");
        // The length counts the 15 characters of the text without the terminating zero.
        EXPECT_EQ(r.failMessageLength, 15);
        EXPECT_EQ(count(host.calls, "layer"), 1u);
        EXPECT_EQ(count(host.calls, "point"), c.points);
        EXPECT_EQ(count(host.calls, "polygon"), c.polygons);
        EXPECT_EQ(count(host.calls, "tag"), c.tags);
        EXPECT_EQ(count(host.calls, "surface"), c.surfaces);
        EXPECT_EQ(count(host.calls, "step"), size_t(c.step));
        std::vector<std::string> k = kinds(host.calls);
        ASSERT_GE(k.size(), 2u);
        // The host has already begun the object, so it is ended even on an abort, and the monitor
        // is closed after that.
        EXPECT_EQ(k[k.size() - 2], "done");
        EXPECT_EQ(k[k.size() - 1], "mdone");
    }
}

// -- The object read beside the Morla text

// The object loads on a thread of its own while the Morla text is read, unless
// VEDIZAVO_THREADS is 1. Either way the host sees the same calls, results and
// messages, and a load that is not used is waited for and dropped.
TEST_F(ImportCallsTest, ThreadedAndSequentialImportsGiveTheHostTheSameCalls) {
    ObjectSpec spec = grid_object();
    MorlaSpec twoChannels = grid_morla(spec);
    twoChannels.channels.push_back(channel_for(2, spec.layers[0]));
    const std::string good = write_pair("good", spec, twoChannels);
    const std::string v1 = write_pair("v1", spec, grid_morla(spec, 1), 1);
    ASSERT_TRUE(write_file(dir.file("broken.lwo"), "FORM"));  // cut after its first bytes
    ASSERT_TRUE(write_file(dir.file("broken.morla"), morla_text(grid_morla(spec))));
    ASSERT_TRUE(write_object(dir.file("badtext.lwo"), spec));
    // The object beside this text is valid, so the load may well succeed and still go unused once
    // the text is refused.
    ASSERT_TRUE(write_file(dir.file("badtext.morla"), "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT many\n"));
    // Both files are faulty in this pair. The expected 2 shows that the Morla text decides the
    // outcome, whichever of the two reads finishes first.
    ASSERT_TRUE(write_file(dir.file("both.lwo"), "not an object"));
    ASSERT_TRUE(write_file(dir.file("both.morla"), "3\n"));
    struct Case {
        std::string path;
        int result;
    } cases[] = {{good, 0}, {v1, 0}, {dir.file("broken.morla"), 1}, {dir.file("badtext.morla"), 2},
                 {dir.file("both.morla"), 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Index 0 holds the sequential run and index 1 the threaded one.
        std::vector<Call> calls[2];
        std::string messages[2];
        for (int threaded = 0; threaded < 2; ++threaded) {
            EnvVar threads{"VEDIZAVO_THREADS", threaded ? "2" : "1"};
            host.record().failMessage = nullptr;
            host.run(c.path);
            EXPECT_EQ(host.record().result, c.result);
            calls[threaded] = host.calls;
            // A successful import leaves the pointer null, and the message string then stays empty
            // for the comparison.
            if (host.record().failMessage) messages[threaded] = host.record().failMessage;
        }
        EXPECT_EQ(calls[0], calls[1]);
        EXPECT_EQ(messages[0], messages[1]);
        if (c.result == 0) {
            // Two empty lists would compare equal too, so a successful import must have sent at
            // least one per-point value.
            EXPECT_GT(count(calls[1], "value"), 0u);
        }
    }
}

// -- Running out of memory

TEST_F(ImportCallsTest, EveryAllocationFailureEndsCleanly) {
    // The object has a surface with an image, one without, and two channels, so the sweep passes
    // through more of the import than the bare grid would.
    ObjectSpec spec = grid_object();
    spec.layers[0].polygons[0].surface = "Plain";
    spec.surfaces.push_back({"Plain", surface_body(0.9f, true)});
    MorlaSpec morla = grid_morla(spec);
    morla.surfaces.push_back({"Plain", ""});
    morla.channels.push_back(channel_for(1, spec.layers[0]));
    std::string path = write_pair("memory", spec, morla);
    // In order on this thread, where the failures are counted.
    EnvVar threads{"VEDIZAVO_THREADS", "1"};

    host.run(path);
    ASSERT_EQ(host.record().result, 0);
    // The calls of an undisturbed run serve as the reference for every failing run below.
    const std::vector<Call> complete = host.calls;

    bool succeeded = false;
    int begunAndFailed = 0;  // failures after the host had begun the object
    long k = 0;
    // Each pass makes a later allocation fail, until k lies beyond those the import makes and the
    // run succeeds. The limit of 2000 only keeps a fault from looping forever, and reaching it
    // fails the test.
    for (; k < 2000 && !succeeded; ++k) {
        SCOPED_TRACE(k);
        host.record().failMessage = nullptr;
        alloc_sweep::failing_at(k, [&] { host.run(path); });
        const HostObjectImport &r = host.record();
        if (r.result == 0) {
            succeeded = true;
            // A run that reports success must have sent everything, so a failure that is swallowed
            // and loses calls is caught here.
            EXPECT_EQ(host.calls, complete);
            break;
        }
        // The database could not be made or loaded (1), or memory ran out (99).
        ASSERT_TRUE(r.result == 1 || r.result == 99) << r.result;
        if (r.result == 99) {
            ASSERT_NE(r.failMessage, nullptr);
            EXPECT_STREQ(r.failMessage, "Bad memory allocation.");
            EXPECT_EQ(r.failMessageLength, 22);
        }
        // An object the host has begun is always ended, and what the host got
        // before that is a prefix of the complete import.
        std::vector<Call> sent = host.calls;
        // The closing monitor call comes after "done", so it is removed first. It may be absent,
        // since memory can run out before the monitor has started.
        if (!sent.empty() && sent.back().kind == "mdone") sent.pop_back();
        // The layer call marks the point from which the host has an object that must be ended.
        bool begun = count(sent, "layer") > 0;
        if (begun) {
            ++begunAndFailed;
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back().kind, "done");
            sent.pop_back();
        }
        // One "done" has been removed if the object was begun. None may remain, so a begun object
        // is ended exactly once and one never begun is not ended at all.
        EXPECT_EQ(count(sent, "done"), 0u);
        // Checked before the loop, which would otherwise read past the end of the complete list.
        ASSERT_LE(sent.size(), complete.size());
        for (size_t n = 0; n < sent.size(); ++n) ASSERT_EQ(sent[n], complete[n]) << "call " << n;
    }
    EXPECT_TRUE(succeeded);
    // Here k is the number of runs that failed before the first success. A tiny number would mean
    // that the failures hardly reached the import.
    EXPECT_GT(k, 10);
    // At least one failure must fall after the layer call, or the check that a begun object is
    // ended would never have run.
    EXPECT_GT(begunAndFailed, 0);
}

// -- Through the stand-in host

TEST_F(PluginTest, ImportBuildsTheHostsObject) {
    ObjectSpec spec = grid_object();
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("grid", spec, grid_morla(spec)));
    EXPECT_EQ(outcome.activation, 0);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.doneCalled);
    EXPECT_EQ(outcome.points, 9u);
    EXPECT_EQ(outcome.polygons, 4u);
    EXPECT_EQ(outcome.vmapValues, 18u);  // nine points in each of the two maps
    // Each map has 16 corners and 9 points, so 7 corners per map are sent as per-polygon values,
    // 14 in both.
    EXPECT_EQ(outcome.vmadValues, 14u);
    EXPECT_EQ(outcome.tags, 4u);
    EXPECT_EQ(outcome.surfaces, 1u);
    EXPECT_EQ(outcome.failMessageLength, 0);
    // The streamed front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(outcome.hostErrors.empty()) << outcome.hostErrors.front();
    // The object is used through its operations below, so a null pointer has to end the test here.
    ASSERT_NE(outcome.object, nullptr);
    ObjectDatabase *object = outcome.object;
    ObjectDatabaseOperations &op = object->operations;
    op.SetCurrentLayer(object, 0);
    EXPECT_EQ(op.GetPointCount(object), 9);
    EXPECT_EQ(op.GetPolygonCount(object), 4);
    Vmap *texture = op.FindVmap(object, kTxuv, "Texture");
    ASSERT_NE(texture, nullptr);
    // The map holds one entry for each point. The seven further texture values are kept apart in
    // the per-polygon map looked up next.
    EXPECT_EQ(texture->entryCount, 9);
    Vmad *perPolygon = op.FindVmad(object, kTxuv, "Texture");
    ASSERT_NE(perPolygon, nullptr);
    EXPECT_NE(op.FindVmap(object, kRgb, "Vertex Color"), nullptr);
    // Seven entries are the start, the five steps and the end.
    EXPECT_EQ(outcome.monitor.size(), 7u);
}

TEST_F(PluginTest, ActivationChecksThroughTheHost) {
    ObjectSpec spec = grid_object();
    std::string path = write_pair("grid", spec, grid_morla(spec));
    for (long version : {2L, 4L}) {
        vz::host::HostSettings settings;
        settings.interfaceVersion = version;
        vz::host::Host host(settings);
        vz::host::ImportOutcome outcome = run(host, path);
        EXPECT_EQ(outcome.activation, 1);
        // This host's outcome keeps -1 when the import writes no result, as the recording host's
        // record keeps -7.
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.points, 0u);
    }
    vz::host::HostSettings old;
    old.build = 426;
    vz::host::Host oldHost(old);
    vz::host::ImportOutcome refused = run(oldHost, path);
    // A build that is too old still returns 0 from the activation. What differs from an import is
    // the untouched result and the two messages.
    EXPECT_EQ(refused.activation, 0);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(oldHost.messages(),
              (std::vector<std::string>{std::string("error: ") + kBuildLine1, std::string("error: ") + kBuildLine2}));

    vz::host::HostSettings current;
    current.build = 427;
    vz::host::Host host(current);
    EXPECT_EQ(run(host, path).result, 0);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(PluginTest, AbortThroughTheHost) {
    ObjectSpec spec = grid_object();
    vz::host::HostSettings settings;
    // Step 3 follows the polygons, so the points and polygons have arrived, but no map value or
    // tag has.
    settings.abortAtStep = 3;
    vz::host::Host host(settings);
    vz::host::ImportOutcome outcome = run(host, write_pair("grid", spec, grid_morla(spec)));
    EXPECT_EQ(outcome.result, 99);
    EXPECT_EQ(outcome.failMessage, "Import aborted.");
    // An aborted import still ends the object it has begun.
    EXPECT_TRUE(outcome.doneCalled);
    EXPECT_EQ(outcome.points, 9u);
    EXPECT_EQ(outcome.polygons, 4u);
    EXPECT_EQ(outcome.vmapValues, 0u);
    EXPECT_EQ(outcome.tags, 0u);
}

TEST_F(PluginTest, RefusalThroughTheHost) {
    ObjectSpec spec = grid_object();
    MorlaSpec morla = grid_morla(spec);
    // Keeping two of the four polygons makes the channel too short for the object.
    morla.channels[0].polygons.resize(2);
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("grid", spec, morla));
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(outcome.failMessage, "Morla channel 0 has 2 polygons; the object has 4.");
    EXPECT_EQ(outcome.failMessageLength, static_cast<int>(outcome.failMessage.size()));
    EXPECT_EQ(outcome.points, 0u);
    // The refusal comes before the object is begun, so there is nothing to end. This differs from
    // the abort, where the end call is required.
    EXPECT_FALSE(outcome.doneCalled);
}

}  // namespace
