// Envelope bodies: parse, measure and clear; the description must be
// consistent however the bytes lie.
#include <cstring>

#include "fuzz_target.h"
#include "codec/envelope.h"

VZ_FUZZ_TARGET(envelope) {
    if (size > UINT32_MAX) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();

    vz::EnvelopeDescription desc;
    VZ_FUZZ_CHECK(vz::envl_parse(db, static_cast<uint32_t>(size), data, &desc) == &desc);

    VZ_FUZZ_CHECK(desc.keyCount == 0 || (desc.keys && desc.spans));
    VZ_FUZZ_CHECK(desc.channelCount == 0 || desc.channels);
    for (uint32_t i = 0; i < desc.keyCount; ++i) {
        const vz::EnvelopeKey &key = desc.keys[i];
        VZ_FUZZ_CHECK(key.span == &desc.spans[i]);
        VZ_FUZZ_CHECK(key.previous == (i ? &desc.keys[i - 1] : nullptr));
        VZ_FUZZ_CHECK(key.next == (i + 1 < desc.keyCount ? &desc.keys[i + 1] : nullptr));
        VZ_FUZZ_CHECK(key.size == 8);
        VZ_FUZZ_CHECK(key.span->parameterCount <= vz::kEnvelopeSpanParameters);
    }
    for (uint32_t i = 0; i < desc.channelCount; ++i) {
        const vz::EnvelopeChannel &channel = desc.channels[i];
        VZ_FUZZ_CHECK(std::memchr(channel.server, 0, sizeof channel.server) != nullptr);
        VZ_FUZZ_CHECK((channel.dataLength == 0) == (channel.data == nullptr));
        // Touch every data byte so the sanitizer sees the block's real extent.
        volatile uint8_t sum = 0;
        for (uint32_t j = 0; j < channel.dataLength; ++j) sum = static_cast<uint8_t>(sum + channel.data[j]);
        (void)sum;
    }
    if (desc.name) VZ_FUZZ_CHECK(std::memchr(desc.name->text, 0, sizeof desc.name->text) != nullptr);

    uint32_t measured = vz::envl_measure(db, &desc);
    VZ_FUZZ_CHECK(measured % 2 == 0);
    VZ_FUZZ_CHECK(vz::envl_measure(db, &desc) == measured);
    // Every key contributes a key and a span sub-chunk, every channel at least
    // its header, name and flags.
    VZ_FUZZ_CHECK(measured >= 24u * desc.keyCount + 10u * desc.channelCount);

    VZ_FUZZ_CHECK(vz::envl_clear(db, &desc) == DB_OK);
    VZ_FUZZ_CHECK(desc.keyCount == 0 && desc.keys == nullptr && desc.channels == nullptr);
    return 0;
}
