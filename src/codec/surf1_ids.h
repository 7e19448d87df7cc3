// Sub-chunk IDs of version-1 surface streams and helpers shared by the
// version-1 parser and packer.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/surf1.h"
#include "vedizavo/objdb.h"

namespace vz {
namespace surf1_id {

// Surface level
inline constexpr uint32_t kColr = VZ_ID4('C', 'O', 'L', 'R');
inline constexpr uint32_t kFlag = VZ_ID4('F', 'L', 'A', 'G');
inline constexpr uint32_t kDiff = VZ_ID4('D', 'I', 'F', 'F');
inline constexpr uint32_t kLumi = VZ_ID4('L', 'U', 'M', 'I');
inline constexpr uint32_t kSpec = VZ_ID4('S', 'P', 'E', 'C');
inline constexpr uint32_t kRefl = VZ_ID4('R', 'E', 'F', 'L');
inline constexpr uint32_t kTran = VZ_ID4('T', 'R', 'A', 'N');
inline constexpr uint32_t kVdif = VZ_ID4('V', 'D', 'I', 'F');
inline constexpr uint32_t kVlum = VZ_ID4('V', 'L', 'U', 'M');
inline constexpr uint32_t kVspc = VZ_ID4('V', 'S', 'P', 'C');
inline constexpr uint32_t kVrfl = VZ_ID4('V', 'R', 'F', 'L');
inline constexpr uint32_t kVtrn = VZ_ID4('V', 'T', 'R', 'N');
inline constexpr uint32_t kGlos = VZ_ID4('G', 'L', 'O', 'S');
inline constexpr uint32_t kRflt = VZ_ID4('R', 'F', 'L', 'T');
inline constexpr uint32_t kRimg = VZ_ID4('R', 'I', 'M', 'G');
inline constexpr uint32_t kRsan = VZ_ID4('R', 'S', 'A', 'N');
inline constexpr uint32_t kRind = VZ_ID4('R', 'I', 'N', 'D');
inline constexpr uint32_t kEdge = VZ_ID4('E', 'D', 'G', 'E');
inline constexpr uint32_t kSman = VZ_ID4('S', 'M', 'A', 'N');
inline constexpr uint32_t kGlow = VZ_ID4('G', 'L', 'O', 'W');
inline constexpr uint32_t kAlph = VZ_ID4('A', 'L', 'P', 'H');
inline constexpr uint32_t kSpbf = VZ_ID4('S', 'P', 'B', 'F');

// Texture headers
inline constexpr uint32_t kCtex = VZ_ID4('C', 'T', 'E', 'X');
inline constexpr uint32_t kDtex = VZ_ID4('D', 'T', 'E', 'X');
inline constexpr uint32_t kLtex = VZ_ID4('L', 'T', 'E', 'X');
inline constexpr uint32_t kStex = VZ_ID4('S', 'T', 'E', 'X');
inline constexpr uint32_t kRtex = VZ_ID4('R', 'T', 'E', 'X');
inline constexpr uint32_t kTtex = VZ_ID4('T', 'T', 'E', 'X');
inline constexpr uint32_t kBtex = VZ_ID4('B', 'T', 'E', 'X');

// Texture parameters
inline constexpr uint32_t kTflg = VZ_ID4('T', 'F', 'L', 'G');
inline constexpr uint32_t kTref = VZ_ID4('T', 'R', 'E', 'F');
inline constexpr uint32_t kTsiz = VZ_ID4('T', 'S', 'I', 'Z');
inline constexpr uint32_t kTctr = VZ_ID4('T', 'C', 'T', 'R');
inline constexpr uint32_t kTfal = VZ_ID4('T', 'F', 'A', 'L');
inline constexpr uint32_t kTvel = VZ_ID4('T', 'V', 'E', 'L');
inline constexpr uint32_t kTclr = VZ_ID4('T', 'C', 'L', 'R');
inline constexpr uint32_t kTval = VZ_ID4('T', 'V', 'A', 'L');
inline constexpr uint32_t kTamp = VZ_ID4('T', 'A', 'M', 'P');
inline constexpr uint32_t kTfp[5] = {VZ_ID4('T', 'F', 'P', '0'), VZ_ID4('T', 'F', 'P', '1'), VZ_ID4('T', 'F', 'P', '2'),
                                     VZ_ID4('T', 'F', 'P', '3'), VZ_ID4('T', 'F', 'P', '4')};
inline constexpr uint32_t kTip[5] = {VZ_ID4('T', 'I', 'P', '0'), VZ_ID4('T', 'I', 'P', '1'), VZ_ID4('T', 'I', 'P', '2'),
                                     VZ_ID4('T', 'I', 'P', '3'), VZ_ID4('T', 'I', 'P', '4')};
inline constexpr uint32_t kTsp[5] = {VZ_ID4('T', 'S', 'P', '0'), VZ_ID4('T', 'S', 'P', '1'), VZ_ID4('T', 'S', 'P', '2'),
                                     VZ_ID4('T', 'S', 'P', '3'), VZ_ID4('T', 'S', 'P', '4')};
inline constexpr uint32_t kTfrq = VZ_ID4('T', 'F', 'R', 'Q');
inline constexpr uint32_t kTimg = VZ_ID4('T', 'I', 'M', 'G');
inline constexpr uint32_t kTalp = VZ_ID4('T', 'A', 'L', 'P');
inline constexpr uint32_t kTwrp = VZ_ID4('T', 'W', 'R', 'P');
inline constexpr uint32_t kTaas = VZ_ID4('T', 'A', 'A', 'S');
inline constexpr uint32_t kTopc = VZ_ID4('T', 'O', 'P', 'C');

// Image sequences
inline constexpr uint32_t kImsq = VZ_ID4('I', 'M', 'S', 'Q');
inline constexpr uint32_t kFlyr = VZ_ID4('F', 'L', 'Y', 'R');
inline constexpr uint32_t kImcc = VZ_ID4('I', 'M', 'C', 'C');

// Shaders
inline constexpr uint32_t kShdr = VZ_ID4('S', 'H', 'D', 'R');
inline constexpr uint32_t kSdat = VZ_ID4('S', 'D', 'A', 'T');

}  // namespace surf1_id

// Characters of a text field up to its terminator, never past the field: a
// record built by hand may hold a field without one.
inline uint32_t surf1_text_length(const char (&field)[VZ_TEXT_SIZE]) {
    const void *end = std::memchr(field, 0, VZ_TEXT_SIZE - 1);
    return end ? static_cast<uint32_t>(static_cast<const char *>(end) - field) : VZ_TEXT_SIZE - 1;
}

// Releases an image name with its image-sequence sub-records; slot becomes null.
void surf1_release_image(LwobImageName *&slot);
// Releases every sub-record a texture owns (the texture itself stays).
void surf1_release_texture(LwobTexture &texture);

// Writes a line to db's diagnostic log, when it has one.
template <class... Args>
void surf1_log(ObjectDatabase *db, const char *format, Args... args) {
    if (db && db->operations.LogPrintf) db->operations.LogPrintf(db, format, args...);
}

}  // namespace vz
