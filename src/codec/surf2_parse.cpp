// Version-2 surfaces: the sub-chunk stream into a SurfaceRecord; clearing a
// record; finding image blocks.
#include <cstring>

#include "core/alloc.h"
#include "core/bytes.h"
#include "codec/surf2.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

// Consumed counts are at most 65535, so this cannot be one.
constexpr uint32_t kOutOfMemory = 0xFFFFFFFFu;
// At this count another increment would wrap blockCount to 0 and lose track of the whole array, so
// surf2_parse_block refuses the block instead.
constexpr uint16_t kMaxBlocks = 0xFFFF;  // blockCount is 16-bit

// A null db or a host without LogPrintf turns logging into a no-op, so parsing works the same
// without it. The arguments go on as given, so they must match the format: the %d callers convert
// sizes to int first.
template <class... Args>
void say(ObjectDatabase *db, const char *format, Args... args) {
    if (db && db->operations.LogPrintf) db->operations.LogPrintf(db, format, args...);
}

// -- Releasing

void release_payload(SubFloatList *r) { mem_free(r->values); }
void release_payload(SubShortList *r) { mem_free(r->values); }
void release_payload(SubEnvList *r) { mem_free(r->envelopes); }
void release_payload(SubFunction *r) { mem_free(r->data); }
// Catch-all for sub-records that own nothing beyond their own block. A new sub-record type with an
// owned pointer needs its own overload, declared above release and fresh; otherwise it lands here
// and its array leaks.
template <class T>
void release_payload(T *) {}

template <class T>
void release(T *&slot) {
    if (!slot) return;
    // The payload pointer lives inside the sub-record, so the array has to go before the block
    // that holds it. Nulling the slot afterwards makes a second release do nothing.
    release_payload(slot);
    mem_free(slot);
    slot = nullptr;
}

// Being a non-template, this overload is preferred over the generic release, which would free the
// header block but leak the sub-records hanging from it. A sub-record added to BlockHeader must be
// released here too. The owning block's headerId is left alone; callers reset it.
void release(BlockHeader *&header) {
    if (!header) return;
    release(header->chan);
    release(header->name);
    release(header->opac);
    release(header->enab);
    release(header->nega);
    release(header->axis);
    mem_free(header);
    header = nullptr;
}

// The same arrangement as for headers: the sub-records go first, then the block holding their
// pointers.
void release(TextureMap *&tmap) {
    if (!tmap) return;
    release(tmap->cntr);
    release(tmap->sizeVector);
    release(tmap->rota);
    release(tmap->oref);
    release(tmap->fall);
    release(tmap->csys);
    mem_free(tmap);
    tmap = nullptr;
}

// The sub-record in slot: new, or (for a repeated sub-chunk) emptied and
// reused. Null when it cannot be allocated.
template <class T>
T *fresh(T *&slot) {
    // Emptying the sub-record wipes its array pointer, the last reference to that memory, so the
    // array is released first.
    if (slot) release_payload(slot);
    return mem_fresh(slot);
}

// -- Payload readers: each reads one layout from where the cursor stands and
// returns false only when memory ran out. They may read past the declared
// payload (the size check then moves back), never past their container.

bool read(SubValueEnv *r, const SubChunk &, ChunkCursor *c) {
    // The float is fetched by the 4-byte reader; the 1 is an element count, not a size. The index
    // after it varies in length, so the payload length is not fixed: 4 + 2 = 6 bytes with a short
    // index.
    cur_get_u4(&r->value, 1, c);
    cur_get_vx(&r->envelope, c);
    return true;
}

bool read(SubVec3Env *r, const SubChunk &, ChunkCursor *c) {
    // One vector is three floats, 12 bytes, followed by the variable-length index.
    cur_get_vec(r->values, 1, c);
    cur_get_vx(&r->envelope, c);
    return true;
}

bool read(SubValue *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u4(&r->value, 1, c);
    return true;
}

bool read(SubWord *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->value, 1, c);
    return true;
}

bool read(SubWordValue *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->mode, 1, c);
    cur_get_u4(&r->value, 1, c);
    return true;
}

bool read(SubIndex *r, const SubChunk &, ChunkCursor *c) {
    cur_get_vx(&r->index, c);
    return true;
}

bool read(SubName *r, const SubChunk &, ChunkCursor *c) {
    cur_get_s0(r->name, c);
    return true;
}

bool read(SubGlow *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->type, 1, c);
    cur_get_u4(&r->intensity, 1, c);
    cur_get_vx(&r->intensityEnvelope, c);
    cur_get_u4(&r->glowSize, 1, c);
    cur_get_vx(&r->sizeEnvelope, c);
    return true;
}

bool read(SubLine *r, const SubChunk &sub, ChunkCursor *c) {
    cur_get_u2(&r->flags, 1, c);
    // The declared size decides which groups are read. Flags, line size and a short index take 2 +
    // 4 + 2 = 8 bytes, so a payload must exceed 8 to hold a colour; with colour and a second short
    // index it is 8 + 12 + 2 = 22. Groups not read keep the zeros from fresh.
    if (sub.size > 2) {
        cur_get_u4(&r->lineSize, 1, c);
        cur_get_vx(&r->sizeEnvelope, c);
    }
    if (sub.size > 8) {
        cur_get_vec(r->color, 1, c);
        cur_get_vx(&r->colorEnvelope, c);
    }
    return true;
}

// The payload is the text; what does not fit the field is passed over, so
// only a payload cut off by its container is reported.
bool read(SubComment *r, const SubChunk &sub, ChunkCursor *c) {
    // With a 300-byte payload keep is 255, and the other 45 bytes are skipped, which puts the
    // cursor on the declared end. Keeping one byte fewer than the field holds is what leaves room
    // for the terminator.
    uint32_t left = cur_subchunk_left(&sub, c);
    uint32_t keep = left < VZ_TEXT_SIZE - 1 ? left : VZ_TEXT_SIZE - 1;
    cur_get_bytes(r->text, keep, c);  // the rest of the zeroed field terminates it
    cur_skip(static_cast<int32_t>(left - keep), c);
    return true;
}

bool read(SubVertexColor *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u4(&r->intensity, 1, c);
    cur_get_vx(&r->envelope, c);
    // The map type is an ID4, stored as one 32-bit number so that it can be compared with ID
    // constants.
    cur_get_u4(&r->mapType, 1, c);
    cur_get_s0(r->name, c);
    return true;
}

bool read(SubWrap *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->widthWrap, 1, c);
    cur_get_u2(&r->heightWrap, 1, c);
    return true;
}

// Counts come from the payload bytes actually present, never from the
// declared size alone.
bool read(SubValues *r, const SubChunk &sub, ChunkCursor *c) {
    // The cap below protects the fixed array. A 20-byte payload would give 5 values; 3 are stored,
    // and the size check then reports 8 bytes over.
    uint32_t count = cur_subchunk_left(&sub, c) / 4;
    if (count > kSurf2MaxValues) count = kSurf2MaxValues;  // the rest is reported by the size check
    cur_get_u4(r->values, count, c);
    r->count = static_cast<uint16_t>(count);
    return true;
}

bool read(SubFloatList *r, const SubChunk &sub, ChunkCursor *c) {
    uint32_t count = cur_subchunk_left(&sub, c) / 4;
    // An empty payload is valid: the sub-record exists with count 0 and a null array.
    if (count == 0) return true;
    // The payload size is 16-bit, so count is at most 16383 and the multiplication cannot
    // overflow.
    r->values = static_cast<float *>(mem_alloc(count * sizeof(float)));
    if (!r->values) return false;
    cur_get_u4(r->values, count, c);
    // The count is set once the array exists, so a failed allocation leaves a null array with
    // count 0, which can still be released.
    r->count = count;
    return true;
}

bool read(SubShortList *r, const SubChunk &sub, ChunkCursor *c) {
    // Division drops an odd last byte: 7 bytes give 3 integers, and the size check reports the
    // remaining one.
    uint32_t count = cur_subchunk_left(&sub, c) / 2;
    if (count == 0) return true;
    r->values = static_cast<int16_t *>(mem_alloc(count * sizeof(int16_t)));
    if (!r->values) return false;
    cur_get_u2(r->values, count, c);
    r->count = count;
    return true;
}

bool read(SubEnvList *r, const SubChunk &sub, ChunkCursor *c) {
    uint32_t left = cur_subchunk_left(&sub, c);
    if (left == 0) return true;
    // Every index takes at least 2 bytes: one block large enough for all.
    uint32_t room = (left + 1) / 2;
    // Rounding up leaves a place for a last index that starts on a single leftover byte: 5 bytes
    // give room for 3 entries, two of 2 bytes and the cut one. Longer indices leave entries at the
    // end unfilled, so count, not the allocated length, tells how many are valid.
    r->envelopes = static_cast<uint32_t *>(mem_alloc(room * sizeof(uint32_t)));
    if (!r->envelopes) return false;
    while (r->count < room && cur_subchunk_left(&sub, c) > 0) cur_get_vx(&r->envelopes[r->count++], c);
    return true;
}

bool read(SubFunction *r, const SubChunk &sub, ChunkCursor *c) {
    cur_get_s0(r->name, c);
    // The data is what the declared size leaves after the name as stored.
    uint32_t left = cur_subchunk_left(&sub, c);
    // A function with a name and no data is valid and keeps a null pointer with dataSize 0. For
    // example, a 20-byte payload whose name is "abc" spends 4 bytes on the name with its
    // terminator and leaves 16 of data.
    if (left == 0) return true;
    r->data = static_cast<uint8_t *>(mem_alloc(left));
    if (!r->data) return false;
    cur_get_bytes(r->data, left, c);
    // left cannot exceed the 16-bit payload size, so the cast loses nothing.
    r->dataSize = static_cast<uint16_t>(left);
    return true;
}

bool read(SubChannel *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u4(&r->channel, 1, c);
    return true;
}

bool read(SubOpacity *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->type, 1, c);
    cur_get_u4(&r->opacity, 1, c);
    cur_get_vx(&r->envelope, c);
    return true;
}

bool read(SubFalloff *r, const SubChunk &, ChunkCursor *c) {
    cur_get_u2(&r->type, 1, c);
    cur_get_vec(r->vector, 1, c);
    cur_get_vx(&r->envelope, c);
    return true;
}

// Creates (or empties) the sub-record in slot and reads its payload.
template <class T>
bool leaf(T *&slot, const SubChunk &sub, ChunkCursor *c) {
    // The type of the slot selects the read overload, so the field's declaration in the record
    // fixes the payload layout. On failure the sub-record stays in its slot, where surf2_clear
    // finds it.
    T *r = fresh(slot);
    if (!r || !read(r, sub, c)) return false;
    // This is the declared size, even if the payload was read short or cut off. It holds until
    // surf2_measure replaces it with the normalised one.
    r->size = sub.size;
    return true;
}

// "RFOP", "SIDE", "TROP": one U2; a longer payload is passed over quietly.
bool leaf_word_skip_rest(SubWord *&slot, const SubChunk &sub, ChunkCursor *c) {
    if (!leaf(slot, sub, c)) return false;
    // Moving to the declared end here keeps the later size check silent: of a 6-byte payload, 2
    // bytes are read and 4 skipped. It has to follow leaf, which reads from the start of the
    // payload.
    cur_skip(static_cast<int32_t>(cur_subchunk_left(&sub, c)), c);
    return true;
}

// -- Framing

enum class Level { Surface, Block, Header, TextureMap };

void log_unknown(ObjectDatabase *db, Level level, const SubChunk &sub) {
    int size = sub.size;
    switch (level) {
        // The surface-level message has no place for the ID, unlike the three others.
        case Level::Surface: say(db, "??? UNKNOWN ChunkBuff %d\n", size); break;
        case Level::Block: say(db, "??? UNKNOWN BLOK ChunkBuff (%s) %d bytes\n", sub.idText, size); break;
        case Level::Header: say(db, "??? UNKNOWN HEAD ChunkBuff (%s) %d bytes\n", sub.idText, size); break;
        case Level::TextureMap: say(db, "??? UNKNOWN TMAP ChunkBuff (%s) %d bytes\n", sub.idText, size); break;
    }
}

void skip_unknown(ObjectDatabase *db, Level level, const SubChunk &sub, ChunkCursor *c) {
    log_unknown(db, level, sub);
    // The caller still runs end_subchunk after this; it finds nothing to report unless the
    // container cut the payload off.
    cur_skip(sub.size, c);
}

// The size check closing every sub-chunk: reports a payload read short
// (positive) or long (negative) and moves the cursor to the declared end, or
// to the end of the container when the declared end lies beyond it.
void end_subchunk(ObjectDatabase *db, Level level, const SubChunk &sub, ChunkCursor *c) {
    // The call both measures the difference and moves the cursor, so it is needed for correct
    // framing even where nobody reads the log. If 12 bytes of a 20-byte payload were read, it
    // yields 8 and the cursor advances by those 8.
    int32_t over = cur_realign(&sub, c);
    if (over == 0) return;
    int n = over;
    switch (level) {
        case Level::Surface: say(db, "??? (%s) INVALID SURF ChunkBuff SIZE  %d bytes over\n", sub.idText, n); break;
        case Level::Block: say(db, "??? (%s) INVALID BLOK ChunkBuff SIZE  %d bytes over\n", sub.idText, n); break;
        case Level::Header: say(db, "??? INVALIC HEAD ChunkBuff SIZE  %d bytes over\n", n); break;
        case Level::TextureMap: say(db, "??? INVALIC TMAP ChunkBuff SIZE  %d bytes over\n", n); break;
    }
}

// A read-only cursor over the next size bytes of outer, cut to what outer
// still holds: a container's sub-chunks cannot reach beyond it.
ChunkCursor container(const ChunkCursor *outer, uint32_t size) {
    uint32_t remaining = cur_remaining(outer);
    ChunkCursor inner;
    // With 100 bytes declared and 60 left in outer, the inner cursor gets 60. It starts at outer's
    // position but moves on its own: outer stands still until leave_container, so nothing may be
    // read from outer in between.
    cur_init(&inner, static_cast<const void *>(outer->position), size < remaining ? size : remaining);
    return inner;
}

// Moves outer past what the container's parse consumed.
uint32_t leave_container(const ChunkCursor *inner, ChunkCursor *outer) {
    // Bytes the inner loop left unread stay unread in outer as well, so the size check one level
    // up reports and passes them. The consumed count is at most the 16-bit size given to
    // container, so the cast cannot overflow.
    cur_skip(static_cast<int32_t>(inner->consumed), outer);
    return inner->consumed;
}

// -- Containers

uint32_t surf2_parse_header(ObjectDatabase *db, BlockHeader *header, uint16_t size, ChunkCursor *cursor) {
    ChunkCursor c = container(cursor, size);
    // The ordinal has no sub-chunk framing of its own, so it must be taken off before the loop
    // starts looking for sub-chunk headers.
    cur_get_s0(header->ordinal, &c);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &c)) {
        bool ok = true;
        switch (sub.id) {
            // Both IDs fill the same slot, so if a header holds both, the later one wins.
            case kChan:
            case kType: ok = leaf(header->chan, sub, &c); break;
            case kName: ok = leaf(header->name, sub, &c); break;
            case kOpac: ok = leaf(header->opac, sub, &c); break;
            case kEnab: ok = leaf(header->enab, sub, &c); break;
            case kNega: ok = leaf(header->nega, sub, &c); break;
            case kAxis: ok = leaf(header->axis, sub, &c); break;
            default: skip_unknown(db, Level::Header, sub, &c); break;
        }
        // Returning without leave_container leaves the outer cursor behind, which does no harm
        // because every caller gives up the parse on this result.
        if (!ok) return kOutOfMemory;
        end_subchunk(db, Level::Header, sub, &c);
    }
    return leave_container(&c, cursor);
}

uint32_t surf2_parse_tmap(ObjectDatabase *db, SurfaceBlock *block, uint16_t size, ChunkCursor *cursor) {
    // A repeated texture map replaces the earlier one as a whole; sub-records of the two are not
    // merged.
    release(block->tmap);
    TextureMap *tmap = static_cast<TextureMap *>(mem_calloc(sizeof(TextureMap)));
    if (!tmap) return kOutOfMemory;
    // The map is attached before its sub-chunks are read, so when memory runs out halfway
    // surf2_clear reaches it through the block. Its zeroed slots tell fresh that nothing is there
    // yet.
    block->tmap = tmap;
    tmap->size = size;
    ChunkCursor c = container(cursor, size);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &c)) {
        bool ok = true;
        switch (sub.id) {
            case kCntr: ok = leaf(tmap->cntr, sub, &c); break;
            case kSize: ok = leaf(tmap->sizeVector, sub, &c); break;
            case kRota: ok = leaf(tmap->rota, sub, &c); break;
            case kOref: ok = leaf(tmap->oref, sub, &c); break;
            case kFall: ok = leaf(tmap->fall, sub, &c); break;
            case kCsys: ok = leaf(tmap->csys, sub, &c); break;
            default: skip_unknown(db, Level::TextureMap, sub, &c); break;
        }
        if (!ok) return kOutOfMemory;
        end_subchunk(db, Level::TextureMap, sub, &c);
    }
    return leave_container(&c, cursor);
}

// A new header replaces the block's header, whatever its kind.
bool parse_block_header(ObjectDatabase *db, SurfaceBlock *block, const SubChunk &sub, ChunkCursor *c) {
    release(block->header);
    // Cleared before the allocation, so a failure does not leave an ID naming a header that is
    // gone.
    block->headerId = 0;
    BlockHeader *header = static_cast<BlockHeader *>(mem_calloc(sizeof(BlockHeader)));
    if (!header) return false;
    // Attached before parsing for the same reason as a texture map: a half-read header must be
    // reachable for release.
    block->header = header;
    block->headerId = sub.id;
    if (surf2_parse_header(db, header, sub.size, c) == kOutOfMemory) return false;
    header->size = sub.size;
    return true;
}

uint32_t surf2_parse_block(ObjectDatabase *db, SurfaceRecord *record, uint16_t size, ChunkCursor *cursor) {
    // Returning 0 means nothing was consumed, so end_subchunk counts the whole payload as over and
    // moves past it. Parsing then goes on with the next sub-chunk.
    if (record->blockCount == kMaxBlocks) return 0;  // the size check reports it skipped
    size_t bytes = (static_cast<size_t>(record->blockCount) + 1) * sizeof(SurfaceBlock);
    // Growing may move the array, so SurfaceBlock pointers taken earlier are stale afterwards. The
    // result goes into a local first: on failure record->blocks still points to the old array, and
    // surf2_clear can release the blocks read so far.
    auto *blocks = static_cast<SurfaceBlock *>(mem_grow(record->blocks, bytes));
    if (!blocks) return kOutOfMemory;
    record->blocks = blocks;
    // The block is counted before its contents are read, so clearing after a failure includes it.
    // That requires zeroing it right away, since the release code takes any non-null slot for an
    // owned pointer.
    SurfaceBlock *block = &blocks[record->blockCount++];
    std::memset(block, 0, sizeof *block);
    block->size = size;

    ChunkCursor c = container(cursor, size);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &c)) {
        bool ok = true;
        switch (sub.id) {
            // The four header kinds share one layout and one slot; headerId records which of them
            // was read.
            case kImap:
            case kProc:
            case kGrad:
            case kShdr: ok = parse_block_header(db, block, sub, &c); break;
            case kTmap: ok = surf2_parse_tmap(db, block, sub.size, &c) != kOutOfMemory; break;
            case kProj: ok = leaf(block->proj, sub, &c); break;
            // This is the block's own axis. An "AXIS" inside the header goes to header->axis,
            // because the header is parsed with its own cursor and switch.
            case kAxis: ok = leaf(block->axis, sub, &c); break;
            case kFlag: ok = leaf(block->flag, sub, &c); break;
            case kImag: ok = leaf(block->imag, sub, &c); break;
            case kWrap: ok = leaf(block->wrap, sub, &c); break;
            case kWrpw: ok = leaf(block->wrpw, sub, &c); break;
            case kWrph: ok = leaf(block->wrph, sub, &c); break;
            case kVmap: ok = leaf(block->vmap, sub, &c); break;
            case kAast: ok = leaf(block->aast, sub, &c); break;
            case kPixb: ok = leaf(block->pixb, sub, &c); break;
            case kStck: ok = leaf(block->stck, sub, &c); break;
            case kTamp: ok = leaf(block->tamp, sub, &c); break;
            case kColr: ok = leaf(block->colr, sub, &c); break;
            case kValu: ok = leaf(block->valu, sub, &c); break;
            case kFtps: ok = leaf(block->ftps, sub, &c); break;
            case kItps: ok = leaf(block->itps, sub, &c); break;
            case kEtps: ok = leaf(block->etps, sub, &c); break;
            case kGrst: ok = leaf(block->grst, sub, &c); break;
            case kGren: ok = leaf(block->gren, sub, &c); break;
            case kFunc: ok = leaf(block->func, sub, &c); break;
            default: skip_unknown(db, Level::Block, sub, &c); break;
        }
        // The failure passes up through parse_subchunk to surf2_parse, which does the releasing in
        // one place.
        if (!ok) return kOutOfMemory;
        end_subchunk(db, Level::Block, sub, &c);
    }
    return leave_container(&c, cursor);
}

// Reads one surface-level sub-chunk. False when memory ran out.
bool parse_subchunk(ObjectDatabase *db, SurfaceRecord *r, const SubChunk &sub, ChunkCursor *c) {
    // IDs have meaning per level: a "COLR" here is the surface colour, while one inside a "BLOK"
    // is handled by surf2_parse_block and stored in that block.
    switch (sub.id) {
        case kColr: return leaf(r->colr, sub, c);
        case kDiff: return leaf(r->diff, sub, c);
        case kLumi: return leaf(r->lumi, sub, c);
        case kSpec: return leaf(r->spec, sub, c);
        case kRefl: return leaf(r->refl, sub, c);
        case kTran: return leaf(r->tran, sub, c);
        case kTrnl: return leaf(r->trnl, sub, c);
        case kShrp: return leaf(r->shrp, sub, c);
        case kGlos: return leaf(r->glos, sub, c);
        case kBump: return leaf(r->bump, sub, c);
        case kSman: return leaf(r->sman, sub, c);
        case kRfop: return leaf_word_skip_rest(r->rfop, sub, c);
        case kSide: return leaf_word_skip_rest(r->side, sub, c);
        case kRimg: return leaf(r->rimg, sub, c);
        case kRsan: return leaf(r->rsan, sub, c);
        case kRind: return leaf(r->rind, sub, c);
        case kClrh: return leaf(r->clrh, sub, c);
        case kTrop: return leaf_word_skip_rest(r->trop, sub, c);
        case kTimg: return leaf(r->timg, sub, c);
        case kClrf: return leaf(r->clrf, sub, c);
        case kAdtr: return leaf(r->adtr, sub, c);
        case kAval: return leaf(r->aval, sub, c);
        case kGval: return leaf(r->gval, sub, c);
        case kGlow: return leaf(r->glow, sub, c);
        case kLine: return leaf(r->line, sub, c);
        case kLcol: return leaf(r->lcol, sub, c);
        case kLsiz: return leaf(r->lsiz, sub, c);
        case kAlph: return leaf(r->alph, sub, c);
        case kCmnt: return leaf(r->cmnt, sub, c);
        case kVcol: return leaf(r->vcol, sub, c);
        // Unlike the other sub-chunks, a repeated "BLOK" adds an entry instead of replacing the
        // earlier one.
        case kBlok: return surf2_parse_block(db, r, sub.size, c) != kOutOfMemory;
        // An unknown ID counts as success, since false would abandon the whole record.
        default: skip_unknown(db, Level::Surface, sub, c); return true;
    }
}

}  // namespace

// -- Stream -> record

SurfaceRecord *surf2_parse(ObjectDatabase *db, uint32_t size, const uint8_t *bytes, SurfaceRecord *record) {
    // Remembered because record is non-null from here on, and the failure path may free only a
    // record allocated here.
    bool created = record == nullptr;
    if (created) {
        record = static_cast<SurfaceRecord *>(mem_calloc(sizeof(SurfaceRecord)));
        if (!record) {
            record_memory_failure(db);
            return nullptr;
        }
    } else {
        // A record that still owns sub-records must go through surf2_clear before it is passed in;
        // this wipes the pointers to them. In return, the memory may be uninitialised.
        std::memset(record, 0, sizeof *record);
    }

    ChunkCursor cursor;
    cur_init(&cursor, bytes, size);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &cursor)) {
        if (!parse_subchunk(db, record, sub, &cursor)) {
            // Clearing comes before freeing because the sub-records are reached through the
            // record. It also zeroes a record the caller passed in, so no dangling pointers remain
            // there.
            surf2_clear(db, record);
            if (created) mem_free(record);
            record_memory_failure(db);
            return nullptr;
        }
        end_subchunk(db, Level::Surface, sub, &cursor);
    }
    // This replaces the declared sizes stored during parsing. The result can differ from size, for
    // instance when unknown sub-chunks were skipped or a repeated one replaced the first.
    uint32_t measured = surf2_measure(db, record);
    say(db, "***  SURFACE SIZE (%d / %d)  ***\n", static_cast<int>(size), static_cast<int>(measured));
    return record;
}

// -- Releasing

void surf2_clear_block(ObjectDatabase *, SurfaceBlock *block) {
    if (!block) return;
    // A sub-record added to SurfaceBlock must be released in this list as well, or the memset
    // below drops its pointer and the memory leaks.
    release(block->header);
    release(block->tmap);
    release(block->proj);
    release(block->axis);
    release(block->flag);
    release(block->imag);
    release(block->wrap);
    release(block->wrpw);
    release(block->wrph);
    release(block->vmap);
    release(block->aast);
    release(block->pixb);
    release(block->stck);
    release(block->tamp);
    release(block->colr);
    release(block->valu);
    release(block->ftps);
    release(block->itps);
    release(block->etps);
    release(block->grst);
    release(block->gren);
    release(block->func);
    // Besides the pointers this resets headerId and size. The entry stays in the array and
    // blockCount is unchanged, so code that removes a block must close the gap itself.
    std::memset(block, 0, sizeof *block);
}

DbError surf2_clear(ObjectDatabase *db, SurfaceRecord *record) {
    if (!record) return DB_OK;
    release(record->colr);
    release(record->diff);
    release(record->lumi);
    release(record->spec);
    release(record->refl);
    release(record->tran);
    release(record->trnl);
    release(record->shrp);
    release(record->glos);
    release(record->bump);
    release(record->sman);
    release(record->rfop);
    release(record->side);
    release(record->rimg);
    release(record->rsan);
    release(record->rind);
    release(record->clrh);
    release(record->trop);
    release(record->timg);
    release(record->clrf);
    release(record->adtr);
    release(record->aval);
    release(record->gval);
    release(record->glow);
    release(record->line);
    release(record->lcol);
    release(record->lsiz);
    release(record->alph);
    release(record->cmnt);
    release(record->vcol);
    // A count without an array is tolerated, so a partly filled record can be cleared.
    if (record->blocks)
        for (uint16_t i = 0; i < record->blockCount; ++i) surf2_clear_block(db, &record->blocks[i]);
    // The array goes after the loop, which still needs the pointers held in its entries.
    mem_free(record->blocks);
    // Zeroing blockCount along with the pointers makes a second clear harmless and leaves the
    // record ready for reuse.
    std::memset(record, 0, sizeof *record);
    return DB_OK;
}

// -- Queries

SurfaceBlock *surf2_find_image_block(ObjectDatabase *, SurfaceRecord *record, uint32_t channel, int32_t n) {
    // A negative n would otherwise never reach 0 by counting down from a match, so it is answered
    // at once.
    if (!record || !record->blocks || n < 0) return nullptr;
    for (uint16_t i = 0; i < record->blockCount; ++i) {
        SurfaceBlock *block = &record->blocks[i];
        // These tests come before the channel comparison, which dereferences both header and chan.
        if (!block->header || !block->header->chan || !block->imag) continue;
        if (block->header->chan->channel != channel) continue;
        // Blocks that failed a test above do not count down n. With matches at entries 0, 2 and 5
        // and n = 1, entry 0 lowers n to 0 and entry 2 is returned. The pointer refers into
        // record->blocks and is valid until that array is grown or released.
        if (n-- == 0) return block;
    }
    return nullptr;
}

}  // namespace vz
