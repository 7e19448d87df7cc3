// Image clips: the body of a "CLIP" chunk as a ClipDescription and back, the
// display name of a clip, clips made for image names that come from
// elsewhere, and the look-ups between image names and clip ids.
//
// A body is a run of sub-chunks (ID, U2 payload size, payload). Parsing reads
// through a bounds-checked cursor and never stops: unknown sub-chunks and size
// mismatches are logged and skipped, a second sub-chunk with the same ID
// replaces the first. Packing writes the present sub-records in the fixed
// order of the description, with the sizes clip_measure stores.
//
// Every sub-record is a mem_ block owned by the description (the filter data
// blocks too); clip_clear releases them all. Destination texts are
// VZ_TEXT_SIZE-byte fields.
#pragma once
#include <cstdint>

#include "core/growable.h"
#include "vedizavo/objdb.h"

namespace vz {

struct LwobImageName;

// Text fields of the "ISEQ" and "ANIM" sub-records are one byte shorter.
inline constexpr uint32_t kClipShortText = 255;

// -- Sub-records; each begins with its payload size as stored or measured.

struct ClipStill {  // "STIL"
    uint16_t size;
    char name[VZ_TEXT_SIZE];  // neutral form
};

struct ClipSequence {  // "ISEQ"
    uint16_t size;
    uint8_t digits;
    uint8_t flags;
    int16_t offset;
    uint16_t reserved;
    int16_t start;
    int16_t end;
    char prefix[kClipShortText];  // neutral form
    char suffix[kClipShortText];
};

struct ClipAnimation {  // "ANIM"
    uint16_t size;
    char name[kClipShortText];  // neutral form
    char server[kClipShortText];
};

struct ClipReference {  // "XREF"
    uint16_t size;
    uint32_t index;
    char name[VZ_TEXT_SIZE];
};

struct ClipColorCycle {  // "STCC"
    uint16_t size;
    int16_t low;
    int16_t high;
    char name[VZ_TEXT_SIZE];
};

struct ClipLevel {  // "CONT", "BRIT", "SATR", "HUE ", "GAMM"
    uint16_t size;
    float value;
    uint32_t envelope;
};

struct ClipWord {  // "NEGA", "AMOD"
    uint16_t size;
    uint16_t value;
};

struct ClipCrop {  // "CROP"
    uint16_t size;
    float values[4];
};

struct ClipAlpha {  // "ALPH"
    uint16_t size;
    uint32_t clip;
};

struct ClipComposite {  // "COMP"
    uint16_t size;
    uint32_t clip;
    float value;
    uint32_t envelope;
};

struct ClipFilter {  // "IFLT", "PFLT"
    uint16_t size;
    char server[VZ_TEXT_SIZE];
    uint16_t flags;
    uint16_t dataLength;
    uint8_t *data;  // dataLength bytes, owned; null when dataLength is 0
};

struct ClipFlags {  // "FLAG"
    uint16_t size;
    uint32_t value;
};

struct ClipTime {  // "TIME"
    uint16_t size;
    float values[3];
};

// One optional sub-record per known sub-chunk, in packing order.
struct ClipDescription {
    ClipStill *stil;
    ClipSequence *iseq;
    ClipAnimation *anim;
    ClipReference *xref;
    ClipColorCycle *stcc;
    ClipLevel *cont;
    ClipLevel *brit;
    ClipLevel *satr;
    ClipLevel *hue;
    ClipLevel *gamm;
    ClipWord *nega;
    ClipCrop *crop;
    ClipAlpha *alph;
    ClipComposite *comp;
    ClipFilter *iflt;
    ClipFilter *pflt;
    ClipFlags *flag;
    ClipTime *time;
    ClipWord *amod;
};

// -- Body <-> description

// Zeroes desc (without releasing what it held) and fills it from the body.
// Returns desc; nullptr when desc is null or a sub-record could not be
// allocated (lastError 1, desc left empty).
ClipDescription *clip_parse(ObjectDatabase *db, uint32_t length, const uint8_t *body, ClipDescription *desc);
// Stores each present sub-record's payload size; returns the packed length,
// the sum of 6 + payload size.
uint32_t clip_measure(ObjectDatabase *db, ClipDescription *desc);
// Measures, then writes the body into dest, which must hold the measured
// length. Returns the bytes written (the measured length).
uint32_t clip_pack(ObjectDatabase *db, uint8_t *dest, ClipDescription *desc);
// Releases every sub-record and the filter data; zeroes desc. Returns 0.
DbError clip_clear(ObjectDatabase *db, ClipDescription *desc);

// -- Names

// Display name (native form): from "STIL", then "ISEQ" (prefix and
// " (sequence)"), then "ANIM", the last present one winning. dest is left
// unchanged when none is present.
void clip_display_name(ObjectDatabase *db, const ClipDescription *desc, char *dest);
// -- Clips for image names

// Fills a zeroed desc with the clip of a version-1 image name: a "STIL", or an
// "ISEQ" when the image has image-sequence settings. False (lastError 1, desc
// left empty) when a sub-record could not be allocated.
[[nodiscard]] bool clip_from_image(ObjectDatabase *db, const LwobImageName *image, ClipDescription *desc);
// Packs desc into a new block of its measured length (*length). False when
// out of memory.
[[nodiscard]] bool clip_pack_block(ObjectDatabase *db, ClipDescription *desc, ScopedBlock<uint8_t> &block, uint32_t *length);
// Fills a zeroed desc with a "STIL" naming path (native form, stored
// neutral). False (lastError 1, desc empty) when out of memory or no path.
[[nodiscard]] bool clip_still_from_path(ObjectDatabase *db, const char *path, ClipDescription *desc);

}  // namespace vz
