// Texture layers between the two surface versions: a version-2 block becomes
// at most one version-1 texture or shader, a version-1 texture one block.
//
// Both directions build the new entry completely before the target record
// shows it. When memory runs out the target is left as it was (no half-built
// texture, shader or block, no base level added), lastError is 1 and nothing
// leaks. Sizes are left at 0; measuring the target sets them.
#include <cmath>
#include <cstring>
#include <iterator>

#include "convert/convert.h"
#include "core/alloc.h"
#include "core/bytes.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "codec/surf1_ids.h"
#include "objdb/failure.h"
#include "core/text_copy.h"

namespace vz {
namespace {

// -- Tables

// Texture ids and channels; a texture on a channel with a base level makes
// the surface hold that level.
struct ChannelRow {
    uint32_t textureId;
    uint32_t channel;
    SubValueEnv *SurfaceRecord::*base;  // null: the channel needs no base level
    float baseValue;
};

constexpr ChannelRow kChannels[] = {
    {ids::kCtex, ids::kColr, nullptr, 0.0f},
    {ids::kDtex, ids::kDiff, nullptr, 0.0f},
    {ids::kLtex, ids::kLumi, &SurfaceRecord::lumi, 0.0f},
    {ids::kStex, ids::kSpec, &SurfaceRecord::spec, 0.0f},
    {ids::kRtex, ids::kRefl, &SurfaceRecord::refl, 0.0f},
    {ids::kTtex, ids::kTran, &SurfaceRecord::tran, 0.0f},
    {ids::kBtex, ids::kBump, &SurfaceRecord::bump, 1.0f},
};

// Version-1 type names of the image projections, by "PROJ" value.
constexpr const char *kProjectionNames[] = {
    "Planar Image Map", "Cylindrical Image Map", "Spherical Image Map", "Cubic Image Map",
    "Front Projection Image Map",
};

// Procedural "FUNC" names to version-1 type names; null: not converted.
struct ProceduralRow {
    const char *function;
    const char *otherChannel;
    const char *bumpChannel;
};

constexpr ProceduralRow kProceduralToVersion1[] = {
    {"Bump Array", "Bump Array", nullptr},
    {"Crumple", nullptr, "Crumple"},
    {"Ripples", nullptr, "Ripples"},
    {"Checkerboard", "Checkerboard", nullptr},
    {"Crust", "Crust", nullptr},
    {"Dots", "Dots", nullptr},
    {"Fractal Noise", "Fractal Noise", "Fractal Bumps"},
    {"Grid", "Grid", nullptr},
    {"Marble", "Marble", nullptr},
    {"Veins", "Veins", nullptr},
    {"Underwater", "Underwater", nullptr},
    {"Wood", "Wood", nullptr},
};

// Version-1 procedural type names to "FUNC" names, whatever the texture id;
// names not listed are carried over unchanged.
struct RenameRow {
    const char *version1;
    const char *version2;
};

constexpr RenameRow kProceduralToVersion2[] = {
    {"Fractal Bumps", "Fractal Noise"}, {"Bump Array", "Bump Array"},
    {"Crumple", "Crumple"},             {"Ripples", "Ripples"},
    {"Checkerboard", "Checkerboard"},   {"Crust", "Crust"},
    {"Dots", "Dots"},                   {"Fractal Noise", "Fractal Noise"},
    {"Grid", "Grid"},                   {"Marble", "Marble"},
    {"Veins", "Veins"},                 {"Underwater", "Underwater"},
    {"Wood", "Wood"},
};

// What a procedural's "FUNC" data holds, by version-1 type name: optionally a
// 32-bit integer ("TIP0", low 16 bits), then up to three floats ("TFP0" on);
// some types also get a fixed 0.5 in one float slot.
struct ParameterRow {
    const char *typeName;
    bool integerFirst;
    int floats;
    int halfSlot;  // "TFPn" set to 0.5, or -1
};

constexpr ParameterRow kParameters[] = {
    {"Fractal Noise", true, 2, -1}, {"Grid", false, 1, -1},     {"Dots", false, 2, -1},
    {"Bump Array", false, 2, 2},    {"Fractal Bumps", false, 2, 2}, {"Crust", false, 3, 3},
    {"Veins", false, 3, 3},         {"Marble", true, 3, -1},    {"Underwater", true, 3, -1},
    {"Wood", true, 3, -1},          {"Checkerboard", false, 0, -1}, {"Ripples", false, 0, -1},
    {"Crumple", false, 0, -1},
};

// Wrap modes, one value at a time. Values outside 0..3 are carried over
// unchanged, so an unknown mode survives a round trip.
constexpr uint16_t kWrapToVersion1[] = {0, 2, 3, 1};
constexpr uint16_t kWrapToVersion2[] = {0, 3, 1, 2};

// "FLAG" bits of a block and the "TFLG" bits they become.
struct BitRow {
    uint16_t flag;
    uint16_t tflg;
};
constexpr BitRow kFlagBits[] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x08, 0x40}};

// "TFLG" bits of the axes, by "AXIS" value, and of the other block settings.
constexpr uint16_t kAxisBits[] = {0x01, 0x02, 0x04};
constexpr uint16_t kTflgWorldCoordinates = 0x08;  // "CSYS" != 0
constexpr uint16_t kTflgPixelBlending = 0x20;     // "PIXB" != 0
constexpr uint16_t kTflgAntialiasing = 0x40;      // "AAST" strength > 0

// Nearest single-precision value to 1/255.
constexpr float kByteToFloat = 0.003921569f;

// -- Small helpers

// Characters of a text field up to its terminator, never past the field.
size_t field_length(const char *field) {
    const void *end = std::memchr(field, 0, VZ_TEXT_SIZE - 1);
    return end ? static_cast<size_t>(static_cast<const char *>(end) - field) : VZ_TEXT_SIZE - 1;
}

bool field_is(const char *field, const char *text) {
    size_t n = std::strlen(text);
    return field_length(field) == n && std::memcmp(field, text, n) == 0;
}

// trunc(x) as a 64-bit integer; NaN and magnitudes beyond it give 0 (such
// products of a float have no low bits set anyway).
int64_t truncated(double x) {
    if (!(std::fabs(x) < 9.0e18)) return 0;
    return static_cast<int64_t>(x);
}

uint8_t low8(double x) { return static_cast<uint8_t>(truncated(x) & 0xFF); }
int16_t low16(double x) { return static_cast<int16_t>(static_cast<uint16_t>(truncated(x) & 0xFFFF)); }

uint16_t map_wrap(const uint16_t (&table)[4], uint16_t value) { return value < 4 ? table[value] : value; }

const ChannelRow *row_for_channel(uint32_t channel) {
    for (const ChannelRow &row : kChannels)
        if (row.channel == channel) return &row;
    return nullptr;
}

const ChannelRow *row_for_texture(uint32_t id) {
    for (const ChannelRow &row : kChannels)
        if (row.textureId == id) return &row;
    return nullptr;
}

// Index of a version-1 image type name in the projection table, -1 for a
// procedural name.
int projection_index(const char *typeName) {
    for (int i = 0; i < static_cast<int>(std::size(kProjectionNames)); ++i)
        if (field_is(typeName, kProjectionNames[i])) return i;
    return -1;
}

const char *version1_procedural(const char *function, uint32_t channel) {
    for (const ProceduralRow &row : kProceduralToVersion1)
        if (field_is(function, row.function)) return channel == ids::kBump ? row.bumpChannel : row.otherChannel;
    return nullptr;
}

const ParameterRow *parameters_of(const char *typeName) {
    for (const ParameterRow &row : kParameters)
        if (field_is(typeName, row.typeName)) return &row;
    return nullptr;
}

// Clip look-ups may parse a clip body that has no stored name, which can run
// out of memory. Such a failure must fail the conversion; a plain miss must
// leave lastError as it was.
class LookupGuard {
public:
    explicit LookupGuard(ObjectDatabase *db) : db_(db), before_(db->lastError) { record_failure(db, DB_OK); }
    bool failed() const { return db_->lastError == DB_ERR_MEMORY; }
    ~LookupGuard() {
        if (!failed()) record_failure(db_, before_);
    }
    LookupGuard(const LookupGuard &) = delete;
    LookupGuard &operator=(const LookupGuard &) = delete;

private:
    ObjectDatabase *db_;
    DbError before_;
};

// File name of the clip with that id into dest ("" when none); false when out
// of memory.
bool clip_name(ObjectDatabase *db, uint32_t id, char *dest) {
    dest[0] = '\0';
    if (!db) return true;
    LookupGuard guard(db);
    clip_name_of(db, id, dest);
    return !guard.failed();
}

// Id of the clip for a version-1 image name (0 when none); false when out of
// memory. First the clip with exactly that name; else the clip the version-1
// reader registers for the image, which carries the display name (native
// form, or the sequence prefix) rather than the name as stored.
bool image_clip(ObjectDatabase *db, const LwobImageName *image, uint32_t *id) {
    *id = 0;
    char name[VZ_TEXT_SIZE];
    copy_text(name, image->name);
    if (!db || !name[0]) return true;  // an empty name would match an unnamed clip
    LookupGuard guard(db);
    *id = clip_find_by_name(db, name);
    if (*id || guard.failed()) return !guard.failed();
    ClipDescription desc;
    if (!clip_from_image(db, image, &desc)) return false;
    char display[VZ_TEXT_SIZE] = "";
    clip_display_name(db, &desc, display);
    clip_clear(db, &desc);
    if (display[0] && std::strcmp(display, name) != 0) *id = clip_find_by_name(db, display);
    if (guard.failed()) *id = 0;
    return !guard.failed();
}

// -- Block to texture


uint16_t texture_flags(const SurfaceBlock &b) {
    uint16_t flags = 0;
    if (b.flag)
        for (const BitRow &row : kFlagBits)
            if (b.flag->value & row.flag) flags |= row.tflg;
    if (b.aast && b.aast->value > 0) flags |= kTflgAntialiasing;
    if (b.pixb && b.pixb->value != 0) flags |= kTflgPixelBlending;
    if (b.tmap && b.tmap->csys && b.tmap->csys->value != 0) flags |= kTflgWorldCoordinates;
    if (b.axis && b.axis->value < std::size(kAxisBits)) flags |= kAxisBits[b.axis->value];
    return flags;
}

bool set_float(LwobFloat *&slot, float value) {
    if (!mem_ensure(slot)) return false;
    slot->value = value;
    return true;
}

bool set_vector(LwobVector *&slot, const float *values) {
    if (!mem_ensure(slot)) return false;
    std::memcpy(slot->values, values, sizeof slot->values);
    return true;
}

// Parameters from the "FUNC" data by the version-1 type name, read as
// big-endian values over exactly dataSize bytes. Reading stops where the
// data ends; parameters it does not reach are not created.
bool read_parameters(const SubFunction &func, const char *typeName, LwobTexture &t) {
    const ParameterRow *row = parameters_of(typeName);
    if (!row) return true;
    ChunkCursor cursor;
    cur_init(&cursor, static_cast<const void *>(func.data), func.dataSize);
    if (row->integerFirst && cur_remaining(&cursor) >= 4) {
        uint32_t value = 0;
        cur_get_u4(&value, 1, &cursor);
        if (!mem_ensure(t.tip[0])) return false;
        t.tip[0]->value = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    }
    // Floats come only after the integer, so a missing integer leaves none.
    if (!row->integerFirst || t.tip[0])
        for (int i = 0; i < row->floats && cur_remaining(&cursor) >= 4; ++i) {
            float value = 0.0f;
            cur_get_u4(&value, 1, &cursor);
            if (!set_float(t.tfp[i], value)) return false;
        }
    if (row->halfSlot >= 0 && !set_float(t.tfp[row->halfSlot], 0.5f)) return false;
    return true;
}

// Fills a texture from a block; false when out of memory (the texture then
// holds what was made so far, for release_texture).
bool fill_texture(ObjectDatabase *db, const SurfaceBlock &b, bool procedural, LwobTexture &t) {
    if (!mem_ensure(t.tflg)) return false;
    t.tflg->value = texture_flags(b);
    if (b.header->opac && !set_float(t.topc, b.header->opac->opacity)) return false;

    if (const TextureMap *m = b.tmap) {
        if (m->cntr && !set_vector(t.tctr, m->cntr->values)) return false;
        if (m->sizeVector && !set_vector(t.tsiz, m->sizeVector->values)) return false;
        if (m->fall && !set_vector(t.tfal, m->fall->vector)) return false;
        if (m->oref && m->oref->name[0]) {
            if (!mem_ensure(t.tref)) return false;
            copy_text(t.tref->name, m->oref->name);
        }
        // "ROTA" has no version-1 form.
    }

    // Index 0 names no image; an id no clip has gives no name either.
    if (b.imag && b.imag->index != 0) {
        char name[VZ_TEXT_SIZE];
        if (!clip_name(db, b.imag->index, name)) return false;
        if (name[0]) {
            if (!mem_ensure(t.timg)) return false;
            copy_text(t.timg->name, name);
        }
    }

    if (b.wrap) {
        if (!mem_ensure(t.twrp)) return false;
        t.twrp->values[0] = map_wrap(kWrapToVersion1, b.wrap->widthWrap);
        t.twrp->values[1] = map_wrap(kWrapToVersion1, b.wrap->heightWrap);
    }
    if (b.wrpw && !set_float(t.tfp[0], b.wrpw->value)) return false;
    if (b.wrph && !set_float(t.tfp[1], b.wrph->value)) return false;
    if (b.aast && !set_float(t.taas, b.aast->value)) return false;

    if (b.valu && b.valu->count == 3) {
        if (!mem_ensure(t.tclr)) return false;
        for (int i = 0; i < 3; ++i) t.tclr->bytes[i] = low8(static_cast<double>(b.valu->values[i]) * 255.0 + 0.5);
        t.tclr->bytes[3] = 0;
    } else if (b.valu && b.valu->count > 0) {
        if (!mem_ensure(t.tval)) return false;
        t.tval->value = low16(static_cast<double>(b.valu->values[0]) * 256.0 + 0.5);
    }

    if (procedural && b.func && b.func->dataSize != 0 && b.func->data)
        if (!read_parameters(*b.func, t.typeName, t)) return false;
    return true;
}

void add_shader(ObjectDatabase *db, const SubFunction *func, LwobSurfaceRecord *lwob) {
    if (!func) return;  // a shader is named by its "FUNC"
    LwobShaderData *sdat = nullptr;
    if (func->dataSize != 0 && func->data) {
        sdat = static_cast<LwobShaderData *>(mem_calloc(sizeof *sdat));
        uint8_t *data = sdat ? static_cast<uint8_t *>(mem_alloc(func->dataSize)) : nullptr;
        if (!data) {
            mem_free(sdat);
            record_memory_failure(db);
            return;
        }
        std::memcpy(data, func->data, func->dataSize);
        sdat->data = data;
        sdat->size = func->dataSize;
    }
    LwobShader *shader = surf1_add_shader(db, lwob);
    if (!shader) {
        if (sdat) mem_free(sdat->data);
        mem_free(sdat);
        return;
    }
    copy_text(shader->name, func->name);
    shader->sdat = sdat;
}

// -- Texture to block

// "FUNC" of a procedural texture: its version-2 name and, in this order and
// each only when present, "TIP0" (sign-extended to 32 bits) and "TFP0" to
// "TFP3", big-endian, 4 bytes each.
bool fill_function(const LwobTexture &t, SubFunction *&slot) {
    if (!mem_ensure(slot)) return false;
    const char *name = t.typeName;
    for (const RenameRow &row : kProceduralToVersion2)
        if (field_is(t.typeName, row.version1)) name = row.version2;
    copy_text(slot->name, name);

    uint8_t bytes[20];
    uint16_t length = 0;
    if (t.tip[0]) {
        be_store_u4(bytes, static_cast<uint32_t>(static_cast<int32_t>(t.tip[0]->value)));
        length = 4;
    }
    for (int i = 0; i < 4; ++i)
        if (t.tfp[i]) {
            uint32_t bits;
            std::memcpy(&bits, &t.tfp[i]->value, 4);
            be_store_u4(bytes + length, bits);
            length = static_cast<uint16_t>(length + 4);
        }
    if (length == 0) return true;
    slot->data = static_cast<uint8_t *>(mem_alloc(length));
    if (!slot->data) return false;
    std::memcpy(slot->data, bytes, length);
    slot->dataSize = length;
    return true;
}

bool set_value_env(SubValueEnv *&slot, float value) {
    if (!mem_ensure(slot)) return false;
    slot->value = value;
    slot->envelope = 0;
    return true;
}

bool set_word(SubWord *&slot, uint16_t value) {
    if (!mem_ensure(slot)) return false;
    slot->value = value;
    return true;
}

void set_vec3(SubVec3Env *slot, const float *values) {
    std::memcpy(slot->values, values, sizeof slot->values);
    slot->envelope = 0;
}

// Fills a block freshly appended by surf2_add_block; false when out of memory
// (the block then holds what was made so far, for surf2_clear_block).
bool fill_block(ObjectDatabase *db, const LwobTexture &t, uint32_t channel, int projection, uint32_t image,
                SurfaceBlock &b) {
    BlockHeader &h = *b.header;
    b.headerId = projection >= 0 ? ids::kImap : ids::kProc;
    if (!mem_ensure(h.chan)) return false;
    h.chan->channel = channel;

    if (projection >= 0) {
        if (!set_word(b.proj, static_cast<uint16_t>(projection))) return false;
        if (!set_value_env(b.wrpw, t.tfp[0] ? t.tfp[0]->value : 1.0f)) return false;
        if (!set_value_env(b.wrph, t.tfp[1] ? t.tfp[1]->value : 1.0f)) return false;
    } else {
        if (!fill_function(t, b.func)) return false;
        if (t.tclr) {
            if (!mem_ensure(b.valu)) return false;
            b.valu->count = 3;
            for (int i = 0; i < 3; ++i) b.valu->values[i] = static_cast<float>(t.tclr->bytes[i]) * kByteToFloat;
        }
        if (t.tval) {
            if (!mem_ensure(b.valu)) return false;
            b.valu->count = 1;
            b.valu->values[0] = static_cast<float>(t.tval->value) * kByteToFloat;
            b.valu->values[1] = b.valu->values[2] = 0.0f;
        }
    }

    if (t.tflg) {
        uint16_t flags = t.tflg->value;
        for (uint16_t axis = 0; axis < std::size(kAxisBits); ++axis)
            if (flags & kAxisBits[axis]) {
                if (!set_word(b.axis, axis)) return false;
                break;
            }
        if (flags & kTflgWorldCoordinates) {
            TextureMap *m = block_add_tmap(db, &b);
            if (!m) return false;
            m->csys->value = 1;
        }
        if ((flags & kTflgPixelBlending) && !set_word(b.pixb, 1)) return false;
    }
    if (!b.pixb && !set_word(b.pixb, 1)) return false;  // every converted block blends pixels

    if (t.tref || t.tsiz || t.tctr || t.tfal) {
        TextureMap *m = block_add_tmap(db, &b);
        if (!m) return false;
        if (t.tref) copy_text(m->oref->name, t.tref->name);
        if (t.tsiz) set_vec3(m->sizeVector, t.tsiz->values);
        if (t.tctr) set_vec3(m->cntr, t.tctr->values);
        if (t.tfal) std::memcpy(m->fall->vector, t.tfal->values, sizeof m->fall->vector);
    }

    if (t.timg) {
        if (!mem_ensure(b.imag)) return false;
        b.imag->index = image;
    }
    if (t.twrp) {
        if (!mem_ensure(b.wrap)) return false;
        b.wrap->widthWrap = map_wrap(kWrapToVersion2, t.twrp->values[0]);
        b.wrap->heightWrap = map_wrap(kWrapToVersion2, t.twrp->values[1]);
    }

    if (!mem_ensure(b.aast)) return false;
    b.aast->mode = 1;
    b.aast->value = t.taas ? t.taas->value : 1.0f;

    if (!mem_ensure(h.opac)) return false;
    h.opac->type = 0;
    h.opac->opacity = t.topc ? t.topc->value : 1.0f;
    h.opac->envelope = 0;

    if (!mem_ensure(b.stck)) return false;
    b.stck->mode = 0;
    b.stck->value = 0.0f;
    return true;
}

void free_tmap(TextureMap *m) {
    if (!m) return;
    mem_free(m->cntr);
    mem_free(m->sizeVector);
    mem_free(m->rota);
    mem_free(m->oref);
    mem_free(m->fall);
    mem_free(m->csys);
    mem_free(m);
}

}  // namespace

// -- Public entry points

SurfaceBlock *surf2_add_block(ObjectDatabase *db, SurfaceRecord *record) {
    if (!record || record->blockCount == 0xFFFF) return nullptr;
    if (!record->blocks && record->blockCount != 0) return nullptr;  // not a record to grow
    auto *header = static_cast<BlockHeader *>(mem_calloc(sizeof(BlockHeader)));
    auto *enab = header ? static_cast<SubWord *>(mem_calloc(sizeof(SubWord))) : nullptr;
    SurfaceBlock *blocks = nullptr;
    if (enab) {
        size_t bytes = (static_cast<size_t>(record->blockCount) + 1) * sizeof(SurfaceBlock);
        blocks = static_cast<SurfaceBlock *>(mem_grow(record->blocks, bytes));
    }
    if (!blocks) {
        mem_free(enab);
        mem_free(header);
        record_memory_failure(db);
        return nullptr;
    }
    record->blocks = blocks;
    SurfaceBlock *block = &blocks[record->blockCount++];
    std::memset(block, 0, sizeof *block);
    header->ordinal[0] = static_cast<char>(0x80);
    enab->value = 1;
    header->enab = enab;
    block->header = header;
    return block;
}

TextureMap *block_add_tmap(ObjectDatabase *db, SurfaceBlock *block) {
    if (!block) return nullptr;
    if (block->tmap) return block->tmap;
    auto *m = static_cast<TextureMap *>(mem_calloc(sizeof(TextureMap)));
    if (!m || !mem_ensure(m->cntr) || !mem_ensure(m->sizeVector) || !mem_ensure(m->rota) || !mem_ensure(m->oref) || !mem_ensure(m->fall) ||
        !mem_ensure(m->csys)) {
        free_tmap(m);
        record_memory_failure(db);
        return nullptr;
    }
    // The others are all zero: centre, rotation, falloff, empty reference
    // object, object coordinates.
    for (float &v : m->sizeVector->values) v = 1.0f;
    block->tmap = m;
    return m;
}

void block_to_texture(ObjectDatabase *db, const SurfaceBlock *block, LwobSurfaceRecord *lwob) {
    if (!block || !lwob || !block->header) return;
    if (block->headerId == ids::kGrad) return;  // no version-1 form
    if (block->headerId == ids::kShdr) {
        add_shader(db, block->func, lwob);
        return;
    }
    const SubChannel *chan = block->header->chan;
    const ChannelRow *row = chan ? row_for_channel(chan->channel) : nullptr;
    if (!row) return;

    // Everything that decides whether the block converts is settled first, so
    // no texture has to be appended and taken back.
    const bool procedural = block->headerId == ids::kProc;
    const char *typeName = nullptr;
    if (procedural) {
        if (block->func) typeName = version1_procedural(block->func->name, row->channel);
    } else if (block->proj && block->proj->value < std::size(kProjectionNames)) {
        typeName = kProjectionNames[block->proj->value];
    }
    if (!typeName) return;

    LwobTexture texture{};
    texture.id = row->textureId;
    copy_text(texture.typeName, typeName);
    if (!fill_texture(db, *block, procedural, texture)) {
        surf1_release_texture(texture);
        record_memory_failure(db);
        return;
    }
    LwobTexture *entry = surf1_add_texture(db, lwob);
    if (!entry) {  // out of memory (lastError set) or 65535 textures
        surf1_release_texture(texture);
        return;
    }
    *entry = texture;
}

int32_t texture_losses_in_lwo2(const LwobTexture *texture, const char **names, int32_t capacity) {
    if (!texture || !row_for_texture(texture->id)) return 0;
    const LwobTexture &t = *texture;
    const bool image = projection_index(t.typeName) >= 0;
    int32_t count = 0;
    auto lost = [&](bool present, const char *name) {
        if (present && count < capacity) names[count++] = name;
    };
    static constexpr const char *kTip[] = {"TIP0", "TIP1", "TIP2", "TIP3", "TIP4"};
    static constexpr const char *kTfp[] = {"TFP0", "TFP1", "TFP2", "TFP3", "TFP4"};
    static constexpr const char *kTsp[] = {"TSP0", "TSP1", "TSP2", "TSP3", "TSP4"};
    lost(t.tflg && (t.tflg->value & 0x10), "TFLG 0x10");
    lost(t.tflg && (t.tflg->value & 0x40), "TFLG 0x40");
    lost(t.tvel, "TVEL");
    // Image blocks keep no value and only the two wrap amounts.
    lost(image && t.tclr, "TCLR");
    lost(image && t.tval, "TVAL");
    lost(t.tamp, "TAMP");
    for (int i = 0; i < 5; ++i) lost(t.tip[i] && (image || i > 0), kTip[i]);
    for (int i = 0; i < 5; ++i) lost(t.tfp[i] && (i == 4 || (image && i > 1)), kTfp[i]);
    for (int i = 0; i < 5; ++i) lost(t.tsp[i], kTsp[i]);
    lost(t.tfrq, "TFRQ");
    lost(t.talp, "TALP");
    return count;
}

void texture_to_block(ObjectDatabase *db, const LwobTexture *texture, SurfaceRecord *record) {
    if (!texture || !record) return;
    const ChannelRow *row = row_for_texture(texture->id);
    if (!row) return;
    const int projection = projection_index(texture->typeName);

    uint32_t image = 0;
    if (texture->timg && !image_clip(db, texture->timg, &image)) return;

    // The base level is attached only once the block stands.
    SubValueEnv *base = nullptr;
    if (row->base && !(record->*row->base)) {
        if (!set_value_env(base, row->baseValue)) {
            record_memory_failure(db);
            return;
        }
    }

    SurfaceBlock *block = surf2_add_block(db, record);
    if (!block) {  // out of memory (lastError set) or 65535 blocks
        mem_free(base);
        return;
    }
    if (!fill_block(db, *texture, row->channel, projection, image, *block)) {
        surf2_clear_block(db, block);
        --record->blockCount;
        mem_free(base);
        record_memory_failure(db);
        return;
    }
    if (base) record->*row->base = base;
}

}  // namespace vz
