// SaveObject: the writer of the requested object format, with the caller's
// selection put back afterwards.
#include "api/object_format.h"
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objio/writers.h"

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

}  // namespace

DbError SaveObject(ObjectDatabase *db, const char *path, int32_t format, uint32_t /*argument*/) {
    if (!known_object_format(format)) return refuse_object_format(db, "SaveObject", format);
    CallerSelection selection(db);
    if (!selection.keep()) {
        set_error_detail(db, "SaveObject: no room to keep the selection of %d layers", db->layerCount);
        db->lastError = DB_ERR_MEMORY;
        return DB_ERR_MEMORY;
    }
    return format == VZ_FORMAT_LWOB ? lwob_write(db, path) : lwo2_write(db, path);
}

}  // namespace vz
