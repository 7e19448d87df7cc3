// Envelopes: the body of an "ENVL" chunk as an EnvelopeDescription, for the
// users that look inside a stored envelope (evaluation and the dumps).
//
// A body is a run of sub-chunks (ID, U2 payload size, payload). Parsing reads
// through a bounds-checked cursor and never stops: unknown sub-chunks and size
// mismatches are logged and skipped. Nothing packs a description back; the
// measure exists for the size message that parsing logs.
//
// Every sub-record, the key, span and channel arrays and the channel data
// blocks are mem_ blocks owned by the description; envl_clear releases them.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

inline constexpr uint16_t kEnvelopeSpanParameters = 4;

struct EnvelopeName {  // "NAME"
    uint16_t size;
    char text[VZ_TEXT_SIZE];
};

struct EnvelopeWord {  // "TYPE", "PRE ", "POST"
    uint16_t size;
    uint16_t value;
};

struct EnvelopeSpan {  // "SPAN"; all zero for a key without one
    uint16_t size;
    uint32_t type;  // curve type as the number its four characters spell
    float parameters[kEnvelopeSpanParameters];
    uint16_t parameterCount;
};

struct EnvelopeKey {  // "KEY "
    uint16_t size;  // always 8
    float time;
    float value;
    EnvelopeSpan *span;     // the span at the same position
    EnvelopeKey *next;      // null for the last key
    EnvelopeKey *previous;  // null for the first key
};

struct EnvelopeChannel {  // "CHAN"
    uint16_t size;
    char server[VZ_TEXT_SIZE];
    uint16_t flags;
    uint16_t dataLength;
    uint8_t *data;  // dataLength bytes, owned; null when dataLength is 0
};

struct EnvelopeDescription {
    EnvelopeName *name;
    EnvelopeWord *pre;
    EnvelopeWord *type;
    EnvelopeWord *post;
    EnvelopeKey *keys;          // keyCount keys in file order
    EnvelopeSpan *spans;        // one per key, same order
    EnvelopeChannel *channels;  // channelCount channels in file order
    uint16_t keyCount;
    uint16_t channelCount;
};

// Zeroes desc (without releasing what it held), fills it from the body and
// logs "***  ENVELOPE SIZE (%d / %d)  ***\n" (body length, measured length).
// Returns desc; nullptr when desc is null or memory ran out (lastError 1,
// desc left empty). Keys and channels beyond 65535 are logged and skipped.
EnvelopeDescription *envl_parse(ObjectDatabase *db, uint32_t length, const uint8_t *body, EnvelopeDescription *desc);
// Stores the sub-record sizes and returns the length the description would
// occupy packed (rounded up to even).
uint32_t envl_measure(ObjectDatabase *db, EnvelopeDescription *desc);
// Releases the channel data, the sub-records and the arrays; zeroes desc.
// Returns 0.
DbError envl_clear(ObjectDatabase *db, EnvelopeDescription *desc);

}  // namespace vz
