/*
 * Validates a loaded database from the outside in: check_database tests its top-level lists, then
 * follows the layer chain and hands each layer to check_layer, which runs the per-element checks.
 * The checks return false at the first fault, and Checker has by then written the description into
 * the caller's buffer, so a false result is passed up unchanged. Order matters: counts and arrays
 * are tested before the code that indexes them, and indices before they are used to read another
 * table. Linked chains are walked against a recorded count or a fixed limit, so a chain that loops
 * ends in a failure instead of an endless walk. Nothing in the database is modified.
 */
#include "objdb/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "objdb/db_internal.h"

namespace vz {
namespace {

// Carries the caller's message buffer through the checks. The buffer is borrowed, and may be null
// or of size zero when only the verdict is wanted.
class Checker {
public:
    Checker(char *message, size_t size) : message_(message), size_(size) {}

    // Returns false in all cases, so a check can report and leave in one statement. vsnprintf cuts
    // a long description to the buffer and still terminates it.
    bool fail(const char *format, ...) {
        if (message_ && size_) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(message_, size_, format, args);
            va_end(args);
        }
        return false;
    }

    // Looks for a zero byte inside the field only, so text that fills its field completely counts
    // as unterminated and no read goes past the end.
    static bool terminated(const char *field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

    // An empty array may be null, whatever its capacity. Count 3 with capacity 2 fails, and so
    // does count 3 with a null array.
    static bool counts_ok(int32_t count, int32_t capacity, const void *array) {
        return count >= 0 && capacity >= count && (count == 0 || array != nullptr);
    }

private:
    char *message_;
    size_t size_;
};

// Checks one polygon set together with its tag maps. The set comes in as arguments because it may
// belong to an inactive type slot, while point, normal and colour indices are still held against
// the layer's shared pools. The caller must already have checked count against the polygon array.
bool check_polygons(Checker &c, const ObjectDatabase *db, const Layer *layer, uint32_t type, const Polygon *polygons,
                    int32_t count, const PolygonTagMap *tagMaps, int32_t tagMapCount) {
    for (int32_t i = 0; i < count; ++i) {
        const Polygon &p = polygons[i];
        if (p.vertexCount < 0) return c.fail("layer %d type %08x polygon %d: negative vertex count", layer->index, type, i);
        // A missing corner list is a fault only where the layer has points; the corner loop below
        // skips a null list.
        if (p.vertexCount > 0 && !p.points && layer->pointCount > 0)
            return c.fail("layer %d polygon %d: no corner list", layer->index, i);
        for (int32_t k = 0; p.points && k < p.vertexCount; ++k)
            if (!in_range(p.points[k], layer->pointCount))
                return c.fail("layer %d type %08x polygon %d corner %d: point %d of %d", layer->index, type, i, k,
                              p.points[k], layer->pointCount);
        // A surface tag of -1 is accepted as no surface; any other value must be an index into the
        // database's tags.
        if (p.surfaceName != -1 && !in_range(p.surfaceName, db->tagCount))
            return c.fail("layer %d polygon %d: surface tag %d of %d", layer->index, i, p.surfaceName, db->tagCount);
        // Normals and colours are optional per polygon: a null list ends the loop before its first
        // step.
        for (int32_t k = 0; p.normals && k < p.vertexCount; ++k)
            if (!in_range(p.normals[k], layer->normalCount))
                return c.fail("layer %d polygon %d: normal index %d", layer->index, i, p.normals[k]);
        for (int32_t k = 0; p.colors && k < p.vertexCount; ++k)
            if (!in_range(p.colors[k], layer->colorCount))
                return c.fail("layer %d polygon %d: colour index %d", layer->index, i, p.colors[k]);
        // The selected list is an alias of one node's indices, so it is looked for by address. No
        // selection at all is valid and counts as found.
        bool selected_found = p.maps == nullptr;
        int32_t guard = 0;
        for (const MapIndexList *node = p.mapLists; node; node = node->next) {
            // The chain has no recorded length to compare with, so a fixed limit ends a loop:
            // 65536 nodes pass and the next one fails.
            if (++guard > 1 << 16) return c.fail("layer %d polygon %d: map list chain loops", layer->index, i);
            if (node->indices == p.maps) selected_found = true;
        }
        if (!selected_found) return c.fail("layer %d polygon %d: selected map list not in its chain", layer->index, i);
    }
    // No capacity is passed in for the tag maps, so the count serves as its own. What can fail
    // here is a negative count or a null array with a count above zero.
    if (!Checker::counts_ok(tagMapCount, tagMapCount, tagMaps) && tagMapCount != 0)
        return c.fail("layer %d: tag maps", layer->index);
    for (int32_t m = 0; m < tagMapCount; ++m) {
        const PolygonTagMap &map = tagMaps[m];
        // A tag map records its own place in the array, and the two must agree.
        if (map.index != m) return c.fail("layer %d tag map %d: index %d", layer->index, m, map.index);
        if (map.entryCount < 0 || map.entryCount > map.tableCapacity)
            return c.fail("layer %d tag map %d: %d entries, capacity %d", layer->index, m, map.entryCount,
                          map.tableCapacity);
        // Entries and polygons refer to each other: entry e names a polygon, and that polygon's
        // slot must name e again. This also catches duplicates: if entries 0 and 2 both name
        // polygon 5, its slot can hold just one of them. Both range tests stand before the read of
        // polygonEntries, which they guard.
        for (int32_t e = 0; e < map.entryCount; ++e) {
            int32_t polygon = map.entryPolygons[e];
            if (!in_range(polygon, count) || !in_range(polygon, map.tableCapacity) ||
                map.polygonEntries[polygon] != e)
                return c.fail("layer %d tag map %d entry %d: polygon %d", layer->index, m, e, polygon);
            if (!in_range(map.entryTags[e], db->tagCount))
                return c.fail("layer %d tag map %d entry %d: tag %d of %d", layer->index, m, e, map.entryTags[e],
                              db->tagCount);
        }
    }
    return true;
}

// Every record array: count within capacity, an array where there are records.
bool check_layer_arrays(Checker &c, const Layer *layer, int32_t position) {
    // Gathers the layer's arrays in one table so that a single loop applies the same rule and
    // names the faulty one. It has to pass before the later checks, which index these arrays by
    // their counts.
    struct {
        const char *what;
        int32_t count, capacity;
        const void *array;
    } arrays[] = {
        {"points", layer->pointCount, layer->pointCapacity, layer->points},
        {"polygons", layer->polygonCount, layer->polygonCapacity, layer->polygons},
        {"normals", layer->normalCount, layer->normalCapacity, layer->normals},
        {"maps", layer->mapCount, layer->mapCapacity, layer->maps},
        {"edges", layer->edgeCount, layer->edgeCapacity, layer->edges},
        {"colors", layer->colorCount, layer->colorCapacity, layer->colors},
        {"tag maps", layer->tagMapCount, layer->tagMapCapacity, layer->tagMaps},
        {"vmaps", layer->vmapCount, layer->vmapCapacity, layer->vmaps},
        {"vmads", layer->vmadCount, layer->vmadCapacity, layer->vmads},
        {"meshes", layer->meshCount, layer->meshCapacity, layer->meshes},
    };
    for (const auto &a : arrays)
        if (!Checker::counts_ok(a.count, a.capacity, a.array))
            return c.fail("layer %d: %s count %d, capacity %d", position, a.what, a.count, a.capacity);
    return true;
}

// Each polygon type's set (the active one as the layer holds it).
bool check_type_slots(Checker &c, const ObjectDatabase *db, const Layer *layer, int32_t position) {
    for (const PolygonTypeSlot &slot : layer->typeSlots) {
        // The active type's slot may be stale until the set is stored.
        bool active = slot.typeId == layer->activeType;
        // The three choices below switch together; mixing the layer's array with the slot's count
        // would check records against the wrong length.
        const Polygon *polygons = active ? layer->polygons : slot.polygons;
        int32_t count = active ? layer->polygonCount : slot.polygonCount;
        int32_t capacity = active ? layer->polygonCapacity : slot.polygonCapacity;
        // Must come before check_polygons, which reads polygons up to count without testing the
        // array itself.
        if (!Checker::counts_ok(count, capacity, polygons))
            return c.fail("layer %d slot %08x: %d polygons, capacity %d", position, slot.typeId, count, capacity);
        const PolygonTagMap *maps = active ? layer->tagMaps : slot.tagMaps;
        int32_t mapCount = active ? layer->tagMapCount : slot.tagMapCount;
        if (!check_polygons(c, db, layer, slot.typeId, polygons, count, maps, mapCount)) return false;
    }
    return true;
}

// Each vertex map: its index, its name, each entry found again from its point.
bool check_vmaps(Checker &c, const Layer *layer, int32_t position) {
    for (int32_t m = 0; m < layer->vmapCount; ++m) {
        const Vmap &map = layer->vmaps[m];
        if (map.index != m || !Checker::terminated(map.name, sizeof map.name))
            return c.fail("layer %d vmap %d: index or name", position, m);
        // tableCapacity bounds the entries and, below, also the point numbers used to read
        // pointEntries.
        if (map.entryCount < 0 || map.entryCount > map.tableCapacity)
            return c.fail("layer %d vmap %d: %d entries, capacity %d", position, m, map.entryCount, map.tableCapacity);
        for (int32_t e = 0; e < map.entryCount; ++e) {
            // The point is held to the map's own table size and not to the layer's pointCount. The
            // read back through pointEntries must give the same entry, so two entries for one
            // point cannot both pass.
            int32_t point = map.entryPoints[e];
            if (!in_range(point, map.tableCapacity) || map.pointEntries[point] != e)
                return c.fail("layer %d vmap %d entry %d: point %d", position, m, e, point);
        }
    }
    return true;
}

// The same for the discontinuous maps, each entry with a value.
bool check_vmads(Checker &c, const Layer *layer, int32_t position) {
    for (int32_t m = 0; m < layer->vmadCount; ++m) {
        const Vmad &map = layer->vmads[m];
        if (map.index != m || !Checker::terminated(map.name, sizeof map.name))
            return c.fail("layer %d vmad %d: index or name", position, m);
        if (map.entryCount < 0 || map.entryCount > map.tableCapacity)
            return c.fail("layer %d vmad %d: %d entries, capacity %d", position, m, map.entryCount, map.tableCapacity);
        for (int32_t e = 0; e < map.entryCount; ++e) {
            // Here the point sits inside the entry record, but the link back through pointEntries
            // follows the same rule as for vertex maps.
            int32_t point = map.entries[e].point;
            if (!in_range(point, map.tableCapacity) || map.pointEntries[point] != e)
                return c.fail("layer %d vmad %d entry %d: point %d", position, m, e, point);
            // An entry needs at least one value; the values behind the first are not walked.
            if (!map.entries[e].first) return c.fail("layer %d vmad %d entry %d: no value", position, m, e);
        }
    }
    return true;
}

// Edges name points and edges of the layer; points name edges of the layer.
bool check_edges(Checker &c, const Layer *layer, int32_t position) {
    for (int32_t e = 0; e < layer->edgeCount; ++e) {
        const Edge &edge = layer->edges[e];
        // Both ends are required, so -1 is a fault here, unlike for the neighbouring edges below,
        // where it means there is none.
        if (!in_range(edge.p0, layer->pointCount) || !in_range(edge.p1, layer->pointCount))
            return c.fail("layer %d edge %d: points %d, %d", position, e, edge.p0, edge.p1);
        if ((edge.rightEdge != -1 && !in_range(edge.rightEdge, layer->edgeCount)) ||
            (edge.leftEdge != -1 && !in_range(edge.leftEdge, layer->edgeCount)))
            return c.fail("layer %d edge %d: next edges %d, %d", position, e, edge.rightEdge, edge.leftEdge);
    }
    // The opposite direction: a point may name one edge, or -1 for none. Only the range is tested,
    // not whether that edge uses the point.
    for (int32_t i = 0; i < layer->pointCount; ++i)
        if (layer->points[i].edgeNo != -1 && !in_range(layer->points[i].edgeNo, layer->edgeCount))
            return c.fail("layer %d point %d: edge %d of %d", position, i, layer->points[i].edgeNo, layer->edgeCount);
    return true;
}

// Each mesh's chain of nodes matches its count and names points of the layer.
bool check_meshes(Checker &c, const Layer *layer, int32_t position) {
    for (int32_t m = 0; m < layer->meshCount; ++m) {
        const Mesh &mesh = layer->meshes[m];
        // Types 0 to 3 are accepted. A negative node count is refused here, before it serves as
        // the limit of the walk.
        if (mesh.type < 0 || mesh.type > 3 || mesh.nodeCount < 0)
            return c.fail("layer %d mesh %d: type %d, %d nodes", position, m, mesh.type, mesh.nodeCount);
        int32_t length = 0;
        const MeshNode *previous = nullptr;
        for (const MeshNode *node = mesh.nodes; node; node = node->next) {
            // The count is tested before the node is accepted, which also stops a chain that
            // loops: with nodeCount 2, a third node finds length 2 and fails. Each node must also
            // point back to the one just visited, null for the first.
            if (length++ >= mesh.nodeCount || node->previous != previous)
                return c.fail("layer %d mesh %d: chain of %d nodes broken at %d", position, m, mesh.nodeCount, length);
            // length already includes this node, so the message gives length - 1 as its zero-based
            // position.
            if (!in_range(node->point, layer->pointCount))
                return c.fail("layer %d mesh %d node %d: point %d", position, m, length - 1, node->point);
            previous = node;
        }
        // A chain that is too long has failed inside the loop, so a difference here means it ended
        // early.
        if (length != mesh.nodeCount)
            return c.fail("layer %d mesh %d: %d nodes chained, %d counted", position, m, length, mesh.nodeCount);
    }
    return true;
}

// A layer: one check per kind of element, in this order.
bool check_layer(Checker &c, const ObjectDatabase *db, const Layer *layer, int32_t position) {
    // The position is counted by check_database along the chain; a layer's stored index has to
    // follow the chain order.
    if (layer->index != position) return c.fail("layer at %d has index %d", position, layer->index);
    if (!Checker::terminated(layer->name, sizeof layer->name)) return c.fail("layer %d: name not terminated", position);
    // The array check must stay first: the others rely on its counts and pointers, and the &&
    // chain keeps them from running when it fails.
    return check_layer_arrays(c, layer, position) && check_type_slots(c, db, layer, position) &&
           check_vmaps(c, layer, position) && check_vmads(c, layer, position) && check_edges(c, layer, position) &&
           check_meshes(c, layer, position);
}

// A curve's keys: the links follow the array, the cached and the last key lie
// in it. A chain (colour or vector) has at most three curves.
bool check_curve(Checker &c, int32_t surface, const char *what, const EnvelopeCurve *curve, int32_t chain_limit) {
    // chain_limit caps the number of curves and so also ends a chain that loops back on itself.
    for (int32_t n = 0; curve; curve = curve->next, ++n) {
        if (n >= chain_limit) return c.fail("surface %d material: %s chain longer than %d", surface, what, chain_limit);
        const int32_t count = curve->count;
        if (count < 0 || (count > 0 && !curve->keys))
            return c.fail("surface %d material: %s has %d keys", surface, what, count);
        // An empty curve may keep its key array, but neither the current nor the last key may
        // point anywhere. The continue still moves on to the next curve of the chain.
        if (count == 0) {
            if (curve->current || curve->last) return c.fail("surface %d material: %s keys without count", surface, what);
            continue;
        }
        const CurveKey *keys = curve->keys;
        // Keys are one array that is also linked as a list, so the last key has to be the array's
        // final element and not merely some key without a successor.
        if (curve->last != &keys[count - 1]) return c.fail("surface %d material: %s last key", surface, what);
        // The cached key is optional; when set it must be the address of an element of this
        // curve's own array.
        bool current_found = curve->current == nullptr;
        for (int32_t k = 0; k < count; ++k) {
            if (curve->current == &keys[k]) current_found = true;
            // With three keys, key 0 has no previous and points on to key 1, key 1 points to both
            // neighbours, and key 2 has no next.
            if (keys[k].previous != (k > 0 ? &keys[k - 1] : nullptr) ||
                keys[k].next != (k + 1 < count ? &keys[k + 1] : nullptr))
                return c.fail("surface %d material: %s key %d links", surface, what, k);
        }
        if (!current_found) return c.fail("surface %d material: %s current key not in its array", surface, what);
    }
    return true;
}

// A cached material: texts end inside their fields, the layer list holds
// textureLayerCount layers, the current layer is one of them, curves are sound.
bool check_material(Checker &c, int32_t surface, const Material *m) {
    // The surface number is used only in messages; the material's own fields are what is checked.
    if (!Checker::terminated(m->surfaceName, sizeof m->surfaceName) ||
        !Checker::terminated(m->reflectionImage, sizeof m->reflectionImage) ||
        !Checker::terminated(m->vertexColorName, sizeof m->vertexColorName) ||
        !Checker::terminated(m->morlaFileName, sizeof m->morlaFileName))
        return c.fail("surface %d material: text not terminated", surface);
    // chain is the number of curves allowed one after another: three for the colour, a single
    // curve for the scalar values.
    const struct {
        const char *what;
        const EnvelopeCurve *curve;
        int32_t chain;
    } curves[] = {
        {"colour curve", m->colorCurve, 3},
        {"diffuse curve", m->diffuseCurve, 1},
        {"specular curve", m->specularCurve, 1},
        {"luminosity curve", m->luminosityCurve, 1},
        {"reflection curve", m->reflectionCurve, 1},
        {"refractive index curve", m->refractiveIndexCurve, 1},
        {"transparency curve", m->transparencyCurve, 1},
        {"colour highlights curve", m->colorHighlightsCurve, 1},
    };
    for (const auto &curve : curves)
        if (!check_curve(c, surface, curve.what, curve.curve, curve.chain)) return false;
    uint32_t layers = 0;
    bool current_found = m->currentTextureLayer == nullptr;
    for (const TextureLayer *layer = m->textureLayers; layer; layer = layer->next) {
        // Tested before the layer is read further, so a list that loops stops one step past the
        // recorded count.
        if (++layers > m->textureLayerCount)
            return c.fail("surface %d material: more layers than textureLayerCount %u", surface, m->textureLayerCount);
        if (layer == m->currentTextureLayer) current_found = true;
        if (!Checker::terminated(layer->imageName, sizeof layer->imageName) ||
            !Checker::terminated(layer->alphaImageName, sizeof layer->alphaImageName) ||
            !Checker::terminated(layer->referenceObject, sizeof layer->referenceObject) ||
            !Checker::terminated(layer->uvMapName, sizeof layer->uvMapName))
            return c.fail("surface %d material layer %u: text not terminated", surface, layers - 1);
        // Opacity is a single curve, while size, centre and rotation may have up to three.
        // check_curve has already written the message when it fails.
        if (!check_curve(c, surface, "opacity curve", layer->opacityCurve, 1) ||
            !check_curve(c, surface, "size curve", layer->sizeCurve, 3) ||
            !check_curve(c, surface, "centre curve", layer->centerCurve, 3) ||
            !check_curve(c, surface, "rotation curve", layer->rotationCurve, 3))
            return false;
    }
    // Too many layers were caught in the loop; this finds a list that is shorter than recorded.
    if (layers != m->textureLayerCount)
        return c.fail("surface %d material: %u layers listed, textureLayerCount %u", surface, layers,
                      m->textureLayerCount);
    if (!current_found) return c.fail("surface %d material: current layer not in its list", surface);
    return true;
}

}  // namespace

// Runs from the flat lists to the layers because layers refer to tags: db->tagCount and db->tags
// must be known good before polygons are checked against them.
bool check_database(const ObjectDatabase *db, char *message, size_t message_size) {
    Checker c(message, message_size);
    // Clears the message first, so after success the caller reads an empty string and not an
    // earlier text.
    if (message && message_size) message[0] = '\0';
    if (!db) return c.fail("no database");
    if (!Checker::terminated(db->fileName, sizeof db->fileName) ||
        !Checker::terminated(db->errorDetail, sizeof db->errorDetail))
        return c.fail("file name or error detail not terminated");
    // As for a layer's arrays: these four lists are indexed by their counts in the loops that
    // follow.
    struct {
        const char *what;
        int32_t count, capacity;
        const void *array;
    } lists[] = {
        {"tags", db->tagCount, db->tagCapacity, db->tags},
        {"surfaces", db->surfaceCount, db->surfaceCapacity, db->surfaces},
        {"clips", db->clipCount, db->clipCapacity, db->clips},
        {"envelopes", db->envelopeCount, db->envelopeCapacity, db->envelopes},
    };
    for (const auto &l : lists)
        if (!Checker::counts_ok(l.count, l.capacity, l.array))
            return c.fail("%s count %d, capacity %d", l.what, l.count, l.capacity);
    for (int32_t i = 0; i < db->tagCount; ++i)
        if (!Checker::terminated(db->tags[i].text, VZ_TEXT_SIZE)) return c.fail("tag %d not terminated", i);
    for (int32_t i = 0; i < db->surfaceCount; ++i) {
        const SurfaceEntry &s = db->surfaces[i];
        if (s.index != i || !Checker::terminated(s.name, VZ_TEXT_SIZE)) return c.fail("surface %d: index or name", i);
        // A data block of length zero may be null; a positive length needs a pointer. Clips and
        // envelopes below follow the same rule.
        if (s.dataLength < 0 || (s.dataLength > 0 && !s.data)) return c.fail("surface %d: data", i);
        // The material is optional, and a surface without one is complete.
        if (s.material && !check_material(c, i, s.material)) return false;
    }
    for (int32_t i = 0; i < db->clipCount; ++i) {
        const Clip &clip = db->clips[i];
        if (!Checker::terminated(clip.name, VZ_TEXT_SIZE) || clip.dataLength < 0 ||
            (clip.dataLength > 0 && !clip.data))
            return c.fail("clip %d: name or data", i);
    }
    for (int32_t i = 0; i < db->envelopeCount; ++i)
        if (db->envelopes[i].dataLength < 0 || (db->envelopes[i].dataLength > 0 && !db->envelopes[i].data))
            return c.fail("envelope %d: data", i);
    // Counts the layers walked and doubles as the index expected of the next layer.
    int32_t position = 0;
    bool current_found = db->currentLayer == nullptr;
    for (const Layer *layer = db->firstLayer; layer; layer = layer->next, ++position) {
        // Stops an overlong or looping list before the surplus layer is looked at.
        if (position >= db->layerCount) return c.fail("more layers than layerCount %d", db->layerCount);
        if (layer == db->currentLayer) current_found = true;
        if (!check_layer(c, db, layer, position)) return false;
    }
    // The walk ended on a null link, so a difference means fewer layers than recorded.
    if (position != db->layerCount) return c.fail("%d layers listed, layerCount %d", position, db->layerCount);
    if (!current_found) return c.fail("current layer not in the list");
    return true;
}

}  // namespace vz
