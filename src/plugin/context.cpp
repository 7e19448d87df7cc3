// The import context and its Morla records: creation, look-up and release.
#include <cstdio>
#include <cstring>
#include <new>

#include "plugin/import_context.h"
#include "core/alloc.h"

namespace vz::plugin {

namespace {

// A zero-filled array of count elements (at least one block, so an empty
// array is told apart from a failure).
template <class T>
T *create_array(int32_t count) {
    if (count < 0) return nullptr;
    size_t bytes;
    // A count of 0 still asks for one element, so null means a negative count, a size that
    // overflows or a failed allocation.
    if (!mul_size(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T), &bytes)) return nullptr;
    return static_cast<T *>(mem_calloc(bytes));
}

// Vertices go back to the slab before the array that holds their pointers. The count has to be the
// one the array was made with.
void free_polygons(MorlaPolygon *polygons, int32_t count) {
    if (!polygons) return;
    for (int32_t i = 0; i < count; ++i) slab_free(polygons[i].vertices);
    mem_free(polygons);
}

}  // namespace

ImportContext *context_create() {
    void *block = mem_calloc(sizeof(ImportContext));
    return block ? ::new (block) ImportContext{} : nullptr;
}

// The walk remembers the tail, so a missing number is appended without a second search. The list
// keeps creation order: asking for 2 when it holds 1 and 3 gives 1, 3, 2.
MorlaChannel *context_channel(ImportContext *context, int32_t number) {
    if (!context) return nullptr;
    MorlaChannel *last = nullptr;
    for (MorlaChannel *node = context->channels; node; node = node->next) {
        if (node->channel == number) return node;
        last = node;
    }
    return context_append_channel(context, last, number);
}

// The node is linked without keeping what followed, so last has to be the tail, or null only for
// an empty list; otherwise the rest of the list is lost.
MorlaChannel *context_append_channel(ImportContext *context, MorlaChannel *last, int32_t number) {
    if (!context) return nullptr;
    void *block = mem_calloc(sizeof(MorlaChannel));
    if (!block) return nullptr;
    auto *node = ::new (block) MorlaChannel{};
    node->channel = number;
    (last ? last->next : context->channels) = node;
    return node;
}

// Pointers into the earlier array dangle after this call, except when a null context or negative
// count returns early.
MorlaSurface *context_create_surfaces(ImportContext *context, int32_t count) {
    if (!context || count < 0) return nullptr;
    MorlaSurface *surfaces = create_array<MorlaSurface>(count);
    if (surfaces)
        for (int32_t i = 0; i < count; ++i) surfaces[i].index = i;
    // The earlier array goes in any case: on failure the owner keeps nothing.
    mem_free(context->surfaces);
    context->surfaces = surfaces;
    context->surfaceCount = surfaces ? count : 0;
    return surfaces;
}

MorlaSurface *context_surface(ImportContext *context, int32_t index) {
    if (!context || !context->surfaces || index < 0 || index >= context->surfaceCount) return nullptr;
    return &context->surfaces[index];
}

MorlaPolygon *channel_create_polygons(MorlaChannel *channel, int32_t count) {
    if (!channel || count < 0) return nullptr;
    MorlaPolygon *polygons = create_array<MorlaPolygon>(count);
    // The old count is still needed to free each polygon's vertices, so this runs before the
    // fields are overwritten.
    free_polygons(channel->polygons, channel->polygonCount);
    channel->polygons = polygons;
    channel->polygonCount = polygons ? count : 0;
    return polygons;
}

// A negative count or a size overflow leaves the polygon's vertices alone, while a failed slab
// allocation drops them and sets the count to 0.
MorlaVertex *polygon_create_vertices(ImportContext *context, MorlaPolygon *polygon, int32_t count) {
    if (!context || !polygon || count < 0) return nullptr;
    size_t bytes;
    if (!mul_size(count > 0 ? static_cast<size_t>(count) : 1, sizeof(MorlaVertex), &bytes)) return nullptr;
    auto *vertices = static_cast<MorlaVertex *>(slab_alloc(context->vertexSlab, bytes));
    if (vertices) std::memset(vertices, 0, bytes);
    slab_free(polygon->vertices);
    polygon->vertices = vertices;
    polygon->vertexCount = vertices ? count : 0;
    return vertices;
}

void import_free(ImportContext *context) {
    if (!context) return;
    MorlaChannel *channel = context->channels;
    while (channel) {
        // The link is read before the node holding it is freed.
        MorlaChannel *next = channel->next;
        free_polygons(channel->polygons, channel->polygonCount);
        mem_free(channel);
        channel = next;
    }
    // The slab goes after the loop, which still hands single vertex blocks back to it.
    slab_release(context->vertexSlab);
    mem_free(context->surfaces);
    if (context->db) DestroyDatabase(&context->db);
    if (context->morlaFile) std::fclose(context->morlaFile);
    mem_free(context);
}

}  // namespace vz::plugin
