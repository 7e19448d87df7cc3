// The working record of one import and the Morla records it owns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host_records.h"
#include "objdb/slab.h"
#include "vedizavo/objdb.h"

namespace vz::plugin {

// Text fields of the import records: 254 characters and the terminator; an
// image path may have 256.
inline constexpr size_t kTextField = 255;
inline constexpr size_t kImageField = 257;

// fopen mode of the text files the module reads.
#ifdef _WIN32
inline constexpr char kReadText[] = "rt";
#else
inline constexpr char kReadText[] = "r";
#endif

// One corner's values: what the transfer sends. Its position in the array is
// its index, and its host point is the object point's (the database keeps the
// host's ID in the point's user data), so neither is stored: objects have
// millions of corners.
struct MorlaVertex {
    float uv[2];
    float color[3];  // red, green, blue
};

struct MorlaPolygon {
    int32_t surface;  // index into ImportContext::surfaces
    int32_t vertexCount;
    MorlaVertex *vertices;
};

struct MorlaChannel {
    int32_t channel;
    int32_t polygonCount;
    MorlaPolygon *polygons;
    int32_t hasColors;  // some corner has a VERT_RGB value
    MorlaChannel *next;
};

struct MorlaSurface {
    int32_t index;
    int32_t clamp;  // kept from the file, unused
    char name[kTextField];
    char imageFile[kImageField];
    int32_t imageIndex;  // 1-based position in the host's image list, 0 for none
};

struct ImportContext {
    void *sceneObjects;
    void *surfaceFuncs;
    HostImageList *imageList;
    HostDirectoryFunc dirInfo;
    ObjectDatabase *db;
    char morlaPath[kTextField];
    char objectPath[kTextField];
    int32_t morlaVersion;
    int32_t loadUV;
    int32_t loadColors;
    MorlaChannel *channels;
    MorlaChannel *currentChannel;
    int32_t surfaceCount;
    MorlaSurface *surfaces;
    FILE *morlaFile;
    // The vertex arrays of every channel's polygons: one heap block per
    // polygon costs more than its reading, and one slab per channel would
    // give a file of many small channels a chunk each.
    vz::Slab vertexSlab;
};

// -- Context operations. The create operations allocate zero-filled arrays,
// store count and array in the owner (releasing an earlier array) and return
// the first element; nullptr when out of memory (the owner then keeps
// nothing) or for a negative count. Surfaces are numbered by position.

ImportContext *context_create();
MorlaChannel *context_channel(ImportContext *context, int32_t number);  // find or append; nullptr: no memory
// Appends a channel of that number after last, the list's last node (none:
// the list is empty), without looking for it first; nullptr: no memory.
MorlaChannel *context_append_channel(ImportContext *context, MorlaChannel *last, int32_t number);
MorlaSurface *context_create_surfaces(ImportContext *context, int32_t count);
MorlaSurface *context_surface(ImportContext *context, int32_t index);  // nullptr outside the array
MorlaPolygon *channel_create_polygons(MorlaChannel *channel, int32_t count);
// nullptr outside the array; inline, as the reader asks for every corner record.
inline MorlaPolygon *channel_polygon(MorlaChannel *channel, int32_t index) {
    if (!channel || !channel->polygons || index < 0 || index >= channel->polygonCount) return nullptr;
    return &channel->polygons[index];
}
MorlaVertex *polygon_create_vertices(ImportContext *context, MorlaPolygon *polygon, int32_t count);  // a polygon of context
inline MorlaVertex *polygon_vertex(MorlaPolygon *polygon, int32_t index) {  // nullptr outside the array
    if (!polygon || !polygon->vertices || index < 0 || index >= polygon->vertexCount) return nullptr;
    return &polygon->vertices[index];
}
// Releases the context with everything it owns (channels, arrays, database).
void import_free(ImportContext *context);

// -- Import steps; each writes the record's result on failure and returns false.

// Writes result and a failure message (formatted into storage of the module,
// which the host may read after the activation has returned).
void import_refuse(HostObjectImport *record, int result, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

[[nodiscard]] bool import_set_file_name(ImportContext *context, HostObjectImport *record);
[[nodiscard]] bool import_check_companion(ImportContext *context, HostObjectImport *record);
class ObjectLoad;
// Reads the Morla file into the context; the host's watcher of the reading,
// looked up through global when both are given, is handed load's object
// when it is ready.
[[nodiscard]] bool read_morla_file(ImportContext *context, HostObjectImport *record, HostGlobalFunc global = nullptr,
                                   ObjectLoad *load = nullptr);
[[nodiscard]] bool find_images(ImportContext *context);  // false when out of memory
int32_t find_image_index(ImportContext *context, const char *path);
// Sends the object and the Morla data to the host; the object comes from load.
class ObjectLoad;
[[nodiscard]] bool import_transfer(ImportContext *context, HostObjectImport *record, ObjectLoad &load);
// False only when out of memory (the caller reports it).
[[nodiscard]] bool transfer_surfaces(ImportContext *context, HostObjectImport *record);
ObjectDatabase *open_database(const char *path, const LoadOptions *options);
// Releases the maps and tag maps of the object's current layer: the import
// sends the Morla file's maps and its own surface tags, never these.
void drop_object_maps(ObjectDatabase *db);

// -- Options
void read_options(ImportContext *context);
void write_options(const ImportContext *context);

}  // namespace vz::plugin
