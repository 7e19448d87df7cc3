// Inside the materials: how a material's parsed record is told apart, and
// which blocks and textures become texture layers.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

struct SurfaceBlock;
struct LwobTexture;

// Marks on the block of a material's parsed record (mem_set_mark): the
// version it was parsed as, which decides how it is released.
inline constexpr uint32_t kMarkSurface1 = VZ_ID4('S', 'R', 'F', '1');
inline constexpr uint32_t kMarkSurface2 = VZ_ID4('S', 'R', 'F', '2');

// A version-2 block that surf2_find_image_block counts for `channel`: a
// header with that channel and an image.
bool is_image_block(const SurfaceBlock &block, uint32_t channel);
// A version-1 texture that surf1_find_image_texture counts for `id`.
bool is_image_texture(const LwobTexture &texture, uint32_t id);

}  // namespace vz
