// Helpers shared by the version-1 surface parser and packer.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/surf1.h"
#include "core/ids.h"
#include "vedizavo/objdb.h"

namespace vz {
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
