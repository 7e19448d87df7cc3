// Materials: creation, the cached material of a surface, texture layers,
// evaluation and release.
#include "material/material.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "codec/surf1.h"
#include "codec/surf2.h"
#include "core/alloc.h"
#include "material/curve.h"
#include "material/material_record.h"
#include "objdb/failure.h"

namespace vz {
namespace {

void set_error(ObjectDatabase *db, DbError code) {
    if (db) record_failure(db, code);
}

void set4(float (&v)[4], float r, float g, float b, float a) {
    v[0] = r;
    v[1] = g;
    v[2] = b;
    v[3] = a;
}

// The version of the block a parsed record lives in, from its mark.
int32_t record_version(const void *record) {
    switch (mem_mark(record)) {
        case kMarkSurface1:
            return 1;
        case kMarkSurface2:
            return 2;
        default:
            return 0;
    }
}

void release_record(ObjectDatabase *db, Material *material) {
    void *record = material->surfaceRecord;
    if (!record) return;
    // Only blocks marked by the parse below are ours to clear and free.
    switch (record_version(record)) {
        case 1:
            surf1_clear(db, static_cast<LwobSurfaceRecord *>(record));
            break;
        case 2:
            surf2_clear(db, static_cast<SurfaceRecord *>(record));
            break;
        default:
            material->surfaceRecord = nullptr;
            return;
    }
    mem_free(record);
    material->surfaceRecord = nullptr;
}

// A single curve is just a chain of one, so one call serves every slot. A curve slot added to
// Material must be listed here too, because material_defaults zeroes the struct afterwards and
// would lose the pointer.
void release_curves(ObjectDatabase *db, Material *material) {
    for (EnvelopeCurve **curve :
         {&material->colorCurve, &material->diffuseCurve, &material->specularCurve, &material->luminosityCurve,
          &material->reflectionCurve, &material->refractiveIndexCurve, &material->transparencyCurve,
          &material->colorHighlightsCurve})
        curve_free_chain(db, curve);
}

void release_layers(ObjectDatabase *db, Material *material) {
    TextureLayer *layer = material->textureLayers;
    while (layer) {
        TextureLayer *next = layer->next;
        curve_free_chain(db, &layer->opacityCurve);
        curve_free_chain(db, &layer->sizeCurve);
        curve_free_chain(db, &layer->centerCurve);
        curve_free_chain(db, &layer->rotationCurve);
        mem_free(layer);
        layer = next;
    }
    material->textureLayers = nullptr;
    material->currentTextureLayer = nullptr;
    material->textureLayerCount = 0;
}

// The block comes from mem_alloc rather than mem_calloc, so it is zeroed before the non-zero
// defaults go in. CreateTextureLayer relies on the resulting null next to end its list.
void layer_defaults(TextureLayer *layer) {
    std::memset(layer, 0, sizeof *layer);
    layer->opacity = 1.0f;
    for (int i = 0; i < 3; ++i) layer->size[i] = 1.0f;
    layer->amplitude = 1.0f;
    layer->wrapWidthAmount = 1.0f;
    layer->wrapHeightAmount = 1.0f;
    layer->wrapWidth = 1;
    layer->wrapHeight = 1;
    for (int i = 0; i < 4; ++i) layer->transform[i][i] = 1.0;
}

// Times compare equal when both are NaN too, so a NaN time is evaluated once.
bool same_time(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// NoFormat records no error, while NoMemory has already set lastError. Both callers give up on
// anything but Ready.
enum class RecordState { Ready, NoFormat, NoMemory };

// Gives the material a parsed record of the entry's stored stream, in the
// database's format, unless it has one.
RecordState ensure_record(ObjectDatabase *db, Material *material, const SurfaceEntry *entry) {
    // An existing record is kept whatever db->format says now; its mark, not the format, then
    // decides which builder runs.
    if (material->surfaceRecord) return RecordState::Ready;
    // Null data or a length of zero or less becomes length 0 with null bytes, so a negative
    // dataLength cannot turn into a huge unsigned count.
    const uint32_t length = entry->data && entry->dataLength > 0 ? static_cast<uint32_t>(entry->dataLength) : 0;
    const uint8_t *bytes = length ? entry->data : nullptr;
    void *record = nullptr;
    switch (db->format) {
        case 1: {
            auto *r = static_cast<LwobSurfaceRecord *>(mem_calloc(sizeof(LwobSurfaceRecord)));
            if (r && surf1_parse(db, length, bytes, r)) {
                // The mark goes on only after a successful parse. Without it release_record would
                // forget the block instead of freeing it.
                mem_set_mark(r, kMarkSurface1);
                record = r;
            } else {
                mem_free(r);
            }
            break;
        }
        case 2: {
            auto *r = static_cast<SurfaceRecord *>(mem_calloc(sizeof(SurfaceRecord)));
            if (r && surf2_parse(db, length, bytes, r)) {
                mem_set_mark(r, kMarkSurface2);
                record = r;
            } else {
                mem_free(r);
            }
            break;
        }
        default:
            return RecordState::NoFormat;
    }
    // A failed allocation and a failed parse both end here and are reported alike.
    if (!record) {
        set_error(db, DB_ERR_MEMORY);
        return RecordState::NoMemory;
    }
    material->surfaceRecord = record;
    return RecordState::Ready;
}

// The material of an entry, created (not built) when it has none.
Material *entry_material(ObjectDatabase *db, SurfaceEntry *entry) {
    // The new material is stored in the entry at once, so it stays cached even when parsing or
    // building fails later.
    if (!entry->material) entry->material = CreateMaterial(db, entry->name);
    return entry->material;
}

// -- Counting image textures by channel index 1 ... 8

constexpr uint32_t kChannelIds2[] = {ids::kColr, ids::kDiff, ids::kLumi, ids::kSpec,
                                     ids::kRefl, ids::kTran, ids::kBump, ids::kTrnl};
// Both tables are indexed by channel - 1 and must keep the same order: channel 3 reads element 2,
// kLumi in one and LTEX in the other. This one has seven entries, hence the separate limit of 7 in
// CountSurfaceTextures.
constexpr uint32_t kTextureIds1[] = {VZ_ID4('C', 'T', 'E', 'X'), VZ_ID4('D', 'T', 'E', 'X'), VZ_ID4('L', 'T', 'E', 'X'),
                                     VZ_ID4('S', 'T', 'E', 'X'), VZ_ID4('R', 'T', 'E', 'X'), VZ_ID4('T', 'T', 'E', 'X'),
                                     VZ_ID4('B', 'T', 'E', 'X')};

}  // namespace

// -- Helpers shared with the builders

bool is_image_block(const SurfaceBlock &block, uint32_t channel) {
    // A block lacking a header, channel or image simply does not match. CountSurfaceTextures and
    // material_build2 share this test, which keeps the count in step with the layers built.
    return block.header && block.header->chan && block.imag && block.header->chan->channel == channel;
}

bool is_image_texture(const LwobTexture &texture, uint32_t id) { return texture.id == id && texture.timg; }

// Converting a double outside the float range to float is undefined in C++, so such times are
// caught by comparison first: 1e39 becomes positive infinity, which curve_eval takes as the
// largest finite float.
float material_curve_time(double time) {
    if (std::isnan(time)) return static_cast<float>(time);
    if (time > FLT_MAX) return HUGE_VALF;
    if (time < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(time);
}

// Curves and layers must be released before the memset overwrites the pointers to them. The reset
// also puts type back to 0, which is how GetMaterial recognises a material that is not built.
void material_defaults(ObjectDatabase *db, Material *material) {
    release_curves(db, material);
    release_layers(db, material);
    // What does not come from the surface's attributes survives a reset.
    char name[VZ_TEXT_SIZE];
    char morla[VZ_TEXT_SIZE];
    std::memcpy(name, material->surfaceName, sizeof name);
    std::memcpy(morla, material->morlaFileName, sizeof morla);
    const double time = material->time;
    // The builders call this while they hold a pointer to this very record, so it is carried over
    // rather than released.
    void *record = material->surfaceRecord;
    std::memset(material, 0, sizeof *material);
    std::memcpy(material->surfaceName, name, sizeof name);
    std::memcpy(material->morlaFileName, morla, sizeof morla);
    material->time = time;
    material->surfaceRecord = record;

    set4(material->surfaceColor, 0.78f, 0.78f, 0.78f, 1.0f);
    set4(material->diffuseColor, 0.78f, 0.78f, 0.78f, 1.0f);
    material->diffuseIntensity = 1.0f;
    material->refractiveIndex = 1.0f;
    material->smoothingAngle = kDefaultSmoothingAngle;
}

int16_t projection_index(const char *typeName) {
    static constexpr const char *kNames[] = {"Planar Image Map", "Cylindrical Image Map", "Spherical Image Map",
                                             "Cubic Image Map", "Front Projection Image Map"};
    if (!typeName) return 0;
    for (int16_t i = 0; i < 5; ++i)
        if (std::strcmp(typeName, kNames[i]) == 0) return i;
    return 0;
}

// Curve values overwrite the base fields in place, and the derived colours are computed from those
// afterwards, so the order matters. Derived colours are not read back, so repeating the call at
// the same time gives the same result.
void material_evaluate(ObjectDatabase *, Material *material) {
    if (!material) return;
    Material &m = *material;
    const float t = material_curve_time(m.time);
    // A null curve is skipped because curve_eval would return 0 for it and wipe out the static
    // value.
    auto eval = [t](EnvelopeCurve *curve, float &value) {
        if (curve) value = curve_eval(curve, t);
    };
    auto eval3 = [t](EnvelopeCurve *chain, float *values) {
        for (int i = 0; i < 3 && chain; ++i, chain = chain->next) values[i] = curve_eval(chain, t);
    };

    eval3(m.colorCurve, m.surfaceColor);
    eval(m.diffuseCurve, m.diffuseIntensity);
    eval(m.colorHighlightsCurve, m.colorHighlights);
    eval(m.specularCurve, m.specularIntensity);
    eval(m.luminosityCurve, m.luminosity);
    eval(m.reflectionCurve, m.reflectionLevel);
    eval(m.refractiveIndexCurve, m.refractiveIndex);
    // Without a transparency curve the four alphas stay as the builder left them.
    if (m.transparencyCurve) {
        m.transparency = curve_eval(m.transparencyCurve, t);
        const float alpha = 1.0f - m.transparency;
        m.surfaceColor[3] = m.diffuseColor[3] = m.specularColor[3] = m.emissionColor[3] = alpha;
    }
    const float ch = m.colorHighlights;
    for (int i = 0; i < 3; ++i) {
        m.diffuseColor[i] = m.surfaceColor[i] * m.diffuseIntensity;
        // With ch 0.25, surface 0.8 and intensity 0.4 this gives 0.2 + 0.3 = 0.5; at ch 1 the
        // intensity has no effect. specular() in material_build.cpp uses the same formula, and the
        // two must stay equal.
        m.specularColor[i] = ch * m.surfaceColor[i] + (1.0f - ch) * m.specularIntensity;
        m.emissionColor[i] = m.luminosity * m.surfaceColor[i];
    }
    for (TextureLayer *layer = m.textureLayers; layer; layer = layer->next) {
        eval(layer->opacityCurve, layer->opacity);
        eval3(layer->sizeCurve, layer->size);
        eval3(layer->centerCurve, layer->center);
        eval3(layer->rotationCurve, layer->rotation);
    }
}

// -- Operations

Material *CreateMaterial(ObjectDatabase *db, const char *surfaceName) {
    // The block must be zeroed: material_defaults starts by releasing curves and layers through
    // its pointers, and stray values there would be freed.
    auto *material = static_cast<Material *>(mem_calloc(sizeof(Material)));
    if (!material) {
        set_error(db, DB_ERR_MEMORY);
        return nullptr;
    }
    copy_text(material->surfaceName, surfaceName);
    material_defaults(db, material);
    return material;
}

Material *GetMaterial(ObjectDatabase *db, int32_t surfaceIndex) {
    if (!db) return nullptr;
    SurfaceEntry *entry = db->operations.GetSurface(db, surfaceIndex);
    if (!entry) return nullptr;
    Material *material = entry->material;
    // A built material, or one CountSurfaceTextures created (it has its
    // parsed record and stays unbuilt), is the entry's to return as it is.
    if (material && (material->type != 0 || material->surfaceRecord)) {
        if (!same_time(material->time, db->time)) {
            material->time = db->time;
            material_evaluate(db, material);
        }
        return material;
    }
    // Not built yet: new, or left unbuilt by a database without a format or
    // by running out of memory.
    material = entry_material(db, entry);
    if (!material) return nullptr;
    // Stored before the build, because material_defaults keeps the time and material_evaluate
    // reads it afterwards.
    material->time = db->time;
    // On failure the entry keeps a material of type 0 without a record, the state that brings a
    // later call back to this point.
    if (ensure_record(db, material, entry) != RecordState::Ready) return nullptr;
    const void *record = material->surfaceRecord;
    bool built = false;
    switch (record_version(record)) {
        case 1:
            built = material_build1(db, material, static_cast<const LwobSurfaceRecord *>(record));
            break;
        case 2:
            built = material_build2(db, material, static_cast<const SurfaceRecord *>(record));
            break;
        default:
            break;
    }
    if (!built) {
        // The builder has put type back to 0, but a record left behind would satisfy the test at
        // the top, and the material would then be returned unbuilt.
        release_record(db, material);  // so that a later call builds it again
        return nullptr;
    }
    material_evaluate(db, material);
    return material;
}

// A result of 0 can also mean a database without a format or a lack of memory; of these two only
// the latter records an error.
int32_t CountSurfaceTextures(ObjectDatabase *db, int32_t surfaceIndex, uint16_t channel) {
    if (!db) return 0;
    SurfaceEntry *entry = db->operations.GetSurface(db, surfaceIndex);
    // Checked before a material is created, so a bad channel leaves the entry as it was. The range
    // also keeps channel - 1 inside kChannelIds2.
    if (!entry || channel < 1 || channel > 8) return 0;
    Material *material = entry_material(db, entry);
    if (!material || ensure_record(db, material, entry) != RecordState::Ready) return 0;
    int32_t count = 0;
    // One pass in block order finds what surf2_find_image_block finds for
    // n = 0, 1, ... without starting over for each n.
    if (record_version(material->surfaceRecord) == 2) {
        const auto *record = static_cast<const SurfaceRecord *>(material->surfaceRecord);
        for (uint16_t i = 0; record->blocks && i < record->blockCount; ++i)
            if (is_image_block(record->blocks[i], kChannelIds2[channel - 1])) ++count;
    } else if (record_version(material->surfaceRecord) == 1 && channel <= 7) {
        const auto *record = static_cast<const LwobSurfaceRecord *>(material->surfaceRecord);
        for (uint16_t i = 0; record->textures && i < record->textureCount; ++i)
            if (is_image_texture(record->textures[i], kTextureIds1[channel - 1])) ++count;
    }
    return count;
}

// The surface entry's pointer is not cleared here. Whoever frees a cached material must do that,
// or GetMaterial would use freed memory.
void FreeMaterial(ObjectDatabase *db, Material *material) {
    if (!material) return;
    release_record(db, material);
    release_curves(db, material);
    release_layers(db, material);
    mem_free(material);
}

TextureLayer *CreateTextureLayer(ObjectDatabase *db, Material *material) {
    if (!material) {
        set_error(db, DB_ERR_PARAM);
        return nullptr;
    }
    auto *layer = static_cast<TextureLayer *>(mem_alloc(sizeof(TextureLayer)));
    if (!layer) {
        set_error(db, DB_ERR_MEMORY);
        return nullptr;
    }
    layer_defaults(layer);
    if (!material->textureLayers) {
        material->textureLayers = layer;
    } else {
        // Right after a creation the current layer is the last one, so a
        // build appends in constant time.
        TextureLayer *tail = material->currentTextureLayer && !material->currentTextureLayer->next
                                 ? material->currentTextureLayer
                                 : material->textureLayers;
        while (tail->next) tail = tail->next;
        // When SelectTextureChannel has cleared the current layer or moved it to an earlier one,
        // the tail was found by walking from the head.
        tail->next = layer;
    }
    ++material->textureLayerCount;
    material->currentTextureLayer = layer;
    return layer;
}

// The channel is the bit code stored in the layer, not the index CountSurfaceTextures takes:
// specular is 0x08 here and 4 there. n drops only on a matching layer. With channels 1, 2, 1 and n
// = 1, the first layer lowers n to 0, the second is passed over and the third is returned.
TextureLayer *GetTextureLayer(ObjectDatabase *, Material *material, uint16_t channel, int32_t n) {
    if (!material || n < 0) return nullptr;
    for (TextureLayer *layer = material->textureLayers; layer; layer = layer->next)
        if (layer->channel == channel && n-- == 0) return layer;
    return nullptr;
}

DbError SelectTextureChannel(ObjectDatabase *db, uint16_t channel, int32_t n) {
    if (!db) return DB_ERR_PARAM;
    const ObjectDatabaseOperations &op = db->operations;
    const int32_t surfaces = op.GetSurfaceCount(db);
    for (int32_t i = 0; i < surfaces; ++i) {
        SurfaceEntry *entry = op.GetSurface(db, i);
        Material *material = entry ? entry->material : nullptr;
        // Surfaces without a material are skipped, not built; one built later starts with its last
        // created layer as the current one.
        if (!material) continue;
        if (channel == 0)
            material->currentTextureLayer = nullptr;
        else if (TextureLayer *layer = GetTextureLayer(db, material, channel, n))
            material->currentTextureLayer = layer;
    }
    // The polygon operations take no layer argument, so each layer is made current in turn. An
    // early return before the restore below would leave the caller on the wrong layer.
    Layer *const saved = db->currentLayer;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        db->currentLayer = layer;
        const int32_t polygons = op.GetPolygonCount(db);
        for (int32_t p = 0; p < polygons; ++p) {
            Polygon *polygon = op.GetPolygon(db, p);
            if (!polygon) continue;
            if (channel == 0) {
                polygon->maps = nullptr;
            } else if (n >= 0 && n <= 0xFFFF) {
                // The range test above guards the cast: 65536 would wrap to 0 and select the wrong
                // list. The polygon borrows the list's indices without copying them, so they must
                // outlive the selection.
                if (MapIndexList *list = op.FindPolygonMapList(db, p, channel, static_cast<uint16_t>(n)))
                    polygon->maps = list->indices;
            }
        }
    }
    db->currentLayer = saved;
    return DB_OK;
}

}  // namespace vz
