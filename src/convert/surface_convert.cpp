// Surface records between the two file versions, and copies of surface
// entries in a requested version.
//
// Out of memory while converting: the conversions record lastError 1 and go
// on with what they can build; the copy operations reset lastError around the
// work, so they can tell such a failure apart and return nullptr (the clips a
// version-1 image name may have added stay in the clip list, where a later
// attempt finds them again).
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>

#include "convert/convert.h"
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "codec/surf1_ids.h"
#include "objdb/failure.h"
#include "core/text_copy.h"

namespace vz {
namespace {

// -- Numbers

constexpr float kByteToFloat = 0.003921569f;    // nearest single to 1/255
constexpr float kFixedToFloat = 0.00390625f;    // 1/256
constexpr uint8_t kDefaultGreyByte = 200;
constexpr float kDefaultGrey = 0.78f;

// The low bits of trunc(v) as a two's complement integer holds them, for a
// modulus of at most 2^16. fmod is exact, so every ordinary value gives what
// an integer conversion would, and no value reaches an out-of-range
// conversion; NaN and infinities give 0.
uint32_t low_bits_of_trunc(double v, double modulus) {
    if (!std::isfinite(v)) return 0;
    double r = std::fmod(std::trunc(v), modulus);
    if (r < 0) r += modulus;  // exact: an integer above -modulus
    return static_cast<uint32_t>(r);
}

// Float level to colour byte: low 8 bits of trunc(c x 255 + 0.5). The
// product of a float and 255 is exact in double.
uint8_t level_to_byte(float c) {
    return static_cast<uint8_t>(low_bits_of_trunc(static_cast<double>(c) * 255.0 + 0.5, 256.0));
}

// Glossiness level g to version-1 glossiness: low 16 bits of trunc(2^(10g + 2)).
uint16_t glossiness_to_word(float g) {
    return static_cast<uint16_t>(low_bits_of_trunc(std::exp2(10.0 * static_cast<double>(g) + 2.0), 65536.0));
}

// Version-1 glossiness to level: (L - 2) x 0.1 with L the position of the
// highest set bit, 0 for glossiness 0. Values of 0x8000 and more (negative as
// I2) are taken as unsigned 16-bit, so 0x8000 gives L = 15 and 1.3.
float glossiness_to_level(int16_t glossiness) {
    auto bits = static_cast<uint16_t>(glossiness);
    int level = bits ? std::bit_width(bits) - 1 : 0;
    return static_cast<float>((level - 2) * 0.1);
}

// -- Building records

// A new zero-filled sub-record in slot; nullptr (lastError 1) when out of memory.
template <class T>
T *create(ObjectDatabase *db, T *&slot) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!mem_ensure(slot)) record_memory_failure(db);
    return slot;
}

void set_value(ObjectDatabase *db, LwobFloat *&slot, float value) {
    if (LwobFloat *s = create(db, slot)) s->value = value;
}

void set_value(ObjectDatabase *db, SubValueEnv *&slot, float value) {
    if (SubValueEnv *s = create(db, slot)) s->value = value;
}

// A version-2 level from its float form, else its fixed-point form.
bool level_of(const LwobFloat *as_float, const LwobShort *as_fixed, float *out) {
    if (as_float) {
        *out = as_float->value;
        return true;
    }
    if (as_fixed) {
        *out = static_cast<float>(as_fixed->value) * kFixedToFloat;
        return true;
    }
    return false;
}

// -- Version 1 flag bits

constexpr uint16_t kFlagLuminous = 0x01;
constexpr uint16_t kFlagOutline = 0x02;
constexpr uint16_t kFlagSmoothing = 0x04;
constexpr uint16_t kFlagColorHighlights = 0x08;
constexpr uint16_t kFlagColorFilter = 0x10;
constexpr uint16_t kFlagSharpTerminator = 0x80;
constexpr uint16_t kFlagDoubleSided = 0x100;
constexpr uint16_t kFlagAdditive = 0x200;

constexpr uint16_t kSideBoth = 3;
constexpr uint16_t kSideFront = 1;

bool at_least_half(const SubValueEnv *s) { return s && s->value >= 0.5f; }

// Shader as an "SHDR" block whose "FUNC" holds the shader's name and data.
void shader_to_block(ObjectDatabase *db, const LwobShader &shader, SurfaceRecord *record) {
    SurfaceBlock *block = surf2_add_block(db, record);
    if (!block) return;  // out of memory (lastError 1) or the block count is full
    block->headerId = ids::kShdr;
    SubFunction *func = create(db, block->func);
    if (!func) return;
    copy_text(func->name, shader.name);
    const LwobShaderData *sdat = shader.sdat;
    if (!sdat || sdat->size == 0 || !sdat->data) return;
    func->data = static_cast<uint8_t *>(mem_alloc(sdat->size));
    if (!func->data) {
        record_memory_failure(db);
        return;
    }
    std::memcpy(func->data, sdat->data, sdat->size);
    func->dataSize = sdat->size;
}

// -- Copies of surface entries

// A copy as handed out, with what it knows about its body. The entry comes
// first, so a copy's address is its entry's address.
struct SurfaceCopy {
    SurfaceEntry entry;
    uint8_t *ownedBody;  // body this copy releases; null while it shares a stored body
    int32_t version;     // version of the body; 0 when none is known (nothing loaded)
};
static_assert(std::is_standard_layout_v<SurfaceCopy>);

bool is_stored_entry(const ObjectDatabase *db, const SurfaceEntry *entry) {
    if (!db->surfaces || db->surfaceCount <= 0) return false;
    std::less<const SurfaceEntry *> before;
    return !before(entry, db->surfaces) && before(entry, db->surfaces + db->surfaceCount);
}

// A body a copy made for itself carries this mark, so releasing the copy
// tells it from a stored body at once, without a walk of the surfaces.
constexpr uint32_t kMarkCopyBody = 0x434F5059;  // "COPY"

uint8_t *owned_body(uint8_t *body) {
    if (body) mem_set_mark(body, kMarkCopyBody);
    return body;
}

SurfaceCopy *as_copy(const SurfaceEntry *entry) {
    return reinterpret_cast<SurfaceCopy *>(const_cast<SurfaceEntry *>(entry));
}

// Parses size bytes of a version-`from` body, converts and packs it in the
// other version. False when out of memory (lastError 1, nothing kept).
bool convert_body(ObjectDatabase *db, int32_t from, const uint8_t *bytes, uint32_t size, uint8_t **body,
                  int32_t *length) {
    struct Records {
        ObjectDatabase *db;
        SurfaceRecord v2{};
        LwobSurfaceRecord v1{};
        ~Records() {
            surf2_clear(db, &v2);
            surf1_clear(db, &v1);
        }
    } records{db};

    uint32_t measured = 0;
    if (from == 1) {
        if (!surf1_parse(db, size, bytes, &records.v1)) return false;
        measured = surf1_to_lwo2(db, &records.v1, &records.v2);
    } else {
        if (!surf2_parse(db, size, bytes, &records.v2)) return false;
        measured = surf2_to_lwob(db, &records.v1, &records.v2);
    }
    if (db->lastError == DB_ERR_MEMORY) return false;
    if (measured > INT32_MAX) {  // more than an entry's length can hold
        record_memory_failure(db);
        return false;
    }

    *body = nullptr;
    *length = 0;
    if (measured == 0) return true;
    ScopedBlock<uint8_t> buffer;
    if (!buffer.allocate_zeroed(measured)) {
        record_memory_failure(db);
        return false;
    }
    if (from == 1)
        surf2_pack(db, buffer.get(), &records.v2);
    else
        surf1_pack(db, buffer.get(), &records.v1);
    *body = buffer.release();
    *length = static_cast<int32_t>(measured);
    return true;
}

}  // namespace

// -- Version 2 to version 1

uint32_t surf2_to_lwob(ObjectDatabase *db, LwobSurfaceRecord *lwob, const SurfaceRecord *record) {
    if (!lwob) return 0;
    surf1_clear(db, lwob);
    if (!record) return surf1_measure(db, lwob);

    if (LwobColor *colr = create(db, lwob->colr)) {
        for (int i = 0; i < 3; ++i)
            colr->bytes[i] = record->colr ? level_to_byte(record->colr->values[i]) : kDefaultGreyByte;
        colr->bytes[3] = 0;
    }

    if (LwobWord *flag = create(db, lwob->flag)) {
        uint16_t bits = 0;
        if (at_least_half(record->shrp)) bits |= kFlagSharpTerminator;
        if (record->side && record->side->value == kSideBoth) bits |= kFlagDoubleSided;
        if (at_least_half(record->clrh)) bits |= kFlagColorHighlights;
        if (at_least_half(record->clrf)) bits |= kFlagColorFilter;
        if (at_least_half(record->adtr)) bits |= kFlagAdditive;
        if (record->line) bits |= kFlagOutline;
        if (record->lumi && record->lumi->value > 0.0f) bits |= kFlagLuminous;  // not for a luminosity of 0
        if (record->sman && record->sman->value > 0.0f) bits |= kFlagSmoothing;
        flag->value = bits;
    }

    if (record->lumi) set_value(db, lwob->vlum, record->lumi->value);
    set_value(db, lwob->vdif, record->diff ? record->diff->value : 1.0f);
    if (record->spec) set_value(db, lwob->vspc, record->spec->value);
    if (record->refl) set_value(db, lwob->vrfl, record->refl->value);
    if (record->tran) set_value(db, lwob->vtrn, record->tran->value);

    if (record->glos)
        if (LwobShort *glos = create(db, lwob->glos))
            glos->value = static_cast<int16_t>(glossiness_to_word(record->glos->value));
    if (record->rfop)
        if (LwobWord *rflt = create(db, lwob->rflt)) rflt->value = record->rfop->value;
    if (record->sman) set_value(db, lwob->sman, record->sman->value);
    if (record->rimg)
        if (LwobImageName *rimg = create(db, lwob->rimg)) clip_name_of(db, record->rimg->index, rimg->name);
    if (record->rsan) set_value(db, lwob->rsan, record->rsan->value);
    if (record->rind) set_value(db, lwob->rind, record->rind->value);
    if (record->glow) set_value(db, lwob->glow, record->glow->intensity);
    if (record->alph)
        if (LwobWordPair *alph = create(db, lwob->alph)) {
            alph->values[0] = record->alph->mode;
            alph->values[1] = level_to_byte(record->alph->value);
        }

    for (uint16_t i = 0; i < record->blockCount && record->blocks; ++i) block_to_texture(db, &record->blocks[i], lwob);
    return surf1_measure(db, lwob);
}

// -- Version 1 to version 2

uint32_t surf1_to_lwo2(ObjectDatabase *db, const LwobSurfaceRecord *lwob, SurfaceRecord *record) {
    if (!record) return 0;
    surf2_clear(db, record);
    if (!lwob) return surf2_measure(db, record);

    if (SubVec3Env *colr = create(db, record->colr))
        for (int i = 0; i < 3; ++i)
            colr->values[i] = lwob->colr ? static_cast<float>(lwob->colr->bytes[i]) * kByteToFloat : kDefaultGrey;

    if (const LwobWord *flag = lwob->flag) {
        uint16_t bits = flag->value;
        if (bits & kFlagSharpTerminator) set_value(db, record->shrp, 0.5f);
        if (SubWord *side = create(db, record->side)) side->value = (bits & kFlagDoubleSided) ? kSideBoth : kSideFront;
        if (bits & kFlagColorHighlights) set_value(db, record->clrh, 0.5f);
        if (bits & kFlagColorFilter) set_value(db, record->clrf, 0.5f);
        if (bits & kFlagAdditive) set_value(db, record->adtr, 0.5f);
        if (bits & kFlagOutline)
            if (SubLine *line = create(db, record->line)) {
                line->flags = 1;
                line->lineSize = 1.0f;
                for (float &c : line->color) c = kDefaultGrey;
            }
    }

    float level = 0.0f;
    set_value(db, record->diff, level_of(lwob->vdif, lwob->diff, &level) ? level : 1.0f);
    if (level_of(lwob->vlum, lwob->lumi, &level)) set_value(db, record->lumi, level);
    if (level_of(lwob->vspc, lwob->spec, &level))
        set_value(db, record->spec, level);
    else if (lwob->glos)
        set_value(db, record->spec, 0.0f);
    if (level_of(lwob->vrfl, lwob->refl, &level)) set_value(db, record->refl, level);
    if (level_of(lwob->vtrn, lwob->tran, &level)) set_value(db, record->tran, level);

    if (lwob->glos) set_value(db, record->glos, glossiness_to_level(lwob->glos->value));
    if (lwob->rflt)
        if (SubWord *rfop = create(db, record->rfop)) rfop->value = lwob->rflt->value;
    if (lwob->rimg)
        if (SubIndex *rimg = create(db, record->rimg)) rimg->index = clip_add_image(db, lwob->rimg);
    if (lwob->rsan) set_value(db, record->rsan, lwob->rsan->value);
    if (lwob->rind) set_value(db, record->rind, lwob->rind->value);
    if (lwob->sman)
        if (SubValue *sman = create(db, record->sman)) sman->value = lwob->sman->value;
    if (lwob->glow) set_value(db, record->gval, lwob->glow->value);
    if (lwob->alph)
        if (SubWordValue *alph = create(db, record->alph)) {
            alph->mode = lwob->alph->values[0];
            alph->value = static_cast<float>(lwob->alph->values[1]) * kByteToFloat;
        }

    for (uint16_t i = 0; i < lwob->textureCount && lwob->textures; ++i) texture_to_block(db, &lwob->textures[i], record);
    for (uint16_t i = 0; i < lwob->shaderCount && lwob->shaders; ++i) shader_to_block(db, lwob->shaders[i], record);
    return surf2_measure(db, record);
}

// -- Copies of surface entries
//
// A copy records whether it owns its body. It owns a converted body, and a
// duplicate of a body that another copy owns (so a copy of a copy never
// shares what the first copy will release); it shares a stored entry's body.
// Releasing therefore never depends on the stored entry still being there
// under the same name with the same body: renaming, replacing or freeing the
// stored surfaces in the meantime neither frees their bodies twice nor leaks
// a converted one.
//
// `entry` is a stored entry or a copy made here: a copy's body is in the
// version it was made in, which a copy of it starts from.

SurfaceEntry *surface_entry_in_format(ObjectDatabase *db, const SurfaceEntry *entry, int32_t version) {
    if (!db) return nullptr;
    if (!entry || (version != 1 && version != 2)) {
        record_failure(db, DB_ERR_PARAM);
        return nullptr;
    }
    const SurfaceCopy *source = is_stored_entry(db, entry) ? nullptr : as_copy(entry);
    int32_t from = source ? source->version : db->format;
    bool source_owns_body = source && source->ownedBody;

    auto *copy = static_cast<SurfaceCopy *>(mem_calloc(sizeof(SurfaceCopy)));
    if (!copy) {
        record_failure(db, DB_ERR_MEMORY);
        return nullptr;
    }
    copy->entry = *entry;
    copy->version = from;

    const uint8_t *bytes = entry->data;
    uint32_t size = (bytes && entry->dataLength > 0) ? static_cast<uint32_t>(entry->dataLength) : 0;
    if (size == 0) bytes = nullptr;

    if (from == version || (from != 1 && from != 2)) {
        if (!source_owns_body) return &copy->entry;
        copy->entry.data = nullptr;
        copy->entry.dataLength = 0;
        if (size == 0) return &copy->entry;
        auto *duplicate = static_cast<uint8_t *>(mem_alloc(size));
        if (!duplicate) {
            mem_free(copy);
            record_failure(db, DB_ERR_MEMORY);
            return nullptr;
        }
        std::memcpy(duplicate, bytes, size);
        copy->entry.data = duplicate;
        copy->entry.dataLength = static_cast<int32_t>(size);
        copy->ownedBody = owned_body(duplicate);
        return &copy->entry;
    }

    DbError before = db->lastError;
    record_failure(db, DB_OK);
    uint8_t *body = nullptr;
    int32_t length = 0;
    if (!convert_body(db, from, bytes, size, &body, &length)) {
        mem_free(copy);
        record_failure(db, DB_ERR_MEMORY);
        return nullptr;
    }
    record_failure(db, before);
    copy->entry.data = body;
    copy->entry.dataLength = length;
    copy->ownedBody = owned_body(body);
    copy->version = version;
    return &copy->entry;
}

SurfaceEntry *surface_in_format(ObjectDatabase *db, int32_t index, int32_t version) {
    if (!db) return nullptr;
    const SurfaceEntry *entry = GetSurface(db, index);
    if (!entry) {
        record_failure(db, DB_ERR_PARAM);
        return nullptr;
    }
    return surface_entry_in_format(db, entry, version);
}

SurfaceEntry *surface_in_format_by_name(ObjectDatabase *db, const char *name, int32_t version) {
    if (!db) return nullptr;
    const SurfaceEntry *entry = FindSurface(db, name);
    if (!entry) {
        record_failure(db, DB_ERR_PARAM);
        return nullptr;
    }
    return surface_entry_in_format(db, entry, version);
}

void free_surface_copy(ObjectDatabase *db, SurfaceEntry *copy) {
    if (!copy) return;
    if (db && is_stored_entry(db, copy)) return;  // not a copy: the database owns it
    SurfaceCopy *own = as_copy(copy);
    // An owned body is its own block and so never a stored body; the mark
    // keeps a stored body safe whatever happened to the copy's fields.
    if (own->ownedBody && mem_mark(own->ownedBody) == kMarkCopyBody) mem_free(own->ownedBody);
    mem_free(own);
}

}  // namespace vz
