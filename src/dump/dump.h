// Text dumps: a whole object (DumpObject, slot 151 of the operation table) and
// the parsed surface, clip and envelope records inside it.
//
// Each sub-record that is present writes one line: its identifier in
// brackets, its stored payload size in parentheses, then its values; absent
// sub-records write nothing. The dumps read only what they are given, bound
// every text by its field and every list by its count, and never stop early.
#pragma once
#include <cstdio>

#include "dump/text_writer.h"
#include "vedizavo/objdb.h"

namespace vz {

struct SurfaceRecord;
struct LwobSurfaceRecord;
struct ClipDescription;
struct EnvelopeDescription;

// The whole database as text on stream; a null stream (or database) writes
// nothing. The stream is flushed after every block. The current layer is the
// same afterwards; every layer's active polygon set is FACE.
void DumpObject(ObjectDatabase *db, FILE *stream);

// The sub-chunk dumps, into a writer (the object dump's) or onto a stream
// (flushed at the end). A null record writes nothing.
void surf2_dump(ObjectDatabase *db, const SurfaceRecord *record, DumpWriter &out);
void surf1_dump(ObjectDatabase *db, const LwobSurfaceRecord *record, DumpWriter &out);
void clip_dump(ObjectDatabase *db, const ClipDescription *desc, DumpWriter &out);
void envl_dump(ObjectDatabase *db, const EnvelopeDescription *desc, DumpWriter &out);
void surf2_dump(ObjectDatabase *db, const SurfaceRecord *record, FILE *stream);
void surf1_dump(ObjectDatabase *db, const LwobSurfaceRecord *record, FILE *stream);
void clip_dump(ObjectDatabase *db, const ClipDescription *desc, FILE *stream);
void envl_dump(ObjectDatabase *db, const EnvelopeDescription *desc, FILE *stream);

// Name of a channel value from its lowest set bit ("NONE" for 0, "COLR" for
// bit 0 up to "TRNL" for bit 7). A value whose lowest set bit is bit 8 or
// higher has no name: it is written as the value in hexadecimal ("0x0100"),
// so it is neither mistaken for a channel nor for none. `scratch` holds that
// text.
const char *dump_channel_name(uint32_t channel, char (&scratch)[8]);

}  // namespace vz
