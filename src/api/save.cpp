// SaveObject: the writer of the requested object format, with the caller's
// selection put back afterwards.
#include <cstdio>
#include <cstring>

#include "api/object_format.h"
#include "api/operations.h"
#include "core/bytes.h"
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objio/writers.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// The writers walk the layers and polygon types by making each current and
// selecting it. What the caller had selected is kept here and put back, so a
// save never changes which layer or polygon set later operations act on (a
// version-1 save after a version-2 one would otherwise write the last layer).
class CallerSelection {
public:
    CallerSelection(const CallerSelection &) = delete;
    CallerSelection &operator=(const CallerSelection &) = delete;
    explicit CallerSelection(ObjectDatabase *db) : db_(db), current_(db->currentLayer) {}
    ~CallerSelection() {
        restore();
        mem_free(layers_);
    }

    // False when there is no room for the record.
    bool keep() {
        int32_t count = 0;
        for (const Layer *layer = db_->firstLayer; layer; layer = layer->next) ++count;
        if (count == 0) return true;
        layers_ = static_cast<ActiveSet *>(mem_alloc(static_cast<size_t>(count) * sizeof(ActiveSet)));
        if (!layers_) return false;
        for (Layer *layer = db_->firstLayer; layer; layer = layer->next) layers_[count_++] = ActiveSet::of(layer);
        return true;
    }

private:
    // A layer's active polygon set: its type and the six fields that hold it.
    struct ActiveSet {
        Layer *layer;
        uint32_t activeType;
        int32_t polygonCount, polygonCapacity, tagMapCount, tagMapCapacity;
        Polygon *polygons;
        PolygonTagMap *tagMaps;

        static ActiveSet of(Layer *layer) {
            return {layer,
                    layer->activeType,
                    layer->polygonCount,
                    layer->polygonCapacity,
                    layer->tagMapCount,
                    layer->tagMapCapacity,
                    layer->polygons,
                    layer->tagMaps};
        }
        void put_back() const {
            layer->activeType = activeType;
            layer->polygonCount = polygonCount;
            layer->polygonCapacity = polygonCapacity;
            layer->tagMapCount = tagMapCount;
            layer->tagMapCapacity = tagMapCapacity;
            layer->polygons = polygons;
            layer->tagMaps = tagMaps;
        }
    };

    // A writer only selects: every set it made active is already in its type
    // slot, so putting the caller's copy back loses nothing.
    void restore() {
        for (int32_t i = 0; i < count_; ++i) layers_[i].put_back();
        db_->currentLayer = current_;
    }

    ObjectDatabase *db_;
    Layer *current_;
    ActiveSet *layers_ = nullptr;
    int32_t count_ = 0;
};

// What a version-1 file cannot hold of the database, for errorDetail after a
// version-1 save that succeeded: "" when nothing is left out, else
// "DROPPED: " and a list of counts.
void note_lwob_losses(ObjectDatabase *db) {
    record_failure(db, db->lastError, "%s", "");
    const Layer *written = db->currentLayer;
    int32_t layers = 0, vmaps = 0, vmads = 0, tagMaps = 0, otherPolygons = 0;
    char tagTypes[64] = "";
    for (const Layer *layer = db->firstLayer; layer; layer = layer->next) {
        if (layer != written) {
            ++layers;
            continue;
        }
        vmaps = layer->vmapCount;
        vmads = layer->vmadCount;
        for (uint32_t type : kPolygonTypes) {
            const PolygonSetView set = polygon_set_view(layer, type);
            if (type == VZ_ID_MBAL || type == VZ_ID_BONE) otherPolygons += set.polygonCount;
            for (int32_t m = 0; m < set.tagMapCount; ++m) {
                // Only surfaces survive, as the polygons' surface numbers.
                if (set.tagMaps[m].type == VZ_ID_SURF || set.tagMaps[m].entryCount == 0) continue;
                ++tagMaps;
                char text[5];
                id_to_text(set.tagMaps[m].type, text);
                size_t used = std::strlen(tagTypes);
                if (!std::strstr(tagTypes, text) && used + 6 < sizeof tagTypes)
                    std::snprintf(tagTypes + used, sizeof tagTypes - used, "%s%s", used ? " " : "", text);
            }
        }
    }
    char list[200] = "";
    auto add = [&list](int32_t count, const char *what, const char *extra = "") {
        if (count <= 0) return;
        size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%s%d %s%s", used ? ", " : "", count, what, extra);
    };
    add(layers, layers == 1 ? "other layer" : "other layers");
    add(vmaps, vmaps == 1 ? "vertex map" : "vertex maps");
    add(vmads, vmads == 1 ? "discontinuous map" : "discontinuous maps");
    char types[80];
    std::snprintf(types, sizeof types, " (%s)", tagTypes);
    add(tagMaps, tagMaps == 1 ? "polygon tag map" : "polygon tag maps", types);
    add(otherPolygons, "MBAL or BONE polygons");
    add(db->envelopeCount, db->envelopeCount == 1 ? "envelope" : "envelopes");
    if (list[0]) record_failure(db, db->lastError, "DROPPED: %s", list);
}

}  // namespace

DbError SaveObject(ObjectDatabase *db, const char *path, int32_t format, uint32_t /*argument*/) {
    if (!known_object_format(format)) return refuse_object_format(db, "SaveObject", format);
    CallerSelection selection(db);
    if (!selection.keep()) {
        record_failure(db, DB_ERR_MEMORY, "SaveObject: no room to keep the selection of %d layers", db->layerCount);
        return DB_ERR_MEMORY;
    }
    if (format != VZ_FORMAT_LWOB) return lwo2_write(db, path);
    const DbError rc = lwob_write(db, path);
    if (rc == DB_OK) note_lwob_losses(db);
    return rc;
}

}  // namespace vz
