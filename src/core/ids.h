// The four-character codes of the object files: form types, chunk and
// sub-chunk IDs, polygon, map and tag types. Each code is declared here once,
// as the number its characters spell (first character in the top byte), and
// used under that one name by the readers, writers, codecs and tests.
//
// A code that means different things in different places ("FLAG" in a
// version-1 surface, a version-2 block and a clip; "SURF" as a chunk and as a
// tag type) is still one constant: the number is what the files hold.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// The number a four-character text spells.
consteval uint32_t id4(const char (&text)[5]) { return VZ_ID4(text[0], text[1], text[2], text[3]); }

namespace ids {

// -- Form types and file-level chunks
inline constexpr uint32_t kForm = id4("FORM");
inline constexpr uint32_t kLwo2 = id4("LWO2");
inline constexpr uint32_t kLwob = id4("LWOB");
inline constexpr uint32_t kLayr = id4("LAYR");
inline constexpr uint32_t kPnts = id4("PNTS");
inline constexpr uint32_t kBbox = id4("BBOX");
inline constexpr uint32_t kPols = id4("POLS");
inline constexpr uint32_t kPtag = id4("PTAG");
inline constexpr uint32_t kTags = id4("TAGS");
inline constexpr uint32_t kVmap = id4("VMAP");  // also a version-2 block sub-chunk
inline constexpr uint32_t kVmad = id4("VMAD");
inline constexpr uint32_t kSurf = VZ_ID_SURF;   // also the surface tag type
inline constexpr uint32_t kClip = id4("CLIP");
inline constexpr uint32_t kEnvl = id4("ENVL");
inline constexpr uint32_t kSrfs = id4("SRFS");  // version 1 only, as the next two
inline constexpr uint32_t kPchs = id4("PCHS");
inline constexpr uint32_t kCrvs = id4("CRVS");

// -- Polygon types
inline constexpr uint32_t kFace = VZ_ID_FACE;
inline constexpr uint32_t kCurv = VZ_ID_CURV;
inline constexpr uint32_t kPtch = VZ_ID_PTCH;
inline constexpr uint32_t kMbal = VZ_ID_MBAL;
inline constexpr uint32_t kBone = VZ_ID_BONE;

// -- Vertex map and polygon tag types
inline constexpr uint32_t kTxuv = VZ_ID_TXUV;
inline constexpr uint32_t kRgb = id4("RGB ");
inline constexpr uint32_t kRgba = id4("RGBA");
inline constexpr uint32_t kWght = id4("WGHT");
inline constexpr uint32_t kMorf = id4("MORF");
inline constexpr uint32_t kPick = id4("PICK");
inline constexpr uint32_t kPart = id4("PART");
inline constexpr uint32_t kSmgp = id4("SMGP");

// -- Version-2 surface sub-chunks
inline constexpr uint32_t kColr = id4("COLR");  // also version 1
inline constexpr uint32_t kDiff = id4("DIFF");  // also version 1
inline constexpr uint32_t kLumi = id4("LUMI");  // also version 1
inline constexpr uint32_t kSpec = id4("SPEC");  // also version 1
inline constexpr uint32_t kRefl = id4("REFL");  // also version 1
inline constexpr uint32_t kTran = id4("TRAN");  // also version 1
inline constexpr uint32_t kTrnl = id4("TRNL");
inline constexpr uint32_t kShrp = id4("SHRP");
inline constexpr uint32_t kGlos = id4("GLOS");  // also version 1
inline constexpr uint32_t kBump = id4("BUMP");
inline constexpr uint32_t kSman = id4("SMAN");  // also version 1
inline constexpr uint32_t kRfop = id4("RFOP");
inline constexpr uint32_t kSide = id4("SIDE");
inline constexpr uint32_t kRimg = id4("RIMG");  // also version 1
inline constexpr uint32_t kRsan = id4("RSAN");  // also version 1
inline constexpr uint32_t kRind = id4("RIND");  // also version 1
inline constexpr uint32_t kClrh = id4("CLRH");
inline constexpr uint32_t kTrop = id4("TROP");
inline constexpr uint32_t kTimg = id4("TIMG");  // also version 1
inline constexpr uint32_t kClrf = id4("CLRF");
inline constexpr uint32_t kAdtr = id4("ADTR");
inline constexpr uint32_t kAval = id4("AVAL");
inline constexpr uint32_t kGval = id4("GVAL");
inline constexpr uint32_t kGlow = id4("GLOW");  // also version 1
inline constexpr uint32_t kLine = id4("LINE");  // also an envelope span type
inline constexpr uint32_t kLcol = id4("LCOL");
inline constexpr uint32_t kLsiz = id4("LSIZ");
inline constexpr uint32_t kAlph = id4("ALPH");  // also version 1 and clips
inline constexpr uint32_t kCmnt = id4("CMNT");
inline constexpr uint32_t kVcol = id4("VCOL");
inline constexpr uint32_t kBlok = id4("BLOK");
// Block headers
inline constexpr uint32_t kImap = id4("IMAP");
inline constexpr uint32_t kProc = id4("PROC");
inline constexpr uint32_t kGrad = id4("GRAD");
inline constexpr uint32_t kShdr = id4("SHDR");  // also version 1
// Inside a block header
inline constexpr uint32_t kChan = id4("CHAN");  // also envelopes
inline constexpr uint32_t kType = id4("TYPE");  // also envelopes
inline constexpr uint32_t kName = id4("NAME");  // also envelopes
inline constexpr uint32_t kOpac = id4("OPAC");
inline constexpr uint32_t kEnab = id4("ENAB");
inline constexpr uint32_t kNega = id4("NEGA");  // also clips
inline constexpr uint32_t kAxis = id4("AXIS");  // also a block sub-chunk
// Inside a texture map
inline constexpr uint32_t kTmap = id4("TMAP");
inline constexpr uint32_t kCntr = id4("CNTR");
inline constexpr uint32_t kSize = id4("SIZE");
inline constexpr uint32_t kRota = id4("ROTA");
inline constexpr uint32_t kOref = id4("OREF");
inline constexpr uint32_t kFall = id4("FALL");
inline constexpr uint32_t kCsys = id4("CSYS");
// Inside a block
inline constexpr uint32_t kProj = id4("PROJ");
inline constexpr uint32_t kFlag = id4("FLAG");  // also version 1 and clips
inline constexpr uint32_t kImag = id4("IMAG");
inline constexpr uint32_t kWrap = id4("WRAP");
inline constexpr uint32_t kWrpw = id4("WRPW");
inline constexpr uint32_t kWrph = id4("WRPH");
inline constexpr uint32_t kAast = id4("AAST");
inline constexpr uint32_t kPixb = id4("PIXB");
inline constexpr uint32_t kStck = id4("STCK");
inline constexpr uint32_t kTamp = id4("TAMP");  // also version 1
inline constexpr uint32_t kValu = id4("VALU");
inline constexpr uint32_t kFtps = id4("FTPS");
inline constexpr uint32_t kItps = id4("ITPS");
inline constexpr uint32_t kEtps = id4("ETPS");
inline constexpr uint32_t kGrst = id4("GRST");
inline constexpr uint32_t kGren = id4("GREN");
inline constexpr uint32_t kFunc = id4("FUNC");

// -- Version-1 surface sub-chunks (the codes shared with version 2 are above)
inline constexpr uint32_t kVdif = id4("VDIF");
inline constexpr uint32_t kVlum = id4("VLUM");
inline constexpr uint32_t kVspc = id4("VSPC");
inline constexpr uint32_t kVrfl = id4("VRFL");
inline constexpr uint32_t kVtrn = id4("VTRN");
inline constexpr uint32_t kRflt = id4("RFLT");
inline constexpr uint32_t kEdge = id4("EDGE");
inline constexpr uint32_t kSpbf = id4("SPBF");
// Texture headers
inline constexpr uint32_t kCtex = id4("CTEX");
inline constexpr uint32_t kDtex = id4("DTEX");
inline constexpr uint32_t kLtex = id4("LTEX");
inline constexpr uint32_t kStex = id4("STEX");
inline constexpr uint32_t kRtex = id4("RTEX");
inline constexpr uint32_t kTtex = id4("TTEX");
inline constexpr uint32_t kBtex = id4("BTEX");
// Texture parameters
inline constexpr uint32_t kTflg = id4("TFLG");
inline constexpr uint32_t kTref = id4("TREF");
inline constexpr uint32_t kTsiz = id4("TSIZ");
inline constexpr uint32_t kTctr = id4("TCTR");
inline constexpr uint32_t kTfal = id4("TFAL");
inline constexpr uint32_t kTvel = id4("TVEL");
inline constexpr uint32_t kTclr = id4("TCLR");
inline constexpr uint32_t kTval = id4("TVAL");
inline constexpr uint32_t kTfp[5] = {id4("TFP0"), id4("TFP1"), id4("TFP2"), id4("TFP3"), id4("TFP4")};
inline constexpr uint32_t kTip[5] = {id4("TIP0"), id4("TIP1"), id4("TIP2"), id4("TIP3"), id4("TIP4")};
inline constexpr uint32_t kTsp[5] = {id4("TSP0"), id4("TSP1"), id4("TSP2"), id4("TSP3"), id4("TSP4")};
inline constexpr uint32_t kTfrq = id4("TFRQ");
inline constexpr uint32_t kTalp = id4("TALP");
inline constexpr uint32_t kTwrp = id4("TWRP");
inline constexpr uint32_t kTaas = id4("TAAS");
inline constexpr uint32_t kTopc = id4("TOPC");
// Image sequences
inline constexpr uint32_t kImsq = id4("IMSQ");
inline constexpr uint32_t kFlyr = id4("FLYR");
inline constexpr uint32_t kImcc = id4("IMCC");
// Shaders
inline constexpr uint32_t kSdat = id4("SDAT");

// -- Clip sub-chunks
inline constexpr uint32_t kStil = id4("STIL");
inline constexpr uint32_t kIseq = id4("ISEQ");
inline constexpr uint32_t kAnim = id4("ANIM");
inline constexpr uint32_t kXref = id4("XREF");
inline constexpr uint32_t kStcc = id4("STCC");
inline constexpr uint32_t kCont = id4("CONT");
inline constexpr uint32_t kBrit = id4("BRIT");
inline constexpr uint32_t kSatr = id4("SATR");
inline constexpr uint32_t kHue = id4("HUE ");
inline constexpr uint32_t kGamm = id4("GAMM");
inline constexpr uint32_t kCrop = id4("CROP");
inline constexpr uint32_t kComp = id4("COMP");
inline constexpr uint32_t kIflt = id4("IFLT");
inline constexpr uint32_t kPflt = id4("PFLT");
inline constexpr uint32_t kTime = id4("TIME");
inline constexpr uint32_t kAmod = id4("AMOD");

// -- Envelope sub-chunks and span types
inline constexpr uint32_t kPre = id4("PRE ");
inline constexpr uint32_t kPost = id4("POST");
inline constexpr uint32_t kKey = id4("KEY ");
inline constexpr uint32_t kSpan = id4("SPAN");
inline constexpr uint32_t kTcb = id4("TCB ");
inline constexpr uint32_t kHerm = id4("HERM");
inline constexpr uint32_t kBezi = id4("BEZI");
inline constexpr uint32_t kStep = id4("STEP");
inline constexpr uint32_t kBez2 = id4("BEZ2");

}  // namespace ids
}  // namespace vz
