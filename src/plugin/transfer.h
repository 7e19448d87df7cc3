// What the import's transfer steps share between their files: the names and
// types of the two maps, the failure texts and the surface-layer step.
#pragma once
#include <cstdint>

#include "plugin/import_context.h"
#include "codec/surf2.h"
#include "core/ids.h"

namespace vz::plugin {

inline constexpr char kTextureMapName[] = "Texture";
inline constexpr char kColorMapName[] = "Vertex Color";
inline constexpr uint32_t kTextureMapType = ids::kTxuv;
inline constexpr uint32_t kColorMapType = ids::kRgb;

inline constexpr char kBadMemoryText[] = "Bad memory allocation.";
inline constexpr char kAbortedText[] = "Import aborted.";

// Result 99 with the out-of-memory text (static storage, so the host may read
// it after the activation has returned).
void import_fail_memory(HostObjectImport *record);

// Puts one image-map block per qualifying Morla channel and the colour-map
// reference into a parsed record, as the switches say. False when out of
// memory; whatever was attached to record by then is released with it.
[[nodiscard]] bool add_morla_layers(const ImportContext *context, const MorlaSurface *surface, SurfaceRecord *record);

}  // namespace vz::plugin
