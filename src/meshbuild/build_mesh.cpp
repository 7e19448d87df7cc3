// The built mesh from a loaded object: polygons triangulated by the library,
// every corner's position, normal, texture coordinates and colour gathered,
// and corners whose values are all equal welded into one vertex.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <meshoptimizer.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include "core/parallel.h"
#include "meshbuild/build_mesh.h"
#include "meshbuild/corner_normals.h"
#include "meshbuild/scratch.h"

namespace vz::meshbuild {
namespace {

constexpr uint32_t kTxuv = VZ_ID_TXUV;
constexpr uint32_t kRgb = VZ_ID4('R', 'G', 'B', ' ');
constexpr uint32_t kRgba = VZ_ID4('R', 'G', 'B', 'A');
constexpr uint16_t kColorChannel = 0x01;
constexpr uint16_t kImageFlag = 0x0002;
// Polygons handed to the library's triangulation at a time (up to eight
// batches run at once), so that its working copies stay small; a corner's
// tag there is its polygon's place in the batch times kCornerTag plus its
// own position.
constexpr int32_t kBatch = 8192;
constexpr int32_t kCornerTag = 1024;

struct DbDeleter {
    void operator()(ObjectDatabase *db) const { DestroyDatabase(&db); }
};
using DbOwner = std::unique_ptr<ObjectDatabase, DbDeleter>;

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

float finite_or(double value, float fallback) {
    return std::isfinite(value) && std::fabs(value) < 3.0e38 ? static_cast<float>(value) : fallback;
}

float clamp01(double value, float fallback) {
    float v = finite_or(value, fallback);
    return std::clamp(v, 0.0f, 1.0f);
}

const char *channel_name(uint16_t channel) {
    static const char *names[] = {"colour", "diffuse", "luminosity", "specular", "reflection", "transparency",
                                  "bump", "translucency"};
    for (int bit = 0; bit < 8; ++bit)
        if (channel & (1u << bit)) return names[bit];
    return "unknown";
}

Wrap wrap_of(uint16_t mode) {
    // 0 reset, 1 repeat, 2 mirror, 3 edge; reset (black outside) has no
    // sampler of its own and clamps.
    switch (mode) {
    case 1: return Wrap::Repeat;
    case 2: return Wrap::Mirror;
    default: return Wrap::Clamp;
    }
}

// What a surface gives each of its primitives: the material, the texture whose
// coordinates the corners carry, and the colour map.
struct SurfaceUse {
    int32_t material = -1;
    TextureLayer *texture = nullptr;    // colour image layer read by uv set 0
    std::string colorMap;               // vertex colour map name, "" for none
    uint32_t colorType = 0;
};

class Builder {
public:
    Builder(ObjectDatabase *db, const BuildOptions &opts, BuiltMesh &out) : db_(db), op_(db->operations), opts_(opts), out_(out) {}

    bool run(std::string &error);

private:
    struct Corner {
        float p[3], n[3], uv[2], c[4];
    };
    // One primitive being built: the corners of its polygons (not welded yet)
    // and the elements over them.
    struct Pending {
        PrimitiveMode mode = PrimitiveMode::Triangles;
        int32_t material = -1;
        bool uv = false, colors = false;
        bool normals = false;
        // Triangles' corners weld at their spot, which gives their position
        // (the same bits at one spot); lines and points keep theirs, since
        // they are welded as whole tuples.
        bool positions = false;
        uint32_t stride = 0;            // floats per row: position when kept, then normal, uv, colour when carried
        // A row per corner; or, for triangles made in a flat set with
        // neither texture coordinates nor colours (perPolygon), a row per
        // polygon of such a set, which its corners share (rowOf).
        bool perPolygon = false;
        ScratchVector<float> corners;   // stride floats per row
        ScratchVector<uint32_t> rowOf;  // perPolygon: per corner, its row
        size_t rows = 0;
        ScratchVector<uint32_t> spots;  // per corner of triangles: its point's spot (spotOf_)
        size_t total = 0;               // corners
        size_t count() const { return total; }
        size_t normal_at() const { return positions ? 3 : 0; }
        ScratchVector<uint32_t> indices;
    };
    struct LayerMaps {
        Vmap *colorVmap = nullptr;
        Vmad *colorVmad = nullptr;
    };

    void build_materials();
    int32_t add_image(const std::string &name);
    void build_layer(Layer *layer, MeshNode &node);
    void build_set(Layer *layer, std::vector<Pending> &pending, std::vector<int32_t> &slots);
    int32_t surface_of(const Polygon *p);
    int32_t surface_known(const Polygon *p) const;
    LayerMaps color_maps(int32_t surface);
    bool uv_from_map(const Polygon *p, int32_t index, const TextureLayer &texture);
    const float *vmad_value(Vmad *map, int32_t point, int32_t polygon) const;
    bool gatherable(const Layer *layer, const Polygon *p);
    void gather(const Layer *layer, int32_t index, const Polygon *p, int32_t surface, Pending &prim, uint32_t base,
                uint32_t row, float *box);
    // The set's polygons of four or more corners, in order, in batches for
    // the triangulation.
    struct Deferred {
        ScratchVector<int32_t> polygons, prims;  // polygon index, its primitive
        ScratchVector<uint32_t> bases;           // its first corner in the primitive
        ScratchVector<uint8_t> fans;             // a quad whose split is known (fan_quad)
        std::vector<size_t> starts{0};           // batch b is [starts[b], starts[b + 1])
        std::vector<size_t> slow;                // per batch: polygons the library must split
    };
    struct Piece {
        int32_t b;     // the polygon's place in its batch
        int32_t c[3];  // its corners
    };
    // What the library made of a batch's polygons that are not fans: the
    // last piece of each polygon (own), then the others (extra).
    struct Split {
        std::vector<Piece> own, extra;
    };
    void split_slow(const Layer *layer, const Deferred &deferred, size_t batch, std::vector<int32_t> &local,
                    Split &split) const;
    // Counts (write false) or writes the batch's indices, per primitive from
    // cursor[primitive] on (advanced past them).
    static void add_pieces(const Deferred &deferred, size_t batch, const Split &split, bool byPolygon,
                           std::vector<Pending> &pending, size_t *cursor, bool write);
    void finish(Pending &pending, MeshPrimitive &prim, const float *translation) const;
    bool fed_in_pieces(const Pending &pending) const;
    void finish_fed(Pending &pending, MeshPrimitive &prim, float box[6]) const;

    ObjectDatabase *db_;
    ObjectDatabaseOperations &op_;
    const BuildOptions &opts_;
    BuiltMesh &out_;
    std::vector<SurfaceUse> surfaces_;
    std::vector<int32_t> tagSurface_;   // per tag: surface index, -2 not looked up yet
    std::map<std::string, size_t> unknownSurfaces_;  // tags naming no surface: their polygons
    std::map<std::string, int32_t> imageIndex_;
    LayerMaps maps_;
    std::map<std::string, LayerMaps> colorMaps_;
    std::map<std::string, std::pair<Vmap *, Vmad *>> uvMaps_;  // of the current layer, by name
    const TextureLayer *uvTexture_ = nullptr;  // the texture uvPair_ was looked up for
    std::pair<Vmap *, Vmad *> uvPair_{nullptr, nullptr};
    std::vector<CornerResult> projected_;
    // Per point of the current layer: the first point whose output position
    // has the same bits. Corners can only weld at one spot.
    ScratchVector<uint32_t> spotOf_;
    const Layer *layer_ = nullptr;      // the layer being built
    // The set's normals when computed here; otherwise the library's, in its pool.
    CornerNormals normals_;
    bool ownNormals_ = false;
    bool flatSet_ = false;              // ownNormals_, and no polygon of the set smoothed
    void find_spots(const Layer *layer);
    // find_spots runs beside the first set's normals and counting, which do
    // not need the spots; wait_spots before the corners are gathered.
    void start_spots(const Layer *layer);
    void wait_spots();
    std::exception_ptr spotFailure_;
    size_t nonFinite_ = 0, badPoints_ = 0, missingUv_ = 0;
    bool boundsSet_ = false;
    bool feeding_ = false;              // opts_.feed is told of this build's one layer
    float layerBox_[6] = {0, 0, 0, 0, 0, 0};  // feeding: the layer's corners' smallest, then largest positions
    bool layerBoxSet_ = false;
    double pivot_[3] = {0, 0, 0};       // the current layer's pivot (the origin when it is not finite)
    std::jthread spotting_;             // last: joined before the members it uses go
};

int32_t Builder::add_image(const std::string &name) {
    auto found = imageIndex_.find(name);
    if (found != imageIndex_.end()) return found->second;
    int32_t index = static_cast<int32_t>(out_.images.size());
    out_.images.push_back(find_image(name, opts_.objectPath, opts_.contentDir));
    imageIndex_.emplace(name, index);
    return index;
}

void Builder::build_materials() {
    const int32_t count = op_.GetSurfaceCount(db_);
    surfaces_.assign(static_cast<size_t>(std::max(count, 0)), SurfaceUse{});
    for (int32_t i = 0; i < count; ++i) {
        SurfaceEntry *entry = op_.GetSurface(db_, i);
        MeshMaterial mm;
        mm.name = entry ? std::string(entry->name, strnlen(entry->name, sizeof entry->name)) : std::string();
        Material *m = op_.GetMaterial ? op_.GetMaterial(db_, i) : nullptr;
        SurfaceUse &use = surfaces_[static_cast<size_t>(i)];
        use.material = static_cast<int32_t>(out_.materials.size());
        if (!m) {
            out_.notes.push_back("surface \"" + mm.name + "\" has no material; default grey used");
            out_.materials.push_back(std::move(mm));
            continue;
        }
        for (int c = 0; c < 3; ++c) mm.baseColor[c] = clamp01(m->surfaceColor[c], 0.8f);
        const float transparency = clamp01(m->transparency, 0.0f);
        mm.baseColor[3] = 1.0f - transparency;
        mm.blend = transparency > 0.0f;
        for (int c = 0; c < 3; ++c) mm.emissive[c] = clamp01(m->emissionColor[c], 0.0f);
        const float glossiness = clamp01(m->shininessColor[0] / 128.0, 0.0f);
        mm.roughness = clamp01(m->specularIntensity, 0.0f) > 0.0f ? 1.0f - glossiness : 1.0f;
        mm.metallic = 0.0f;
        mm.doubleSided = (m->flags & 0x0020) != 0;
        mm.smooth = (m->flags & 0x0001) != 0;
        mm.smoothingAngle = finite_or(m->smoothingAngle, 0.0f);
        if (m->vertexColorName[0]) {
            use.colorMap.assign(m->vertexColorName, strnlen(m->vertexColorName, sizeof m->vertexColorName));
            use.colorType = m->vertexColorType;
            mm.vertexColors = true;
        }
        const EnvelopeCurve *curves[] = {m->colorCurve, m->diffuseCurve, m->specularCurve, m->luminosityCurve,
                                         m->reflectionCurve, m->refractiveIndexCurve, m->transparencyCurve,
                                         m->colorHighlightsCurve};
        for (const EnvelopeCurve *curve : curves)
            if (curve) {
                mm.dropped.push_back("envelopes (taken at time " + std::to_string(opts_.time) + ")");
                break;
            }
        if (m->reflectionImage[0])
            mm.dropped.push_back("reflection image \"" +
                                 std::string(m->reflectionImage, strnlen(m->reflectionImage, sizeof m->reflectionImage)) + "\"");
        uint32_t guard = 0;
        for (TextureLayer *t = m->textureLayers; t && guard < 65536; t = t->next, ++guard) {
            const std::string image(t->imageName, strnlen(t->imageName, sizeof t->imageName));
            const bool isImage = (t->flags & kImageFlag) && !image.empty();
            if (!isImage) {
                mm.dropped.push_back(std::string("procedural texture on the ") + channel_name(t->channel) + " channel");
                continue;
            }
            if (t->channel != kColorChannel || use.texture) {
                mm.dropped.push_back(std::string(channel_name(t->channel)) + " image \"" + image + "\"");
                continue;
            }
            use.texture = t;
            mm.image = add_image(image);
            mm.uvSet = 0;
            mm.wrapS = wrap_of(t->wrapWidth);
            mm.wrapT = wrap_of(t->wrapHeight);
            if (t->projection == 4) mm.dropped.push_back("front projection of \"" + image + "\" (no coordinates)");
            if (t->alphaImageName[0]) mm.dropped.push_back("alpha image of \"" + image + "\"");
        }
        out_.materials.push_back(std::move(mm));
    }
}

int32_t Builder::surface_of(const Polygon *p) {
    if (p->surfaceName < 0 || p->surfaceName >= db_->tagCount) return -1;
    if (tagSurface_.size() < static_cast<size_t>(db_->tagCount)) tagSurface_.resize(static_cast<size_t>(db_->tagCount), -2);
    int32_t &cached = tagSurface_[static_cast<size_t>(p->surfaceName)];
    if (cached == -2) {
        Tag *tag = op_.GetTag(db_, p->surfaceName);
        SurfaceEntry *entry = tag ? op_.FindSurface(db_, tag->text) : nullptr;
        cached = entry ? entry->index : -1;
    }

    return cached >= 0 && static_cast<size_t>(cached) < surfaces_.size() ? cached : -1;
}

// v to unit length, as the output takes it.
void unit_normal(double *v, float *out) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A degenerate polygon has no direction; any unit vector keeps the file valid.
    if (!(length > 1e-12) || !std::isfinite(length)) v[0] = 0, v[1] = 1, v[2] = 0, length = 1;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(v[i] / length);
}

// surface_of for a polygon whose tag was looked up already (no lookup, no
// change to the cache: safe beside other threads).
int32_t Builder::surface_known(const Polygon *p) const {
    if (p->surfaceName < 0 || static_cast<size_t>(p->surfaceName) >= tagSurface_.size()) return -1;
    const int32_t cached = tagSurface_[static_cast<size_t>(p->surfaceName)];
    return cached >= 0 && static_cast<size_t>(cached) < surfaces_.size() ? cached : -1;
}

// The vertex colour maps of the surface's colour map name in the current
// layer, looked up once per name.
Builder::LayerMaps Builder::color_maps(int32_t surface) {
    const SurfaceUse *use = surface >= 0 ? &surfaces_[static_cast<size_t>(surface)] : nullptr;
    if (!use || use->colorMap.empty()) return {};
    auto found = colorMaps_.find(use->colorMap);
    if (found == colorMaps_.end()) {
        LayerMaps m;
        const uint32_t types[2] = {use->colorType ? use->colorType : kRgba, use->colorType ? 0u : kRgb};
        for (uint32_t t : types) {
            if (!t) continue;
            if (!m.colorVmad) m.colorVmad = op_.FindVmad(db_, t, use->colorMap.c_str());
            if (!m.colorVmap) m.colorVmap = op_.FindVmap(db_, t, use->colorMap.c_str());
        }
        found = colorMaps_.emplace(use->colorMap, m).first;
    }
    return found->second;
}

// A point in the output frame, relative to the layer's pivot.
void output_position(const Point &pt, const double *pivot, float *p) {
    p[0] = static_cast<float>(pt.x - pivot[0]);
    p[1] = static_cast<float>(pt.y - pivot[1]);
    p[2] = -static_cast<float>(pt.z - pivot[2]);
}

// GetVmadValue's answer, the first value for the polygon in the point's
// chain, read from a short chain directly: the library's lookup table costs
// more to build for one pass over the corners than the walks it saves.
const float *Builder::vmad_value(Vmad *map, int32_t point, int32_t polygon) const {
    if (!map || point < 0 || point >= map->tableCapacity || !map->pointEntries) return nullptr;
    const int32_t e = map->pointEntries[point];
    if (e < 0 || e >= map->entryCount) return nullptr;
    int32_t steps = 0;
    for (const VmadValue *node = map->entries[e].first; node; node = node->next) {
        if (node->polygon == polygon) return node->values;
        if (++steps == 64) return op_.GetVmadValue(db_, map, point, polygon);
    }
    return nullptr;
}

// A UV texture's coordinates as the projection gives them (the polygon's own
// value at a corner, else the point's), with the maps looked up once per layer.
bool Builder::uv_from_map(const Polygon *p, int32_t index, const TextureLayer &texture) {
    if (&texture != uvTexture_) {
        const std::string name(texture.uvMapName, strnlen(texture.uvMapName, sizeof texture.uvMapName));
        auto found = uvMaps_.find(name);
        if (found == uvMaps_.end())
            found = uvMaps_.emplace(name, std::make_pair(op_.FindVmap(db_, kTxuv, name.c_str()),
                                                         op_.FindVmad(db_, kTxuv, name.c_str()))).first;
        uvTexture_ = &texture;
        uvPair_ = found->second;
    }
    Vmap *vmap = uvPair_.first;
    Vmad *vmad = uvPair_.second;
    bool complete = true;
    for (int32_t k = 0; k < p->vertexCount; ++k) {
        const float *value = vmad ? vmad_value(vmad, p->points[k], index) : nullptr;
        if (!value && vmap) value = op_.GetVmapValue(db_, vmap, p->points[k]);
        CornerResult &r = projected_[static_cast<size_t>(k)];
        r.point = p->points[k];
        r.u = value ? value[0] : 0.0;
        r.v = value ? value[1] : 0.0;
        r.w = 1.0;
        complete = complete && value;
    }
    return complete;
}

// Whether the polygon's corners can be gathered: false (and counted) when a
// corner names no point or a position is not finite.
bool Builder::gatherable(const Layer *layer, const Polygon *p) {
    const int32_t n = p->vertexCount;
    for (int32_t k = 0; k < n; ++k)
        if (p->points[k] < 0 || p->points[k] >= layer->pointCount) {
            ++badPoints_;
            return false;
        }
    for (int32_t k = 0; k < n; ++k) {
        const Point &pt = layer->points[p->points[k]];
        if (!std::isfinite(pt.x) || !std::isfinite(pt.y) || !std::isfinite(pt.z) || std::fabs(pt.x) > 1e38 ||
            std::fabs(pt.y) > 1e38 || std::fabs(pt.z) > 1e38) {
            ++nonFinite_;
            return false;
        }
    }
    return true;
}

// Writes the corners of a gatherable polygon into the primitive from corner
// `base` on. Texture coordinates and colours are looked up through the
// database (and its caches here), so a primitive with either is gathered on
// one thread; the others' corners take pure reads only.
void Builder::gather(const Layer *layer, int32_t index, const Polygon *p, int32_t surface, Pending &prim,
                     uint32_t base, uint32_t row, float *box) {
    // The polygon's corners share one row: its face normal is all they carry.
    const bool shared = prim.perPolygon && flatSet_;
    const int32_t n = p->vertexCount;
    const SurfaceUse *use = surface >= 0 ? &surfaces_[static_cast<size_t>(surface)] : nullptr;
    bool projected = false;
    if (prim.uv && use && use->texture) {
        projected_.resize(static_cast<size_t>(n));
        if (use->texture->projection == 5 && !uv_from_map(p, index, *use->texture))
            projected = false;
        else if (use->texture->projection == 5)
            projected = true;
        else
            projected = op_.ProjectPolygonMaps(db_, use->texture, 0, index, projected_.data()) == DB_OK;
        if (!projected) ++missingUv_;
    }
    const float face[3] = {static_cast<float>(p->normal[0]), static_cast<float>(p->normal[1]),
                           -static_cast<float>(p->normal[2])};
    for (int32_t k = 0; k < n; ++k) {
        Corner c{};
        const int32_t point = p->points[k];
        const Point &pt = layer->points[point];
        output_position(pt, pivot_, c.p);
        if (box)
            for (int i = 0; i < 3; ++i) box[i] = std::min(box[i], c.p[i]), box[3 + i] = std::max(box[3 + i], c.p[i]);
        if (prim.normals && !(shared && k > 0)) {
            // A flat set gives every corner of a polygon the same normal.
            if (k == 0 || !ownNormals_ || !normals_.flat) {
                double v[3] = {face[0], face[1], face[2]};
                CornerNormals::Vec nv;
                if (ownNormals_) {
                    if (normals_.value(*p, index, k, nv)) v[0] = nv.x, v[1] = nv.y, v[2] = -nv.z;
                } else if (const Normal *ln = p->normals && p->normals[k] >= 0 ? op_.GetNormal(db_, p->normals[k]) : nullptr) {
                    v[0] = ln->x, v[1] = ln->y, v[2] = -ln->z;
                }
                unit_normal(v, c.n);
            } else {
                std::memcpy(c.n, &prim.corners[size_t(row) * prim.stride + prim.normal_at()], sizeof c.n);
            }
        }
        if (prim.uv && projected) {
            const CornerResult &r = projected_[static_cast<size_t>(k)];
            c.uv[0] = finite_or(r.u, 0.0f);
            c.uv[1] = 1.0f - finite_or(r.v, 1.0f);
        }
        if (prim.colors) {
            c.c[0] = c.c[1] = c.c[2] = c.c[3] = 1.0f;
            const float *value = nullptr;
            int32_t dimension = 0;
            if (p->colors && p->colors[k] >= 0) {
                if (const Color *col = op_.GetColor(db_, p->colors[k])) {
                    const float rgba[4] = {col->r, col->g, col->b, col->a};
                    for (int i = 0; i < 4; ++i) c.c[i] = clamp01(rgba[i], 1.0f);
                }
            } else {
                if (maps_.colorVmad) value = vmad_value(maps_.colorVmad, point, index), dimension = maps_.colorVmad->dimension;
                if (!value && maps_.colorVmap) value = op_.GetVmapValue(db_, maps_.colorVmap, point), dimension = maps_.colorVmap->dimension;
                for (int32_t i = 0; value && i < std::min(dimension, 4); ++i) c.c[i] = clamp01(value[i], 1.0f);
            }
        }
        const uint32_t own = shared ? row : row + static_cast<uint32_t>(k);
        if (prim.perPolygon) prim.rowOf[base + static_cast<size_t>(k)] = own;
        if (prim.stride && (!shared || k == 0)) {  // else nothing but the spot is kept
            float *at = prim.corners.data() + size_t(own) * prim.stride;
            if (prim.positions) std::memcpy(at, c.p, sizeof c.p), at += 3;
            if (prim.normals) std::memcpy(at, c.n, sizeof c.n), at += 3;
            if (prim.uv) std::memcpy(at, c.uv, sizeof c.uv), at += 2;
            if (prim.colors) std::memcpy(at, c.c, sizeof c.c);
        }
        if (prim.mode == PrimitiveMode::Triangles) prim.spots[base + static_cast<size_t>(k)] = spotOf_[static_cast<size_t>(point)];
    }
}

// The threads the builder's work is spread over: VEDIZAVO_THREADS's, or
// the processors this process may run on (fewer than the machine's when it
// is pinned to some), at most 8.
unsigned builder_threads() {
    unsigned n = vz::thread_count();
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = std::min<unsigned>(n, static_cast<unsigned>(std::max(CPU_COUNT(&set), 1)));
#endif
    return std::clamp(n, 1u, 8u);
}

// Runs work(0) ... work(count - 1) on builder_threads() threads, this one
// included; an exception in any stops the others and is thrown as
// std::bad_alloc.
template <typename Work>
void run_parallel(size_t count, Work &&work) {
    const unsigned threads = builder_threads();
    if (threads < 2 || count < 2) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto loop = [&] {
        for (size_t at = next++; at < count && !failed; at = next++) {
            try {
                work(at);
            } catch (...) {
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 1; t < std::min<size_t>(threads, count); ++t) workers.emplace_back(loop);
    } catch (...) {
        // Fewer threads than asked for: those running, and this one, do the rest.
    }
    loop();
    for (std::thread &w : workers) w.join();
    if (failed) throw std::bad_alloc();
}

// Whether the library's triangulation splits this quad as the fan from its
// first corner, (0 1 2) and (0 2 3): no corner repeated (its own test, with
// room), and every corner turning the same way about the Newell normal by a
// margin far above the rounding of its projection, so that its convexity and
// fan tests cannot come out otherwise. Anything closer goes to the library.
bool fan_quad(const Point *pts, const int32_t *corners) {
    const Point *q[4] = {&pts[corners[0]], &pts[corners[1]], &pts[corners[2]], &pts[corners[3]]};
    double e[4][3], len2[4], longest = 0;
    for (int k = 0; k < 4; ++k) {
        const Point &a = *q[k], &b = *q[(k + 1) & 3];
        e[k][0] = b.x - a.x, e[k][1] = b.y - a.y, e[k][2] = b.z - a.z;
        len2[k] = e[k][0] * e[k][0] + e[k][1] * e[k][1] + e[k][2] * e[k][2];
        if (!(len2[k] >= 4 * 1.4210854715202004e-14) || !std::isfinite(len2[k])) return false;  // 4 x the repeat distance squared
        longest = std::max(longest, len2[k]);
    }
    for (double l : len2)
        if (l < 1e-12 * longest) return false;
    double n[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const Point &a = *q[k], &b = *q[(k + 1) & 3];
        n[0] += (a.y - b.y) * (a.z + b.z);
        n[1] += (a.z - b.z) * (a.x + b.x);
        n[2] += (a.x - b.x) * (a.y + b.y);
    }
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(nl > 0) || !std::isfinite(nl)) return false;
    for (int k = 0; k < 4; ++k) {
        const double *a = e[(k + 3) & 3], *b = e[k];
        const double turn = (a[1] * b[2] - a[2] * b[1]) * n[0] + (a[2] * b[0] - a[0] * b[2]) * n[1] +
                            (a[0] * b[1] - a[1] * b[0]) * n[2];
        if (!(turn > 1e-6 * std::sqrt(len2[(k + 3) & 3] * len2[k]) * nl)) return false;
    }
    return true;
}

// The triangles of a batch for their primitives, in the order the
// library gives them: it writes each polygon's last piece into the
// polygon's own record and appends the others, so its triangles come as the
// last piece of every polygon in turn, then the others polygon by polygon.
// The fans known beforehand take their places in that order.
void Builder::add_pieces(const Deferred &deferred, size_t batch, const Split &split, bool byPolygon,
                         std::vector<Pending> &pending, size_t *cursor, bool write) {
    const size_t begin = deferred.starts[batch], end = deferred.starts[batch + 1];
    auto emit = [&](size_t at, const int32_t *c) {
        const size_t w = static_cast<size_t>(deferred.prims[at]);
        if (write) {
            const uint32_t base = deferred.bases[at];
            // Front faces: the object's corner order turns the other way once z is negated.
            uint32_t *out = &pending[w].indices[cursor[w]];
            out[0] = base + static_cast<uint32_t>(c[0]), out[1] = base + static_cast<uint32_t>(c[2]);
            out[2] = base + static_cast<uint32_t>(c[1]);
        }
        cursor[w] += 3;
    };
    static const int32_t kOwnFan[3] = {0, 2, 3}, kExtraFan[3] = {0, 1, 2};
    if (byPolygon) {
        // Each polygon's pieces together, its last one first.
        size_t own = 0, extra = 0;
        for (size_t at = begin; at < end; ++at) {
            const int32_t ib = static_cast<int32_t>(at - begin);
            if (deferred.fans[at]) {
                emit(at, kOwnFan);
                emit(at, kExtraFan);
                continue;
            }
            for (; own < split.own.size() && split.own[own].b == ib; ++own) emit(at, split.own[own].c);
            for (; extra < split.extra.size() && split.extra[extra].b == ib; ++extra) emit(at, split.extra[extra].c);
        }
        return;
    }
    for (const std::vector<Piece> *list : {&split.own, &split.extra}) {
        const int32_t *fan = list == &split.own ? kOwnFan : kExtraFan;
        size_t next = 0;
        for (size_t at = begin; at < end; ++at) {
            const int32_t ib = static_cast<int32_t>(at - begin);
            if (deferred.fans[at]) {
                emit(at, fan);
                continue;
            }
            for (; next < list->size() && (*list)[next].b == ib; ++next) emit(at, (*list)[next].c);
        }
    }
}

// Hands a batch's polygons that are not fans to the library's triangulation
// in a scratch database of the points they use. Each corner carries its
// polygon's place in the batch and its own position in the polygon as a
// colour index, which the triangulation copies to the corners of the
// triangles it makes. Batches are independent, each with its own database,
// and run side by side.
void Builder::split_slow(const Layer *layer, const Deferred &deferred, size_t batch, std::vector<int32_t> &local,
                         Split &split) const {
    const size_t begin = deferred.starts[batch], end = deferred.starts[batch + 1];
    split.own.reserve(end - begin);
    split.extra.reserve(end - begin);
    DbOwner scratch(CreateDatabase(0));
    if (!scratch) throw std::bad_alloc();
    ObjectDatabase *s = scratch.get();
    ObjectDatabaseOperations &so = s->operations;
    if (!so.AddLayer(s, "scratch")) throw std::bad_alloc();
    if (local.size() != static_cast<size_t>(layer->pointCount)) local.assign(static_cast<size_t>(layer->pointCount), -1);
    std::vector<int32_t> used, corners, tags;
    int32_t slow = 0;
    for (size_t at = begin; at < end; ++at) {
        if (deferred.fans[at]) continue;
        const size_t b = at - begin;
        const Polygon &p = layer->polygons[deferred.polygons[at]];
        corners.clear();
        tags.clear();
        for (int32_t k = 0; k < p.vertexCount; ++k) {
            int32_t &l = local[static_cast<size_t>(p.points[k])];
            if (l < 0) {
                const Point &pt = layer->points[p.points[k]];
                const double xyz[3] = {pt.x, pt.y, pt.z};
                l = so.AddPoint(s, xyz);
                if (l < 0) throw std::bad_alloc();
                used.push_back(p.points[k]);
            }
            corners.push_back(l);
            tags.push_back(static_cast<int32_t>(b) * kCornerTag + k);
        }
        int32_t added = so.AddPolygon(s, p.vertexCount, corners.data(), nullptr);
        if (added != slow++ || so.SetPolygonColorIndices(s, added, p.vertexCount, tags.data()) != DB_OK)
            throw std::bad_alloc();
    }
    for (int32_t point : used) local[static_cast<size_t>(point)] = -1;
    if (so.TriangulatePolygons(s, 0) == DB_ERR_MEMORY) throw std::bad_alloc();
    const int32_t after = so.GetPolygonCount(s);
    // A polygon alone in its batch may have more corners than the tag's room.
    const bool alone = end - begin == 1;
    for (int32_t t = 0; t < after; ++t) {
        const Polygon *tri = so.GetPolygon(s, t);
        if (!tri || tri->vertexCount != 3 || !tri->colors) continue;
        const int32_t b = alone ? 0 : tri->colors[0] / kCornerTag;
        if (b < 0 || static_cast<size_t>(b) >= end - begin) continue;
        Piece piece{b, {}};
        for (int k = 0; k < 3; ++k) piece.c[k] = alone ? tri->colors[k] : tri->colors[k] % kCornerTag;
        (t < slow ? split.own : split.extra).push_back(piece);
    }
}

void Builder::build_set(Layer *layer, std::vector<Pending> &pending, std::vector<int32_t> &slots) {
    const int32_t count = op_.GetPolygonCount(db_);
    if (count <= 0) return;
    // Computed here where the library would take the same steps, which saves
    // its pool of a record per corner; its own computation otherwise.
    ownNormals_ = opts_.normals && corner_normals(db_, normals_);
    if (opts_.normals && !ownNormals_) op_.ComputeNormals(db_, 0);
    flatSet_ = ownNormals_ && normals_.flat;

    // In polygon order: each polygon's primitive (made at the first polygon
    // of its surface and mode, so the primitives come in that order),
    // whether it is gathered, and the room each takes, counted per chunk of
    // polygons so that the chunks can then be gathered side by side, each
    // from its own place in the arrays.
    constexpr int32_t kChunk = 16384;
    struct Room {
        size_t corners = 0, direct = 0;  // corners; indices of lines, points and triangles
        size_t rows = 0;
    };
    const size_t chunks = (static_cast<size_t>(count) + kChunk - 1) / kChunk;
    std::vector<std::vector<Room>> room(chunks);
    std::vector<size_t> deferredAt(chunks + 1, 0);  // the chunk's first place among the deferred polygons
    std::vector<size_t> pieces(pending.size(), 0);  // per primitive: indices of its deferred polygons
    ScratchVector<int32_t> primOf(static_cast<size_t>(count));  // -1: not gathered
    bool lookups = false;                                        // a primitive reads maps through the database
    for (int32_t i = 0; i < count; ++i) {
        primOf[static_cast<size_t>(i)] = -1;
        const Polygon *p = op_.GetPolygon(db_, i);
        if (!p || p->vertexCount <= 0 || !p->points) continue;
        const PrimitiveMode mode = p->vertexCount == 1   ? PrimitiveMode::Points
                                   : p->vertexCount == 2 ? PrimitiveMode::Lines
                                                         : PrimitiveMode::Triangles;
        const int32_t surface = surface_of(p);
        if (surface < 0 && p->surfaceName >= 0)
            if (Tag *tag = op_.GetTag(db_, p->surfaceName))
                ++unknownSurfaces_[std::string(tag->text, strnlen(tag->text, sizeof tag->text))];
        const size_t slot = static_cast<size_t>(surface + 1) * 3 + static_cast<size_t>(mode);
        if (slots.size() <= slot) slots.resize(slot + 1, -1);
        if (slots[slot] < 0) {
            slots[slot] = static_cast<int32_t>(pending.size());
            Pending fresh;
            fresh.mode = mode;
            const SurfaceUse *use = surface >= 0 ? &surfaces_[static_cast<size_t>(surface)] : nullptr;
            fresh.material = use ? use->material : -1;
            fresh.uv = use && use->texture;
            fresh.colors = layer->colorCount > 0 || (use && !use->colorMap.empty());
            fresh.normals = mode == PrimitiveMode::Triangles && opts_.normals;
            fresh.positions = mode != PrimitiveMode::Triangles;
            fresh.stride = (fresh.positions ? 3 : 0) + (fresh.normals ? 3 : 0) + (fresh.uv ? 2 : 0) + (fresh.colors ? 4 : 0);
            fresh.perPolygon = flatSet_ && fresh.normals && !fresh.uv && !fresh.colors;
            pending.push_back(std::move(fresh));
            pieces.push_back(0);
        }
        const int32_t which = slots[slot];
        if (!gatherable(layer, p)) continue;
        primOf[static_cast<size_t>(i)] = which;
        const Pending &prim = pending[static_cast<size_t>(which)];
        lookups = lookups || prim.uv || prim.colors;
        const size_t c = static_cast<size_t>(i / kChunk), n = static_cast<size_t>(p->vertexCount);
        if (room[c].size() < pending.size()) room[c].resize(pending.size());
        room[c][static_cast<size_t>(which)].corners += n;
        room[c][static_cast<size_t>(which)].rows += prim.perPolygon && flatSet_ ? 1 : n;
        if (mode != PrimitiveMode::Triangles || n == 3)
            room[c][static_cast<size_t>(which)].direct += n;
        else
            ++deferredAt[c + 1], pieces[static_cast<size_t>(which)] += 3 * (n - 2);
    }
    // Each chunk's first corner and index per primitive, after what the
    // primitives hold from earlier sets; the arrays sized once.
    std::vector<std::vector<Room>> from(chunks, std::vector<Room>(pending.size()));
    for (size_t w = 0; w < pending.size(); ++w) {
        Pending &prim = pending[w];
        Room next{prim.count(), prim.indices.size(), prim.rows};
        for (size_t c = 0; c < chunks; ++c) {
            from[c][w] = next;
            if (w < room[c].size())
                next.corners += room[c][w].corners, next.direct += room[c][w].direct, next.rows += room[c][w].rows;
        }
        prim.total = next.corners;
        prim.rows = next.rows;
        prim.corners.resize(next.rows * prim.stride);
        if (prim.perPolygon) prim.rowOf.resize(next.corners);
        if (prim.mode == PrimitiveMode::Triangles) prim.spots.resize(next.corners);
        prim.indices.reserve(next.direct + pieces[w]);
        prim.indices.resize(next.direct);
    }
    std::vector<std::vector<Room>>().swap(room);
    for (size_t c = 0; c < chunks; ++c) deferredAt[c + 1] += deferredAt[c];
    Deferred deferred;
    deferred.polygons.resize(deferredAt[chunks]);
    deferred.prims.resize(deferredAt[chunks]);
    deferred.bases.resize(deferredAt[chunks]);
    deferred.fans.resize(deferredAt[chunks]);

    std::vector<std::vector<size_t>> bigs(chunks);  // per chunk: its deferred polygons of more corners than a tag holds
    constexpr float kBig = 3.0e38f;
    std::vector<std::array<float, 6>> boxes(feeding_ ? chunks : 0, {kBig, kBig, kBig, -kBig, -kBig, -kBig});
    auto gather_chunk = [&](size_t c) {
        float box[6] = {kBig, kBig, kBig, -kBig, -kBig, -kBig};
        // A copy on this thread, away from the others' (which share cache
        // lines with the table's rows).
        constexpr size_t kPad = 8;
        std::vector<Room> cursor(from[c].size() + 2 * kPad);
        std::copy(from[c].begin(), from[c].end(), cursor.begin() + kPad);
        size_t d = deferredAt[c];
        const int32_t end = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), (c + 1) * kChunk));
        for (int32_t i = static_cast<int32_t>(c) * kChunk; i < end; ++i) {
            const int32_t which = primOf[static_cast<size_t>(i)];
            if (which < 0) continue;
            const Polygon *p = op_.GetPolygon(db_, i);
            Pending &prim = pending[static_cast<size_t>(which)];
            const int32_t surface = surface_known(p);
            if (prim.colors) maps_ = color_maps(surface);
            Room &r = cursor[kPad + static_cast<size_t>(which)];
            const uint32_t base = static_cast<uint32_t>(r.corners);
            gather(layer, i, p, surface, prim, base, static_cast<uint32_t>(r.rows), feeding_ ? box : nullptr);
            const uint32_t n = static_cast<uint32_t>(p->vertexCount);
            r.corners += n;
            r.rows += prim.perPolygon && flatSet_ ? 1 : n;
            if (prim.mode != PrimitiveMode::Triangles) {
                for (uint32_t k = 0; k < n; ++k) prim.indices[r.direct++] = base + k;
            } else if (n == 3) {
                uint32_t *out = &prim.indices[r.direct];
                out[0] = base, out[1] = base + 2, out[2] = base + 1;
                r.direct += 3;
            } else {
                deferred.polygons[d] = i;
                deferred.prims[d] = which;
                deferred.bases[d] = base;
                deferred.fans[d] = n == 4 && fan_quad(layer->points, p->points);
                if (n > static_cast<uint32_t>(kCornerTag)) bigs[c].push_back(d);
                ++d;
            }
        }
        if (feeding_) std::copy(std::begin(box), std::end(box), boxes[c].begin());
    };
    wait_spots();
    if (lookups)
        for (size_t c = 0; c < chunks; ++c) gather_chunk(c);
    else
        run_parallel(chunks, gather_chunk);

    for (const std::array<float, 6> &box : boxes)
        if (box[0] <= box[3]) {
            for (int i = 0; i < 3; ++i) {
                layerBox_[i] = layerBoxSet_ ? std::min(layerBox_[i], box[i]) : box[i];
                layerBox_[3 + i] = layerBoxSet_ ? std::max(layerBox_[3 + i], box[3 + i]) : box[3 + i];
            }
            layerBoxSet_ = true;
        }
    // The batches for the library's triangulation: kBatch polygons each, and
    // a polygon of more corners than a tag holds in a batch of its own.
    const size_t total = deferred.polygons.size();
    std::vector<size_t> big;
    for (const std::vector<size_t> &list : bigs) big.insert(big.end(), list.begin(), list.end());
    big.push_back(total);  // the end, as the last stop
    for (size_t at : big) {
        while (at - deferred.starts.back() >= static_cast<size_t>(kBatch))
            deferred.starts.push_back(deferred.starts.back() + kBatch);
        if (at == total) break;
        if (at > deferred.starts.back()) deferred.starts.push_back(at);
        deferred.starts.push_back(at + 1);
    }
    deferred.starts.push_back(total);
    deferred.slow.assign(deferred.starts.size() - 1, 0);
    for (size_t b = 0; b + 1 < deferred.starts.size(); ++b)
        for (size_t j = deferred.starts[b]; j < deferred.starts[b + 1]; ++j) deferred.slow[b] += !deferred.fans[j];
    const size_t batches = deferred.slow.size();
    std::vector<Split> splits(batches);
    std::vector<size_t> slow;
    for (size_t b = 0; b < batches; ++b)
        if (deferred.slow[b]) slow.push_back(b);
    run_parallel(slow.size(), [&](size_t at) {
        std::vector<int32_t> local;
        split_slow(layer, deferred, slow[at], local, splits[slow[at]]);
    });
    // Each batch's place in its primitives' indices (counted, then written,
    // side by side), after what they hold.
    constexpr size_t kPad = 8;  // the rows apart, so that the threads' cursors share no cache line
    std::vector<std::vector<size_t>> next(batches, std::vector<size_t>(pending.size() + 2 * kPad, 0));
    run_parallel(batches, [&](size_t b) {
        add_pieces(deferred, b, splits[b], opts_.polygonOrder, pending, &next[b][kPad], false);
    });
    for (size_t w = 0; w < pending.size(); ++w) {
        size_t at = pending[w].indices.size();
        for (size_t b = 0; b < batches; ++b) at += std::exchange(next[b][kPad + w], at);
        pending[w].indices.resize(at);  // within the room reserved, and not zeroed
    }
    run_parallel(batches, [&](size_t b) {
        add_pieces(deferred, b, splits[b], opts_.polygonOrder, pending, &next[b][kPad], true);
    });
    // The pool is the layer's, the corner lists the active set's: released
    // now, before another set's computation would leave these lists
    // pointing into a pool that is gone.
    // Normals computed here leave the library's pool as it was; with no
    // pool there is nothing of this set's to release.
    if (opts_.normals && (!ownNormals_ || layer->normalCount > 0 || layer->normals)) op_.FreeNormals(db_);
    normals_ = CornerNormals{};
    ownNormals_ = flatSet_ = false;
}

uint32_t position_hash(const float *p) {
    uint32_t bits[3];
    std::memcpy(bits, p, sizeof bits);
    uint32_t h = 2166136261u;
    for (uint32_t b : bits) h = (h ^ b) * 16777619u, h ^= h >> 15;
    return h;
}

void Builder::start_spots(const Layer *layer) {
    if (builder_threads() < 2) {
        find_spots(layer);
        return;
    }
    try {
        spotting_ = std::jthread([this, layer] {
            try {
                find_spots(layer);
            } catch (...) {
                spotFailure_ = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        find_spots(layer);  // no thread: here
    }
}

void Builder::wait_spots() {
    if (spotting_.joinable()) spotting_.join();
    if (spotFailure_) std::rethrow_exception(std::exchange(spotFailure_, nullptr));
}

void Builder::find_spots(const Layer *layer) {
    const size_t n = layer->pointCount > 0 && layer->points ? static_cast<size_t>(layer->pointCount) : 0;
    spotOf_.resize(n);
    size_t size = 1;
    while (size < 2 * n) size <<= 1;
    ScratchVector<uint32_t> table(size, ~0u);
    ScratchVector<float> at(3 * n);
    for (size_t i = 0; i < n; ++i) {
        float *p = &at[3 * i];
        output_position(layer->points[i], pivot_, p);
        size_t slot = position_hash(p) & (size - 1);
        for (;; slot = (slot + 1) & (size - 1)) {
            uint32_t &entry = table[slot];
            if (entry == ~0u) {
                entry = static_cast<uint32_t>(i);
                break;
            }
            if (std::memcmp(&at[3 * entry], p, 3 * sizeof(float)) == 0) break;
        }
        spotOf_[i] = table[slot];
    }
}

// Whether two tuples have the same bits (memcmp's answer, inline: the
// tuples are a few words).
bool same_words(const float *a, const float *b, size_t words) {
    const auto *x = reinterpret_cast<const unsigned char *>(a), *y = reinterpret_cast<const unsigned char *>(b);
    for (size_t k = 0; k < words; ++k) {
        uint32_t u, w;
        std::memcpy(&u, x + 4 * k, 4);
        std::memcpy(&w, y + 4 * k, 4);
        if (u != w) return false;
    }
    return true;
}

// The remap of meshopt_generateVertexRemapMulti over one interleaved stream
// (the same vertices in the same order: corners are taken in index order,
// each equal to an earlier one given that one's vertex), found among the
// vertices at the corner's spot instead of by hashing whole tuples. Each
// element's corner is replaced by its vertex, in place, and each vertex's row
// (rowOf's, else its first corner's) goes to `first`. A corner's spot, once
// read, is replaced by its vertex (`seen` marks those), which spares a remap
// array the size of the corners. It goes on where the last run() stopped,
// so that elements can be welded a piece at a time.
class SpotWeld {
public:
    SpotWeld(const float *c0, size_t stride, const uint32_t *rowOf, ScratchVector<uint32_t> &spots, size_t spotCount,
             ScratchVector<uint32_t> &first)
        : c0_(c0), stride_(stride), rowOf_(rowOf), spots_(spots), head_(spotCount, ~0u),
          seen_((spots.size() + 63) / 64, 0), first_(first) {
        // No more vertices than corners; pages not used are not touched.
        next_.reserve(spots.size());
        first.reserve(spots.size());
    }

    // Elements [from, to) of indices; made(vertex, spot, row) for each new vertex.
    template <class Made>
    void run(uint32_t *indices, size_t from, size_t to, Made &&made) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t corner = indices[i];
            uint64_t &word = seen_[corner >> 6];
            const uint64_t bit = uint64_t{1} << (corner & 63);
            if (word & bit) {
                indices[i] = spots_[corner];
                continue;
            }
            const uint32_t spot = spots_[corner], row = rowOf_ ? rowOf_[corner] : corner;
            uint32_t v = head_[spot];
            while (v != ~0u && !same_words(c0_ + first_[v] * stride_, c0_ + size_t(row) * stride_, stride_))
                v = next_[v];
            if (v == ~0u) {
                v = static_cast<uint32_t>(first_.size());
                first_.push_back(row);
                next_.push_back(head_[spot]);
                head_[spot] = v;
                made(v, spot, row);
            }
            word |= bit;
            spots_[corner] = v;
            indices[i] = v;
        }
    }

private:
    const float *c0_;
    size_t stride_;
    const uint32_t *rowOf_;
    ScratchVector<uint32_t> &spots_;
    ScratchVector<uint32_t> head_, next_;  // per spot its last vertex; per vertex the one before at its spot
    std::vector<uint64_t> seen_;
    ScratchVector<uint32_t> &first_;
};

void Builder::finish(Pending &pending, MeshPrimitive &prim, const float *translation) const {
    (void)translation;
    prim.mode = pending.mode;
    prim.material = pending.material;
    prim.cornerCount = static_cast<uint32_t>(pending.indices.size());
    const size_t indexCount = pending.indices.size();
    const bool normals = pending.normals;
    const size_t stride = pending.stride, bytes = stride * sizeof(float);
    if (pending.mode != PrimitiveMode::Triangles && indexCount) {
        // The remap over an index list takes triangles only; lines and points
        // are laid out corner by corner first. It also counts in threes: the
        // last corner is repeated to fill up, which adds no vertex.
        ScratchVector<float> laid((indexCount + 2) / 3 * 3 * stride);
        for (size_t i = 0; i < laid.size() / stride; ++i)
            std::memcpy(&laid[i * stride], &pending.corners[pending.indices[std::min(i, indexCount - 1)] * stride], bytes);
        pending.corners.swap(laid);
        pending.total = pending.corners.size() / stride;
        for (size_t i = 0; i < indexCount; ++i) pending.indices[i] = static_cast<uint32_t>(i);
    }
    // The corner's whole tuple as one interleaved stream, so that equal
    // tuples weld and only those.
    const float *c0 = pending.corners.data();
    const size_t corners = pending.count();
    ScratchVector<unsigned int> remap;
    ScratchVector<uint32_t> first;   // per vertex: a row of its value
    ScratchVector<uint32_t> spotOf;  // per vertex of triangles: its spot
    // Welded in place: the elements' corners become their vertices.
    ScratchVector<uint32_t> &indices = prim.indices;
    indices.swap(pending.indices);
    size_t vertexCount = 0;
    if (indexCount && pending.mode == PrimitiveMode::Triangles) {
        SpotWeld weld(c0, stride, pending.perPolygon ? pending.rowOf.data() : nullptr, pending.spots, spotOf_.size(),
                      first);
        spotOf.reserve(pending.spots.size());
        weld.run(indices.data(), 0, indexCount, [&spotOf](uint32_t, uint32_t spot, uint32_t) { spotOf.push_back(spot); });
        vertexCount = first.size();
        ScratchVector<uint32_t>().swap(pending.spots);
        ScratchVector<uint32_t>().swap(pending.rowOf);
    } else if (indexCount) {
        remap.assign(corners, ~0u);
        const meshopt_Stream streams[1] = {{c0, bytes, bytes}};
        vertexCount = meshopt_generateVertexRemapMulti(remap.data(), nullptr, corners, corners, streams, 1);
        first.resize(vertexCount);
        for (size_t c = 0; c < corners; ++c)
            if (remap[c] != ~0u) first[remap[c]] = static_cast<uint32_t>(c);
        for (size_t i = 0; i < indexCount; ++i) indices[i] = remap[indices[i]];
    }
    ScratchVector<unsigned int>().swap(remap);
    // Lines and points are laid out in first-use order already.
    ScratchVector<unsigned int> order;
    if (opts_.optimize && vertexCount && pending.mode == PrimitiveMode::Triangles) {
        // The FIFO cache model: a fraction of the full optimiser's time on large meshes.
        meshopt_optimizeVertexCacheFifo(indices.data(), indices.data(), indexCount, vertexCount, 16);
        order.resize(vertexCount);
        const size_t welded = vertexCount;
        vertexCount = meshopt_optimizeVertexFetchRemap(order.data(), indices.data(), indexCount, welded);
        // By hand: meshoptimizer's own index remap takes triangles only.
        for (uint32_t &i : indices) i = order[i];
    }
    prim.vertexCount = static_cast<uint32_t>(vertexCount);
    if (pending.uv) prim.uvs.emplace_back();
    const size_t nAt = pending.normal_at(), uvAt = nAt + (normals ? 3 : 0), cAt = uvAt + (pending.uv ? 2 : 0);
    // Each stream sized and written by itself, side by side when large: the
    // first touch of its pages is most of the time.
    struct Stream {
        std::vector<float> *to;
        size_t width, at;  // floats per vertex; where in a row
    };
    std::vector<Stream> streams{{&prim.positions, 3, 0}};
    if (normals) streams.push_back({&prim.normals, 3, nAt});
    if (pending.uv) streams.push_back({&prim.uvs[0], 2, uvAt});
    if (pending.colors) streams.push_back({&prim.colors, 4, cAt});
    auto write = [&](size_t s) {
        const Stream &stream = streams[s];
        resize_fresh(*stream.to, vertexCount * stream.width);
        float *out = stream.to->data();
        const bool fromPoints = s == 0 && !pending.positions;
        for (size_t w = 0; w < first.size(); ++w) {
            // Vertex w of the welding, at its place in the fetch order.
            const size_t v = order.empty() ? w : order[w];
            if (v >= vertexCount) continue;
            if (fromPoints)
                output_position(layer_->points[spotOf[w]], pivot_, out + v * 3);
            else
                std::memcpy(out + v * stream.width, c0 + size_t(first[w]) * stride + stream.at,
                            stream.width * sizeof(float));
        }
    };
    if (vertexCount >= 100000)
        run_parallel(streams.size(), write);
    else
        for (size_t s = 0; s < streams.size(); ++s) write(s);
    ScratchVector<float>().swap(pending.corners);
    ScratchVector<uint32_t>().swap(pending.spots);
}

// Large triangle primitives without texture coordinates or colours are told
// of in pieces while they weld.
bool Builder::fed_in_pieces(const Pending &pending) const {
    return pending.mode == PrimitiveMode::Triangles && !pending.positions && !pending.uv && !pending.colors &&
           pending.indices.size() >= 3 * 65536;
}

// finish() for such a primitive, without the optimisation: the weld of
// SpotWeld, on a thread of its own, writes each vertex's streams when
// it makes the vertex, and this thread tells the feed of what is final.
void Builder::finish_fed(Pending &pending, MeshPrimitive &prim, float box[6]) const {
    prim.mode = pending.mode;
    prim.material = pending.material;
    prim.cornerCount = static_cast<uint32_t>(pending.indices.size());
    prim.indices.swap(pending.indices);
    const size_t indexCount = prim.indices.size(), corners = pending.count(), stride = pending.stride;
    const bool normals = pending.normals;
    // No more vertices than corners: room for that many, touched only as far as written.
    prim.positions.reserve(corners * 3);
    advise_huge(prim.positions.data(), corners * 3 * sizeof(float));
    if (normals) {
        prim.normals.reserve(corners * 3);
        advise_huge(prim.normals.data(), corners * 3 * sizeof(float));
    }
    struct Progress {
        std::mutex lock;
        std::condition_variable moved;
        size_t elements = 0, vertices = 0;
        bool done = false;
        std::atomic<bool> stop{false};
        std::exception_ptr failure;
    } progress;
    auto weld = [&] {
        const float *c0 = pending.corners.data();
        ScratchVector<uint32_t> first;
        SpotWeld spotWeld(c0, stride, pending.perPolygon ? pending.rowOf.data() : nullptr, pending.spots, spotOf_.size(),
                        first);
        // Each vertex's streams as it is made.
        auto made_vertex = [&](uint32_t, uint32_t spot, uint32_t row) {
            float p[3];
            output_position(layer_->points[spot], pivot_, p);
            prim.positions.insert(prim.positions.end(), p, p + 3);
            for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], p[k]), box[3 + k] = std::max(box[3 + k], p[k]);
            if (normals) {
                const float *n = c0 + size_t(row) * stride;
                prim.normals.insert(prim.normals.end(), n, n + 3);
            }
        };
        constexpr size_t kPiece = 3 * 65536;
        size_t made = 0;  // vertices the feed was told are made
        for (size_t from = 0; from < indexCount && !progress.stop; from += kPiece) {
            const size_t to = std::min(indexCount, from + kPiece);
            spotWeld.run(prim.indices.data(), from, to, made_vertex);
            opts_.feed->made(prim, made, first.size());
            made = first.size();
            std::lock_guard<std::mutex> hold(progress.lock);
            progress.elements = to;
            progress.vertices = first.size();
            progress.moved.notify_one();
        }
    };
    auto welding = [&] {
        try {
            weld();
        } catch (...) {
            progress.failure = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(progress.lock);
        progress.done = true;
        progress.moved.notify_one();
    };
    std::jthread welder;
    if (builder_threads() > 1) {
        try {
            welder = std::jthread(welding);
        } catch (const std::system_error &) {
        }
    }
    if (!welder.joinable()) welding();  // all here, told of once
    try {
        for (size_t told = 0;;) {
            std::unique_lock<std::mutex> hold(progress.lock);
            progress.moved.wait(hold, [&] { return progress.done || progress.elements > told; });
            if (progress.done) break;
            const size_t elements = progress.elements, vertices = progress.vertices;
            hold.unlock();
            opts_.feed->welded(prim, elements, vertices, false);
            told = elements;
        }
    } catch (...) {
        progress.stop = true;
        if (welder.joinable()) welder.join();
        throw;
    }
    if (welder.joinable()) welder.join();
    if (progress.failure) std::rethrow_exception(progress.failure);
    prim.vertexCount = static_cast<uint32_t>(prim.positions.size() / 3);
    ScratchVector<float>().swap(pending.corners);
    ScratchVector<uint32_t>().swap(pending.spots);
    ScratchVector<uint32_t>().swap(pending.rowOf);
    if (prim.vertexCount) opts_.feed->welded(prim, indexCount, prim.vertexCount, true);
}

void Builder::build_layer(Layer *layer, MeshNode &node) {
    node.name.assign(layer->name, strnlen(layer->name, sizeof layer->name));
    const std::string where = "layer " + std::to_string(layer->index) + " \"" + node.name + "\"";
    for (int i = 0; i < 3; ++i) pivot_[i] = layer->pivot[i];
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(layer->pivot[i]) || std::fabs(layer->pivot[i]) > 1e38) {
            out_.notes.push_back(where + ": pivot is not a finite position; the origin is used");
            pivot_[0] = pivot_[1] = pivot_[2] = 0.0;
            break;
        }
    }
    node.translation[0] = static_cast<float>(pivot_[0]);
    node.translation[1] = static_cast<float>(pivot_[1]);
    node.translation[2] = -static_cast<float>(pivot_[2]);
    op_.SetCurrentLayer(db_, layer->index);
    layer_ = layer;
    start_spots(layer);
    colorMaps_.clear();
    uvMaps_.clear();
    uvTexture_ = nullptr;
    const uint32_t keptType = layer->activeType;
    std::vector<Pending> pending;
    std::vector<int32_t> slots;
    nonFinite_ = badPoints_ = missingUv_ = 0;
    static const struct {
        uint32_t type;
        const char *one, *many;
        bool built;
    } kTypes[] = {{VZ_ID_FACE, "face", "faces", true},
                  {VZ_ID_PTCH, "subdivision patch", "subdivision patches", true},
                  {VZ_ID_CURV, "curve", "curves", false},
                  {VZ_ID_BONE, "bone", "bones", false},
                  {VZ_ID_MBAL, "metaball", "metaballs", false}};
    for (const auto &t : kTypes) {
        if (op_.SelectPolygonType(db_, t.type) != DB_OK) continue;
        const int32_t count = op_.GetPolygonCount(db_);
        if (count <= 0) continue;
        if (!t.built) {
            out_.notes.push_back(where + ": " + plural(static_cast<size_t>(count), t.one, t.many) + " skipped");
            continue;
        }
        if (t.type == VZ_ID_PTCH)
            out_.notes.push_back(where + ": " + plural(static_cast<size_t>(count), t.one, t.many) +
                                 " written as the polygons of the cage");
        build_set(layer, pending, slots);
    }
    if (keptType) op_.SelectPolygonType(db_, keptType);
    if (nonFinite_) out_.notes.push_back(where + ": " + plural(nonFinite_, "polygon", "polygons") + " with a non-finite point position skipped");
    if (badPoints_) out_.notes.push_back(where + ": " + plural(badPoints_, "polygon", "polygons") + " naming points the layer lacks skipped");
    if (missingUv_) out_.notes.push_back(where + ": " + plural(missingUv_, "polygon", "polygons") + " without texture coordinates (0, 0 given)");
    wait_spots();  // a layer without sets to gather
    // Primitives weld and optimise independently: on threads of their own
    // when there are several large ones.
    std::vector<MeshPrimitive> prims(pending.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < pending.size(); ++i)
        if (!pending[i].indices.empty()) order.push_back(i);
    size_t large = 0;
    for (size_t i : order) large += pending[i].indices.size() >= 100000;
    // Per primitive welded beside the feed: its positions' bounds, found there.
    constexpr float kBig = 3.0e38f;
    std::vector<std::array<float, 6>> fedBox(pending.size(), {kBig, kBig, kBig, -kBig, -kBig, -kBig});
    std::vector<char> fed(pending.size(), 0);
    if (feeding_) {
        // In order, on this thread: the feed is told of each as it is welded.
        if (layerBoxSet_) opts_.feed->bounds(node, layerBox_, layerBox_ + 3);
        for (size_t i : order) {
            if (layerBoxSet_ && fed_in_pieces(pending[i])) {
                finish_fed(pending[i], prims[i], fedBox[i].data());
                fed[i] = 1;
                continue;
            }
            finish(pending[i], prims[i], node.translation);
            if (layerBoxSet_ && prims[i].vertexCount)
                opts_.feed->welded(prims[i], prims[i].indices.size(), prims[i].vertexCount, true);
        }
    } else if (large > 1) {
        run_parallel(order.size(), [&](size_t at) { finish(pending[order[at]], prims[order[at]], node.translation); });
    } else {
        for (size_t i : order) finish(pending[i], prims[i], node.translation);
    }
    float vertexBox[6] = {0, 0, 0, 0, 0, 0};  // the node's vertices' smallest, then largest positions
    bool vertexBoxSet = false;
    for (size_t i : order) {
        MeshPrimitive &prim = prims[i];
        if (!prim.vertexCount) continue;
        // A primitive's smallest and largest positions (found by its weld
        // when fed), and the node's; the object's in the output frame (the
        // translation added to each position or to the smallest and largest
        // gives the same, rounding being monotonic).
        float box[6];
        if (fed[i]) {
            std::copy(fedBox[i].begin(), fedBox[i].end(), box);
        } else {
            std::copy(prim.positions.begin(), prim.positions.begin() + 3, box);
            std::copy(prim.positions.begin(), prim.positions.begin() + 3, box + 3);
            for (size_t v = 1; v < prim.vertexCount; ++v)
                for (size_t k = 0; k < 3; ++k) {
                    const float at = prim.positions[v * 3 + k];
                    box[k] = std::min(box[k], at);
                    box[3 + k] = std::max(box[3 + k], at);
                }
        }
        for (size_t k = 0; k < 3; ++k) {
            const float lo = box[k] + node.translation[k], hi = box[3 + k] + node.translation[k];
            if (!boundsSet_ || lo < out_.boundsMin[k]) out_.boundsMin[k] = lo;
            if (!boundsSet_ || hi > out_.boundsMax[k]) out_.boundsMax[k] = hi;
            if (!vertexBoxSet || box[k] < vertexBox[k]) vertexBox[k] = box[k];
            if (!vertexBoxSet || box[3 + k] > vertexBox[3 + k]) vertexBox[3 + k] = box[3 + k];
        }
        boundsSet_ = vertexBoxSet = true;
        node.primitives.push_back(std::move(prim));
    }
    if (feeding_ && layerBoxSet_ && (!vertexBoxSet || !std::equal(vertexBox, vertexBox + 6, layerBox_)))
        opts_.feed->bounds_differ();
}

bool Builder::run(std::string &error) {
    if (!op_.GetNextLayer || !op_.ProjectPolygonMaps) {
        error = "the database lacks the operations the mesh needs";
        return false;
    }
    const int32_t layerCount = op_.GetLayerCount(db_);
    if (opts_.layer >= layerCount || opts_.layer < -1) {
        error = "no layer " + std::to_string(opts_.layer) + " (the object has " + std::to_string(layerCount) +
                " layer(s), numbered from 0)";
        return false;
    }
    build_materials();
    if (opts_.feed && !opts_.optimize) {
        size_t built = 0;
        for (Layer *layer = op_.GetNextLayer(db_, nullptr); layer; layer = op_.GetNextLayer(db_, layer))
            built += (opts_.layer < 0 || layer->index == opts_.layer) && layer->index >= 0 && layer->index < layerCount;
        feeding_ = built == 1;
    }
    std::vector<int32_t> nodeOf(static_cast<size_t>(std::max(layerCount, 0)), -1);
    std::vector<Layer *> layers;
    for (Layer *layer = op_.GetNextLayer(db_, nullptr); layer; layer = op_.GetNextLayer(db_, layer)) {
        if (opts_.layer >= 0 && layer->index != opts_.layer) continue;
        if (layer->index < 0 || layer->index >= layerCount) continue;
        nodeOf[static_cast<size_t>(layer->index)] = static_cast<int32_t>(out_.nodes.size());
        layers.push_back(layer);
        out_.nodes.emplace_back();
        build_layer(layer, out_.nodes.back());
    }
    for (const auto &[name, count] : unknownSurfaces_)
        out_.notes.push_back(plural(count, "polygon names", "polygons name") + " surface \"" + name +
                             "\", which the object does not have; written without a material");
    // Parents among the built layers; a chain that comes back to itself is cut.
    for (size_t i = 0; i < layers.size(); ++i) {
        const int32_t parent = layers[i]->parent;
        if (parent < 0 || parent >= layerCount || nodeOf[static_cast<size_t>(parent)] < 0) continue;
        out_.nodes[i].parent = nodeOf[static_cast<size_t>(parent)];
    }
    for (size_t i = 0; i < out_.nodes.size(); ++i) {
        int32_t at = out_.nodes[i].parent;
        for (size_t steps = 0; at >= 0 && steps <= out_.nodes.size(); ++steps) {
            if (static_cast<size_t>(at) == i) {
                out_.notes.push_back("layer \"" + out_.nodes[i].name + "\": its parents lead back to it; written without a parent");
                out_.nodes[i].parent = -1;
                break;
            }
            at = out_.nodes[static_cast<size_t>(at)].parent;
        }
    }
    return true;
}

}  // namespace

bool build_mesh(ObjectDatabase *db, const BuildOptions &opts, BuiltMesh &out, std::string &error) {
    out = BuiltMesh{};
    error.clear();
    if (!db) {
        error = "no database";
        return false;
    }
    Layer *current = db->currentLayer;
    const double time = db->time;
    db->time = opts.time;
    bool ok = false;
    try {
        Builder builder(db, opts, out);
        ok = builder.run(error);
    } catch (const std::bad_alloc &) {
        error = "out of memory while building the mesh";
        ok = false;
    } catch (const std::length_error &) {
        error = "out of memory while building the mesh";
        ok = false;
    }
    db->time = time;
    if (current) db->operations.SetCurrentLayer(db, current->index);
    if (!ok) out = BuiltMesh{};
    return ok;
}

}  // namespace vz::meshbuild
