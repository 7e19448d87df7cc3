// Version-1 surface records: parsing a sub-chunk stream into a record.
#include <cstring>

#include "core/alloc.h"
#include "core/bytes.h"
#include "codec/surf1.h"
#include "codec/surf1_ids.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

constexpr uint16_t kMaxEntries = 0xFFFF;  // the counts are 16-bit

// -- One payload

// Reads one sub-chunk's payload through a cursor of its own, bounded by the
// declared size and by what the stream still holds, so no value is ever taken
// from the next sub-chunk. Counts the bytes the readers asked for and notes
// whether the payload held them all.
class Payload {
public:
    Payload(const SubChunk &sub, const ChunkCursor &stream) : declared_(sub.size) {
        cur_init(&window_, static_cast<const void *>(stream.position), cur_subchunk_left(&sub, &stream));
    }

    uint16_t declared() const { return declared_; }
    bool complete() const { return complete_; }

    // What a failed read leaves in dest is zero; the caller drops it.
    void u2(void *dest, uint32_t n) {
        want(2 * n);
        cur_get_u2(dest, n, &window_);
    }
    void u4(void *dest, uint32_t n) {
        want(4 * n);
        cur_get_u4(dest, n, &window_);
    }
    void vec(float *dest) {
        want(12);
        cur_get_vec(dest, 1, &window_);
    }
    void bytes(void *dest, uint32_t n) {
        want(n);
        cur_get_bytes(dest, n, &window_);
    }
    // True when n more bytes are there; otherwise the payload is short.
    bool expect(uint32_t n) {
        if (n <= cur_remaining(&window_)) return true;
        want(n);
        return false;
    }
    // S0 into a text field. A text is complete once its terminator is inside
    // the payload (a missing pad byte is tolerated); longer texts are cut.
    void text(char (&field)[VZ_TEXT_SIZE]) {
        field[0] = '\0';
        uint32_t left = cur_remaining(&window_);
        const void *end = left ? std::memchr(window_.position, 0, left) : nullptr;
        if (!end) {
            needed_ += left + 1;
            complete_ = false;
            return;
        }
        uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t *>(end) - window_.position);
        needed_ += (length + 2) & ~1u;
        cur_get_s0(field, &window_);
    }

    // The remainder the size check reports: declared minus needed; when those
    // agree but the stream ends inside the payload, the declared bytes that
    // the stream does not hold.
    int32_t remainder() const {
        int32_t over = static_cast<int32_t>(declared_) - static_cast<int32_t>(needed_);  // needed_ < 2^17
        if (over == 0 && window_.limit < declared_) over = static_cast<int32_t>(declared_ - window_.limit);
        return over;
    }

private:
    void want(uint32_t n) {
        needed_ += n;
        if (n > cur_remaining(&window_)) complete_ = false;
    }

    ChunkCursor window_;
    uint16_t declared_;
    uint32_t needed_ = 0;
    bool complete_ = true;
};

// -- Sub-records

void read_fields(LwobColor &r, Payload &p) { p.bytes(r.bytes, 4); }
void read_fields(LwobWord &r, Payload &p) { p.u2(&r.value, 1); }
void read_fields(LwobShort &r, Payload &p) { p.u2(&r.value, 1); }
void read_fields(LwobFloat &r, Payload &p) { p.u4(&r.value, 1); }
void read_fields(LwobWordPair &r, Payload &p) { p.u2(r.values, 2); }
void read_fields(LwobVector &r, Payload &p) { p.vec(r.values); }
void read_fields(LwobText &r, Payload &p) { p.text(r.name); }
void read_fields(LwobImageSequence &r, Payload &p) { p.u2(r.values, 3); }
void read_fields(LwobFlyerFrames &r, Payload &p) { p.u4(r.values, 2); }
void read_fields(LwobColorCycle &r, Payload &p) { p.u2(r.values, 3); }
// The payload byte for byte; what does not fit the 4-byte field is left out.
void read_fields(LwobRawBytes &r, Payload &p) { p.bytes(r.bytes, p.declared() < 4 ? p.declared() : 4); }

enum class Outcome {
    Read,      // the size check follows
    Skip,      // no place for it in the record: skipped like an unknown ID
    NoMemory,
};

// Reads a value sub-record into slot (a repeated one replaces the earlier).
// A payload that does not hold the value leaves slot as it was.
template <class T>
Outcome read_value(T *&slot, Payload &p) {
    T value{};
    read_fields(value, p);
    if (!p.complete()) return Outcome::Read;
    if (!slot) {
        slot = static_cast<T *>(mem_alloc(sizeof(T)));
        if (!slot) return Outcome::NoMemory;
    }
    *slot = value;
    slot->size = p.declared();
    return Outcome::Read;
}

struct ParseState {
    ObjectDatabase *db;
    LwobSurfaceRecord *record;
    int32_t texture = -1;            // index of the texture receiving parameters
    int32_t shader = -1;             // index of the shader receiving "SDAT"
    LwobImageName *image = nullptr;  // receives "IMSQ", "FLYR", "IMCC"

    LwobTexture *current_texture() const { return texture >= 0 ? &record->textures[texture] : nullptr; }
    LwobShader *current_shader() const { return shader >= 0 ? &record->shaders[shader] : nullptr; }
};

// A new image name in slot (replacing an earlier one with its image-sequence
// sub-records), which then receives the image-sequence sub-chunks.
Outcome read_image(ParseState &s, LwobImageName *&slot, Payload &p) {
    char name[VZ_TEXT_SIZE] = {};
    p.text(name);
    s.image = nullptr;
    if (!p.complete()) return Outcome::Read;
    surf1_release_image(slot);
    slot = static_cast<LwobImageName *>(mem_calloc(sizeof(LwobImageName)));
    if (!slot) return Outcome::NoMemory;
    std::memcpy(slot->name, name, sizeof name);
    slot->size = p.declared();
    s.image = slot;
    return Outcome::Read;
}

Outcome read_texture_header(ParseState &s, uint32_t id, Payload &p) {
    char name[VZ_TEXT_SIZE] = {};
    p.text(name);
    s.texture = -1;
    if (!p.complete()) return Outcome::Read;
    if (s.record->textureCount == kMaxEntries) return Outcome::Skip;
    LwobTexture *t = surf1_add_texture(s.db, s.record);
    if (!t) return Outcome::NoMemory;
    t->id = id;
    t->size = p.declared();
    std::memcpy(t->typeName, name, sizeof name);
    s.texture = s.record->textureCount - 1;
    return Outcome::Read;
}

Outcome read_shader(ParseState &s, Payload &p) {
    char name[VZ_TEXT_SIZE] = {};
    p.text(name);
    s.shader = -1;
    if (!p.complete()) return Outcome::Read;
    if (s.record->shaderCount == kMaxEntries) return Outcome::Skip;
    LwobShader *shader = surf1_add_shader(s.db, s.record);
    if (!shader) return Outcome::NoMemory;
    shader->size = p.declared();
    std::memcpy(shader->name, name, sizeof name);
    s.shader = s.record->shaderCount - 1;
    return Outcome::Read;
}

Outcome read_shader_data(LwobShader &shader, Payload &p) {
    uint32_t n = p.declared();
    if (!p.expect(n)) return Outcome::Read;
    LwobShaderData *&sdat = shader.sdat;
    if (sdat) {
        mem_free(sdat->data);
        std::memset(sdat, 0, sizeof *sdat);
    } else {
        sdat = static_cast<LwobShaderData *>(mem_calloc(sizeof(LwobShaderData)));
        if (!sdat) return Outcome::NoMemory;
    }
    if (n) {
        sdat->data = static_cast<uint8_t *>(mem_alloc(n));
        if (!sdat->data) return Outcome::NoMemory;
        p.bytes(sdat->data, n);
        sdat->size = static_cast<uint16_t>(n);
    }
    return Outcome::Read;
}

int index_of(const uint32_t (&ids)[5], uint32_t id) {
    for (int i = 0; i < 5; ++i)
        if (ids[i] == id) return i;
    return -1;
}

// A texture parameter goes to the current texture; without one it is skipped.
template <class T>
Outcome param(LwobTexture *t, T *LwobTexture::*member, Payload &p) {
    return t ? read_value(t->*member, p) : Outcome::Skip;
}
template <class T>
Outcome param(LwobTexture *t, T *(LwobTexture::*member)[5], int i, Payload &p) {
    return t ? read_value((t->*member)[i], p) : Outcome::Skip;
}

// Texture parameters and, past them, unknown IDs (skipped).
Outcome read_texture_param(ParseState &s, uint32_t id, Payload &p) {
    LwobTexture *t = s.current_texture();
    switch (id) {
        case kTflg: return param(t, &LwobTexture::tflg, p);
        case kTref: return param(t, &LwobTexture::tref, p);
        case kTsiz: return param(t, &LwobTexture::tsiz, p);
        case kTctr: return param(t, &LwobTexture::tctr, p);
        case kTfal: return param(t, &LwobTexture::tfal, p);
        case kTvel: return param(t, &LwobTexture::tvel, p);
        case kTclr: return param(t, &LwobTexture::tclr, p);
        case kTval: return param(t, &LwobTexture::tval, p);
        case kTamp: return param(t, &LwobTexture::tamp, p);
        case kTfrq: return param(t, &LwobTexture::tfrq, p);
        case kTwrp: return param(t, &LwobTexture::twrp, p);
        case kTaas: return param(t, &LwobTexture::taas, p);
        case kTopc: return param(t, &LwobTexture::topc, p);
        case kTimg:
        case kTalp:
            if (!t) {
                s.image = nullptr;  // its image-sequence sub-chunks have no owner either
                return Outcome::Skip;
            }
            return read_image(s, id == kTimg ? t->timg : t->talp, p);
        default: break;
    }
    if (int i = index_of(kTfp, id); i >= 0) return param(t, &LwobTexture::tfp, i, p);
    if (int i = index_of(kTip, id); i >= 0) return param(t, &LwobTexture::tip, i, p);
    if (int i = index_of(kTsp, id); i >= 0) return param(t, &LwobTexture::tsp, i, p);
    return Outcome::Skip;
}

Outcome read_subchunk(ParseState &s, const SubChunk &sub, Payload &p) {
    LwobSurfaceRecord &r = *s.record;
    switch (sub.id) {
        case kColr: return read_value(r.colr, p);
        case kFlag: return read_value(r.flag, p);
        case kDiff: return read_value(r.diff, p);
        case kLumi: return read_value(r.lumi, p);
        case kSpec: return read_value(r.spec, p);
        case kRefl: return read_value(r.refl, p);
        case kTran: return read_value(r.tran, p);
        case kVdif: return read_value(r.vdif, p);
        case kVlum: return read_value(r.vlum, p);
        case kVspc: return read_value(r.vspc, p);
        case kVrfl: return read_value(r.vrfl, p);
        case kVtrn: return read_value(r.vtrn, p);
        case kGlos: return read_value(r.glos, p);
        case kRflt: return read_value(r.rflt, p);
        case kRimg: return read_image(s, r.rimg, p);
        case kRsan: return read_value(r.rsan, p);
        case kRind: return read_value(r.rind, p);
        case kEdge: return read_value(r.edge, p);
        case kSman: return read_value(r.sman, p);
        case kGlow: return read_value(r.glow, p);
        case kAlph: return read_value(r.alph, p);
        case kSpbf: return read_value(r.spbf, p);
        case kCtex:
        case kDtex:
        case kLtex:
        case kStex:
        case kRtex:
        case kTtex:
        case kBtex: return read_texture_header(s, sub.id, p);
        case kImsq: return s.image ? read_value(s.image->imsq, p) : Outcome::Skip;
        case kFlyr: return s.image ? read_value(s.image->flyr, p) : Outcome::Skip;
        case kImcc: return s.image ? read_value(s.image->imcc, p) : Outcome::Skip;
        case kShdr: return read_shader(s, p);
        case kSdat: {
            LwobShader *shader = s.current_shader();
            return shader ? read_shader_data(*shader, p) : Outcome::Skip;
        }
        default: return read_texture_param(s, sub.id, p);  // or unknown
    }
}

}  // namespace

LwobSurfaceRecord *surf1_parse(ObjectDatabase *db, uint32_t size, const uint8_t *bytes, LwobSurfaceRecord *record) {
    bool created = false;
    if (record) {
        std::memset(record, 0, sizeof *record);
    } else {
        record = static_cast<LwobSurfaceRecord *>(mem_calloc(sizeof(LwobSurfaceRecord)));
        if (!record) {
            record_memory_failure(db);
            return nullptr;
        }
        created = true;
    }
    if (!bytes) size = 0;

    ChunkCursor cursor;
    cur_init(&cursor, bytes, size);
    ParseState state{db, record};
    SubChunk sub;
    while (cur_get_subchunk(&sub, &cursor)) {
        surf1_log(db, "[%s] %d bytes\n", sub.idText, static_cast<int>(sub.size));
        Payload payload(sub, cursor);
        Outcome outcome = read_subchunk(state, sub, payload);
        if (outcome == Outcome::NoMemory) {
            surf1_clear(db, record);
            if (created) mem_free(record);
            record_memory_failure(db);
            return nullptr;
        }
        if (outcome == Outcome::Skip) {
            cur_skip_unknown(db, &sub, &cursor);
            continue;
        }
        if (int32_t over = payload.remainder())
            surf1_log(db, "??? INVALIC ChunkBuff SIZE  %d bytes over\n", static_cast<int>(over));
        cur_realign(&sub, &cursor);  // past the stream's end: the loop ends
    }
    uint32_t measured = surf1_measure(db, record);
    surf1_log(db, "***  SURFACE SIZE (%d / %d)  ***\n", static_cast<int>(size), static_cast<int>(measured));
    return record;
}

}  // namespace vz
