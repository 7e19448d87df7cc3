// DumpObject: the whole database as text, block by block.
//
// Everything is read through the operation table, and nothing read from the
// database is trusted beyond what the operations check: texts print within
// their fields, references to tags and surfaces go through the "Get"
// operations (a bad one prints as an empty name), and every chain is walked
// no further than its own count says (or a fixed guard where it has none),
// so a broken or looping chain ends the walk instead of the program.
#include <cstring>

#include "dump/dump.h"
#include "codec/clip.h"
#include "codec/envelope.h"
#include "codec/surf1.h"
#include "codec/surf2.h"

namespace vz {
namespace {

// Indexed by the database's format value: 1 is LWOB and 2 is LWO2, the same values surfaces()
// tests to pick a parser.
constexpr const char *kFormatNames[] = {"UNKNOWN", "LWOB", "LWO2"};
// Entry 0 stands for no channel and entry bit + 1 for a set bit, so the order must follow the bit
// numbers.
constexpr const char *kChannelNames[] = {"NONE", "COLR", "DIFF", "LUMI", "SPEC", "REFL", "TRAN", "BUMP", "TRNL"};

// Map-index lists and texture layers have no count of their own: a chain
// longer than this is taken to loop.
constexpr int32_t kChainGuard = 1 << 16;

// An entry's text, bounded by its field; "" for a missing entry.
template <class Record, size_t N>
DumpText text_of(const Record *record, const char (Record::*member)[N]) {
    // N is deduced from the member itself, so the bound follows the field's declared size when
    // that changes.
    return record ? field(record->*member) : field("");
}

// Each index as "%d," but the last, "%d>".
void list_of_indices(DumpWriter &w, const char *opening, const int32_t *indices, int32_t count) {
    w.put(opening);
    // A missing array counts as empty, which leaves the opening directly followed by '>'. Indices
    // 4, 7 and 9 come out as "4,7,9>".
    if (!indices) count = 0;
    for (int32_t k = 0; k < count; ++k) {
        w.integer(indices[k]);
        if (k + 1 < count) w.put_char(',');
    }
    w.put_char('>');
}

// "PNTID <%d> <" already written: the values, each "%f, " but the last,
// "%f>\n".
void map_values(DumpWriter &w, const float *values, int32_t dimension) {
    // With no values the loop is skipped and the closing line below takes over, so the caller's
    // open '<' is closed exactly once on either path.
    if (!values) dimension = 0;
    for (int32_t k = 0; k < dimension; ++k) {
        w.fixed(values[k]);
        // The last value brings the bracket and the line end with it: two values give "0.500000,
        // 0.250000>" and a newline.
        w.put(k + 1 < dimension ? ", " : ">\n");
    }
    // A map without values still closes its line.
    if (dimension <= 0) w.put(">\n");
}

// Walks one database and writes it through one writer. The layer blocks read whatever layer is
// current in the database, so run() selects a layer before calling layer(), and polygons()
// likewise selects a polygon type before reading polygons. The surface, clip and envelope blocks
// parse the stored bytes into a temporary record, dump it into the same writer and clear it again.
class ObjectDumper {
public:
    // op_ is a reference into the database, so db must be non-null here and must outlive the
    // dumper.
    ObjectDumper(ObjectDatabase *db, FILE *stream) : db_(db), op_(db->operations), w_(stream) {}

    // Writes the header, then every layer that can be made current, then the lists that belong to
    // the database as a whole. Selecting layers changes the database's current layer, so the
    // earlier one is noted first and selected again before the shared lists are written.
    void run() {
        header();
        Layer *previous = db_->currentLayer;
        int32_t previousPosition = -1;
        int32_t position = 0;
        // position advances in the loop's step, so a layer skipped by continue still counts and
        // later positions keep matching the chain.
        for (Layer *layer = op_.GetNextLayer(db_, nullptr); layer; layer = op_.GetNextLayer(db_, layer), ++position) {
            // The earlier layer is remembered by position because SetCurrentLayer takes a
            // position, not a pointer.
            if (layer == previous) previousPosition = position;
            // The second test confirms that this position really selected the layer the walk is
            // at. Otherwise one layer's heading would stand above another layer's points and
            // polygons.
            if (op_.SetCurrentLayer(db_, position) != DB_OK || db_->currentLayer != layer) continue;
            this->layer(layer);
        }
        // Stays -1 when the walk did not meet the earlier layer; then there is no position to go
        // back to.
        if (previousPosition >= 0) op_.SetCurrentLayer(db_, previousPosition);
        surfaces();
        tags();
        clips();
        envelopes();
    }

private:
    // Ends a block with an empty line and hands it to the stream, so the finished blocks are
    // already out if a later one goes wrong.
    void blank_and_flush() {
        w_.put("\n");
        w_.end_block();
    }

    void header() {
        w_.put("\n++++++++++++++++++ LWO2 FILE DUMP ++++++++++++++++++++\n");
        w_.print("NAME       [%s]\n", field(db_->fileName));
        // A format outside 0..2 is shown as entry 0, "UNKNOWN", which keeps the index within the
        // three names.
        int32_t format = db_->format >= 0 && db_->format <= 2 ? db_->format : 0;
        w_.print("TYPE       [%s]\n", field(kFormatNames[format], 8));
        w_.print("NLAYR      [%d]\n", op_.GetLayerCount(db_));
        w_.end_block();
    }

    // Number, name, parent and pivot come from the layer passed in, while the counts and bounds
    // come from the database's current layer. The two agree because run() calls this after
    // checking that they are the same layer.
    void layer(Layer *layer) {
        w_.put("\n**************  L A Y E R  I N F O  ******************\n");
        w_.print("Layer      [%d][%s]\n", layer->number, field(layer->name));
        w_.print("parent_no  [%d]\n", layer->parent);
        w_.print("pivot      [%f,%f,%f]\n", layer->pivot[0], layer->pivot[1], layer->pivot[2]);
        w_.print("numPnts    [%d]\n", op_.GetPointCount(db_));
        w_.print("numNorms   [%d]\n", op_.GetNormalCount(db_));
        w_.print("numMaps    [%d]\n", op_.GetMapCount(db_));
        w_.print("numCols    [%d]\n", op_.GetColorCount(db_));
        w_.print("numEdges   [%d]\n", op_.GetEdgeCount(db_));
        w_.print("numVMaps   [%d]\n", op_.CountVmaps(db_, 0));
        w_.print("numVMads   [%d]\n", op_.CountVmads(db_, 0));
        // Starts at zero so that the line below has defined numbers even if GetLayerBounds writes
        // nothing; its result is not looked at.
        double box[6] = {0, 0, 0, 0, 0, 0};
        op_.GetLayerBounds(db_, box);
        w_.print("bbox <%f,%f,%f> <%f,%f,%f>\n", box[0], box[1], box[2], box[3], box[4], box[5]);
        blank_and_flush();

        points();
        normals();
        edges();
        meshes();
        maps();
        colors();
        vmaps();
        // Takes the layer as well, since the limit for its chains is worked out from the layer's
        // polygon counts.
        vmads(layer);
        polygons();
    }

    void points() {
        int32_t count = op_.GetPointCount(db_);
        // An empty list writes nothing, not even the blank line; its zero already stands in the
        // layer heading. The other element lists of a layer do the same.
        if (count <= 0) return;
        // The printed number is the list position, so an entry that cannot be fetched leaves a gap
        // instead of renumbering those after it.
        for (int32_t i = 0; i < count; ++i)
            if (const Point *p = op_.GetPoint(db_, i))
                w_.print("PNTS [%d] <%f,%f,%f> EDGE_NO <%d>\n", i, p->x, p->y, p->z, p->edgeNo);
        blank_and_flush();
    }

    void normals() {
        int32_t count = op_.GetNormalCount(db_);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i)
            if (const Normal *n = op_.GetNormal(db_, i)) w_.print("NORMS [%d] <%f,%f,%f>\n", i, n->x, n->y, n->z);
        blank_and_flush();
    }

    void edges() {
        int32_t count = op_.GetEdgeCount(db_);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i)
            if (const Edge *e = op_.GetEdge(db_, i))
                w_.print("EDGES [%d] p0<%d> p1<%d> pol_R<%d> pol_L<%d> edge_R<%d> edge_L<%d>\n", i, e->p0, e->p1,
                         e->rightPolygon, e->leftPolygon, e->rightEdge, e->leftEdge);
        blank_and_flush();
    }

    void meshes() {
        int32_t count = op_.GetMeshCount(db_);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i) {
            const Mesh *mesh = op_.GetMesh(db_, i);
            if (!mesh) continue;
            // Looked up by number on every mesh; if no entry comes back, text_of turns it into an
            // empty name and the mesh is still listed.
            const SurfaceEntry *surface = op_.GetSurface(db_, mesh->surfaceNumber);
            w_.print("MESH [%d] TYPE [%d] KEY [0x%08x] SURF <%s> NODES [%d] ", i, mesh->type, mesh->key,
                     text_of(surface, &SurfaceEntry::name), mesh->nodeCount);
            // No further than nodeCount nodes, and not around a chain closed
            // into a ring.
            const MeshNode *node = mesh->nodes;
            for (int32_t n = 0; node && n < mesh->nodeCount; ++n) {
                // Starts a new indented row before nodes 0, 8, 16 and so on, so ten nodes fill one
                // row of eight and one of two.
                if (n % 8 == 0) w_.put("\n\t");
                w_.print("<%d,%d> ", node->polygon, node->corner);
                // A link back to the first node is treated as the end. A loop that closes anywhere
                // else is stopped by nodeCount.
                node = node->next == mesh->nodes ? nullptr : node->next;
            }
            w_.put("\n");
        }
        blank_and_flush();
    }

    void maps() {
        int32_t count = op_.GetMapCount(db_);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i)
            if (const Map *m = op_.GetMap(db_, i)) w_.print("MAPS [%d] <%f,%f,%f>\n", i, m->u, m->v, m->w);
        blank_and_flush();
    }

    void colors() {
        int32_t count = op_.GetColorCount(db_);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i)
            if (const Color *c = op_.GetColor(db_, i)) w_.print("COLORS [%d] <%g,%g,%g,%g>\n", i, c->r, c->g, c->b, c->a);
        blank_and_flush();
    }

    void vmaps() {
        for (Vmap *map = op_.GetNextVmap(db_, nullptr, 0); map; map = op_.GetNextVmap(db_, map, 0)) {
            // A negative dimension is walked as 0, while the heading below prints the stored
            // number, so a damaged map stays visible in the dump. The entry count is handled the
            // same way when the point array is missing.
            int32_t dimension = map->dimension > 0 ? map->dimension : 0;
            int32_t entries = map->entryPoints ? map->entryCount : 0;
            w_.print("VMAP [%d] TYPE<%s> NAME<%s> DIM<%d> NPNT<%d>\n", map->index, id_text(map->type),
                     field(map->name), map->dimension, map->entryCount);
            for (int32_t e = 0; e < entries; ++e) {
                w_.print("PNTID <%d> <", map->entryPoints[e]);
                // The values lie packed, dimension floats per entry: with dimension 2, entry 3
                // starts at float 6. The product is formed in size_t so that large maps do not
                // overflow 32-bit arithmetic. A map without values still lists its points, with
                // empty brackets.
                map_values(w_, map->values ? map->values + static_cast<size_t>(e) * static_cast<size_t>(dimension)
                                           : nullptr,
                           dimension);
            }
            blank_and_flush();
        }
    }

    void vmads(const Layer *layer) {
        // A point has at most one value per polygon of the map's type, so no
        // chain is longer than the layer has polygons.
        int64_t polygons = 0;
        // The active type's count is taken from the layer and the other types' counts from their
        // slots. With 10 active polygons and a second slot holding 5, the sum is 15.
        for (const PolygonTypeSlot &slot : layer->typeSlots)
            polygons += slot.typeId == layer->activeType ? layer->polygonCount : slot.polygonCount;
        for (Vmad *map = op_.GetNextVmad(db_, nullptr, 0); map; map = op_.GetNextVmad(db_, map, 0)) {
            int32_t dimension = map->dimension > 0 ? map->dimension : 0;
            int32_t entries = map->entries ? map->entryCount : 0;
            w_.print("VMAD [%d] TYPE<%s> NAME<%s> DIM<%d> NPNT<%d>\n", map->index, id_text(map->type),
                     field(map->name), map->dimension, map->entryCount);
            for (int32_t e = 0; e < entries; ++e) {
                // One entry is one point, and its chain holds a value per polygon. Each value gets
                // its own line, so a point may appear several times, and a point with an empty
                // chain not at all.
                const VmadEntry &entry = map->entries[e];
                int64_t steps = 0;
                // The step count ends the walk even when the chain links back into itself, and it
                // is 64 bits wide like the sum it is compared with.
                for (const VmadValue *v = entry.first; v && steps <= polygons; v = v->next, ++steps) {
                    w_.print("PNTID <%d> POLID <%d> <", entry.point, v->polygon);
                    map_values(w_, v->values, dimension);
                }
            }
            blank_and_flush();
        }
    }

    // Writes one block per polygon type, with type 0 marking both the start and the end of the
    // walk. The polygon calls inside read the selected type, so a type that cannot be selected is
    // skipped rather than listed with another type's polygons.
    void polygons() {
        for (uint32_t type = op_.GetNextPolygonType(db_, 0); type; type = op_.GetNextPolygonType(db_, type)) {
            if (op_.SelectPolygonType(db_, type) != DB_OK) continue;
            w_.print("NEW POLS CHUNK TYPE [%s]\n\n", id_text(type));
            int32_t count = op_.GetPolygonCount(db_);
            w_.print("NPOLS      [%d]\n", count);
            for (int32_t i = 0; i < count; ++i)
                if (const Polygon *p = op_.GetPolygon(db_, i)) polygon(*p);
            if (count > 0) w_.put("\n");
            w_.print("NPTAG      [%d]\n", op_.CountPolygonTagMaps(db_, 0));
            for (PolygonTagMap *map = op_.GetNextPolygonTagMap(db_, nullptr, 0); map;
                 map = op_.GetNextPolygonTagMap(db_, map, 0)) {
                // Polygon and tag numbers are parallel arrays. If either is missing no pair can be
                // written, yet the heading keeps the stored count.
                int32_t entries = map->entryPolygons && map->entryTags ? map->entryCount : 0;
                w_.print("PTAG [%d] TYPE<%s> NPOL<%d>\n", map->index, id_text(map->type), map->entryCount);
                for (int32_t e = 0; e < entries; ++e)
                    w_.print("POLID <%d> TAG<%d>\n", map->entryPolygons[e], map->entryTags[e]);
                w_.put("\n");
            }
            w_.end_block();
        }
        // The loop leaves the last type selected, so FACE is put back here, even if another type
        // was active before the dump.
        op_.SelectPolygonType(db_, VZ_ID_FACE);
    }

    void polygon(const Polygon &p) {
        // A negative number means that the polygon names no surface, so the lookup is skipped and
        // the name prints empty.
        const Tag *surface = p.surfaceName >= 0 ? op_.GetTag(db_, p.surfaceName) : nullptr;
        w_.print("POLS [%d] SURF<%s> SURF_NO<%d> EDGE_NO<%d> FLAG<0x%04x>", p.vertexCount, text_of(surface, &Tag::text),
                 p.surfaceNumber, p.edgeNo, p.flags);
        // The point, normal, colour and map lists all run to this one count, so each of those
        // arrays must hold an index per corner.
        int32_t corners = p.vertexCount > 0 ? p.vertexCount : 0;
        list_of_indices(w_, " PNTS<", p.points, corners);
        // Normals and colours are optional and their label is left out when absent, whereas the
        // point list is written in every case.
        if (p.normals) list_of_indices(w_, " NORMALS<", p.normals, corners);
        if (p.colors) list_of_indices(w_, " COLORS<", p.colors, corners);
        int32_t guard = 0;
        for (const MapIndexList *list = p.mapLists; list && guard < kChainGuard; list = list->next, ++guard) {
            // Has to live until the print below is done, because the returned name may point into
            // it.
            char scratch[8];
            w_.print(" MAPS[%s][%d]<", field(dump_channel_name(list->channel, scratch), 8), list->textureLayer);
            // The opening is empty because the label before it has already written the '<'.
            list_of_indices(w_, "", list->indices, corners);
        }
        w_.put("\n");
    }

    // Writes the count even when it is 0, unlike the tag, clip and envelope lists. The stored
    // bytes are parsed by the database's format; with any other format an entry shows its heading
    // and, where present, its material.
    void surfaces() {
        int32_t count = op_.GetSurfaceCount(db_);
        w_.print("NSURF      [%d]\n", count);
        // By position: a name lookup would find only the first of two
        // entries with the same name.
        for (int32_t i = 0; i < count; ++i) {
            SurfaceEntry *entry = op_.GetSurface(db_, i);
            if (!entry) continue;
            // Missing data or a negative length is parsed as 0 bytes, while the heading still
            // shows the stored length.
            int32_t length = entry->data && entry->dataLength > 0 ? entry->dataLength : 0;
            w_.print("SURF [%s] SIZE <%d> INDEX <%d>\n", field(entry->name), entry->dataLength, i);
            uint32_t size = static_cast<uint32_t>(length);
            if (db_->format == 1) {
                // Zero-initialised because surf1_clear below also runs when the parse has failed,
                // and must then find defined contents. The clear comes after the dump, which still
                // reads the record.
                LwobSurfaceRecord record{};
                if (surf1_parse(db_, size, entry->data, &record)) surf1_dump(db_, &record, w_);
                surf1_clear(db_, &record);
            } else if (db_->format == 2) {
                SurfaceRecord record{};
                if (surf2_parse(db_, size, entry->data, &record)) surf2_dump(db_, &record, w_);
                surf2_clear(db_, &record);
            }
            // Does not depend on the parse above: the material is printed even if the stored bytes
            // could not be read.
            if (entry->material) material(*entry->material);
            blank_and_flush();
        }
        // With no entries there is no per-surface flush, so the count line is sent on by itself.
        if (count <= 0) w_.end_block();
    }

    // Prints the material as it is held in memory, after the parsed record of the same surface, so
    // that the two can be compared. The texture layers follow in chain order.
    void material(const Material &m) {
        w_.put("\n");
        w_.put("******   MATERIAL INFO  ******\n\n");
        w_.print("\tSURFACE NAME       [%s]\n", field(m.surfaceName));
        w_.print("\tMATERIAL TYPE      [%d]\n", m.type);
        w_.print("\tMATERIAL FLAG      [0x%04x]\n", m.flags);
        w_.print("\tANIMATION TIME     [%g]\n", m.time);
        // The labels are padded to one width, and the pointers refer into m, so the table is good
        // for this call alone.
        struct {
            const char *label;
            const float *rgba;
        } colors[] = {{"\tSURFACE COLOR      ", m.surfaceColor},
                      {"\tDIFFUSE COLOR      ", m.diffuseColor},
                      {"\tSPECULAR COLOR     ", m.specularColor},
                      {"\tSHININESS COLOR    ", m.shininessColor},
                      {"\tEMISSION COLOR     ", m.emissionColor}};
        for (const auto &c : colors) {
            w_.put(c.label);
            w_.print("[%g,%g,%g,%g]\n", c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
        }
        w_.print("\tDIFFUSE INTENSITY  [%g]\n", m.diffuseIntensity);
        w_.print("\tSPECULAR INTENSITY [%g]\n", m.specularIntensity);
        w_.print("\tLUMINOSITY         [%g]\n", m.luminosity);
        w_.print("\tREFLECTION LEVEL   [%g]\n", m.reflectionLevel);
        w_.print("\tREFRACTIVE INDEX   [%g]\n", m.refractiveIndex);
        w_.print("\tSMOOTHING ANGLE    [%g]\n", m.smoothingAngle);
        w_.print("\tTRANSPARENCY       [%g]\n", m.transparency);
        w_.print("\tCOLOR HIGHLIGHTS   [%g]\n", m.colorHighlights);
        w_.print("\tREFLECTION IMAGE   [%s]\n", field(m.reflectionImage));
        w_.print("\tVERTEX COLOR NAME  [%s]\n", field(m.vertexColorName));
        w_.print("\tVERTEX COLOR TYPE  [%s]\n", id_text(m.vertexColorType));
        w_.print("\tMORLA FILE NAME    [%s]\n", field(m.morlaFileName));
        // Counts the layers so that a looping chain stops after 65536 of them.
        int32_t guard = 0;
        for (const TextureLayer *t = m.textureLayers; t && guard < kChainGuard; t = t->next, ++guard)
            texture_layer(*t);
        w_.put("\n");
    }

    void texture_layer(const TextureLayer &t) {
        // Backs the channel text if the channel has no name; it must outlive the print that uses
        // it.
        char scratch[8];
        w_.put("\n");
        w_.print("\tTEXTURE MAP CHANNEL TYPE [%s]\n", field(dump_channel_name(t.channel, scratch), 8));
        w_.print("\tTEXTURE IMAGE LAYER      [%d]\n", t.imageLayer);
        w_.print("\tPROJECTION TYPE          [%d]\n", t.projection);
        w_.print("\tTEXTURE AXIS             [%d]\n", t.axis);
        w_.print("\tTEXTURE OPACITY          [%f]\n", t.opacity);
        w_.print("\tTEXTURE BLEND MODE       [%d]\n", t.blendMode);
        w_.print("\tTEXTURE NEGATIVE         [%d]\n", t.negative);
        w_.print("\tTEXTURE SIZE             [%g,%g,%g]\n", t.size[0], t.size[1], t.size[2]);
        w_.print("\tTEXTURE CENTER           [%g,%g,%g]\n", t.center[0], t.center[1], t.center[2]);
        w_.print("\tTEXTURE ROTATION         [%g,%g,%g]\n", t.rotation[0], t.rotation[1], t.rotation[2]);
        w_.print("\tTEXTURE AMPLITUDE        [%g]\n", t.amplitude);
        w_.print("\tIMAGE WRAP WIDTH AMOUNT  [%g]\n", t.wrapWidthAmount);
        w_.print("\tIMAGE WRAP HEIGHT AMOUNT [%g]\n", t.wrapHeightAmount);
        w_.print("\tWRAP OPTIONS             [%d,%d]\n", t.wrapWidth, t.wrapHeight);
        w_.print("\tTEXTURE IMAGE NAME       [%s]\n", field(t.imageName));
        w_.print("\tTEXTURE ALPHA IMAGE      [%s]\n", field(t.alphaImageName));
        w_.print("\tTEXTURE REFERENCE OBJECT [%s]\n", field(t.referenceObject));
        w_.print("\tTXUV VMAP NAME           [%s]\n", field(t.uvMapName));
    }

    void tags() {
        int32_t count = op_.GetTagCount(db_);
        // Returns before the count line, so a database without tags has no tag section at all.
        if (count <= 0) return;
        w_.print("NTAGS      [%d]\n", count);
        // Tags carry no flags word of their own: it is written as 0.
        for (int32_t i = 0; i < count; ++i)
            if (const Tag *t = op_.GetTag(db_, i))
                w_.print("TAGS  NAME[%s] FLAGS[%d] TYPE[%s]\n", field(t->text), 0, id_text(t->type));
        blank_and_flush();
    }

    void clips() {
        int32_t count = op_.GetClipCount(db_);
        if (count <= 0) return;
        w_.print("NCLIP      [%d]\n", count);
        for (int32_t i = 0; i < count; ++i) {
            const Clip *clip = op_.GetClip(db_, i);
            if (!clip) continue;
            w_.print("CLIP INDEX[%d] SIZE[%d] NAME <%s>\n", static_cast<int>(clip->id), clip->dataLength,
                     field(clip->name));
            // Both conditions matter: a null pointer gives length 0, and a negative length would
            // become a huge unsigned number if it were cast directly.
            uint32_t length = clip->data && clip->dataLength > 0 ? static_cast<uint32_t>(clip->dataLength) : 0;
            // Made anew for each clip and cleared whether or not the parse succeeded, so nothing
            // carries over from one clip to the next.
            ClipDescription desc{};
            if (clip_parse(db_, length, clip->data, &desc)) clip_dump(db_, &desc, w_);
            clip_clear(db_, &desc);
        }
        blank_and_flush();
    }

    void envelopes() {
        int32_t count = op_.GetEnvelopeCount(db_);
        if (count <= 0) return;
        w_.print("NENVL      [%d]\n", count);
        for (int32_t i = 0; i < count; ++i) {
            const Envelope *envelope = op_.GetEnvelope(db_, i);
            if (!envelope) continue;
            w_.print("ENVELOPE INDEX[%d] SIZE[%d]\n", envelope->index, envelope->dataLength);
            // Same rule as for clips: missing data or a negative length is handed to the parser as
            // 0 bytes, while the heading shows the stored size.
            uint32_t length =
                envelope->data && envelope->dataLength > 0 ? static_cast<uint32_t>(envelope->dataLength) : 0;
            EnvelopeDescription desc{};
            if (envl_parse(db_, length, envelope->data, &desc)) envl_dump(db_, &desc, w_);
            envl_clear(db_, &desc);
        }
        blank_and_flush();
    }

    ObjectDatabase *db_;
    ObjectDatabaseOperations &op_;
    // Shared by all blocks and passed on to the record dumps, which keeps their lines in order
    // with the headings written here.
    DumpWriter w_;
};

}  // namespace

const char *dump_channel_name(uint32_t channel, char (&scratch)[8]) {
    // Only the low 16 bits count, matching the four hexadecimal digits: 0x10000 is reported as
    // "NONE".
    channel &= 0xFFFFu;
    if (channel == 0) return kChannelNames[0];
    // The search ends because at least one of the low 16 bits is set by now. For 0x0006 it stops
    // at bit 1, which gives entry 2, "DIFF".
    int bit = 0;
    while (!(channel & (1u << bit))) ++bit;
    if (bit < 8) return kChannelNames[bit + 1];
    static constexpr char kHex[] = "0123456789abcdef";
    scratch[0] = '0';
    scratch[1] = 'x';
    // Takes the digits from the top down with shifts of 12, 8, 4 and 0: 0x0100 gives 0, 1, 0, 0.
    // With "0x" and the terminator that fills seven of the eight bytes.
    for (int i = 0; i < 4; ++i) scratch[2 + i] = kHex[(channel >> (12 - 4 * i)) & 0xF];
    scratch[6] = '\0';
    return scratch;
}

void DumpObject(ObjectDatabase *db, FILE *stream) {
    // Checked before the dumper is built, since its constructor already reads through db.
    if (!db || !stream) return;
    ObjectDumper(db, stream).run();
}

}  // namespace vz
