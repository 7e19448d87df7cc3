/*
 * Builds materials from surface bodies put together in memory, or in one test read from an object
 * file, and compares the resulting fields, texture layers and curves with worked values. A body is
 * stored on a surface first; GetMaterial then parses it by the version in db->format, evaluates
 * its envelopes at db->time and leaves the material on the surface entry. Both fields must
 * therefore be set before the request. Other tests follow a material over its life: counting
 * before building, asking again at another time, selecting a channel, running out of memory, and
 * release while envelope keys are shared.
 */
#include "material/material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/alloc.h"
#include "material/curve.h"
#include "support/envelope_bodies.h"
#include "support/alloc_sweep.h"

using namespace vz;
using material_test::Body;
using material_test::envelope_body;
using material_test::store_envelope;

namespace {

// The scale from a version-1 colour byte to a float, about 1/255, so 255 becomes 1.0 and 128
// becomes about 0.502. Version-1 levels such as DIFF use another divisor: there 128 becomes
// exactly 0.5.
constexpr float kByte = 0.003921569f;

// -- Version-2 surface bodies

Body value_env(float value, uint32_t envelope = 0) { return Body().f4(value).vx(envelope); }
// One reference covers all three components: it names the envelope for x, and the next two stored
// envelopes drive y and z. References count from 1, so 1 means positions 0, 1 and 2, and the
// default 0 means no envelope.
Body vec_env(float x, float y, float z, uint32_t envelope = 0) { return Body().f4(x).f4(y).f4(z).vx(envelope); }

// An image block on a channel: header with the channel, the image clip, and
// whatever else the caller adds to the header, the texture map or the block.
Body image_block(const char *channel, uint32_t clip, const Body &header_extra = Body(), const Body *tmap = nullptr,
                 const Body &block_extra = Body()) {
    // The extras go to different places: header_extra inside IMAP after the channel, block_extra
    // after IMAG in the block itself. OPAC and NEGA therefore belong in the first, PROJ, WRAP and
    // VMAP in the second. tmap is a pointer so that a null can leave TMAP out altogether, which is
    // a different body from one with an empty TMAP.
    Body header;
    header.s0("\x80").sub("CHAN", Body().id(channel)).append(header_extra);
    Body block;
    block.sub("IMAP", header);
    if (tmap) block.sub("TMAP", *tmap);
    block.sub("IMAG", Body().vx(clip)).append(block_extra);
    return Body().sub("BLOK", block);
}

// Fixture for version-2 surfaces. Its helpers write straight into the database through the
// operations table, so a test needs no object file, and surface() and material() differ in one
// respect: the first only stores the body, the second also builds from it.
class MaterialTest : public subchunk_test::LoggedDbTest {
protected:
    void SetUp() override {
        LoggedDbTest::SetUp();
        op = &db->operations;
        // No object is loaded here, so the format has to be set by hand. While it is 0,
        // GetMaterial returns null and builds nothing.
        db->format = 2;
    }

    // Adds a surface with the stream as its stored body; returns its index.
    int32_t surface(const char *name, const Body &body) {
        // The data is attached by name and the index is read back by name, so a test should give
        // its surfaces different names. Nothing is parsed yet, which lets a test count textures or
        // change the time before the first build.
        op->AddSurface(db, name);
        op->SetSurfaceData(db, name, static_cast<int32_t>(body.size()), body.bytes.data());
        return op->FindSurface(db, name)->index;
    }
    // Evaluates at the current db->time, so a test with envelopes sets the time before calling
    // this. An ASSERT cannot be used in a function that returns a value, so a null is only
    // recorded here and still returned; the caller has to stop on it before reading a field.
    Material *material(const char *name, const Body &body) {
        Material *m = op->GetMaterial(db, surface(name, body));
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    // AddClip takes the id and returns an index, and the name is set by that index. Bodies refer
    // to the id instead: clip(5, "wood.tga") is named by an IMAG holding 5, whatever index the
    // clip received.
    void clip(uint32_t id, const std::string &name) {
        const int32_t index = op->AddClip(db, id);
        op->SetClipName(db, index, name.c_str());
    }
    // A stored envelope holding one constant value.
    void constant_envelope(float value) { store_envelope(db, envelope_body({{0, value}})); }

    // Points into db, so it is valid only after SetUp and is not released separately.
    ObjectDatabaseOperations *op = nullptr;
};

// Taking the array by reference keeps its length of four in the type, so a three-component colour
// does not compile. The comparison allows the few units of rounding that products such as 0.5 *
// 0.1 bring.
void expect_color(const float (&c)[4], float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c[0], r);
    EXPECT_FLOAT_EQ(c[1], g);
    EXPECT_FLOAT_EQ(c[2], b);
    EXPECT_FLOAT_EQ(c[3], a);
}

// -- Defaults and creation

TEST_F(MaterialTest, CreateMaterialHasEveryDefault) {
    // This material is not attached to a surface entry, so the test has to release it itself.
    Material *m = op->CreateMaterial(db, "Plain");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->surfaceName, "Plain");
    EXPECT_EQ(m->type, 0);
    EXPECT_EQ(m->flags, 0);
    expect_color(m->surfaceColor, 0.78f, 0.78f, 0.78f, 1.0f);
    expect_color(m->diffuseColor, 0.78f, 0.78f, 0.78f, 1.0f);
    expect_color(m->specularColor, 0, 0, 0, 0);
    expect_color(m->emissionColor, 0, 0, 0, 0);
    EXPECT_EQ(m->shininessColor[0], 0.0f);
    EXPECT_EQ(m->diffuseIntensity, 1.0f);
    EXPECT_EQ(m->specularIntensity, 0.0f);
    EXPECT_EQ(m->refractiveIndex, 1.0f);
    // The default angle is compared bit for bit, which is stricter than EXPECT_FLOAT_EQ. The
    // pattern is the float nearest to 89.5 degrees in radians, about 1.56207; memcpy reads it
    // without breaking the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &m->smoothingAngle, 4);
    EXPECT_EQ(bits, 0x3FC7F1E9u);
    EXPECT_EQ(m->textureLayerCount, 0u);
    EXPECT_EQ(m->textureLayers, nullptr);
    EXPECT_EQ(m->surfaceRecord, nullptr);
    op->FreeMaterial(db, m);
    op->FreeMaterial(db, nullptr);

    Material *unnamed = op->CreateMaterial(db, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->surfaceName, "");
    op->FreeMaterial(db, unnamed);
}

// Layers form a singly linked list in order of creation, starting at textureLayers, and the newest
// one becomes the current layer. Only the material is released at the end; its layers go with it.
// Without a material there is nothing to append to, so the call returns null and records a
// parameter error.
TEST_F(MaterialTest, CreateTextureLayerAppendsWithDefaults) {
    Material *m = op->CreateMaterial(db, "Layers");
    TextureLayer *a = op->CreateTextureLayer(db, m);
    TextureLayer *b = op->CreateTextureLayer(db, m);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(m->textureLayers, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(m->currentTextureLayer, b);
    EXPECT_EQ(m->textureLayerCount, 2u);
    EXPECT_EQ(a->opacity, 1.0f);
    EXPECT_EQ(a->amplitude, 1.0f);
    EXPECT_EQ(a->size[2], 1.0f);
    EXPECT_EQ(a->wrapWidth, 1);
    EXPECT_EQ(a->wrapHeightAmount, 1.0f);
    EXPECT_STREQ(a->imageName, "");
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(a->transform[i][j], i == j ? 1.0 : 0.0);
    // Appending stays at the end when the current layer is not the last one.
    m->currentTextureLayer = a;
    TextureLayer *c = op->CreateTextureLayer(db, m);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(m->textureLayerCount, 3u);
    op->FreeMaterial(db, m);

    EXPECT_EQ(op->CreateTextureLayer(db, nullptr), nullptr);
    EXPECT_EQ(db->lastError, DB_ERR_PARAM);
}

// -- Version-2 surfaces

TEST_F(MaterialTest, ColourOnlySurface) {
    // With no DIFF the intensity keeps its default of 1, so the diffuse colour equals the surface
    // colour, and with no TRAN the alpha stays 1. The type becomes 2 once a version-2 body has
    // been built, where a material that is merely created has 0.
    Material *m = material("Red", Body().sub("COLR", vec_env(1, 0, 0)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 2);
    EXPECT_EQ(m->flags, 0);
    EXPECT_STREQ(m->surfaceName, "Red");
    expect_color(m->surfaceColor, 1, 0, 0, 1);
    expect_color(m->diffuseColor, 1, 0, 0, 1);
    EXPECT_EQ(m->diffuseIntensity, 1.0f);
    EXPECT_FLOAT_EQ(m->smoothingAngle, 89.5f * 3.14159265f / 180.0f);
    EXPECT_EQ(m->time, 0.0);
    EXPECT_EQ(op->FindSurface(db, "Red")->material, m);
}

// Alpha is 1 - 0.25 = 0.75 in all four colours, although TRAN comes last in the body. Diffuse is
// the surface colour times 0.8, so blue is 1 * 0.8 = 0.8, and emission is the colour times 0.1, so
// red is 0.5 * 0.1 = 0.05. Specular is a plain grey of 0.3 that ignores the surface colour.
TEST_F(MaterialTest, TransparencyGivesAlphaToEveryColourTheBuildSets) {
    Material *m = material("Glass", Body()
                                        .sub("COLR", vec_env(0.5f, 0.5f, 1))
                                        .sub("DIFF", value_env(0.8f))
                                        .sub("SPEC", value_env(0.3f))
                                        .sub("LUMI", value_env(0.1f))
                                        .sub("TRAN", value_env(0.25f)));
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->transparency, 0.25f);
    expect_color(m->surfaceColor, 0.5f, 0.5f, 1, 0.75f);
    expect_color(m->diffuseColor, 0.4f, 0.4f, 0.8f, 0.75f);
    expect_color(m->specularColor, 0.3f, 0.3f, 0.3f, 0.75f);
    expect_color(m->emissionColor, 0.05f, 0.05f, 0.1f, 0.75f);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.8f);
    EXPECT_FLOAT_EQ(m->specularIntensity, 0.3f);
    EXPECT_FLOAT_EQ(m->luminosity, 0.1f);
}

// With CLRH at 1 the specular colour is the surface colour itself, not scaled by the SPEC level:
// red stays 1 rather than 0.5. Without it the level alone gives a grey of 0.5. The level is still
// kept in specularIntensity, and flag 0x0200 tells the two cases apart.
TEST_F(MaterialTest, SpecularColourDependsOnColourHighlights) {
    Material *with = material("With", Body()
                                          .sub("COLR", vec_env(1, 0, 0))
                                          .sub("SPEC", value_env(0.5f))
                                          .sub("CLRH", value_env(1.0f)));
    Material *without = material("Without", Body().sub("COLR", vec_env(1, 0, 0)).sub("SPEC", value_env(0.5f)));
    ASSERT_TRUE(with && without);
    expect_color(with->specularColor, 1, 0, 0, 1);
    EXPECT_EQ(with->flags, 0x0200);
    EXPECT_FLOAT_EQ(with->colorHighlights, 1.0f);
    expect_color(without->specularColor, 0.5f, 0.5f, 0.5f, 1);
    EXPECT_EQ(without->flags, 0);
}

TEST_F(MaterialTest, RemainingSurfaceAttributes) {
    clip(3, "C:\\maps\\sky.tga");
    // Two values are converted on the way. Gloss is multiplied by 128, so 0.4 becomes 51.2, and
    // RIMG holds a clip id, which is resolved to the name of that clip. The clip must therefore be
    // in the database before the material is built.
    Material *m = material("All", Body()
                                      .sub("GLOS", value_env(0.4f))
                                      .sub("REFL", value_env(0.2f))
                                      .sub("RIND", value_env(1.33f))
                                      .sub("RIMG", Body().vx(3))
                                      .sub("SMAN", Body().f4(0.5f))
                                      .sub("SIDE", Body().u2(3))
                                      .sub("VCOL", Body().f4(1).vx(0).id("RGBA").s0("Paint")));
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->shininessColor[0], 51.2f);
    EXPECT_FLOAT_EQ(m->reflectionLevel, 0.2f);
    EXPECT_FLOAT_EQ(m->refractiveIndex, 1.33f);
    EXPECT_STREQ(m->reflectionImage, "C:\\maps\\sky.tga");
    EXPECT_FLOAT_EQ(m->smoothingAngle, 0.5f);
    EXPECT_EQ(m->flags, 0x0001 | 0x0008 | 0x0020);
    EXPECT_EQ(m->vertexColorType, VZ_ID4('R', 'G', 'B', 'A'));
    EXPECT_STREQ(m->vertexColorName, "Paint");
    // Single-sided surfaces are not flagged.
    Material *one_sided = material("One", Body().sub("SIDE", Body().u2(1)));
    EXPECT_EQ(one_sided->flags, 0);
}

TEST_F(MaterialTest, TwoColourBlocksAndOneBumpBlockGiveThreeLayers) {
    clip(1, "brick.tga");
    clip(2, "dirt.tga");
    clip(3, "bumps.tga");
    // The bump block is put first on purpose. Layers come out grouped by channel, colour before
    // bump, and keep their file order only inside a channel, so clip 3 ends up last and clips 1
    // and 2 keep their order.
    const Body wall = Body().append(image_block("BUMP", 3)).append(image_block("COLR", 1)).append(image_block("COLR", 2));
    const int32_t index = surface("Wall", wall);
    // Counting makes a material with a parsed record but builds nothing.
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 1), 2);
    // Counting takes a channel number while layers carry a bit: 1 goes with 0x01 and 7 with 0x40,
    // which is 1 << (7 - 1). Numbers outside 1 to 8, such as 0 and 9, and an index with no surface
    // give 0 rather than an error.
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 7), 1);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 2), 0);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 8), 0);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 0), 0);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 9), 0);
    EXPECT_EQ(op->CountSurfaceTextures(db, index + 1, 1), 0);
    SurfaceEntry *entry = op->GetSurface(db, index);
    ASSERT_NE(entry->material, nullptr);
    EXPECT_NE(entry->material->surfaceRecord, nullptr);
    EXPECT_EQ(entry->material->textureLayerCount, 0u);
    // GetMaterial returns what counting created as it is: unbuilt.
    db->time = 2.0;
    // Only the time is brought up to date; the type stays 0 and the colours stay at their
    // defaults. A caller that needs a built material has to request it before counting its
    // textures.
    Material *counted = op->GetMaterial(db, index);
    ASSERT_EQ(counted, entry->material);
    EXPECT_EQ(counted->type, 0);
    EXPECT_EQ(counted->textureLayerCount, 0u);
    EXPECT_EQ(counted->time, 2.0);
    EXPECT_FLOAT_EQ(counted->diffuseColor[0], 0.78f);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 1), 2);

    // A second surface with the same body is needed here, because the first one already has its
    // unbuilt material from counting and would be returned as it is.
    Material *m = op->GetMaterial(db, surface("Wall too", wall));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->textureLayerCount, 3u);
    const TextureLayer *first = m->textureLayers;
    const TextureLayer *second = first->next;
    const TextureLayer *third = second->next;
    EXPECT_EQ(third->next, nullptr);
    // imageLayer starts again at 0 in each channel, so the pair of channel and imageLayer
    // identifies a layer. GetTextureLayer searches by that pair and returns null for a number past
    // the last one or below 0.
    EXPECT_EQ(first->channel, 0x01);
    EXPECT_EQ(first->imageLayer, 0);
    EXPECT_STREQ(first->imageName, "brick.tga");
    EXPECT_EQ(second->channel, 0x01);
    EXPECT_EQ(second->imageLayer, 1);
    EXPECT_STREQ(second->imageName, "dirt.tga");
    EXPECT_EQ(third->channel, 0x40);
    EXPECT_EQ(third->imageLayer, 0);
    EXPECT_STREQ(third->imageName, "bumps.tga");
    EXPECT_EQ(first->flags, 0x0002);
    EXPECT_EQ(m->currentTextureLayer, third);
    EXPECT_EQ(op->GetTextureLayer(db, m, 0x01, 1), second);
    EXPECT_EQ(op->GetTextureLayer(db, m, 0x40, 0), third);
    EXPECT_EQ(op->GetTextureLayer(db, m, 0x40, 1), nullptr);
    EXPECT_EQ(op->GetTextureLayer(db, m, 0x01, -1), nullptr);
}

TEST_F(MaterialTest, ImageBlockFillsItsLayer) {
    clip(5, "wood.tga");
    const Body tmap = Body()
                          .sub("CNTR", vec_env(1, 2, 3))
                          .sub("SIZE", vec_env(4, 5, 6))
                          .sub("ROTA", vec_env(0.1f, 0.2f, 0.3f))
                          .sub("OREF", Body().s0("Null"));
    // Nearly every value differs from its default and from its neighbours, so two swapped fields
    // would show. OPAC carries the blend mode before the opacity, and WRAP the width mode before
    // the height mode. Flag 0x0100 goes with the OREF reference object: the bare block in the next
    // test has none and shows 0x0002 alone.
    Material *m = material("Wood", image_block("TRAN", 5, Body().sub("OPAC", Body().u2(3).f4(0.5f).vx(0)).sub("NEGA", Body().u2(1)),
                                               &tmap,
                                               Body()
                                                   .sub("PROJ", Body().u2(2))
                                                   .sub("AXIS", Body().u2(1))
                                                   .sub("WRAP", Body().u2(2).u2(3))
                                                   .sub("WRPW", value_env(2.5f))
                                                   .sub("WRPH", value_env(3.5f))
                                                   .sub("VMAP", Body().s0("UV main"))
                                                   .sub("TAMP", value_env(0.7f))));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->textureLayerCount, 1u);
    const TextureLayer &l = *m->textureLayers;
    EXPECT_EQ(l.channel, 0x20);
    EXPECT_EQ(l.flags, 0x0002 | 0x0100);
    EXPECT_EQ(l.projection, 2);
    EXPECT_EQ(l.axis, 1);
    EXPECT_FLOAT_EQ(l.opacity, 0.5f);
    EXPECT_EQ(l.blendMode, 3);
    EXPECT_EQ(l.negative, 1);
    EXPECT_FLOAT_EQ(l.center[2], 3.0f);
    EXPECT_FLOAT_EQ(l.size[0], 4.0f);
    EXPECT_FLOAT_EQ(l.rotation[1], 0.2f);
    EXPECT_STREQ(l.referenceObject, "Null");
    EXPECT_EQ(l.wrapWidth, 2);
    EXPECT_EQ(l.wrapHeight, 3);
    EXPECT_FLOAT_EQ(l.wrapWidthAmount, 2.5f);
    EXPECT_FLOAT_EQ(l.wrapHeightAmount, 3.5f);
    EXPECT_STREQ(l.imageName, "wood.tga");
    EXPECT_STREQ(l.uvMapName, "UV main");
    EXPECT_FLOAT_EQ(l.amplitude, 0.7f);
}

TEST_F(MaterialTest, BlockWithoutTextureMapOrHeaderPartsKeepsDefaults) {
    // No "TMAP", a header without "OPAC" and "NEGA", an axis out of range.
    Material *m = material("Bare", image_block("COLR", 9, Body(), nullptr, Body().sub("AXIS", Body().u2(7))));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->textureLayerCount, 1u);
    const TextureLayer &l = *m->textureLayers;
    EXPECT_EQ(l.flags, 0x0002);  // no reference object
    // A clip id that cannot be found costs only the name: the layer is still made, and a reader
    // has to expect an empty imageName.
    EXPECT_STREQ(l.imageName, "");  // clip 9 does not exist
    EXPECT_EQ(l.opacity, 1.0f);
    EXPECT_EQ(l.negative, 0);
    EXPECT_EQ(l.axis, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l.size[i], 1.0f);
        EXPECT_EQ(l.center[i], 0.0f);
        EXPECT_EQ(l.rotation[i], 0.0f);
    }
    // A block whose header has no channel, or with no image, makes no layer.
    Body no_channel;
    // Both blocks are incomplete in a different way: the first names an image but no channel, the
    // second a channel but no image. Either gap is enough to drop the block, and the material
    // itself is still built.
    no_channel.sub("BLOK", Body().sub("IMAP", Body().s0("\x80")).sub("IMAG", Body().vx(1)));
    Body no_image;
    no_image.sub("BLOK", Body().sub("IMAP", Body().s0("\x80").sub("CHAN", Body().id("COLR"))));
    EXPECT_EQ(material("Nothing", Body().append(no_channel).append(no_image))->textureLayerCount, 0u);
}

TEST_F(MaterialTest, LongNamesAreCutAtTheirFields) {
    const std::string long_name(300, 'n');
    clip(1, long_name);  // the clip keeps 255 characters
    const std::string name255(255, 'v');
    Material *m = material("Long", Body()
                                       .sub("RIMG", Body().vx(1))
                                       .sub("VCOL", Body().f4(1).vx(0).id("RGB ").s0(name255))
                                       .append(image_block("COLR", 1, Body(), nullptr, Body().sub("VMAP", Body().s0(name255)))));
    ASSERT_NE(m, nullptr);
    // The limits differ by field. The 300-character name is cut to 255 in the clip and then to 254
    // in reflectionImage and imageName; uvMapName also cuts 255 to 254, while vertexColorName
    // keeps all 255. The start of the name survives, and strlen gives these lengths only if the
    // cut text ends in a zero.
    EXPECT_EQ(std::strlen(m->reflectionImage), 254u);
    EXPECT_EQ(std::strlen(m->vertexColorName), 255u);
    ASSERT_NE(m->textureLayers, nullptr);
    EXPECT_EQ(std::strlen(m->textureLayers->imageName), 254u);
    EXPECT_EQ(std::strlen(m->textureLayers->uvMapName), 254u);
    EXPECT_EQ(std::string(m->textureLayers->imageName), long_name.substr(0, 254));
}

// -- Curves

TEST_F(MaterialTest, EnvelopesDriveTheirAttributes) {
    // Positions 0..2: colour r, g, b; 3: diffuse; 4: transparency; 5..7: size.
    store_envelope(db, envelope_body({{0, 0, "LINE"}, {1, 1, "LINE"}}));
    // Each store takes the next position, and a body refers to a position plus one: DIFF below
    // says 4 for position 3. Adding or removing a store here shifts the later references.
    constant_envelope(0.5f);
    constant_envelope(0.25f);
    store_envelope(db, envelope_body({{0, 1, "LINE"}, {1, 0, "LINE"}}));
    store_envelope(db, envelope_body({{0, 0, "LINE"}, {1, 0.5f, "LINE"}}));
    constant_envelope(2);
    constant_envelope(3);
    constant_envelope(4);
    const Body tmap = Body().sub("SIZE", vec_env(1, 1, 1, 6));
    db->time = 0.5;
    // The static 9s must not show in any result. At time 0.5 the colour curves give 0.5, 0.5 and
    // 0.25; DIFF falls from 1 to 0 and gives 0.5; TRAN rises from 0 to 0.5 and gives 0.25. The
    // diffuse colour is built from these evaluated values, so its blue is 0.25 * 0.5 = 0.125 and
    // its alpha 1 - 0.25 = 0.75. SIZE refers to 6 and takes positions 5 to 7: 2, 3 and 4.
    Material *m = material("Animated", Body()
                                           .sub("COLR", vec_env(9, 9, 9, 1))
                                           .sub("DIFF", value_env(9, 4))
                                           .sub("TRAN", value_env(9, 5))
                                           .append(image_block("COLR", 0, Body(), &tmap)));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->colorCurve, nullptr);
    ASSERT_NE(m->colorCurve->next, nullptr);
    ASSERT_NE(m->colorCurve->next->next, nullptr);
    EXPECT_EQ(m->colorCurve->next->next->next, nullptr);
    EXPECT_EQ(m->time, 0.5);
    expect_color(m->surfaceColor, 0.5f, 0.5f, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.5f);
    EXPECT_FLOAT_EQ(m->transparency, 0.25f);
    expect_color(m->diffuseColor, 0.25f, 0.25f, 0.125f, 0.75f);
    ASSERT_NE(m->textureLayers, nullptr);
    EXPECT_FLOAT_EQ(m->textureLayers->size[0], 2.0f);
    EXPECT_FLOAT_EQ(m->textureLayers->size[2], 4.0f);
}

TEST_F(MaterialTest, MissingEnvelopesLeaveStaticValues) {
    constant_envelope(0.5f);
    constant_envelope(0.25f);  // position 1; position 2 is missing
    // COLR asks for positions 0 to 2 but only two are stored, so red and green follow their
    // envelopes, blue keeps its static 0.3 and the chain has two curves. DIFF and SPEC refer far
    // past the end: their curves stay null and their static values hold. A reference to nothing is
    // not an error, so lastError stays DB_OK.
    Material *m = material("Partial", Body()
                                          .sub("COLR", vec_env(0.1f, 0.2f, 0.3f, 1))
                                          .sub("DIFF", value_env(0.6f, 40))
                                          .sub("SPEC", value_env(0.7f, 0xFFFFFF)));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->colorCurve, nullptr);
    ASSERT_NE(m->colorCurve->next, nullptr);
    EXPECT_EQ(m->colorCurve->next->next, nullptr);
    expect_color(m->surfaceColor, 0.5f, 0.25f, 0.3f, 1);
    EXPECT_EQ(m->diffuseCurve, nullptr);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.6f);
    EXPECT_EQ(m->specularCurve, nullptr);
    EXPECT_FLOAT_EQ(m->specularIntensity, 0.7f);
    EXPECT_EQ(db->lastError, DB_OK);
}

TEST_F(MaterialTest, SameTimeEvaluatesOnceAndANewTimeKeepsTheLayers) {
    store_envelope(db, envelope_body({{0, 0, "LINE"}, {1, 1, "LINE"}}));
    clip(1, "a.tga");
    db->time = 0.5;
    Material *m = material("Fade", Body().sub("COLR", vec_env(1, 1, 1)).sub("DIFF", value_env(1, 1)).append(image_block("COLR", 1)));
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.5f);
    TextureLayer *layers = m->textureLayers;
    const int32_t index = op->FindSurface(db, "Fade")->index;

    // Asking again at the same time does not evaluate: a value set by hand stays.
    m->diffuseColor[0] = 42.0f;
    EXPECT_EQ(op->GetMaterial(db, index), m);
    EXPECT_EQ(m->diffuseColor[0], 42.0f);

    db->time = 0.25;
    EXPECT_EQ(op->GetMaterial(db, index), m);
    EXPECT_EQ(m->time, 0.25);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.25f);
    EXPECT_FLOAT_EQ(m->diffuseColor[0], 0.25f);
    // A new time recomputes values inside the existing layers and does not rebuild the list, so a
    // layer pointer held by a caller survives a change of time.
    EXPECT_EQ(m->textureLayers, layers);
    EXPECT_EQ(m->textureLayerCount, 1u);
    EXPECT_STREQ(layers->imageName, "a.tga");

    // A NaN time counts as the same time on the next request too.
    db->time = std::nan("");
    // NaN is unequal even to itself, so a plain comparison of the two times would evaluate on each
    // request and wipe out the marker set below. The envelope does not fail on such a time either:
    // it yields the value of its first key, 0.
    op->GetMaterial(db, index);
    m->diffuseColor[0] = 42.0f;
    op->GetMaterial(db, index);
    EXPECT_EQ(m->diffuseColor[0], 42.0f);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.0f);  // the first key's time
}

// -- Version-1 surfaces

class Version1Test : public MaterialTest {
protected:
    // The base SetUp writes format 2, so it has to run first; in the other order these bodies
    // would be read as version 2.
    void SetUp() override {
        MaterialTest::SetUp();
        db->format = 1;
    }
};

TEST_F(Version1Test, SurfaceLevels) {
    // Integer levels are divided by 256: LUMI 64 gives 0.25 and REFL 32 gives 0.125. Colour bytes
    // are scaled by 1/255 instead. GLOS 64 gives 51.2, the same shininess as a version-2 gloss of
    // 0.4. There is no CLRH here; colour highlights come from a bit in FLAG, after which the
    // specular colour is the surface colour unscaled, as in version 2.
    Material *m = material("Old", Body()
                                      .sub("COLR", Body().u1(255).u1(0).u1(128).u1(0))
                                      .sub("FLAG", Body().u2(0x04 | 0x08 | 0x100))
                                      .sub("DIFF", Body().u2(128))
                                      .sub("VDIF", Body().f4(0.5f))
                                      .sub("SPEC", Body().u2(128))
                                      .sub("LUMI", Body().u2(64))
                                      .sub("REFL", Body().u2(32))
                                      .sub("GLOS", Body().u2(64))
                                      .sub("RIND", Body().f4(1.5f))
                                      .sub("RIMG", Body().s0("sky.iff"))
                                      .sub("SMAN", Body().f4(0.75f)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->flags, 0x0001 | 0x0200 | 0x0020 | 0x0008);
    expect_color(m->surfaceColor, 1.0f, 0, 128 * kByte, 1);
    EXPECT_FLOAT_EQ(m->colorHighlights, 1.0f);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 0.5f);
    expect_color(m->diffuseColor, 0.5f, 0, 64 * kByte, 1);
    EXPECT_FLOAT_EQ(m->specularIntensity, 0.5f);
    expect_color(m->specularColor, 1.0f, 0, 128 * kByte, 1);  // colour highlights: the surface colour
    EXPECT_FLOAT_EQ(m->luminosity, 0.25f);
    EXPECT_FLOAT_EQ(m->reflectionLevel, 0.125f);
    EXPECT_FLOAT_EQ(m->shininessColor[0], 51.2f);
    EXPECT_FLOAT_EQ(m->refractiveIndex, 1.5f);
    EXPECT_STREQ(m->reflectionImage, "sky.iff");
    EXPECT_FLOAT_EQ(m->smoothingAngle, 0.75f);
    EXPECT_EQ(m->colorCurve, nullptr);
}

TEST_F(Version1Test, TransparencyFromEitherForm) {
    Material *fixed = material("Fixed", Body().sub("COLR", Body().u1(0).u1(0).u1(0).u1(0)).sub("TRAN", Body().u2(64)));
    // When both forms are present the float one, which follows here, wins: 0.5 instead of 64 / 256
    // = 0.25. This body has no COLR, and the alpha still reaches the default diffuse colour.
    Material *both = material("Both", Body().sub("TRAN", Body().u2(64)).sub("VTRN", Body().f4(0.5f)));
    ASSERT_TRUE(fixed && both);
    EXPECT_FLOAT_EQ(fixed->transparency, 0.25f);
    EXPECT_FLOAT_EQ(fixed->surfaceColor[3], 0.75f);
    EXPECT_FLOAT_EQ(fixed->diffuseColor[3], 0.75f);
    EXPECT_FLOAT_EQ(both->transparency, 0.5f);
    EXPECT_FLOAT_EQ(both->diffuseColor[3], 0.5f);
}

// Wrap modes 0 to 3 map to version-2 numbering; a mode above 3 has none and
// keeps the default (1), for width and height alike.
TEST_F(Version1Test, WrapModesAboveThreeKeepTheDefault) {
    // Modes 2, 4 and 0xFFFF all expect 1, but only 2 is mapped to it; for the other two the 1 is
    // the untouched default. 0xFFFF is the largest value the two-byte field can hold.
    const struct {
        uint16_t mode, expected;
    } cases[] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 1}, {0xFFFF, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // A name of its own gives each case a fresh surface, so no case is handed the material
        // built for an earlier one.
        const std::string name = "Wrap " + std::to_string(c.mode);
        Material *m = material(name.c_str(), Body()
                                                 .sub("CTEX", Body().s0("Planar Image Map"))
                                                 .sub("TWRP", Body().u2(c.mode).u2(c.mode))
                                                 .sub("TIMG", Body().s0("wood.iff")));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->textureLayerCount, 1u);
        EXPECT_EQ(m->textureLayers->wrapWidth, c.expected);
        EXPECT_EQ(m->textureLayers->wrapHeight, c.expected);
    }
}

TEST_F(Version1Test, ImageTexturesBecomeLayers) {
    // A BTEX or CTEX opens a texture, and the sub-chunks after it belong to that texture until the
    // next one opens. The cylindrical texture has no TIMG, so it makes no layer and uses up no
    // number: the planar one is still colour layer 0. The colour layer precedes the bump layer
    // although BTEX comes first in the body.
    Material *m = material("Textured", Body()
                                           .sub("BTEX", Body().s0("Spherical Image Map"))
                                           .sub("TIMG", Body().s0("bump.iff"))
                                           .sub("CTEX", Body().s0("Cylindrical Image Map"))  // no image: no layer
                                           .sub("TFLG", Body().u2(0x01))
                                           .sub("CTEX", Body().s0("Planar Image Map"))
                                           .sub("TFLG", Body().u2(0x01 | 0x04 | 0x10))
                                           .sub("TSIZ", Body().f4(2).f4(3).f4(4))
                                           .sub("TCTR", Body().f4(0.5f).f4(0.25f).f4(0))
                                           .sub("TWRP", Body().u2(1).u2(2))
                                           .sub("TFP0", Body().f4(1.5f))
                                           .sub("TFP1", Body().f4(2.5f))
                                           .sub("TIMG", Body().s0("wood.iff"))
                                           .sub("TALP", Body().s0("wood_alpha.iff"))
                                           .sub("TREF", Body().s0("Pivot"))
                                           .sub("TOPC", Body().f4(0.4f))
                                           .sub("TAMP", Body().f4(0.9f)));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->textureLayerCount, 2u);
    const TextureLayer &color = *m->textureLayers;
    const TextureLayer &bump = *color.next;
    EXPECT_EQ(color.channel, 0x01);
    EXPECT_EQ(color.imageLayer, 0);
    EXPECT_EQ(color.projection, 0);
    // TFLG sets 0x01 and 0x04, the first and third axis bits, so the axis is 2, not 0. The
    // remaining bit, 0x10, makes the texture negative.
    EXPECT_EQ(color.axis, 2);  // the last set bit wins
    EXPECT_EQ(color.negative, 1);
    EXPECT_FLOAT_EQ(color.size[1], 3.0f);
    EXPECT_FLOAT_EQ(color.center[0], 0.5f);
    // TWRP holds 1 and 2, which are renumbered to 3 for the width and 1 for the height.
    EXPECT_EQ(color.wrapWidth, 3);
    EXPECT_EQ(color.wrapHeight, 1);
    EXPECT_FLOAT_EQ(color.wrapWidthAmount, 1.5f);
    EXPECT_FLOAT_EQ(color.wrapHeightAmount, 2.5f);
    EXPECT_EQ(color.flags, 0x0002 | 0x0004 | 0x0100);
    EXPECT_STREQ(color.imageName, "wood.iff");
    EXPECT_STREQ(color.alphaImageName, "wood_alpha.iff");
    EXPECT_STREQ(color.referenceObject, "Pivot");
    EXPECT_FLOAT_EQ(color.opacity, 0.4f);
    EXPECT_FLOAT_EQ(color.amplitude, 0.9f);
    EXPECT_EQ(bump.channel, 0x40);
    EXPECT_EQ(bump.projection, 2);
    EXPECT_STREQ(bump.imageName, "bump.iff");
    const int32_t index = op->FindSurface(db, "Textured")->index;
    // The count leaves out the texture without an image, so it is 1 here even though the body has
    // two CTEX sub-chunks. Counting also works on a material that is already built.
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 1), 1);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 7), 1);
    EXPECT_EQ(op->CountSurfaceTextures(db, index, 8), 0);  // version 1 has no translucency
}

// 0 is both the index of planar and the answer for an unknown type or a null, so a caller cannot
// tell from the result whether the name was recognised.
TEST(ProjectionIndex, TypeNames) {
    EXPECT_EQ(projection_index("Planar Image Map"), 0);
    EXPECT_EQ(projection_index("Cylindrical Image Map"), 1);
    EXPECT_EQ(projection_index("Spherical Image Map"), 2);
    EXPECT_EQ(projection_index("Cubic Image Map"), 3);
    EXPECT_EQ(projection_index("Front Projection Image Map"), 4);
    EXPECT_EQ(projection_index("Fractal Noise"), 0);
    EXPECT_EQ(projection_index("planar image map"), 0);
    EXPECT_EQ(projection_index(nullptr), 0);
}

TEST_F(Version1Test, LoadedObjectGivesItsMaterial) {
    // VEDIZAVO_TEST_DATA has to be a string literal, because it is joined to the file name at
    // compile time.
    ASSERT_EQ(op->LoadObject(db, VEDIZAVO_TEST_DATA "/small_v1.lwo", 1, nullptr), DB_OK);
    Material *m = op->GetMaterial(db, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->surfaceName, "Wood");
    expect_color(m->surfaceColor, 200 * kByte, 100 * kByte, 50 * kByte, 1);
    EXPECT_EQ(m->flags, 0x0001);
    EXPECT_FLOAT_EQ(m->diffuseIntensity, 1.0f);
    ASSERT_EQ(m->textureLayerCount, 1u);
    EXPECT_STREQ(m->textureLayers->imageName, "images/wood.iff");
}

// -- Lifecycle

TEST_F(MaterialTest, UnknownSurfaceAndDatabaseWithoutFormat) {
    EXPECT_EQ(op->GetMaterial(db, 0), nullptr);
    EXPECT_EQ(op->GetMaterial(db, -1), nullptr);
    db->format = 0;
    const int32_t index = surface("Later", Body().sub("COLR", vec_env(0, 1, 0)));
    EXPECT_EQ(op->GetMaterial(db, index), nullptr);
    // A null result does not mean that nothing was made: the first request leaves an unbuilt
    // material on the entry, and the later one fills in that same object. Unlike a material left
    // behind by counting, this one is still built once the format is set.
    Material *unbuilt = op->GetSurface(db, index)->material;
    ASSERT_NE(unbuilt, nullptr);
    EXPECT_EQ(unbuilt->type, 0);
    EXPECT_EQ(op->GetMaterial(db, index), nullptr);  // still no format
    // Once the format is known a later request builds it.
    db->format = 2;
    Material *m = op->GetMaterial(db, index);
    EXPECT_EQ(m, unbuilt);
    EXPECT_EQ(m->type, 2);
    expect_color(m->surfaceColor, 0, 1, 0, 1);
}

TEST_F(MaterialTest, RecordIsReleasedAsTheVersionItWasParsedAs) {
    // A version-2 material stays in a database that then reads a version-1
    // object; releasing it must not take its record for a version-1 one.
    clip(1, "x.tga");
    const int32_t v2 = surface("Two", Body().sub("COLR", vec_env(1, 1, 1)).append(image_block("COLR", 1)));
    ASSERT_NE(op->GetMaterial(db, v2), nullptr);
    db->format = 1;
    const int32_t v1 = surface("One", Body().sub("CTEX", Body().s0("Planar Image Map")).sub("TIMG", Body().s0("y.iff")));
    ASSERT_NE(op->GetMaterial(db, v1), nullptr);
    EXPECT_EQ(op->GetMaterial(db, v1)->type, 1);
    db->format = 2;
    // The two records were parsed under different formats and are released in one call, so
    // db->format is bound to disagree with one of them. The release has to go by the version kept
    // with each material.
    EXPECT_EQ(op->FreeSurfaces(db), DB_OK);  // the sanitizer build checks the releases
}

TEST_F(MaterialTest, SelectTextureChannelSetsMaterialsAndPolygons) {
    clip(1, "a.tga");
    clip(2, "b.tga");
    // The two surfaces differ on purpose: "Two" has a second colour layer and "One" does not, so a
    // selection of (colour, 1) finds a match in one and none in the other.
    const int32_t two = surface("Two", Body().append(image_block("COLR", 1)).append(image_block("COLR", 2)).append(image_block("BUMP", 1)));
    const int32_t one = surface("One", Body().append(image_block("COLR", 1)));
    Material *a = op->GetMaterial(db, two);
    Material *b = op->GetMaterial(db, one);
    ASSERT_TRUE(a && b);
    TextureLayer *a_second = op->GetTextureLayer(db, a, 0x01, 1);
    TextureLayer *b_first = b->textureLayers;

    // Two layers of one quad each; polygon maps for (colour, 0) and (colour, 1).
    Layer *first = op->AddLayer(db, "first");
    const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The same indices serve both quads because points are numbered within their own layer and
    // start again at 0 in the second.
    const int32_t quad[4] = {0, 1, 2, 3};
    for (const auto &point : p) op->AddPoint(db, point);
    op->SelectPolygonType(db, VZ_ID_FACE);
    op->AddPolygon(db, 4, quad, "Two");
    MapIndexList *first0 = op->SelectPolygonMapList(db, 0, 0x01, 0);
    MapIndexList *first1 = op->SelectPolygonMapList(db, 0, 0x01, 1);
    op->AddLayer(db, "second");
    for (const auto &point : p) op->AddPoint(db, point);
    op->SelectPolygonType(db, VZ_ID_FACE);
    op->AddPolygon(db, 4, quad, "One");
    MapIndexList *second0 = op->SelectPolygonMapList(db, 0, 0x01, 0);
    ASSERT_TRUE(first0 && first1 && second0);
    Polygon *first_polygon = &first->polygons[0];
    Polygon *second_polygon = &db->currentLayer->polygons[0];
    // Selecting has to reach the polygons of both layers, not just the current one. The current
    // layer is remembered here to check that it is the same after each call.
    Layer *current = db->currentLayer;

    ASSERT_EQ(op->SelectTextureChannel(db, 0x01, 0), DB_OK);
    EXPECT_EQ(a->currentTextureLayer, a->textureLayers);
    EXPECT_EQ(b->currentTextureLayer, b_first);
    EXPECT_EQ(first_polygon->maps, first0->indices);
    EXPECT_EQ(second_polygon->maps, second0->indices);
    EXPECT_EQ(db->currentLayer, current);

    ASSERT_EQ(op->SelectTextureChannel(db, 0x01, 1), DB_OK);
    EXPECT_EQ(a->currentTextureLayer, a_second);
    EXPECT_EQ(b->currentTextureLayer, b_first);  // no second colour layer: unchanged
    EXPECT_EQ(first_polygon->maps, first1->indices);
    EXPECT_EQ(second_polygon->maps, second0->indices);  // no (colour, 1) list: unchanged
    EXPECT_EQ(db->currentLayer, current);

    // Channel 0 differs from a channel that is not found: it clears the current texture layer and
    // the polygon maps instead of leaving them unchanged.
    ASSERT_EQ(op->SelectTextureChannel(db, 0, 0), DB_OK);
    EXPECT_EQ(a->currentTextureLayer, nullptr);
    EXPECT_EQ(b->currentTextureLayer, nullptr);
    EXPECT_EQ(first_polygon->maps, nullptr);
    EXPECT_EQ(second_polygon->maps, nullptr);
    EXPECT_EQ(db->currentLayer, current);
}

TEST_F(MaterialTest, OutOfMemoryIsReportedAndALaterRequestBuilds) {
    // Positions 0 to 5 hold 0.1 to 0.6, so the value read later tells which envelope was used.
    for (int i = 0; i < 6; ++i) constant_envelope(0.1f * static_cast<float>(i + 1));
    clip(1, "a.tga");
    store_envelope(db, Body().sub("NAME", Body().s0("none")));  // position 6: a body without keys
    const Body tmap = Body().sub("SIZE", vec_env(1, 1, 1, 4)).sub("OREF", Body().s0("Ref"));
    const int32_t index = surface("Rich", Body()
                                              .sub("COLR", vec_env(1, 1, 1, 1))
                                              .sub("DIFF", value_env(1, 7))
                                              .sub("TRAN", value_env(0.5f, 2))
                                              .append(image_block("COLR", 1, Body().sub("OPAC", Body().u2(0).f4(1).vx(3)), &tmap))
                                              .append(image_block("BUMP", 1)));
    SurfaceEntry *entry = op->GetSurface(db, index);
    // Makes allocation number 0 fail, then 1, and so on. A run that makes no more than fail
    // allocations never reached the failing one, so the build went through undisturbed and the
    // sweep ends. If a full build takes 12 allocations, the last round is fail = 12. The limit of
    // 200 stops a sweep that would otherwise not end.
    for (long fail = 0;; ++fail) {
        // FreeMaterial does not clear the entry, so the pointer is reset by hand; otherwise the
        // next request would find a released material. In the first round it is null, which
        // FreeMaterial accepts.
        op->FreeMaterial(db, entry->material);
        entry->material = nullptr;
        db->lastError = DB_OK;
        long used = 0;
        Material *m = alloc_sweep::failing_at(fail, [&] { return op->GetMaterial(db, index); }, &used);
        const bool failed = used > fail;
        // A null must come with a failed allocation and a memory error, but a failed allocation
        // need not give a null. The checks below therefore run on whichever material came back,
        // from this request or the repeated one, and expect complete values both ways.
        if (!m) {
            EXPECT_TRUE(failed) << fail;
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << fail;
            // The database must be consistent straight after the failure, before the second
            // request has a chance to repair what was left half done.
            char message[256];
            EXPECT_TRUE(check_database(db, message, sizeof message)) << message;
            m = op->GetMaterial(db, index);  // memory is back: this one builds
            ASSERT_NE(m, nullptr) << fail;
        }
        EXPECT_EQ(m->textureLayerCount, 2u) << fail;
        // References are positions plus one. COLR 1 takes 0.1, 0.2 and 0.3, so green is 0.2; TRAN
        // 2 gives 0.2 and OPAC 3 gives 0.3; SIZE 4 takes 0.4, 0.5 and 0.6, so its last component
        // is 0.6. DIFF 7 reaches the envelope without keys.
        EXPECT_FLOAT_EQ(m->surfaceColor[1], 0.2f) << fail;
        EXPECT_FLOAT_EQ(m->transparency, 0.2f) << fail;
        EXPECT_EQ(m->diffuseIntensity, 0.0f) << fail;  // a curve without keys is 0
        ASSERT_NE(m->textureLayers, nullptr);
        EXPECT_FLOAT_EQ(m->textureLayers->opacity, 0.3f) << fail;
        EXPECT_FLOAT_EQ(m->textureLayers->size[2], 0.6f) << fail;
        if (!failed) break;
        ASSERT_LT(fail, 200);
    }
}

}  // namespace

TEST_F(MaterialTest, AnEmptyEnvelopeInAColourChainEvaluatesToZero) {
    constant_envelope(0.5f);
    store_envelope(db, Body());  // position 1: stored without a body
    constant_envelope(0.5f);
    // An envelope that is stored but empty is not the same as a missing one. It keeps its place in
    // the chain, so green becomes 0 rather than its static 0.9, and blue still takes its value
    // from position 2.
    Material *m = material("Chain", Body().sub("COLR", vec_env(0.9f, 0.9f, 0.9f, 1)));
    ASSERT_NE(m, nullptr);
    expect_color(m->surfaceColor, 0.5f, 0.0f, 0.5f, 1.0f);
}

TEST_F(MaterialTest, SurfacesNamingOneEnvelopeShareItsKeys) {
    store_envelope(db, envelope_body({{0, 0, "LINE"}, {1, 1, "LINE"}}));
    db->time = 0.25;
    Material *a = material("A", Body().sub("DIFF", value_env(9, 1)));
    Material *b = material("B", Body().sub("DIFF", value_env(9, 1)).sub("TRAN", value_env(9, 1)));
    ASSERT_NE(a->diffuseCurve, nullptr);
    ASSERT_NE(b->transparencyCurve, nullptr);
    // Equal pointers show that the keys are shared rather than copied, both between two surfaces
    // and between two attributes of one surface. The cost of an envelope then does not grow with
    // the number of references to its keys.
    EXPECT_EQ(a->diffuseCurve->keys, b->diffuseCurve->keys);
    EXPECT_EQ(a->diffuseCurve->keys, b->transparencyCurve->keys);
    EXPECT_FLOAT_EQ(a->diffuseIntensity, 0.25f);
    EXPECT_FLOAT_EQ(b->transparency, 0.25f);
    // Released one by one, with the surfaces or after the database's share.
    op->FreeMaterial(db, a);
    // The entry still points at the material just released, so it has to be cleared before the
    // surfaces are released, or the same material would be released twice.
    op->GetSurface(db, 0)->material = nullptr;
    db->time = 0.5;
    // The new time forces B to read the keys again after A has given up its share, which works
    // only if releasing A left them in place. At 0.5 the line from 0 to 1 gives 0.5.
    EXPECT_FLOAT_EQ(op->GetMaterial(db, 1)->diffuseIntensity, 0.5f);
}
