/*
 * Makes a layer's search tables on first demand and releases them along with the array they own,
 * keeping the layer's pointer null while there are none.
 */
#include "objdb/lookups.h"

#include <new>

#include "core/alloc.h"
#include "objdb/slab.h"

namespace vz {

LayerLookups *layer_lookups_of(Layer *layer, bool create) {
    if (!layer) return nullptr;
    LayerLookups *&lookups = layer_lookups(layer);
    if (!lookups && create) {
        void *block = mem_alloc(sizeof(LayerLookups));
        if (block) lookups = ::new (block) LayerLookups{};
    }
    return lookups;
}

void free_layer_lookups(Layer *layer) {
    if (!layer) return;
    LayerLookups *&lookups = layer_lookups(layer);
    if (!lookups) return;
    mem_free(lookups->vmadIndexed);
    // Built by placement new, so destroyed by hand before the block is freed.
    lookups->~LayerLookups();
    mem_free(lookups);
    lookups = nullptr;
}

}  // namespace vz
