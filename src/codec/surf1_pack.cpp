// Version-1 surface records: measuring and packing into a sub-chunk stream.
#include <cstring>

#include "core/bytes.h"
#include "codec/surf1.h"
#include "codec/surf1_ids.h"

namespace vz {
namespace {

using namespace ids;

// -- Normalised payload sizes

uint32_t text_size(const char (&field)[VZ_TEXT_SIZE]) { return (surf1_text_length(field) + 2) & ~1u; }

// These constants must equal the bytes that the put_fields overload for the same type writes;
// change one without the other and the stored size no longer matches the payload.
uint32_t payload_size(const LwobColor &) { return 4; }
uint32_t payload_size(const LwobWord &) { return 2; }
uint32_t payload_size(const LwobShort &) { return 2; }
uint32_t payload_size(const LwobFloat &) { return 4; }
uint32_t payload_size(const LwobWordPair &) { return 4; }
// Stays 4 even when the parser read a shorter payload: the field is written whole, so the size
// grows to match.
uint32_t payload_size(const LwobRawBytes &) { return 4; }
uint32_t payload_size(const LwobVector &) { return 12; }
uint32_t payload_size(const LwobText &r) { return text_size(r.name); }
uint32_t payload_size(const LwobImageSequence &) { return 6; }
uint32_t payload_size(const LwobFlyerFrames &) { return 8; }
uint32_t payload_size(const LwobColorCycle &) { return 6; }

// Stores the normalised size; returns the sub-chunk's length with its header.
template <class T>
uint32_t measure(T *r) {
    // An absent sub-record costs nothing, not even a header, just as put skips it when writing.
    if (!r) return 0;
    // Replaces whatever size the parser stored, and put_header later writes this value.
    r->size = static_cast<uint16_t>(payload_size(*r));
    return 6 + r->size;
}

// The image-sequence sub-chunks count beside the image name, not inside it.
uint32_t measure_image(LwobImageName *image) {
    if (!image) return 0;
    image->size = static_cast<uint16_t>(text_size(image->name));
    // A 5-character name gives a size of (5 + 2) & ~1 = 6; with only a flyr present the sum is 6 +
    // 6 + 6 + 8 = 26.
    return 6 + image->size + measure(image->imsq) + measure(image->flyr) + measure(image->imcc);
}

uint32_t measure_texture(LwobTexture &t) {
    // Covers the type name alone. The parameters are sub-chunks that follow the texture's header,
    // so they add to the total but not to this size.
    t.size = static_cast<uint16_t>(text_size(t.typeName));
    uint32_t total = 6 + t.size;
    total += measure(t.tflg) + measure(t.tref) + measure(t.tsiz) + measure(t.tctr) + measure(t.tfal) +
             measure(t.tvel) + measure(t.tclr) + measure(t.tval) + measure(t.tamp);
    for (int i = 0; i < 5; ++i) total += measure(t.tfp[i]) + measure(t.tip[i]) + measure(t.tsp[i]);
    total += measure(t.tfrq) + measure_image(t.timg) + measure_image(t.talp) + measure(t.twrp) + measure(t.taas) +
             measure(t.topc);
    return total;
}

uint32_t measure_shader(LwobShader &s) {
    s.size = static_cast<uint16_t>(text_size(s.name));
    uint32_t total = 6 + s.size;
    if (LwobShaderData *sdat = s.sdat) {
        // The data size is an input taken from the record, not computed, so a count without an
        // array is zeroed here before the writer uses it. The sub-chunk is still written, as a
        // bare header.
        if (!sdat->data) sdat->size = 0;  // nothing to write
        total += 6 + sdat->size;
    }
    return total;
}

// -- Writing

// The cursor refuses anything beyond the measured length (and everything when
// there is no buffer). written counts the bytes that reached the buffer.
struct Writer {
    ChunkCursor cursor;
    uint32_t written;
    void add(uint32_t n) {
        // Tests the cursor after the write, so each add must follow the write it counts.
        if (cur_ok(&cursor)) written += n;
    }
};

void put_header(Writer &w, uint32_t id, uint16_t size) {
    cur_put_subchunk_header(id, size, &w.cursor);
    w.add(6);
}

void put_text(Writer &w, const char (&field)[VZ_TEXT_SIZE]) {
    static const uint8_t kZeros[2] = {0, 0};
    uint32_t length = surf1_text_length(field);
    // Same rounding as text_size, so the bytes written match the measured size. The zeros to
    // append are then 1 or 2: length 3 gives size 4 and one zero, length 4 gives size 6 and two,
    // and an empty text is two zeros.
    uint32_t size = (length + 2) & ~1u;
    if (length) cur_put_bytes(field, length, &w.cursor);
    cur_put_bytes(kZeros, size - length, &w.cursor);
    w.add(size);
}

void put_fields(Writer &w, const LwobColor &r) {
    cur_put_bytes(r.bytes, 4, &w.cursor);
    w.add(4);
}
void put_fields(Writer &w, const LwobRawBytes &r) {
    cur_put_bytes(r.bytes, 4, &w.cursor);
    w.add(4);
}
// The 16-bit writers count what cur_put_u2 returns, while the others add a fixed size.
void put_fields(Writer &w, const LwobWord &r) { w.add(cur_put_u2(&r.value, 1, &w.cursor)); }
void put_fields(Writer &w, const LwobShort &r) { w.add(cur_put_u2(&r.value, 1, &w.cursor)); }
void put_fields(Writer &w, const LwobWordPair &r) { w.add(cur_put_u2(r.values, 2, &w.cursor)); }
void put_fields(Writer &w, const LwobImageSequence &r) { w.add(cur_put_u2(r.values, 3, &w.cursor)); }
void put_fields(Writer &w, const LwobColorCycle &r) { w.add(cur_put_u2(r.values, 3, &w.cursor)); }
void put_fields(Writer &w, const LwobFloat &r) {
    cur_put_u4(&r.value, 1, &w.cursor);
    w.add(4);
}
void put_fields(Writer &w, const LwobFlyerFrames &r) {
    cur_put_u4(r.values, 2, &w.cursor);
    w.add(8);
}
void put_fields(Writer &w, const LwobVector &r) {
    cur_put_vec(r.values, 1, &w.cursor);
    w.add(12);
}
void put_fields(Writer &w, const LwobText &r) { put_text(w, r.name); }

// The header takes the stored size but the payload length follows from the type, so the record
// must have been measured first.
template <class T>
void put(Writer &w, uint32_t id, const T *r) {
    if (!r) return;
    put_header(w, id, r->size);
    put_fields(w, *r);
}

// The image name, then its image-sequence sub-chunks right after it.
void put_image(Writer &w, uint32_t id, const LwobImageName *image) {
    if (!image) return;
    put_header(w, id, image->size);
    put_text(w, image->name);
    // The parser hands these three to the image name it read last, so another image name in
    // between would take them over.
    put(w, kImsq, image->imsq);
    put(w, kFlyr, image->flyr);
    put(w, kImcc, image->imcc);
}

void put_texture(Writer &w, const LwobTexture &t) {
    // The id comes from the record because several IDs open a texture. The header must come first,
    // since the parser gives parameters to the texture opened last.
    put_header(w, t.id, t.size);
    put_text(w, t.typeName);
    put(w, kTflg, t.tflg);
    put(w, kTref, t.tref);
    put(w, kTsiz, t.tsiz);
    put(w, kTctr, t.tctr);
    put(w, kTfal, t.tfal);
    put(w, kTvel, t.tvel);
    put(w, kTclr, t.tclr);
    put(w, kTval, t.tval);
    put(w, kTamp, t.tamp);
    // Written group by group, while measure_texture adds them index by index; the sum is the same.
    for (int i = 0; i < 5; ++i) put(w, kTfp[i], t.tfp[i]);
    for (int i = 0; i < 5; ++i) put(w, kTip[i], t.tip[i]);
    for (int i = 0; i < 5; ++i) put(w, kTsp[i], t.tsp[i]);
    put(w, kTfrq, t.tfrq);
    put_image(w, kTimg, t.timg);
    put_image(w, kTalp, t.talp);
    put(w, kTwrp, t.twrp);
    put(w, kTaas, t.taas);
    put(w, kTopc, t.topc);
}

void put_shader(Writer &w, const LwobShader &s) {
    put_header(w, kShdr, s.size);
    put_text(w, s.name);
    if (const LwobShaderData *sdat = s.sdat) {
        // Must follow its own shader's header, because the parser attaches the data to the latest
        // shader.
        put_header(w, kSdat, sdat->size);
        if (sdat->size) cur_put_bytes(sdat->data, sdat->size, &w.cursor);
        w.add(sdat->size);
    }
}

}  // namespace

// Changes the record as well as returning the length: every size field is refreshed. A colr and
// one texture with a 5-character type name and no parameters give (6 + 4) + (6 + 6) = 22.
uint32_t surf1_measure(ObjectDatabase *, LwobSurfaceRecord *record) {
    if (!record) return 0;
    LwobSurfaceRecord &r = *record;
    uint32_t total = measure(r.colr) + measure(r.flag) + measure(r.diff) + measure(r.lumi) + measure(r.spec) +
                     measure(r.refl) + measure(r.tran) + measure(r.vdif) + measure(r.vlum) + measure(r.vspc) +
                     measure(r.vrfl) + measure(r.vtrn) + measure(r.glos) + measure(r.rflt) + measure(r.rsan) +
                     measure(r.rind) + measure(r.edge) + measure(r.sman) + measure_image(r.rimg) +
                     measure(r.glow) + measure(r.alph) + measure(r.spbf);
    // A count without an array adds nothing, and surf1_pack makes the same test, so both passes
    // visit the same entries.
    if (r.textures)
        for (uint16_t i = 0; i < r.textureCount; ++i) total += measure_texture(r.textures[i]);
    if (r.shaders)
        for (uint16_t i = 0; i < r.shaderCount; ++i) total += measure_shader(r.shaders[i]);
    return total;
}

uint32_t surf1_pack(ObjectDatabase *db, uint8_t *buffer, LwobSurfaceRecord *record) {
    if (!record) return 0;
    // Has to run before any writing, as it stores the sizes that the headers carry.
    const uint32_t length = surf1_measure(db, record);
    const LwobSurfaceRecord &r = *record;
    Writer w{};
    // The limit is the measured length, not the buffer's real capacity, so the caller must provide
    // at least that many bytes. With a null buffer the limit is 0 and nothing is written.
    cur_init(&w.cursor, static_cast<void *>(buffer), buffer ? length : 0);
    put(w, kColr, r.colr);
    put(w, kFlag, r.flag);
    put(w, kDiff, r.diff);
    put(w, kLumi, r.lumi);
    put(w, kSpec, r.spec);
    put(w, kRefl, r.refl);
    put(w, kTran, r.tran);
    put(w, kVdif, r.vdif);
    put(w, kVlum, r.vlum);
    put(w, kVspc, r.vspc);
    put(w, kVrfl, r.vrfl);
    put(w, kVtrn, r.vtrn);
    put(w, kGlos, r.glos);
    put(w, kRflt, r.rflt);
    put(w, kRsan, r.rsan);
    put(w, kRind, r.rind);
    put(w, kEdge, r.edge);
    put(w, kSman, r.sman);
    put_image(w, kRimg, r.rimg);
    put(w, kGlow, r.glow);
    put(w, kAlph, r.alph);
    put(w, kSpbf, r.spbf);
    if (r.textures)
        for (uint16_t i = 0; i < r.textureCount; ++i) put_texture(w, r.textures[i]);
    if (r.shaders)
        for (uint16_t i = 0; i < r.shaderCount; ++i) put_shader(w, r.shaders[i]);
    // A null buffer also ends up here unless the record is empty, since written stays 0.
    if (w.written != length)
        surf1_log(db, "??? ChunkBuff PACK ERROR %d / %d\n", static_cast<int>(length), static_cast<int>(w.written));
    // The measured length is returned even when fewer bytes were written, so a call without a
    // buffer still tells how much room is needed.
    return length;
}

}  // namespace vz
