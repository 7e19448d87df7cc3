// Materials from parsed surface records of both versions.
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/surf1.h"
#include "codec/surf2.h"
#include "convert/clip_register.h"
#include "material/curve.h"
#include "material/material.h"
#include "material/material_record.h"
#include "objdb/failure.h"

namespace vz {
namespace {

constexpr float kByteLevel = 0.003921569f;   // 1 / 255
constexpr float kFixedLevel = 0.00390625f;   // 1 / 256

// Loads curves for one build and remembers whether memory ran out, so the
// build can stop and release what it made.
class CurveLoader {
public:
    explicit CurveLoader(ObjectDatabase *db) : db_(db) {}

    // The curve of envelope index `envelope` (1-based, 0 none) into slot.
    void single(EnvelopeCurve *&slot, uint32_t envelope) {
        // After the first failure later loads do nothing, so the builders can run on without
        // testing each call and ask once in finish. Index 0 leaves the slot as it was.
        if (failed_ || envelope == 0) return;
        if (!curve_load_into(db_, position(envelope), &slot)) failed_ = true;
    }
    // The three curves of a colour or vector index, chained along next; the
    // chain ends at the first position without an envelope.
    void chain(EnvelopeCurve *&slot, uint32_t envelope) {
        if (failed_ || envelope == 0) return;
        EnvelopeCurve **link = &slot;
        // The 64-bit counter makes envelope + i a 64-bit sum, so an index near the top of uint32_t
        // cannot wrap round to a small, valid position.
        for (int64_t i = 0; i < 3; ++i) {
            if (!curve_load_into(db_, position(envelope + i), link)) {
                // Curves loaded before the failure stay linked from slot, where the reset in
                // finish releases them.
                failed_ = true;
                return;
            }
            // A gap ends the chain even if a later envelope exists. Index 5 stands for positions
            // 4, 5 and 6; with 5 missing, only the first component gets a curve and 6 is not asked
            // for.
            if (!*link) return;
            link = &(*link)->next;
        }
    }
    // Lets failures outside the curves, such as a layer that could not be created or a clip name
    // lookup without memory, take the same way out through finish.
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    ObjectDatabase *db() const { return db_; }

private:
    // Position of an envelope index; one past the largest list gives none.
    static int32_t position(int64_t envelope) { return envelope - 1 <= INT32_MAX ? static_cast<int32_t>(envelope - 1) : -1; }

    ObjectDatabase *db_;
    bool failed_ = false;
};

// The file name of clip `id` into a 255-byte field; false when looking it up
// ran out of memory.
bool clip_file_name(ObjectDatabase *db, uint32_t id, char (&field)[255]) {
    char name[VZ_TEXT_SIZE];
    if (!db) {
        field[0] = '\0';
        return true;
    }
    const DbError before = db->lastError;
    // The outcome of the lookup is read from lastError, so the field is cleared first; an older
    // memory error would otherwise be taken for a failure of this call.
    record_failure(db, DB_OK);
    clip_name_of(db, id, name);
    const bool ok = db->lastError != DB_ERR_MEMORY;
    // On success the earlier error is put back, so any other error the lookup leaves in lastError
    // is dropped.
    record_failure(db, ok ? before : DB_ERR_MEMORY);
    copy_text(field, ok ? name : "");
    return ok;
}

void set3(float (&v)[3], const float (&from)[3]) {
    for (int i = 0; i < 3; ++i) v[i] = from[i];
}

// Colour from the surface colour times a level, with alpha a.
void scaled(float (&out)[4], const float (&surface)[4], float level, float alpha) {
    for (int i = 0; i < 3; ++i) out[i] = level * surface[i];
    out[3] = alpha;
}

// Specular colour: colour highlights blend the surface colour into the level.
void specular(Material &m, float level, float alpha) {
    // Reads colorHighlights and surfaceColor from the material, so the builders must set both
    // before calling this.
    const float ch = m.colorHighlights;
    for (int i = 0; i < 3; ++i) m.specularColor[i] = ch * m.surfaceColor[i] + (1.0f - ch) * level;
    m.specularColor[3] = alpha;
}

// -- Version 2

struct Channel {
    uint32_t id;
    uint16_t code;
};
// The order of the rows is the order in which layers join the material's list: all colour layers,
// then all diffuse ones, and so on. Row i has the code 1 << i.
constexpr Channel kChannels2[] = {
    {ids::kColr, kChannelColor},       {ids::kDiff, kChannelDiffuse},
    {ids::kLumi, kChannelLuminosity},  {ids::kSpec, kChannelSpecular},
    {ids::kRefl, kChannelReflection},  {ids::kTran, kChannelTransparency},
    {ids::kBump, kChannelBump},        {ids::kTrnl, kChannelTranslucency},
};

// What a block says about its layer; parts the block lacks (header, texture
// map, single sub-chunks) leave the layer's defaults.
void fill_layer2(CurveLoader &curves, TextureLayer &layer, const SurfaceBlock &block) {
    if (block.proj) layer.projection = static_cast<int16_t>(block.proj->value);
    if (block.axis && block.axis->value <= 2) layer.axis = block.axis->value;
    if (const BlockHeader *header = block.header) {
        if (header->opac) {
            // The static value is stored even when an envelope is named; material_evaluate
            // replaces it only if a curve was loaded.
            layer.opacity = header->opac->opacity;
            layer.blendMode = static_cast<int16_t>(header->opac->type);
            curves.single(layer.opacityCurve, header->opac->envelope);
        }
        if (header->nega) layer.negative = static_cast<int16_t>(header->nega->value);
    }
    if (const TextureMap *tmap = block.tmap) {
        if (tmap->sizeVector) {
            set3(layer.size, tmap->sizeVector->values);
            curves.chain(layer.sizeCurve, tmap->sizeVector->envelope);
        }
        if (tmap->cntr) {
            set3(layer.center, tmap->cntr->values);
            curves.chain(layer.centerCurve, tmap->cntr->envelope);
        }
        if (tmap->rota) {
            set3(layer.rotation, tmap->rota->values);
            curves.chain(layer.rotationCurve, tmap->rota->envelope);
        }
        if (tmap->oref) {
            layer.flags |= kLayerReferenceObject;
            copy_text(layer.referenceObject, tmap->oref->name);
        }
    }
    if (block.wrap) {
        // Version-2 wrap modes are copied as they are; version-1 modes go through set_wrap.
        layer.wrapWidth = block.wrap->widthWrap;
        layer.wrapHeight = block.wrap->heightWrap;
    }
    if (block.wrpw) layer.wrapWidthAmount = block.wrpw->value;
    if (block.wrph) layer.wrapHeightAmount = block.wrph->value;
    if (block.imag) {
        layer.flags |= kLayerImage;
        // The block names its image by clip index, so the name has to be looked up. If that runs
        // out of memory, the whole build is rolled back.
        if (!clip_file_name(curves.db(), block.imag->index, layer.imageName)) curves.fail();
    }
    if (block.vmap) copy_text(layer.uvMapName, block.vmap->name);
    if (block.tamp) layer.amplitude = block.tamp->value;
}

// -- Version 1

constexpr Channel kChannels1[] = {
    {VZ_ID4('C', 'T', 'E', 'X'), kChannelColor},        {VZ_ID4('D', 'T', 'E', 'X'), kChannelDiffuse},
    {VZ_ID4('L', 'T', 'E', 'X'), kChannelLuminosity},   {VZ_ID4('S', 'T', 'E', 'X'), kChannelSpecular},
    {VZ_ID4('R', 'T', 'E', 'X'), kChannelReflection},   {VZ_ID4('T', 'T', 'E', 'X'), kChannelTransparency},
    {VZ_ID4('B', 'T', 'E', 'X'), kChannelBump},
};

// Version-1 wrap modes in version-2 numbering: 0 -> 0, 1 -> 3, 2 -> 1, 3 -> 2;
// other values keep the default.
void set_wrap(uint16_t &field, uint16_t mode) {
    static constexpr uint16_t kWrap[] = {0, 3, 1, 2};
    if (mode < 4) field = kWrap[mode];
}

void fill_layer1(TextureLayer &layer, const LwobTexture &texture) {
    layer.projection = projection_index(texture.typeName);
    if (texture.tflg) {
        // The axis bits are tested in rising order and the last one set wins: 0x05 gives axis 2.
        // With none set, the default axis 0 stays.
        const uint16_t bits = texture.tflg->value;
        if (bits & 0x01) layer.axis = 0;
        if (bits & 0x02) layer.axis = 1;
        if (bits & 0x04) layer.axis = 2;
        if (bits & 0x10) layer.negative = 1;
    }
    if (texture.tsiz) set3(layer.size, texture.tsiz->values);
    if (texture.tctr) set3(layer.center, texture.tctr->values);
    if (texture.twrp) {
        set_wrap(layer.wrapWidth, texture.twrp->values[0]);
        set_wrap(layer.wrapHeight, texture.twrp->values[1]);
    }
    if (texture.tfp[0]) layer.wrapWidthAmount = texture.tfp[0]->value;
    if (texture.tfp[1]) layer.wrapHeightAmount = texture.tfp[1]->value;
    if (texture.timg) {
        layer.flags |= kLayerImage;
        // Version 1 stores the name itself, so no clip lookup is needed and filling the layer
        // cannot fail.
        copy_text(layer.imageName, texture.timg->name);
    }
    if (texture.talp) {
        layer.flags |= kLayerAlphaImage;
        copy_text(layer.alphaImageName, texture.talp->name);
    }
    if (texture.tref) {
        layer.flags |= kLayerReferenceObject;
        copy_text(layer.referenceObject, texture.tref->name);
    }
    if (texture.topc) layer.opacity = texture.topc->value;
    if (texture.tamp) layer.amplitude = texture.tamp->value;
}

// A version-1 level: the float form, else the fixed-point form / 256.
bool level(const LwobFloat *value, const LwobShort *fixed, float &out) {
    // The float form wins when both are present. When neither is, out stays untouched and the
    // result is false, so a caller may pass a field holding its default and ignore the result. A
    // fixed value of 128 gives 0.5.
    if (value) {
        out = value->value;
        return true;
    }
    if (fixed) {
        out = fixed->value * kFixedLevel;
        return true;
    }
    return false;
}

bool finish(ObjectDatabase *db, Material *material, const CurveLoader &curves) {
    // Everything built so far hangs from the material, so one reset releases it. The parsed record
    // survives that reset; GetMaterial releases it.
    if (!curves.failed()) return true;
    material_defaults(db, material);  // releases what was built; type 0 again
    return false;
}

}  // namespace

bool material_build2(ObjectDatabase *db, Material *material, const SurfaceRecord *record) {
    // Clears any earlier build, so building again neither leaks curves nor appends to old layers.
    // The record passed in may be the material's own, which this call keeps.
    material_defaults(db, material);
    Material &m = *material;
    m.type = 2;
    if (!record) return true;
    const SurfaceRecord &r = *record;
    CurveLoader curves(db);

    // Transparency comes first because the alpha derived from it goes into the colours below: 0.25
    // gives alpha 0.75.
    if (r.tran) {
        m.transparency = r.tran->value;
        curves.single(m.transparencyCurve, r.tran->envelope);
    }
    const float alpha = 1.0f - m.transparency;
    if (r.colr) {
        for (int i = 0; i < 3; ++i) m.surfaceColor[i] = r.colr->values[i];
        m.surfaceColor[3] = alpha;
        curves.chain(m.colorCurve, r.colr->envelope);
    }
    if (r.clrh) {
        m.flags |= kMaterialColorHighlights;
        m.colorHighlights = r.clrh->value;
        curves.single(m.colorHighlightsCurve, r.clrh->envelope);
    }
    if (!r.diff) {
        // Full surface colour agrees with the default diffuseIntensity of 1, so material_evaluate
        // arrives at the same result.
        scaled(m.diffuseColor, m.surfaceColor, 1.0f, alpha);
    } else {
        scaled(m.diffuseColor, m.surfaceColor, r.diff->value, alpha);
        m.diffuseIntensity = r.diff->value;
        curves.single(m.diffuseCurve, r.diff->envelope);
    }
    if (r.spec) {
        specular(m, r.spec->value, alpha);
        m.specularIntensity = r.spec->value;
        curves.single(m.specularCurve, r.spec->envelope);
    }
    // A glossiness of 0.4 gives 51.2.
    if (r.glos) m.shininessColor[0] = r.glos->value * 128.0f;
    if (r.lumi) {
        scaled(m.emissionColor, m.surfaceColor, r.lumi->value, alpha);
        m.luminosity = r.lumi->value;
        curves.single(m.luminosityCurve, r.lumi->envelope);
    }
    if (r.refl) {
        m.reflectionLevel = r.refl->value;
        curves.single(m.reflectionCurve, r.refl->envelope);
    }
    if (r.rind) {
        m.refractiveIndex = r.rind->value;
        curves.single(m.refractiveIndexCurve, r.rind->envelope);
    }
    if (r.rimg) {
        m.flags |= kMaterialReflectionImage;
        // A failure here does not return at once: later curve loads do nothing and the layer loops
        // stay idle until finish resets the material.
        if (!clip_file_name(db, r.rimg->index, m.reflectionImage)) curves.fail();
    }
    if (r.sman) {
        // In version 2 the presence of the angle switches smoothing on; in version 1 a flag bit
        // does that, independently of the angle.
        m.flags |= kMaterialSmoothing;
        m.smoothingAngle = r.sman->value;
    }
    if (r.side && r.side->value == 3) m.flags |= kMaterialDoubleSided;
    if (r.vcol) {
        m.vertexColorType = r.vcol->mapType;
        copy_text(m.vertexColorName, r.vcol->name);
    }

    // Per channel, the image blocks in block order: what
    // surf2_find_image_block gives for n = 0, 1, ..., in one pass.
    for (const Channel &channel : kChannels2) {
        // Restarts for each channel, so a channel's first image block gets imageLayer 0, the same
        // number GetTextureLayer takes as n.
        uint16_t n = 0;
        // The failure test belongs in the loop condition because fill_layer2 can fail inside the
        // body. It also keeps the remaining channels from starting after a break.
        for (uint16_t i = 0; r.blocks && i < r.blockCount && !curves.failed(); ++i) {
            const SurfaceBlock &block = r.blocks[i];
            if (!is_image_block(block, channel.id)) continue;
            // The layer is linked into the material before it is filled, so finish can release it
            // if filling fails.
            TextureLayer *layer = CreateTextureLayer(db, material);
            if (!layer) {
                curves.fail();
                break;
            }
            layer->channel = channel.code;
            layer->imageLayer = n++;
            fill_layer2(curves, *layer, block);
        }
    }
    return finish(db, material, curves);
}

bool material_build1(ObjectDatabase *db, Material *material, const LwobSurfaceRecord *record) {
    material_defaults(db, material);
    Material &m = *material;
    m.type = 1;
    if (!record) return true;
    const LwobSurfaceRecord &r = *record;
    CurveLoader curves(db);  // version 1 has no curves; it tracks the layers' memory

    // The result can be ignored: with neither form present, transparency keeps its default 0 and
    // alpha is 1.
    level(r.vtrn, r.tran, m.transparency);
    const float alpha = 1.0f - m.transparency;
    if (r.colr) {
        for (int i = 0; i < 3; ++i) m.surfaceColor[i] = r.colr->bytes[i] * kByteLevel;
        m.surfaceColor[3] = alpha;
    }
    if (r.flag) {
        const uint16_t bits = r.flag->value;
        if (bits & 0x04) m.flags |= kMaterialSmoothing;
        if (bits & 0x08) m.flags |= kMaterialColorHighlights;
        if (bits & 0x100) m.flags |= kMaterialDoubleSided;
    }
    // Version 1 has highlights only on or off. At 1.0 specular() yields the surface colour itself,
    // so this must be set before the specular step.
    if (m.flags & kMaterialColorHighlights) m.colorHighlights = 1.0f;
    // Shared by the levels below and read only where level() returned true, so a leftover from the
    // previous attribute is not used.
    float value = 0.0f;
    if (level(r.vdif, r.diff, value)) {
        scaled(m.diffuseColor, m.surfaceColor, value, alpha);
        m.diffuseIntensity = value;
    } else {
        scaled(m.diffuseColor, m.surfaceColor, 1.0f, alpha);
    }
    if (level(r.vspc, r.spec, value)) {
        specular(m, value, alpha);
        m.specularIntensity = value;
    }
    if (r.glos) {
        // L is the position of the highest set bit of the 16-bit glossiness.
        const auto bits = static_cast<uint16_t>(r.glos->value);
        // Zero has no set bit and would give -1, so it is treated as position 0.
        const int highest = bits ? std::bit_width(bits) - 1 : 0;
        // A glossiness of 64 has bit 6 as its highest and gives (6 - 2) * 12.8 = 51.2; 1024 has
        // bit 10 and gives 102.4.
        m.shininessColor[0] = static_cast<float>(highest - 2) * 12.8f;
    }
    if (level(r.vlum, r.lumi, value)) {
        // Colour and level are both stored, because material_evaluate recomputes the colour from
        // the level even though version 1 has no curves.
        scaled(m.emissionColor, m.surfaceColor, value, alpha);
        m.luminosity = value;
    }
    level(r.vrfl, r.refl, m.reflectionLevel);
    if (r.rind) m.refractiveIndex = r.rind->value;
    if (r.rimg) {
        m.flags |= kMaterialReflectionImage;
        copy_text(m.reflectionImage, r.rimg->name);
    }
    if (r.sman) m.smoothingAngle = r.sman->value;

    // One pass per channel groups the layers by channel, as in version 2. A texture without an
    // image matches in no pass and gets no layer.
    for (const Channel &channel : kChannels1) {
        uint16_t n = 0;
        for (uint16_t i = 0; r.textures && i < r.textureCount && !curves.failed(); ++i) {
            const LwobTexture &texture = r.textures[i];
            if (!is_image_texture(texture, channel.id)) continue;
            TextureLayer *layer = CreateTextureLayer(db, material);
            if (!layer) {
                curves.fail();
                break;
            }
            layer->channel = channel.code;
            layer->imageLayer = n++;
            fill_layer1(*layer, texture);
        }
    }
    return finish(db, material, curves);
}

}  // namespace vz
