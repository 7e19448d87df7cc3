// Envelopes: parse, measure and clear envelope bodies.
#include "codec/envelope.h"

#include <cstring>
#include <initializer_list>

#include "core/alloc.h"
#include "core/bytes.h"
#include "core/ids.h"
#include "objdb/failure.h"

namespace vz {
namespace {

constexpr uint16_t kKeySize = 8;
constexpr uint16_t kMaxCount = 0xFFFF;  // the counts are 16-bit

// Grows array to count + 1 elements and zeroes the new one. The allocator
// reserves geometrically, so appending key after key stays linear.
template <class T>
T *append(T *&array, uint16_t count) {
    size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(T);
    auto *grown = static_cast<T *>(mem_grow(array, bytes));
    if (!grown) return nullptr;
    array = grown;
    std::memset(&array[count], 0, sizeof(T));
    return &array[count];
}

// Links every key to its span and its neighbours; the arrays may have moved
// while they grew, so the links are made once they are final.
void link_keys(EnvelopeDescription *desc) {
    for (uint16_t i = 0; i < desc->keyCount; ++i) {
        EnvelopeKey &key = desc->keys[i];
        key.span = &desc->spans[i];
        key.previous = i > 0 ? &desc->keys[i - 1] : nullptr;
        key.next = i + 1 < desc->keyCount ? &desc->keys[i + 1] : nullptr;
    }
}

enum class Step { Done, Realign, NoMemory };

Step parse_subchunk(ObjectDatabase *db, const SubChunk &sub, ChunkCursor *cursor, EnvelopeDescription *desc) {
    switch (sub.id) {
        case ids::kName: {
            EnvelopeName *r = mem_fresh(desc->name);
            if (!r) return Step::NoMemory;
            // The name's own stored length decides where the next sub-chunk
            // starts, whatever size was declared.
            cur_get_s0(r->text, cursor);
            r->size = static_cast<uint16_t>(s0_size(r->text));
            return Step::Done;
        }
        case ids::kPre:
        case ids::kPost:
        case ids::kType: {
            // A second "PRE " stands for the behaviour after the last key.
            EnvelopeWord *&slot = sub.id == ids::kType ? desc->type
                                  : sub.id == ids::kPost ? desc->post
                                  : desc->pre ? desc->post
                                              : desc->pre;
            EnvelopeWord *r = mem_fresh(slot);
            if (!r) return Step::NoMemory;
            cur_get_u2(&r->value, 1, cursor);
            r->size = sub.size;
            return Step::Realign;
        }
        case ids::kKey: {
            if (desc->keyCount == kMaxCount) return Step::Realign;  // nothing read: logged and skipped
            EnvelopeKey *key = append(desc->keys, desc->keyCount);
            if (!key || !append(desc->spans, desc->keyCount)) return Step::NoMemory;
            ++desc->keyCount;
            // A key is always 8 bytes; the cursor continues right after them.
            key->size = kKeySize;
            cur_get_u4(&key->time, 1, cursor);
            cur_get_u4(&key->value, 1, cursor);
            return Step::Done;
        }
        case ids::kSpan: {
            if (desc->keyCount == 0) return Step::Realign;  // no key to receive it
            EnvelopeSpan *span = &desc->spans[desc->keyCount - 1];
            std::memset(span, 0, sizeof *span);
            cur_get_u4(&span->type, 1, cursor);
            uint32_t count = cur_subchunk_left(&sub, cursor) / 4;
            // Parameters beyond the record's four are dropped by the realignment.
            if (count > kEnvelopeSpanParameters) count = kEnvelopeSpanParameters;
            cur_get_u4(span->parameters, count, cursor);
            span->parameterCount = static_cast<uint16_t>(count);
            span->size = sub.size;
            return Step::Realign;
        }
        case ids::kChan: {
            if (desc->channelCount == kMaxCount) return Step::Realign;
            EnvelopeChannel *channel = append(desc->channels, desc->channelCount);
            if (!channel) return Step::NoMemory;
            ++desc->channelCount;
            cur_get_s0(channel->server, cursor);
            cur_get_u2(&channel->flags, 1, cursor);
            uint32_t left = cur_subchunk_left(&sub, cursor);
            if (left) {
                channel->data = static_cast<uint8_t *>(mem_alloc(left));
                if (!channel->data) return Step::NoMemory;
                cur_get_bytes(channel->data, left, cursor);
                channel->dataLength = static_cast<uint16_t>(left);
            }
            channel->size = sub.size;
            return Step::Realign;
        }
        default:
            cur_skip_unknown(db, &sub, cursor);
            return Step::Realign;
    }
}

}  // namespace

EnvelopeDescription *envl_parse(ObjectDatabase *db, uint32_t length, const uint8_t *body, EnvelopeDescription *desc) {
    if (!desc) return nullptr;
    std::memset(desc, 0, sizeof *desc);
    ChunkCursor cursor;
    cur_init(&cursor, body, length);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &cursor)) {
        Step step = parse_subchunk(db, sub, &cursor, desc);
        if (step == Step::NoMemory) {
            envl_clear(db, desc);
            record_memory_failure(db);
            return nullptr;
        }
        if (step == Step::Realign) cur_end_subchunk(db, &sub, &cursor);
    }
    link_keys(desc);
    uint32_t measured = envl_measure(db, desc);
    if (db && db->operations.LogPrintf)
        db->operations.LogPrintf(db, "***  ENVELOPE SIZE (%d / %d)  ***\n", static_cast<int>(length),
                                 static_cast<int>(measured));
    return desc;
}

uint32_t envl_measure(ObjectDatabase *, EnvelopeDescription *desc) {
    if (!desc) return 0;
    uint32_t total = 0;
    if (desc->name) {
        desc->name->size = static_cast<uint16_t>(s0_size(desc->name->text));
        total += 6 + desc->name->size;
    }
    for (EnvelopeWord *word : {desc->pre, desc->post, desc->type}) {
        if (!word) continue;
        word->size = 2;
        total += 6 + 2;
    }
    // Along the links from the first key, never more steps than there are keys.
    EnvelopeKey *key = desc->keyCount ? desc->keys : nullptr;
    for (uint32_t steps = 0; key && steps < desc->keyCount; ++steps, key = key->next) {
        key->size = kKeySize;
        EnvelopeSpan *span = key->span;
        uint32_t parameters = span ? span->parameterCount : 0;
        if (parameters > kEnvelopeSpanParameters) parameters = kEnvelopeSpanParameters;
        uint32_t spanSize = 4 * (parameters + 1);
        // A key without a "SPAN" is counted with an empty one but keeps its
        // zeroed record.
        if (span && span->size) span->size = static_cast<uint16_t>(spanSize);
        total += 6 + kKeySize + 6 + spanSize;
    }
    for (uint16_t i = 0; i < desc->channelCount; ++i) {
        EnvelopeChannel &channel = desc->channels[i];
        if (!channel.data) channel.dataLength = 0;
        uint32_t payload = s0_size(channel.server) + 2 + channel.dataLength;
        channel.size = static_cast<uint16_t>(payload > 0xFFFF ? 0xFFFF : payload);
        total += 6 + payload;
    }
    if (total & 1) ++total;
    return total;
}

DbError envl_clear(ObjectDatabase *, EnvelopeDescription *desc) {
    if (!desc) return DB_OK;
    for (uint16_t i = 0; i < desc->channelCount; ++i) mem_free(desc->channels[i].data);
    mem_free(desc->channels);
    mem_free(desc->keys);
    mem_free(desc->spans);
    mem_free(desc->name);
    mem_free(desc->pre);
    mem_free(desc->type);
    mem_free(desc->post);
    std::memset(desc, 0, sizeof *desc);
    return DB_OK;
}

}  // namespace vz
