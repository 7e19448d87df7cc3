// Materials: the evaluated view of a surface at the database's time, built
// lazily from the surface's stored stream (either version), cached in the
// surface entry and released with it.
//
// A material holds its parsed surface record (its version is marked on the
// block, so it is released right even if the database's format changes), its
// curves (colour and vector attributes as chains of three along next) and
// its texture layers in creation order. GetMaterial builds it on the first
// request and evaluates its curves again whenever db->time has changed since.
//
// Envelope references: an index i (1-based, 0 none) is envelope position
// i - 1; a colour or vector index i stands for positions i - 1, i, i + 1.
// A position without an envelope gives no curve, and the attribute (or the
// chain's later components) keeps its static value; an envelope with an
// empty body gives a curve without keys, which evaluates to 0. Every
// reference to one envelope shares its keys (see curve.h).
//
// Text fields of 255 bytes take at most 254 characters; longer names are cut
// at the field.
#pragma once
#include <cstdint>

#include "core/text_copy.h"
#include "vedizavo/objdb.h"

namespace vz {

struct SurfaceRecord;
struct LwobSurfaceRecord;

// Channel codes of texture layers.
inline constexpr uint16_t kChannelColor = 0x01;
inline constexpr uint16_t kChannelDiffuse = 0x02;
inline constexpr uint16_t kChannelLuminosity = 0x04;
inline constexpr uint16_t kChannelSpecular = 0x08;
inline constexpr uint16_t kChannelReflection = 0x10;
inline constexpr uint16_t kChannelTransparency = 0x20;
inline constexpr uint16_t kChannelBump = 0x40;
inline constexpr uint16_t kChannelTranslucency = 0x80;

// Material flags.
inline constexpr uint16_t kMaterialSmoothing = 0x0001;
inline constexpr uint16_t kMaterialReflectionImage = 0x0008;
inline constexpr uint16_t kMaterialDoubleSided = 0x0020;
inline constexpr uint16_t kMaterialColorHighlights = 0x0200;

// Texture layer flags.
inline constexpr uint16_t kLayerImage = 0x0002;
inline constexpr uint16_t kLayerAlphaImage = 0x0004;
inline constexpr uint16_t kLayerReferenceObject = 0x0100;

// 89.5 degrees in radians (single-precision bits 0x3FC7F1E9).
inline constexpr float kDefaultSmoothingAngle = 1.5620700f;

// -- Operations of the table (slots 71 to 77)

// A new material with every default and the given name (cut to 255
// characters; null gives ""). nullptr when out of memory (lastError 1).
Material *CreateMaterial(ObjectDatabase *db, const char *surfaceName);
// The material of surface `surfaceIndex`, built on first request from the
// stored stream and evaluated at db->time; evaluated again when db->time has
// changed. A material CountSurfaceTextures created is returned unbuilt (its
// defaults, type 0). nullptr for an unknown index, for a database of no
// format (0) when the material is not built yet (it is built by a later call
// once the format is known), and when memory runs out (lastError 1; a later
// call tries again).
Material *GetMaterial(ObjectDatabase *db, int32_t surfaceIndex);
// The number of image texture layers of surface `surfaceIndex` for channel
// index 1 ... 7 (colour, diffuse, luminosity, specular, reflection,
// transparency, bump) and, for version-2 surfaces, 8 (translucency). Makes
// sure the entry has a material with a parsed record, without building it.
// 0 for an unknown surface or channel index.
int32_t CountSurfaceTextures(ObjectDatabase *db, int32_t surfaceIndex, uint16_t channel);
// Releases the parsed record, every texture layer with its curves, the
// material's curves and the material. Null is accepted.
void FreeMaterial(ObjectDatabase *db, Material *material);
// A new layer with every default appended to the material's list; it
// becomes the current one. nullptr for a null material (lastError 8) or when
// out of memory (lastError 1).
TextureLayer *CreateTextureLayer(ObjectDatabase *db, Material *material);
// The n-th (from 0) layer whose channel is `channel`, or nullptr.
TextureLayer *GetTextureLayer(ObjectDatabase *db, Material *material, uint16_t channel, int32_t n);
// Makes the n-th layer of `channel` current in every built material and the
// (channel, n) map list the selected one of every polygon of every layer;
// where there is none the selection stays. Channel 0 clears both. The
// current layer of the database is the same afterwards. Returns 0.
DbError SelectTextureChannel(ObjectDatabase *db, uint16_t channel, int32_t n);

// -- Internal

// Resets every field to its default except the name, the time, the parsed
// record and the Morla file name; releases the curves and texture layers.
void material_defaults(ObjectDatabase *db, Material *material);
// Fill a material from a parsed record. False when memory ran out (lastError
// 1); what was built is released then.
[[nodiscard]] bool material_build1(ObjectDatabase *db, Material *material, const LwobSurfaceRecord *record);
[[nodiscard]] bool material_build2(ObjectDatabase *db, Material *material, const SurfaceRecord *record);
// Evaluates every curve of the material and its layers at material->time.
void material_evaluate(ObjectDatabase *db, Material *material);
// Projection of a version-1 texture type name: "Planar Image Map" 0,
// "Cylindrical Image Map" 1, "Spherical Image Map" 2, "Cubic Image Map" 3,
// "Front Projection Image Map" 4, anything else 0.
int16_t projection_index(const char *typeName);

// The material's time as the single-precision time the curves take
// (saturating beyond the float range, NaN kept).
float material_curve_time(double time);

}  // namespace vz
