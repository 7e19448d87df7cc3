// Version-2 surfaces: measuring a SurfaceRecord and packing it into a
// sub-chunk stream.
#include <cstring>

#include "core/bytes.h"
#include "codec/surf2.h"

namespace vz {
namespace {

using namespace ids;

// The limit holds for the payload of a whole block, not only for its leaves. Stored sizes are
// narrowed to 16 bits, so a block of 65540 bytes would be recorded as 4 if surf2_measure_block did
// not cut it first.
constexpr uint32_t kMaxPayload = 0xFFFF;  // sub-chunk sizes are 16-bit
// Not part of the stored size: a SubValue stores size 4 but takes up 10 bytes in its container.
constexpr uint32_t kHeaderBytes = 6;      // ID and U2 size

// -- Normalised payload sizes

template <size_t N>
uint32_t text_size(char (&text)[N]) {
    // This writes into the record, so measuring is not a read-only step. It also bounds the later
    // cur_put_s0 on the same field, which is why measuring has to come before packing.
    text[N - 1] = '\0';  // a record built by hand may fill the whole field
    return s0_size(text);
}

// Each payload_size overload must add up to exactly what the payload() overload for the same type
// writes below. Change both together, or the stored size stops matching the bytes that go out.
uint32_t payload_size(SubValueEnv *r) { return 4 + vx_size(r->envelope); }
uint32_t payload_size(SubVec3Env *r) { return 12 + vx_size(r->envelope); }
uint32_t payload_size(SubValue *) { return 4; }
uint32_t payload_size(SubWord *) { return 2; }
uint32_t payload_size(SubWordValue *) { return 6; }
uint32_t payload_size(SubIndex *r) { return vx_size(r->index); }
uint32_t payload_size(SubName *r) { return text_size(r->name); }
// The 10 is the 2-byte type plus two 4-byte floats, intensity and glowSize; the two envelope
// indexes vary in length.
uint32_t payload_size(SubGlow *r) { return 10 + vx_size(r->intensityEnvelope) + vx_size(r->sizeEnvelope); }
// Always the full form, whatever was read.
uint32_t payload_size(SubLine *r) { return 18 + vx_size(r->sizeEnvelope) + vx_size(r->colorEnvelope); }
uint32_t payload_size(SubComment *r) { return text_size(r->text); }
// The 8 covers the intensity float and the 4-byte mapType.
uint32_t payload_size(SubVertexColor *r) { return 8 + vx_size(r->envelope) + text_size(r->name); }
uint32_t payload_size(SubWrap *) { return 4; }
uint32_t payload_size(SubValues *r) {
    // The count is lowered in the record itself, so that payload() later loops over the same
    // number of floats that is measured here.
    if (r->count > kSurf2MaxValues) r->count = kSurf2MaxValues;
    return 4u * r->count;
}
uint32_t payload_size(SubChannel *) { return 4; }
// 2 bytes of type and 4 of opacity come before the index. SubFalloff below has 14 because a
// 12-byte vector replaces the float.
uint32_t payload_size(SubOpacity *r) { return 6 + vx_size(r->envelope); }
uint32_t payload_size(SubFalloff *r) { return 14 + vx_size(r->envelope); }

// Stores the payload size; returns the bytes the sub-chunk occupies (0 when
// absent).
template <class T>
uint32_t measure(T *r) {
    // Absent parts add 0, so callers can sum over all their slots without testing them. put()
    // skips the same null pointers.
    if (!r) return 0;
    // put() copies this stored size into the sub-chunk header without computing it again. A record
    // changed after measuring has to be measured again before it is written.
    r->size = static_cast<uint16_t>(payload_size(r));
    return kHeaderBytes + r->size;
}

// -- Lists of a block: the only parts that can make a block outgrow its
// 16-bit size, so they are measured apart and cut to fit when needed.

uint64_t list_bytes(const SubFloatList *r) { return r ? 4ull * r->count : 0; }
uint64_t list_bytes(const SubShortList *r) { return r ? 2ull * r->count : 0; }
// Indexes differ in length, so they are summed one by one. This reads the array whenever count is
// not 0, which is why drop_missing_lists must run first.
uint64_t list_bytes(const SubEnvList *r) {
    uint64_t bytes = 0;
    if (r)
        for (uint32_t i = 0; i < r->count; ++i) bytes += vx_size(r->envelopes[i]);
    return bytes;
}
// Counts only the data; the function's name is never cut and belongs to the fixed part of the
// block.
uint64_t list_bytes(const SubFunction *r) { return r ? r->dataSize : 0; }

// A count without its array writes nothing.
void drop_missing_lists(SurfaceBlock *b) {
    if (b->ftps && !b->ftps->values) b->ftps->count = 0;
    if (b->itps && !b->itps->values) b->itps->count = 0;
    if (b->etps && !b->etps->envelopes) b->etps->count = 0;
    if (b->func && !b->func->data) b->func->dataSize = 0;
}

// Cuts `excess` bytes from the lists, starting with the last one written.
void cut_lists(SurfaceBlock *b, uint64_t excess) {
    // Only counts are lowered; the arrays keep their allocation. With an excess of 10 and 4 bytes
    // of function data, all 4 go and the remaining 6 are taken from the envelope list.
    if (b->func && excess) {
        uint64_t cut = excess < b->func->dataSize ? excess : b->func->dataSize;
        b->func->dataSize = static_cast<uint16_t>(b->func->dataSize - cut);
        excess -= cut;
    }
    if (b->etps) {
        while (excess && b->etps->count) {
            // Whole entries are dropped from the end, so more may go than was asked for. The
            // subtraction stops at 0, since an excess of 1 minus an entry of 2 would wrap around
            // in unsigned arithmetic.
            uint32_t entry = vx_size(b->etps->envelopes[--b->etps->count]);
            excess -= excess < entry ? excess : entry;
        }
    }
    if (b->itps && excess) {
        // Rounded up to whole 2-byte entries: an excess of 3 drops 2 entries, or 4 bytes, and the
        // subtraction below then ends at 0.
        uint64_t entries = (excess + 1) / 2;
        if (entries > b->itps->count) entries = b->itps->count;
        b->itps->count -= static_cast<uint32_t>(entries);
        excess -= 2 * entries < excess ? 2 * entries : excess;
    }
    if (b->ftps && excess) {
        // Rounded up to whole floats: an excess of 5 drops 2 entries, or 8 bytes. This is the last
        // list, so what is left of the excess is not tracked further.
        uint64_t entries = (excess + 3) / 4;
        if (entries > b->ftps->count) entries = b->ftps->count;
        b->ftps->count -= static_cast<uint32_t>(entries);
    }
}

// Stores and returns the payload alone: the ordinal text and the sub-chunks after it. The caller
// adds the six bytes of the header's own frame.
uint32_t surf2_measure_header(BlockHeader *h) {
    uint32_t size = text_size(h->ordinal);
    size += measure(h->chan) + measure(h->name) + measure(h->opac);
    size += measure(h->enab) + measure(h->nega) + measure(h->axis);
    h->size = static_cast<uint16_t>(size);
    return size;
}

uint32_t surf2_measure_tmap(TextureMap *t) {
    uint32_t size = measure(t->cntr) + measure(t->sizeVector) + measure(t->rota);
    // The order differs from surf2_pack_tmap, which does no harm because only the sum counts. What
    // matters is that both cover the same slots.
    size += measure(t->oref) + measure(t->fall) + measure(t->csys);
    t->size = static_cast<uint16_t>(size);
    return size;
}

uint32_t surf2_measure_block(SurfaceBlock *b) {
    uint32_t fixed = 0;  // at most a few kilobytes: texts are bounded by their fields
    if (b->header) fixed += kHeaderBytes + surf2_measure_header(b->header);
    if (b->tmap) fixed += kHeaderBytes + surf2_measure_tmap(b->tmap);
    fixed += measure(b->proj) + measure(b->axis) + measure(b->flag) + measure(b->imag);
    fixed += measure(b->wrap) + measure(b->wrpw) + measure(b->wrph) + measure(b->vmap);
    fixed += measure(b->aast) + measure(b->pixb) + measure(b->stck) + measure(b->tamp);
    fixed += measure(b->colr) + measure(b->valu) + measure(b->grst) + measure(b->gren);
    // A list that is present costs its frame even with no entries, because put() still writes a
    // header with size 0 for it.
    if (b->ftps) fixed += kHeaderBytes;
    if (b->itps) fixed += kHeaderBytes;
    if (b->etps) fixed += kHeaderBytes;
    if (b->func) fixed += kHeaderBytes + text_size(b->func->name);

    // Has to come before list_bytes and cut_lists, both of which read the envelope array by its
    // count.
    drop_missing_lists(b);
    uint64_t lists = list_bytes(b->ftps) + list_bytes(b->itps) + list_bytes(b->etps) + list_bytes(b->func);
    // With 100 fixed bytes and 65600 in lists, the sum of 65700 is 165 over the limit, and that is
    // the amount to cut.
    if (fixed + lists > kMaxPayload) cut_lists(b, fixed + lists - kMaxPayload);

    // Sizes are stored only after the cut, so that each one agrees with the count payload() will
    // use.
    if (b->ftps) b->ftps->size = static_cast<uint16_t>(list_bytes(b->ftps));
    if (b->itps) b->itps->size = static_cast<uint16_t>(list_bytes(b->itps));
    if (b->etps) b->etps->size = static_cast<uint16_t>(list_bytes(b->etps));
    // s0_size is enough here, since text_size has already terminated the name above.
    if (b->func) b->func->size = static_cast<uint16_t>(s0_size(b->func->name) + b->func->dataSize);
    // Summed afresh rather than set to the limit: dropping whole entries can leave the block a few
    // bytes below it.
    uint64_t size = fixed + list_bytes(b->ftps) + list_bytes(b->itps) + list_bytes(b->etps) + list_bytes(b->func);
    b->size = static_cast<uint16_t>(size);
    return b->size;
}

// -- Writing

// Bounds-checked writes into the measured length; `written` follows the
// bytes that really went out, for the final length check.
struct Packer {
    ChunkCursor cursor;
    uint32_t written;

    // A write after which the cursor is not ok leaves `written` at its earlier value. That
    // difference is what surf2_pack reports at the end.
    void note() {
        if (cur_ok(&cursor)) written = cursor.consumed;
    }
    void u2(uint16_t v) {
        cur_put_u2(&v, 1, &cursor);
        note();
    }
    // Used for channel and mapType. It takes the value itself, where the four-byte writer behind
    // f4 takes a pointer and a count.
    void u4(uint32_t v) {
        cur_put_id(v, &cursor);
        note();
    }
    void f4(float v) {
        cur_put_u4(&v, 1, &cursor);
        note();
    }
    void vec(const float *v) {
        cur_put_vec(v, 1, &cursor);
        note();
    }
    void vx(uint32_t v) {
        cur_put_vx(v, &cursor);
        note();
    }
    void s0(const char *text) {
        cur_put_s0(text, &cursor);
        note();
    }
    void bytes(const void *src, uint32_t n) {
        cur_put_bytes(src, n, &cursor);
        note();
    }
    void header(uint32_t id, uint16_t size) {
        cur_put_subchunk_header(id, size, &cursor);
        note();
    }
};

// The order of the calls in each payload() is the layout of the sub-chunk; the read() overloads in
// the parser take the fields in the same order.
void payload(Packer &p, const SubValueEnv *r) {
    p.f4(r->value);
    p.vx(r->envelope);
}
void payload(Packer &p, const SubVec3Env *r) {
    p.vec(r->values);
    p.vx(r->envelope);
}
void payload(Packer &p, const SubValue *r) { p.f4(r->value); }
void payload(Packer &p, const SubWord *r) { p.u2(r->value); }
void payload(Packer &p, const SubWordValue *r) {
    p.u2(r->mode);
    p.f4(r->value);
}
void payload(Packer &p, const SubIndex *r) { p.vx(r->index); }
void payload(Packer &p, const SubName *r) { p.s0(r->name); }
// The envelopes are not grouped at the end: each index directly follows the float it belongs to.
void payload(Packer &p, const SubGlow *r) {
    p.u2(r->type);
    p.f4(r->intensity);
    p.vx(r->intensityEnvelope);
    p.f4(r->glowSize);
    p.vx(r->sizeEnvelope);
}
void payload(Packer &p, const SubLine *r) {
    p.u2(r->flags);
    p.f4(r->lineSize);
    p.vx(r->sizeEnvelope);
    p.vec(r->color);
    p.vx(r->colorEnvelope);
}
void payload(Packer &p, const SubComment *r) { p.s0(r->text); }
void payload(Packer &p, const SubVertexColor *r) {
    p.f4(r->intensity);
    p.vx(r->envelope);
    p.u4(r->mapType);
    p.s0(r->name);
}
void payload(Packer &p, const SubWrap *r) {
    p.u2(r->widthWrap);
    p.u2(r->heightWrap);
}
void payload(Packer &p, const SubValues *r) {
    for (uint16_t i = 0; i < r->count; ++i) p.f4(r->values[i]);
}
void payload(Packer &p, const SubFloatList *r) {
    // Written in one call on the cursor itself, past the Packer's own methods, so note() has to be
    // called by hand.
    cur_put_u4(r->values, r->count, &p.cursor);
    p.note();
}
void payload(Packer &p, const SubShortList *r) {
    cur_put_u2(r->values, r->count, &p.cursor);
    p.note();
}
void payload(Packer &p, const SubEnvList *r) {
    for (uint32_t i = 0; i < r->count; ++i) p.vx(r->envelopes[i]);
}
void payload(Packer &p, const SubFunction *r) {
    p.s0(r->name);
    // No length is stored for the data. The reader takes whatever the declared size leaves after
    // the name, so nothing may follow it.
    if (r->dataSize) p.bytes(r->data, r->dataSize);
}
void payload(Packer &p, const SubChannel *r) { p.u4(r->channel); }
void payload(Packer &p, const SubOpacity *r) {
    p.u2(r->type);
    p.f4(r->opacity);
    p.vx(r->envelope);
}
void payload(Packer &p, const SubFalloff *r) {
    p.u2(r->type);
    p.vec(r->vector);
    p.vx(r->envelope);
}

// One present sub-record: its header with the stored size, then its payload.
template <class T>
void put(Packer &p, uint32_t id, const T *r) {
    if (!r) return;
    p.header(id, r->size);
    payload(p, r);
}

void surf2_pack_header(Packer &p, uint32_t id, const BlockHeader *h) {
    // The ID comes from the block, because a header can be written under several IDs with the same
    // layout. The ordinal must come first: the parser reads it before it looks for sub-chunks.
    p.header(id, h->size);
    p.s0(h->ordinal);
    // Written as kChan even when it was read from a kType sub-chunk, as both share this slot.
    put(p, kChan, h->chan);
    put(p, kName, h->name);
    put(p, kOpac, h->opac);
    put(p, kEnab, h->enab);
    put(p, kNega, h->nega);
    put(p, kAxis, h->axis);
}

void surf2_pack_tmap(Packer &p, const TextureMap *t) {
    p.header(kTmap, t->size);
    put(p, kCntr, t->cntr);
    put(p, kSize, t->sizeVector);
    put(p, kRota, t->rota);
    put(p, kFall, t->fall);
    put(p, kOref, t->oref);
    put(p, kCsys, t->csys);
}

void surf2_pack_block(Packer &p, const SurfaceBlock *b) {
    p.header(kBlok, b->size);
    if (b->header) surf2_pack_header(p, b->headerId, b->header);
    if (b->tmap) surf2_pack_tmap(p, b->tmap);
    put(p, kProj, b->proj);
    put(p, kAxis, b->axis);
    put(p, kFlag, b->flag);
    put(p, kImag, b->imag);
    put(p, kWrap, b->wrap);
    put(p, kWrpw, b->wrpw);
    put(p, kWrph, b->wrph);
    put(p, kVmap, b->vmap);
    put(p, kAast, b->aast);
    put(p, kPixb, b->pixb);
    put(p, kStck, b->stck);
    put(p, kTamp, b->tamp);
    put(p, kColr, b->colr);
    put(p, kValu, b->valu);
    // The write order of the lists is what cut_lists follows backwards: func, etps, itps, then
    // ftps.
    put(p, kFtps, b->ftps);
    put(p, kItps, b->itps);
    put(p, kEtps, b->etps);
    put(p, kGrst, b->grst);
    put(p, kGren, b->gren);
    put(p, kFunc, b->func);
}

}  // namespace

// Besides returning the total, this prepares the record for writing: it terminates texts, limits
// counts, cuts oversized block lists and stores every size that put() relies on.
uint32_t surf2_measure(ObjectDatabase *, SurfaceRecord *r) {
    if (!r) return 0;
    uint64_t total = 0;
    total += measure(r->colr) + measure(r->diff) + measure(r->lumi) + measure(r->spec);
    total += measure(r->refl) + measure(r->tran) + measure(r->trnl) + measure(r->bump);
    total += measure(r->glos) + measure(r->shrp) + measure(r->side) + measure(r->sman);
    total += measure(r->rfop) + measure(r->rimg) + measure(r->rsan) + measure(r->rind);
    total += measure(r->clrh) + measure(r->trop) + measure(r->timg) + measure(r->clrf);
    total += measure(r->adtr) + measure(r->glow) + measure(r->line) + measure(r->lcol);
    total += measure(r->lsiz) + measure(r->aval) + measure(r->gval) + measure(r->alph);
    if (r->blocks)
        for (uint16_t i = 0; i < r->blockCount; ++i) total += kHeaderBytes + surf2_measure_block(&r->blocks[i]);
    total += measure(r->cmnt) + measure(r->vcol);
    return static_cast<uint32_t>(total);
}

// The buffer must hold at least the number of bytes surf2_measure returns for this record; its
// real size is not passed in, and the cursor is bounded by the measured length.
uint32_t surf2_pack(ObjectDatabase *db, uint8_t *buffer, SurfaceRecord *r) {
    if (!r) return 0;
    uint32_t length = surf2_measure(db, r);
    Packer p{};
    cur_init(&p.cursor, static_cast<void *>(buffer), length);
    // The order here is the order in the stream and is independent of the one in surf2_measure. A
    // slot added to one function must be added to the other, or the length check below reports a
    // mismatch.
    put(p, kColr, r->colr);
    put(p, kLumi, r->lumi);
    put(p, kDiff, r->diff);
    put(p, kSpec, r->spec);
    put(p, kRefl, r->refl);
    put(p, kTran, r->tran);
    put(p, kTrnl, r->trnl);
    put(p, kShrp, r->shrp);
    put(p, kGlos, r->glos);
    put(p, kBump, r->bump);
    put(p, kSman, r->sman);
    put(p, kRfop, r->rfop);
    put(p, kSide, r->side);
    put(p, kRimg, r->rimg);
    put(p, kRsan, r->rsan);
    put(p, kRind, r->rind);
    put(p, kClrh, r->clrh);
    put(p, kTrop, r->trop);
    put(p, kTimg, r->timg);
    put(p, kClrf, r->clrf);
    put(p, kAdtr, r->adtr);
    put(p, kGlow, r->glow);
    put(p, kAval, r->aval);
    put(p, kGval, r->gval);
    put(p, kLine, r->line);
    put(p, kLcol, r->lcol);
    put(p, kLsiz, r->lsiz);
    put(p, kAlph, r->alph);
    if (r->blocks)
        for (uint16_t i = 0; i < r->blockCount; ++i) surf2_pack_block(p, &r->blocks[i]);
    put(p, kCmnt, r->cmnt);
    put(p, kVcol, r->vcol);
    // A mismatch is only logged; the function still returns the measured length.
    if (p.written != length && db && db->operations.LogPrintf)
        db->operations.LogPrintf(db, "??? ChunkBuff PACK ERROR %d / %d\n", static_cast<int>(length),
                                 static_cast<int>(p.written));
    return length;
}

}  // namespace vz
