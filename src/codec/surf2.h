// Version-2 surfaces: the attribute sub-chunk stream of a "SURF" chunk as a
// SurfaceRecord and back.
//
// A stream is a run of sub-chunks (ID, U2 payload size, payload). A "BLOK"
// payload is again such a run: a block header ("IMAP", "PROC", "GRAD",
// "SHDR": an S0 ordinal, then header sub-chunks), a "TMAP" holding
// texture-mapping sub-chunks, and the block's own sub-chunks, in any order.
//
// Parsing never stops on bad data. Unknown sub-chunks are logged and skipped,
// a payload read short or long is logged and the cursor realigned on its
// declared end, a second sub-chunk with the same ID replaces the first. Each
// block, block header and texture map is read inside its own declared bounds
// (cut to what its container holds), so no sizes can make a reader leave the
// bytes it was given; what a cut-off stream does not hold reads as zero.
//
// Measuring stores the normalised payload size in every sub-record; packing
// writes the present sub-records in one fixed order with those sizes. A
// stream that is already normalised packs back to the same bytes.
//
// Every sub-record, block array, header, texture map and list is a mem_ block
// owned by the record; surf2_clear releases them all. Text fields hold
// VZ_TEXT_SIZE bytes; longer texts are cut to 255 characters.
#pragma once
#include <cstdint>

#include "core/ids.h"
#include "vedizavo/objdb.h"

namespace vz {

// "VALU" holds at most this many values.
inline constexpr uint16_t kSurf2MaxValues = 3;

// -- Sub-records; each begins with its payload size as read or as measured.
// Envelope, image and clip indices are VX values, 0 meaning none.

struct SubValueEnv {
    uint16_t size;
    float value;
    uint32_t envelope;
};

struct SubVec3Env {  // colour (red, green, blue) or vector (x, y, z)
    uint16_t size;
    float values[3];
    uint32_t envelope;
};

struct SubValue {
    uint16_t size;
    float value;
};

struct SubWord {
    uint16_t size;
    uint16_t value;
};

struct SubWordValue {
    uint16_t size;
    uint16_t mode;
    float value;
};

struct SubIndex {
    uint16_t size;
    uint32_t index;
};

struct SubName {
    uint16_t size;
    char name[VZ_TEXT_SIZE];
};

struct SubGlow {  // "GLOW"
    uint16_t size;
    uint16_t type;
    float intensity;
    uint32_t intensityEnvelope;
    float glowSize;
    uint32_t sizeEnvelope;
};

struct SubLine {  // "LINE"; a short payload leaves the later fields 0
    uint16_t size;
    uint16_t flags;
    float lineSize;
    uint32_t sizeEnvelope;
    float color[3];
    uint32_t colorEnvelope;
};

struct SubComment {  // "CMNT"
    uint16_t size;
    char text[VZ_TEXT_SIZE];
};

struct SubVertexColor {  // "VCOL"
    uint16_t size;
    float intensity;
    uint32_t envelope;
    uint32_t mapType;  // ID4, e.g. "RGBA"
    char name[VZ_TEXT_SIZE];
};

struct SubWrap {  // "WRAP"
    uint16_t size;
    uint16_t widthWrap;
    uint16_t heightWrap;
};

struct SubValues {  // "VALU"
    uint16_t size;
    uint16_t count;  // at most kSurf2MaxValues
    float values[kSurf2MaxValues];
};

struct SubFloatList {  // "FTPS"
    uint16_t size;
    uint32_t count;
    float *values;  // count floats, owned; null when count is 0
};

struct SubShortList {  // "ITPS"
    uint16_t size;
    uint32_t count;
    int16_t *values;  // count integers, owned; null when count is 0
};

struct SubEnvList {  // "ETPS"
    uint16_t size;
    uint32_t count;
    uint32_t *envelopes;  // count VX indices, owned; null when count is 0
};

struct SubFunction {  // "FUNC"
    uint16_t size;
    char name[VZ_TEXT_SIZE];
    uint16_t dataSize;
    uint8_t *data;  // dataSize raw bytes, owned; null when dataSize is 0
};

struct SubChannel {  // "CHAN" / "TYPE"
    uint16_t size;
    uint32_t channel;  // ID4, e.g. "COLR"
};

struct SubOpacity {  // "OPAC"
    uint16_t size;
    uint16_t type;
    float opacity;
    uint32_t envelope;
};

struct SubFalloff {  // "FALL"
    uint16_t size;
    uint16_t type;
    float vector[3];
    uint32_t envelope;
};

// -- Blocks

struct BlockHeader {
    uint16_t size;
    char ordinal[VZ_TEXT_SIZE];
    SubChannel *chan;
    SubName *name;
    SubOpacity *opac;
    SubWord *enab;
    SubWord *nega;
    SubWord *axis;
};

struct TextureMap {  // "TMAP"
    uint16_t size;
    SubVec3Env *cntr;
    SubVec3Env *sizeVector;
    SubVec3Env *rota;
    SubName *oref;
    SubFalloff *fall;
    SubWord *csys;
};

struct SurfaceBlock {  // "BLOK"
    uint16_t size;
    uint32_t headerId;    // ID4 of the header, 0 while there is none
    BlockHeader *header;  // owned
    TextureMap *tmap;     // owned
    SubWord *proj;
    SubWord *axis;
    SubWord *flag;
    SubIndex *imag;
    SubWrap *wrap;
    SubValueEnv *wrpw;
    SubValueEnv *wrph;
    SubName *vmap;
    SubWordValue *aast;
    SubWord *pixb;
    SubWordValue *stck;
    SubValueEnv *tamp;
    SubVec3Env *colr;
    SubValues *valu;
    SubFloatList *ftps;
    SubShortList *itps;
    SubEnvList *etps;
    SubValue *grst;
    SubValue *gren;
    SubFunction *func;
};

// One optional sub-record per surface sub-chunk (null when absent), then the
// blocks in stream order.
struct SurfaceRecord {
    SubVec3Env *colr;
    SubValueEnv *diff;
    SubValueEnv *lumi;
    SubValueEnv *spec;
    SubValueEnv *refl;
    SubValueEnv *tran;
    SubValueEnv *trnl;
    SubValueEnv *shrp;
    SubValueEnv *glos;
    SubValueEnv *bump;
    SubValue *sman;
    SubWord *rfop;
    SubWord *side;
    SubIndex *rimg;
    SubValueEnv *rsan;
    SubValueEnv *rind;
    SubValueEnv *clrh;
    SubWord *trop;
    SubIndex *timg;
    SubValueEnv *clrf;
    SubValueEnv *adtr;
    SubValue *aval;
    SubValueEnv *gval;
    SubGlow *glow;
    SubLine *line;
    SubVec3Env *lcol;
    SubValueEnv *lsiz;
    SubWordValue *alph;
    SubComment *cmnt;
    SubVertexColor *vcol;
    SurfaceBlock *blocks;  // blockCount entries, one mem_ block
    uint16_t blockCount;
};

// -- Stream -> record

// Fills record from the size bytes of a stream and logs
// "***  SURFACE SIZE (%d / %d)  ***\n" (size, measured length). record is
// zeroed first without releasing anything; with record null a new zeroed
// record is allocated, which the caller releases with surf2_clear and
// mem_free. Returns the record. Out of memory: nullptr, lastError 1, and
// nothing left allocated (a record passed in is left empty). Blocks beyond
// 65535 are logged and skipped.
SurfaceRecord *surf2_parse(ObjectDatabase *db, uint32_t size, const uint8_t *bytes, SurfaceRecord *record);

// Releases every sub-record, block, header, texture map and list of record
// and zeroes it; the record itself stays. Returns 0.
DbError surf2_clear(ObjectDatabase *db, SurfaceRecord *record);

// Releases what one block owns and zeroes it (for code that replaces blocks).
void surf2_clear_block(ObjectDatabase *db, SurfaceBlock *block);

// The n-th block (from 0) whose header has the channel `channel` and which has
// an "IMAG"; blocks without header or channel are passed over. Null when
// there is none.
SurfaceBlock *surf2_find_image_block(ObjectDatabase *db, SurfaceRecord *record, uint32_t channel, int32_t n);

// -- Record -> stream

// Stores the normalised payload size in every sub-record, header, texture map
// and block, and returns the length of the packed stream. A block that would
// exceed 65535 bytes has its lists cut to fit ("FUNC" data first, then
// "ETPS", "ITPS", "FTPS"). Also terminates every text at the end of its field
// and drops list counts without an array, so the packer can trust the record.
uint32_t surf2_measure(ObjectDatabase *db, SurfaceRecord *record);

// Measures, then writes the stream into buffer, which must hold the measured
// length. Returns the measured length; logs
// "??? ChunkBuff PACK ERROR %d / %d\n" (measured, written) when the bytes
// written differ from it (only with no buffer).
uint32_t surf2_pack(ObjectDatabase *db, uint8_t *buffer, SurfaceRecord *record);

}  // namespace vz
