// Version-1 surface records: the sub-chunk stream of an "LWOB" SURF chunk
// (after the surface name) as an LwobSurfaceRecord, and back.
//
// The stream is a run of sub-chunks (ID, U2 payload size, payload) with no
// nesting: a texture header ("CTEX", "DTEX", "LTEX", "STEX", "RTEX", "TTEX",
// "BTEX") owns the texture parameter sub-chunks after it, an image name
// ("RIMG", "TIMG", "TALP") the image-sequence sub-chunks ("IMSQ", "FLYR",
// "IMCC") after it, and "SHDR" the "SDAT" after it.
//
// Parsing never stops on bad bytes and never reads outside the stream, nor
// outside a sub-chunk's declared payload:
//   - every sub-chunk is listed in the log first ("[%s] %d bytes"); the size
//     check afterwards logs the remainder between the declared size and what
//     the reader needed ("??? INVALIC ChunkBuff SIZE ...") and moves on to the
//     declared end; a stream that ends inside a payload ends the parse;
//   - a sub-chunk whose payload does not hold what its reader needs (declared
//     too short, a text without its terminator, or cut off by the end of the
//     stream) changes nothing in the record; when it is a texture header, an
//     image name or "SHDR", the parameters after it have no owner;
//   - a texture parameter without a texture, an image-sequence sub-chunk
//     without an image name, "SDAT" without "SHDR", and a texture or shader
//     beyond the 65535 a 16-bit count holds are skipped like unknown IDs
//     ("??? UNKNOWN ChunkBuff %d");
//   - texts longer than 255 characters are cut to fit their field; "SPBF"
//     keeps its first 4 bytes (shorter payloads are zero-padded);
//   - a later sub-chunk with the same ID in the same owner replaces the
//     earlier one (an image name with its image-sequence sub-chunks).
// Packing writes the present sub-records in a fixed order with the sizes
// surf1_measure stores, so a parsed stream comes back normalised.
//
// Every sub-record is a mem_ block owned by the record (the texture and shader
// arrays, image names with their attachments, shader data too); surf1_clear
// releases them all. Texts are VZ_TEXT_SIZE-byte fields.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// Image-sequence attachments of an image name; each begins with its payload size.
struct LwobImageSequence {  // "IMSQ": offset, flags, reserved
    uint16_t size;
    uint16_t values[3];
};
struct LwobFlyerFrames {  // "FLYR"
    uint16_t size;
    uint32_t values[2];
};
struct LwobColorCycle {  // "IMCC"
    uint16_t size;
    uint16_t values[3];
};

// An image named by "RIMG", "TIMG" or "TALP", with the image-sequence
// sub-chunks that followed it (null when absent; owned by the surface record).
struct LwobImageName {
    uint16_t size;             // payload size of the image-name sub-chunk
    char name[VZ_TEXT_SIZE];   // image file name as stored (neutral form)
    LwobImageSequence *imsq;
    LwobFlyerFrames *flyr;
    LwobColorCycle *imcc;
};

// -- Sub-records; each begins with its payload size as read or measured.

struct LwobColor {  // "COLR", "TCLR": red, green, blue, spare, each 0-255
    uint16_t size;
    uint8_t bytes[4];
};
struct LwobWord {  // U2: "FLAG", "RFLT", "TFLG", "TFRQ"
    uint16_t size;
    uint16_t value;
};
struct LwobShort {  // I2: fixed-point levels (256 = 1.0), "GLOS", "TVAL", "TIP0".."TIP4"
    uint16_t size;
    int16_t value;
};
struct LwobFloat {  // F4
    uint16_t size;
    float value;
};
struct LwobWordPair {  // "ALPH"; "TWRP" width, height
    uint16_t size;
    uint16_t values[2];
};
struct LwobRawBytes {  // "SPBF": the payload byte for byte, at most 4 bytes kept
    uint16_t size;
    uint8_t bytes[4];
};
struct LwobVector {  // VEC12: "TSIZ", "TCTR", "TFAL", "TVEL"
    uint16_t size;
    float values[3];
};
struct LwobText {  // "TREF"
    uint16_t size;
    char name[VZ_TEXT_SIZE];
};

// One texture: its header and the parameter sub-chunks that followed it.
struct LwobTexture {
    uint32_t id;                     // header ID, e.g. "CTEX"
    uint16_t size;                   // header payload size
    char typeName[VZ_TEXT_SIZE];     // e.g. "Planar Image Map" or a procedural name
    LwobWord *tflg;
    LwobText *tref;
    LwobVector *tsiz;
    LwobVector *tctr;
    LwobVector *tfal;
    LwobVector *tvel;
    LwobColor *tclr;
    LwobShort *tval;
    LwobFloat *tamp;
    LwobFloat *tfp[5];   // "TFP0".."TFP4"
    LwobShort *tip[5];   // "TIP0".."TIP4"
    LwobFloat *tsp[5];   // "TSP0".."TSP4"
    LwobWord *tfrq;
    LwobImageName *timg;
    LwobImageName *talp;
    LwobWordPair *twrp;
    LwobFloat *taas;
    LwobFloat *topc;
};

struct LwobShaderData {  // "SDAT"
    uint16_t size;   // data length
    uint8_t *data;   // size bytes, owned; null when size is 0
};

struct LwobShader {
    uint16_t size;               // "SHDR" payload size
    char name[VZ_TEXT_SIZE];
    LwobShaderData *sdat;
};

// A version-1 surface. References are null when the sub-chunk is absent.
struct LwobSurfaceRecord {
    LwobColor *colr;
    LwobWord *flag;
    LwobShort *diff;
    LwobShort *lumi;
    LwobShort *spec;
    LwobShort *refl;
    LwobShort *tran;
    LwobFloat *vdif;
    LwobFloat *vlum;
    LwobFloat *vspc;
    LwobFloat *vrfl;
    LwobFloat *vtrn;
    LwobShort *glos;
    LwobWord *rflt;
    LwobImageName *rimg;
    LwobFloat *rsan;
    LwobFloat *rind;
    LwobFloat *edge;
    LwobFloat *sman;
    LwobFloat *glow;
    LwobWordPair *alph;
    LwobRawBytes *spbf;
    LwobTexture *textures;   // textureCount entries, in stream order
    LwobShader *shaders;     // shaderCount entries, in stream order
    uint16_t textureCount;
    uint16_t shaderCount;
};

// -- Stream <-> record

// Fills record from the stream of size bytes (record is zeroed first without
// releasing what it held). With record null, a new record is allocated: the
// caller releases it with surf1_clear and mem_free. Every sub-chunk is listed
// in db's log, and "***  SURFACE SIZE (%d / %d)  ***" (given, measured) ends
// the parse. Returns the record; nullptr when a block could not be allocated
// (lastError 1; a record passed in is left empty, a new one is released).
LwobSurfaceRecord *surf1_parse(ObjectDatabase *db, uint32_t size, const uint8_t *bytes, LwobSurfaceRecord *record);
// Stores every normalised payload size in the record; returns the stream
// length (the sum of 6 + payload size over every sub-chunk present).
uint32_t surf1_measure(ObjectDatabase *db, LwobSurfaceRecord *record);
// Measures, then writes the stream into buffer, which must hold the measured
// length. Logs "??? ChunkBuff PACK ERROR %d / %d" (measured, written) when
// they differ. Returns the measured length.
uint32_t surf1_pack(ObjectDatabase *db, uint8_t *buffer, LwobSurfaceRecord *record);
// Releases everything the record owns and zeroes it (counts 0); the record
// itself is not freed. Returns 0.
DbError surf1_clear(ObjectDatabase *db, LwobSurfaceRecord *record);

// -- Building

// Append one zeroed texture / shader and return it; nullptr (nothing changed)
// when out of memory (lastError 1) or when the count is already 65535.
// Pointers to earlier entries move when the array grows.
LwobTexture *surf1_add_texture(ObjectDatabase *db, LwobSurfaceRecord *record);
LwobShader *surf1_add_shader(ObjectDatabase *db, LwobSurfaceRecord *record);

// The n-th (from 0) texture whose header ID is id and which has a "TIMG";
// nullptr when there is none.
LwobTexture *surf1_find_image_texture(ObjectDatabase *db, LwobSurfaceRecord *record, uint32_t id, int32_t n);

}  // namespace vz
