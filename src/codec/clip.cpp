// Image clips: parse, measure, pack and clear clip bodies; display names;
// clips for image names; look-ups between names and ids.
#include "codec/clip.h"

#include <cstring>
#include <initializer_list>

#include "formats/path_service.h"
#include "codec/surf1.h"
#include "core/alloc.h"
#include "core/bytes.h"
#include "core/ids.h"
#include "core/growable.h"
#include "objdb/failure.h"
#include "core/text_copy.h"

namespace vz {
namespace {

// Path form conversions into a 256-byte field (cut to fit).
void path_convert(int mode, const char *path, char (&out)[PATH_FIELD_SIZE]) {
    PathRequest request{};
    request.path = path;
    request.output = out;
    // The buffer is emptied before the call, so a conversion that writes nothing leaves callers
    // with an empty string instead of uninitialised stack bytes; the result of path_service is not
    // looked at here.
    out[0] = '\0';
    path_service(mode, &request);
}

// Used for filters instead of a plain mem_fresh because a filter record holds the only pointer to
// its data block. When a second "IFLT" or "PFLT" replaces the first, that block has to be released
// before the record that leads to it goes.
ClipFilter *fresh_filter(ClipFilter *&slot) {
    if (slot) mem_free(slot->data);
    return mem_fresh(slot);
}

// Reads value, then envelope, the order in which put_level writes them. The caller allocates the
// record and stores its size.
void read_level(ClipLevel *level, ChunkCursor *cursor) {
    cur_get_u4(&level->value, 1, cursor);
    cur_get_vx(&level->envelope, cursor);
}

// Reads one known sub-chunk's payload into its sub-record. Returns false only
// when memory ran out; an unknown ID is reported through *known.
bool parse_subchunk(const SubChunk &sub, ChunkCursor *cursor, ClipDescription *desc, bool *known) {
    *known = true;
    // A case either fills its own record and sets size, or sets one of these three slot pointers
    // and leaves allocation and reading to the shared branches after the switch. "HUE " for
    // example only sets level to &desc->hue. The pointers lead to the slot, not to the record, so
    // that the new block ends up in the description.
    ClipLevel **level = nullptr;
    ClipWord **word = nullptr;
    ClipFilter **filter = nullptr;
    uint16_t *size = nullptr;
    switch (sub.id) {
        case ids::kStil: {
            ClipStill *r = mem_fresh(desc->stil);
            if (!r) return false;
            cur_get_s0(r->name, cursor);
            size = &r->size;
            break;
        }
        case ids::kIseq: {
            ClipSequence *r = mem_fresh(desc->iseq);
            if (!r) return false;
            // The fixed part is 1 + 1 + 2 + 2 + 2 + 2 = 10 bytes, the 10 that clip_measure adds
            // for this record.
            cur_get_bytes(&r->digits, 1, cursor);
            cur_get_bytes(&r->flags, 1, cursor);
            cur_get_u2(&r->offset, 1, cursor);
            cur_get_u2(&r->reserved, 1, cursor);
            cur_get_u2(&r->start, 1, cursor);
            cur_get_u2(&r->end, 1, cursor);
            // These two fields hold kClipShortText bytes, one fewer than VZ_TEXT_SIZE, so the read
            // is given the field's real size; the "ANIM" texts below need the same.
            cur_get_s0_n(r->prefix, sizeof r->prefix, cursor);
            cur_get_s0_n(r->suffix, sizeof r->suffix, cursor);
            size = &r->size;
            break;
        }
        case ids::kAnim: {
            ClipAnimation *r = mem_fresh(desc->anim);
            if (!r) return false;
            cur_get_s0_n(r->name, sizeof r->name, cursor);
            cur_get_s0_n(r->server, sizeof r->server, cursor);
            size = &r->size;
            break;
        }
        case ids::kXref: {
            ClipReference *r = mem_fresh(desc->xref);
            if (!r) return false;
            cur_get_u4(&r->index, 1, cursor);
            cur_get_s0(r->name, cursor);
            size = &r->size;
            break;
        }
        case ids::kStcc: {
            ClipColorCycle *r = mem_fresh(desc->stcc);
            if (!r) return false;
            cur_get_u2(&r->low, 1, cursor);
            cur_get_u2(&r->high, 1, cursor);
            cur_get_s0(r->name, cursor);
            size = &r->size;
            break;
        }
        case ids::kCont: level = &desc->cont; break;
        case ids::kBrit: level = &desc->brit; break;
        case ids::kSatr: level = &desc->satr; break;
        case ids::kHue: level = &desc->hue; break;
        case ids::kGamm: level = &desc->gamm; break;
        case ids::kNega: word = &desc->nega; break;
        case ids::kAmod: word = &desc->amod; break;
        case ids::kCrop: {
            ClipCrop *r = mem_fresh(desc->crop);
            if (!r) return false;
            cur_get_u4(r->values, 4, cursor);
            size = &r->size;
            break;
        }
        case ids::kAlph: {
            ClipAlpha *r = mem_fresh(desc->alph);
            if (!r) return false;
            cur_get_vx(&r->clip, cursor);
            size = &r->size;
            break;
        }
        case ids::kComp: {
            ClipComposite *r = mem_fresh(desc->comp);
            if (!r) return false;
            cur_get_vx(&r->clip, cursor);
            cur_get_u4(&r->value, 1, cursor);
            cur_get_vx(&r->envelope, cursor);
            size = &r->size;
            break;
        }
        case ids::kIflt: filter = &desc->iflt; break;
        case ids::kPflt: filter = &desc->pflt; break;
        case ids::kFlag: {
            ClipFlags *r = mem_fresh(desc->flag);
            if (!r) return false;
            cur_get_u4(&r->value, 1, cursor);
            size = &r->size;
            break;
        }
        case ids::kTime: {
            ClipTime *r = mem_fresh(desc->time);
            if (!r) return false;
            cur_get_u4(r->values, 3, cursor);
            size = &r->size;
            break;
        }
        // Returning here also keeps an unknown ID away from the final store through size, which is
        // still null at this point.
        default: *known = false; return true;
    }
    if (level) {
        ClipLevel *r = mem_fresh(*level);
        if (!r) return false;
        read_level(r, cursor);
        size = &r->size;
    } else if (word) {
        ClipWord *r = mem_fresh(*word);
        if (!r) return false;
        cur_get_u2(&r->value, 1, cursor);
        size = &r->size;
    } else if (filter) {
        ClipFilter *r = fresh_filter(*filter);
        if (!r) return false;
        cur_get_s0(r->server, cursor);
        cur_get_u2(&r->flags, 1, cursor);
        // The data is what the declared size leaves after the name and the
        // flags, never more than the body still holds.
        uint32_t left = cur_subchunk_left(&sub, cursor);
        // With a declared size of 20 and the server name "blur", the name takes 6 bytes
        // (terminator and padding to even) and the flags 2, so 12 bytes of data remain. When
        // nothing remains, no block is allocated.
        if (left) {
            r->data = static_cast<uint8_t *>(mem_alloc(left));
            // The record already hangs in the description, so the clip_clear that clip_parse calls
            // on failure releases it.
            if (!r->data) return false;
            cur_get_bytes(r->data, left, cursor);
            // The cast loses nothing, because what is left cannot exceed the declared 16-bit
            // payload size.
            r->dataLength = static_cast<uint16_t>(left);
        }
        size = &r->size;
    }
    *size = sub.size;
    // The size just stored is the one the file declared, even if the fields read add up to
    // something else. clip_measure replaces it before anything is packed.
    return true;
}

// A null record writes nothing, which lets clip_pack call this for each level slot without testing
// it first. The header takes level->size as it stands, so clip_measure must have run; put_word and
// put_filter work the same way.
void put_level(uint32_t id, const ClipLevel *level, ChunkCursor *c) {
    if (!level) return;
    cur_put_subchunk_header(id, level->size, c);
    cur_put_u4(&level->value, 1, c);
    cur_put_vx(level->envelope, c);
}

void put_word(uint32_t id, const ClipWord *word, ChunkCursor *c) {
    if (!word) return;
    cur_put_subchunk_header(id, word->size, c);
    cur_put_u2(&word->value, 1, c);
}

void put_filter(uint32_t id, const ClipFilter *filter, ChunkCursor *c) {
    if (!filter) return;
    cur_put_subchunk_header(id, filter->size, c);
    cur_put_s0(filter->server, c);
    cur_put_u2(&filter->flags, 1, c);
    // dataLength may be smaller than what was parsed or set, since clip_measure trims it to the
    // 16-bit limit and zeroes it when there is no data block.
    if (filter->dataLength) cur_put_bytes(filter->data, filter->dataLength, c);
}

}  // namespace

// -- Body <-> description

ClipDescription *clip_parse(ObjectDatabase *db, uint32_t length, const uint8_t *body, ClipDescription *desc) {
    if (!desc) return nullptr;
    // Slots must start out null: the parser and clip_clear both take a non-null slot for a block
    // the description owns.
    std::memset(desc, 0, sizeof *desc);
    ChunkCursor cursor;
    cur_init(&cursor, body, length);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &cursor)) {
        bool known = true;
        if (!parse_subchunk(sub, &cursor, desc, &known)) {
            // Releases the records of the earlier sub-chunks as well as the one that failed, so
            // the caller has nothing to clean up.
            clip_clear(db, desc);
            record_memory_failure(db);
            return nullptr;
        }
        // An unknown sub-chunk leaves no record behind, so a body that is parsed and packed again
        // comes out without it.
        if (!known) cur_skip_unknown(db, &sub, &cursor);
        // Runs after known and unknown sub-chunks alike, so that the next header is looked for
        // where the declared size ends and not where the field reads happened to stop.
        cur_end_subchunk(db, &sub, &cursor);
    }
    return desc;
}

// Besides adding up the length this changes the description: it rewrites each present record's
// size and may shorten a filter's dataLength. A "STIL" named "a.tga" has a payload of 6 (five
// characters and the terminator) and adds 12 to the total.
uint32_t clip_measure(ObjectDatabase *, ClipDescription *desc) {
    if (!desc) return 0;
    uint32_t total = 0;
    // The null test here is enough for records with a constant payload, such as nega or crop,
    // which are passed in directly. Where the payload is computed from the record's own fields,
    // the caller has to test first, because the argument is evaluated before this test.
    auto add = [&total](auto *record, uint32_t payload) {
        if (!record) return;
        // The payload fits 16 bits: texts are at most 256 bytes each, and filter payloads are
        // trimmed below before they get here.
        record->size = static_cast<uint16_t>(payload);
        // The 6 is the sub-chunk header, a 4-byte ID and a 2-byte size.
        total += 6 + payload;
    };
    if (desc->stil) add(desc->stil, s0_size(desc->stil->name));
    if (desc->iseq) add(desc->iseq, 10 + s0_size(desc->iseq->prefix) + s0_size(desc->iseq->suffix));
    if (desc->anim) add(desc->anim, s0_size(desc->anim->name) + s0_size(desc->anim->server));
    if (desc->xref) add(desc->xref, 4 + s0_size(desc->xref->name));
    if (desc->stcc) add(desc->stcc, 4 + s0_size(desc->stcc->name));
    // A level is its 4-byte value plus an envelope index of 2 or 4 bytes, depending on how large
    // the index is.
    for (ClipLevel *level : {desc->cont, desc->brit, desc->satr, desc->hue, desc->gamm})
        if (level) add(level, 4 + vx_size(level->envelope));
    add(desc->nega, 2);
    add(desc->crop, 16);
    if (desc->alph) add(desc->alph, vx_size(desc->alph->clip));
    if (desc->comp) add(desc->comp, 4 + vx_size(desc->comp->clip) + vx_size(desc->comp->envelope));
    for (ClipFilter *filter : {desc->iflt, desc->pflt}) {
        if (!filter) continue;
        // For the server name "blur" the head is 6 + 2 = 8 bytes, which leaves at most 65535 - 8 =
        // 65527 bytes of data.
        uint32_t head = s0_size(filter->server) + 2;
        // A payload must fit its 16-bit size; longer data is not written.
        if (filter->dataLength > 0xFFFFu - head) filter->dataLength = static_cast<uint16_t>(0xFFFFu - head);
        // Without a block there is nothing to copy, so the length is cleared before it is counted;
        // put_filter then skips the data.
        if (!filter->data) filter->dataLength = 0;
        add(filter, head + filter->dataLength);
    }
    add(desc->flag, 4);
    add(desc->time, 12);
    add(desc->amod, 2);
    return total;
}

uint32_t clip_pack(ObjectDatabase *db, uint8_t *dest, ClipDescription *desc) {
    if (!desc) return 0;
    // Measuring again refreshes the sizes the headers are written from, and bounds the cursor to
    // that length. The description must not grow between the caller's own measurement, which sized
    // dest, and this call.
    uint32_t length = clip_measure(db, desc);
    ChunkCursor c;
    cur_init(&c, static_cast<void *>(dest), length);
    // Each record is written field by field in the order parse_subchunk reads it, with the payload
    // clip_measure counted. A change to one record's layout has to be made in all three functions.
    if (const ClipStill *r = desc->stil) {
        cur_put_subchunk_header(ids::kStil, r->size, &c);
        cur_put_s0(r->name, &c);
    }
    if (const ClipSequence *r = desc->iseq) {
        cur_put_subchunk_header(ids::kIseq, r->size, &c);
        cur_put_bytes(&r->digits, 1, &c);
        cur_put_bytes(&r->flags, 1, &c);
        cur_put_u2(&r->offset, 1, &c);
        cur_put_u2(&r->reserved, 1, &c);
        cur_put_u2(&r->start, 1, &c);
        cur_put_u2(&r->end, 1, &c);
        cur_put_s0(r->prefix, &c);
        cur_put_s0(r->suffix, &c);
    }
    if (const ClipAnimation *r = desc->anim) {
        cur_put_subchunk_header(ids::kAnim, r->size, &c);
        cur_put_s0(r->name, &c);
        cur_put_s0(r->server, &c);
    }
    if (const ClipReference *r = desc->xref) {
        cur_put_subchunk_header(ids::kXref, r->size, &c);
        cur_put_u4(&r->index, 1, &c);
        cur_put_s0(r->name, &c);
    }
    if (const ClipColorCycle *r = desc->stcc) {
        cur_put_subchunk_header(ids::kStcc, r->size, &c);
        cur_put_u2(&r->low, 1, &c);
        cur_put_u2(&r->high, 1, &c);
        cur_put_s0(r->name, &c);
    }
    put_level(ids::kCont, desc->cont, &c);
    put_level(ids::kBrit, desc->brit, &c);
    put_level(ids::kSatr, desc->satr, &c);
    put_level(ids::kHue, desc->hue, &c);
    put_level(ids::kGamm, desc->gamm, &c);
    put_word(ids::kNega, desc->nega, &c);
    if (const ClipCrop *r = desc->crop) {
        cur_put_subchunk_header(ids::kCrop, r->size, &c);
        cur_put_u4(r->values, 4, &c);
    }
    if (const ClipAlpha *r = desc->alph) {
        cur_put_subchunk_header(ids::kAlph, r->size, &c);
        cur_put_vx(r->clip, &c);
    }
    if (const ClipComposite *r = desc->comp) {
        cur_put_subchunk_header(ids::kComp, r->size, &c);
        cur_put_vx(r->clip, &c);
        cur_put_u4(&r->value, 1, &c);
        cur_put_vx(r->envelope, &c);
    }
    put_filter(ids::kIflt, desc->iflt, &c);
    put_filter(ids::kPflt, desc->pflt, &c);
    if (const ClipFlags *r = desc->flag) {
        cur_put_subchunk_header(ids::kFlag, r->size, &c);
        cur_put_u4(&r->value, 1, &c);
    }
    if (const ClipTime *r = desc->time) {
        cur_put_subchunk_header(ids::kTime, r->size, &c);
        cur_put_u4(r->values, 3, &c);
    }
    // Written last, in line with its place in ClipDescription, although it shares its record type
    // with "NEGA".
    put_word(ids::kAmod, desc->amod, &c);
    return c.consumed;
}

DbError clip_clear(ObjectDatabase *, ClipDescription *desc) {
    if (!desc) return DB_OK;
    // The data blocks go first, since they can only be reached through the filter records released
    // below.
    if (desc->iflt) mem_free(desc->iflt->data);
    if (desc->pflt) mem_free(desc->pflt->data);
    // Every slot of ClipDescription has to be listed: the memset below wipes the pointers, so a
    // record left out here would leak. Absent records are passed to mem_free as null.
    void *records[] = {desc->stil, desc->iseq, desc->anim, desc->xref, desc->stcc, desc->cont, desc->brit,
                       desc->satr, desc->hue,  desc->gamm, desc->nega, desc->crop, desc->alph, desc->comp,
                       desc->iflt, desc->pflt, desc->flag, desc->time, desc->amod};
    for (void *record : records) mem_free(record);
    std::memset(desc, 0, sizeof *desc);
    return DB_OK;
}

// -- Names

void clip_display_name(ObjectDatabase *, const ClipDescription *desc, char *dest) {
    if (!desc || !dest) return;
    char native[PATH_FIELD_SIZE];
    // The three tests are independent, not a chain of else branches, so each present record
    // overwrites what the one before it put in dest.
    if (desc->stil) {
        path_convert(PATH_TO_NATIVE, desc->stil->name, native);
        copy_text(dest, VZ_TEXT_SIZE, native);
    }
    if (desc->iseq) {
        static const char kSequence[] = " (sequence)";
        path_convert(PATH_TO_NATIVE, desc->iseq->prefix, native);
        size_t n = std::strlen(native);
        // The suffix is cut to whatever the path leaves of the field. A path of 250 characters
        // leaves room for 5, so " (seq" is added and the terminator lands on byte 255, the last
        // one.
        size_t room = VZ_TEXT_SIZE - 1 - n;  // n <= 255
        size_t add = sizeof kSequence - 1 < room ? sizeof kSequence - 1 : room;
        std::memcpy(dest, native, n);
        std::memcpy(dest + n, kSequence, add);
        dest[n + add] = '\0';
    }
    if (desc->anim) {
        path_convert(PATH_TO_NATIVE, desc->anim->name, native);
        copy_text(dest, VZ_TEXT_SIZE, native);
    }
}

// -- Clips for image names

bool clip_from_image(ObjectDatabase *db, const LwobImageName *image, ClipDescription *desc) {
    if (!desc) return false;
    std::memset(desc, 0, sizeof *desc);
    // Tested after the memset, so even this refusal leaves the caller an empty description.
    if (!image) return false;
    char source[VZ_TEXT_SIZE];
    copy_text(source, sizeof source, image->name);  // the record's field may lack a terminator
    char work[PATH_FIELD_SIZE];
    path_convert(PATH_TO_NEUTRAL, source, work);

    // Without image-sequence settings the converted name is used whole, digits included.
    if (!image->imsq) {
        ClipStill *still = mem_fresh(desc->stil);
        if (!still) {
            record_memory_failure(db);
            return false;
        }
        copy_text(still->name, sizeof still->name, work);
        return true;
    }

    ClipSequence *seq = mem_fresh(desc->iseq);
    if (!seq) {
        record_memory_failure(db);
        return false;
    }
    // "name0001.tga (sequence)": drop the marker and the blank before it.
    if (char *marker = std::strstr(work, "(sequence)")) work[marker > work ? marker - work - 1 : 0] = '\0';
    // The suffix, dot included, is copied before the loop below, which overwrites digits in work
    // with terminators.
    if (const char *dot = std::strrchr(work, '.')) copy_text(seq->suffix, sizeof seq->suffix, dot);
    // Every digit counts towards the frame number width; the prefix ends at
    // the first one, even in a directory name.
    size_t length = std::strlen(work);
    // The length is taken beforehand because the loop itself puts terminators into the text.
    // "name0001.tga" yields digits 4, and the first terminator falls right after "name".
    for (size_t i = 0; i < length; ++i)
        if (work[i] >= '0' && work[i] <= '9') {
            ++seq->digits;
            work[i] = '\0';
        }
    // The copy stops at the first terminator, so "name0001.tga" leaves the prefix "name"; its
    // suffix ".tga" was saved above.
    copy_text(seq->prefix, sizeof seq->prefix, work);
    // The field is signed, so a stored 65535 becomes an offset of -1.
    seq->offset = static_cast<int16_t>(image->imsq->values[0]);
    // Only the low byte is kept: 0x0102 becomes 0x02.
    seq->flags = static_cast<uint8_t>(image->imsq->values[1] & 0xFF);
    seq->reserved = image->imsq->values[2];
    // The frame range does not come from the image; both ends are set to 1 whatever its settings
    // are.
    seq->start = 1;
    seq->end = 1;
    return true;
}

bool clip_pack_block(ObjectDatabase *db, ClipDescription *desc, ScopedBlock<uint8_t> &block, uint32_t *length) {
    *length = clip_measure(db, desc);
    // clip_pack measures once more but arrives at the same length, because any filter data too
    // long for its size was already trimmed by the measurement above.
    if (!block.allocate_zeroed(*length)) return false;
    clip_pack(db, block.get(), desc);
    return true;
}

bool clip_still_from_path(ObjectDatabase *db, const char *path, ClipDescription *desc) {
    if (!desc) return false;
    std::memset(desc, 0, sizeof *desc);
    if (!path) return false;
    ClipStill *still = mem_fresh(desc->stil);
    if (!still) {
        record_memory_failure(db);
        return false;
    }
    char name[VZ_TEXT_SIZE];
    // The path may be of any length, so it is cut to a text field before the conversion, which
    // then sees at most 255 characters.
    copy_text(name, sizeof name, path);
    char neutral[PATH_FIELD_SIZE];
    path_convert(PATH_TO_NEUTRAL, name, neutral);
    copy_text(still->name, sizeof still->name, neutral);
    return true;
}

}  // namespace vz
