// Envelope bodies for the curve and material tests, and a database that holds
// them as stored envelopes.
#pragma once
#include <initializer_list>

#include "support/subchunk_builder.h"

namespace material_test {

using subchunk_test::Body;

// One key with its span: type "" leaves the key without a "SPAN".
struct Key {
    float time;
    float value;
    const char *span = "";
    std::initializer_list<float> parameters = {};
};

inline Body envelope_body(std::initializer_list<Key> keys, int pre = -1, int post = -1) {
    Body b;
    if (pre >= 0) b.sub("PRE ", Body().u2(static_cast<uint32_t>(pre)));
    if (post >= 0) b.sub("POST", Body().u2(static_cast<uint32_t>(post)));
    for (const Key &key : keys) {
        b.sub("KEY ", Body().f4(key.time).f4(key.value));
        if (key.span[0]) {
            Body span;
            span.id(key.span);
            for (float p : key.parameters) span.f4(p);
            b.sub("SPAN", span);
        }
    }
    return b;
}

// Appends a stored envelope with the body; returns its list position.
inline int32_t store_envelope(ObjectDatabase *db, const Body &body) {
    const int32_t position = db->operations.AddEnvelope(db, static_cast<uint16_t>(db->envelopeCount + 1));
    db->operations.SetEnvelopeData(db, position, static_cast<int32_t>(body.size()), body.bytes.data());
    return position;
}

}  // namespace material_test
