// LoadMorlaMaps: the Morla file beside an object, read through the shared
// Morla text reader into the database's per-corner lists. Only channel 0
// carries what the library keeps.
#include "colors/morla_maps.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "convert/clip_register.h"
#include "core/alloc.h"
#include "core/name_index.h"
#include "formats/morla_text.h"
#include "formats/path_service.h"
#include "objdb/failure.h"
#include "core/text_copy.h"
#include "shading/call_scope.h"

namespace vz {

namespace {

constexpr uint16_t kColourChannel = 1;  // texture channel code and map-list channel bit of "COLR"
constexpr int16_t kProjectionUV = 5;
constexpr size_t kLibraryLine = 4095;

// One surface as the file lists it. The table comes zeroed from mem_calloc, so a surface whose
// name has not arrived yet has an empty name and no image.
struct NameEntry {
    char name[VZ_TEXT_SIZE];
    bool hasImage;
};

// Per-corner indices of the polygon whose corners are being read, and which
// corners have had a value of each kind.
struct CornerBuffer {
    // Entries are not cleared between polygons, so an index may still belong to an earlier one.
    // The list is fit to use only when count equals the polygon's corner count.
    int32_t *indices = nullptr;
    uint8_t *given = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;  // corners given a value
    ~CornerBuffer() {
        mem_free(indices);
        mem_free(given);
    }
    // Prepares for a polygon of n corners, reusing the arrays when they are large enough. The
    // capacity is raised only after both arrays have grown. Each new pointer is stored at once, so
    // the destructor frees the right block even when the second growth fails.
    bool reset(int32_t n) {
        if (n > capacity) {
            auto *i = static_cast<int32_t *>(mem_grow(indices, static_cast<size_t>(n) * sizeof(int32_t)));
            if (!i) return false;
            indices = i;
            auto *g = static_cast<uint8_t *>(mem_grow(given, static_cast<size_t>(n)));
            if (!g) return false;
            given = g;
            capacity = n;
        }
        if (n > 0) std::memset(given, 0, static_cast<size_t>(n));
        count = 0;
        return true;
    }
    // The corner must lie below the n of the last reset. A repeated corner replaces its index
    // without being counted again: values for corners 0, 1, 1, 2 of a triangle leave count at 3,
    // which still reads as complete.
    void set(int32_t corner, int32_t index) {
        indices[corner] = index;
        if (!given[corner]) {
            given[corner] = 1;
            ++count;
        }
    }
};

// Receives the text reader's callbacks in file order. Surface lines fill names_ and queue images;
// vert_count opens a polygon, the corner callbacks add records to the database and note their
// indices, and polygon_end hands the finished lists over. A callback that returns false stops the
// read, with the reason left in result by refuse or memory. The path is kept as a pointer, so the
// caller's buffer must outlive the reader.
class MapsReader final : public MorlaHandler {
public:
    MapsReader(ObjectDatabase *db, uint32_t flags, const char *path)
        : db_(db), op_(db->operations), flags_(flags), path_(path) {}
    MapsReader(const MapsReader &) = delete;
    MapsReader &operator=(const MapsReader &) = delete;
    ~MapsReader() {
        mem_free(names_);
        mem_free(pending_);
        mem_free(pendingText_);
    }

    // Meaningful once a callback has returned false; LoadMorlaMaps returns it when the read ends
    // as Stopped.
    DbError result = DB_OK;

    bool version(int32_t version, long) override {
        version_ = version;
        return true;
    }

    bool surface_count(int32_t count, long) override {
        mem_free(names_);
        namesChanged_ = true;
        // A count of 0 still allocates one entry, so a null pointer can only mean that memory ran
        // out. nameCount_ keeps the real count, and the range checks then accept no surface.
        names_ = static_cast<NameEntry *>(mem_calloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(NameEntry)));
        nameCount_ = names_ ? count : 0;
        return names_ ? true : memory();
    }

    // A surface number outside the announced count is skipped, but a name that does not fit or
    // that the object lacks refuses the file. The length test comes first, so an overlong name,
    // stored as empty, is never looked up.
    bool surface_name(int32_t surface, std::string_view name, long) override {
        if (surface < 0 || surface >= nameCount_) return true;
        NameEntry &entry = names_[surface];
        namesChanged_ = true;
        entry.hasImage = false;
        entry.name[0] = '\0';
        if (name.size() < sizeof entry.name) {
            std::memcpy(entry.name, name.data(), name.size());
            entry.name[name.size()] = '\0';
        }
        if (name.size() >= sizeof entry.name || !op_.FindSurface(db_, entry.name)) {
            char shown[64];
            std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(name.size() < 60 ? name.size() : 60),
                          name.data());
            return refuse("BAD_SURFACE [%d] {%s} ", static_cast<int>(surface), shown);
        }
        return true;
    }

    // Registers the clip at once but only queues the texture layer, which waits until the whole
    // file has been accepted. Images of channels other than 0 and the word NULL count as no image.
    bool surface_image(int32_t surface, std::string_view path, long line) override {
        if (channel_ != 0 || surface < 0 || surface >= nameCount_ || path == "NULL") return true;
        if (path.size() >= PATH_FIELD_SIZE - 1)
            return refuse("LINE[%ld] image path longer than %d characters ", line, static_cast<int>(PATH_FIELD_SIZE - 2));
        // The view carries no terminating zero, so the path is copied before it goes to
        // path_service as a C string. The length test above leaves room for the zero.
        char raw[PATH_FIELD_SIZE];
        std::memcpy(raw, path.data(), path.size());
        raw[path.size()] = '\0';
        char clean[PATH_FIELD_SIZE];
        PathRequest request{};
        request.path = raw;
        request.output = clean;
        if (!path_service(PATH_CLEAN_IMAGE, &request))
            return refuse("LINE[%ld] image path longer than %d characters ", line, static_cast<int>(PATH_FIELD_SIZE - 2));
        if (clip_add_still(db_, clean) == 0) return memory();
        if (!defer_texture(surface, clean)) return memory();
        // Set last, after the clip and the queued layer have both succeeded. has_image reads it to
        // decide whether a polygon's coordinates are kept.
        names_[surface].hasImage = true;
        return true;
    }

    // The file was read whole: the surfaces get their texture layers, in the
    // order of the image lines. A refused file leaves the materials as they
    // were, so what the object's own projection gives stays.
    void attach_textures() {
        for (int32_t i = 0; i < pendingCount_; ++i)
            attach_texture(names_[pending_[i].surface].name, pendingText_ + pending_[i].path);
    }

    // Needed for surface_image, which gets no channel number of its own; the polygon callbacks are
    // told theirs.
    bool channel(int32_t number, long) override {
        channel_ = number;
        return true;
    }

    bool poly_count(int32_t number, int32_t count, long) override {
        if (number != 0) return true;
        int32_t objectCount = op_.GetPolygonCount(db_);
        // The frees below wait for this test, so a file made for another object leaves the present
        // coordinates alone. With 12 polygons in the file and 10 in the object, the detail starts
        // "BAD_NUMOFPOLY {12} "; version 4 shows the word POLY_COUNT instead of the number.
        if (count != objectCount) {
            if (version_ == 4) return refuse("BAD_NUMOFPOLY {%s} ", "POLY_COUNT");
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
            return refuse("BAD_NUMOFPOLY {%s} ", text);
        }
        // The object's coordinates (and, as asked, colours and normals) give
        // way to the file's.
        op_.FreeMaps(db_);
        if (version_ == 4 && (flags_ & kMorlaColors)) op_.FreeColors(db_);
        if (version_ == 4 && (flags_ & kMorlaNormals)) op_.FreeNormals(db_);
        return true;
    }

    bool poly_index(int32_t number, int32_t, long) override {
        // Drops the previous polygon's surface. Without this, a polygon that has no POLY_SURF
        // entry would inherit it instead of falling back to its own surface name in has_image.
        if (number == 0) polySurface_ = -1;
        return true;
    }

    bool poly_surf(int32_t number, int32_t, int32_t surface, long line) override {
        if (number != 0) return true;
        if (surface < 0 || surface >= nameCount_)
            return refuse("LINE[%ld] POLY_SURF %d is outside the %d surfaces ", line, static_cast<int>(surface),
                          static_cast<int>(nameCount_));
        polySurface_ = surface;
        return true;
    }

    // Opens a polygon for corner values. Its count must equal the object's, which also bounds the
    // corner buffers and openPoints_. The surface entry has to come earlier, because has_image is
    // asked here, once for the whole polygon.
    bool vert_count(int32_t number, int32_t polygon, int32_t count, long) override {
        if (number != 0) return true;
        const Polygon *p = op_.GetPolygon(db_, polygon);
        if (!p || p->vertexCount != count)
            return refuse("BAD_POLY IDX[%d] NUM[%d] ", static_cast<int>(polygon), static_cast<int>(count));
        // All three buffers are reset even when colours or normals are not wanted, since
        // polygon_end checks all three and would otherwise see the counts of an earlier polygon.
        if (!maps_.reset(count) || !colors_.reset(count) || !normals_.reset(count)) return memory();
        open_ = polygon;
        openCount_ = count;
        openImage_ = has_image(p);
        openPoints_ = p->points;
        return true;
    }

    bool uv(int32_t number, int32_t polygon, int32_t corner, double u, double v, long line) override {
        if (number != 0) return true;
        if (!is_open(polygon, line)) return false;
        // Tested after is_open, so a misplaced line is refused even for a polygon without an
        // image. Nothing is stored here, the count stays 0 and polygon_end leaves the map list
        // alone.
        if (!openImage_) return true;
        // The vertical coordinate is turned over: v = 0.25 in the file is stored as 0.75. With
        // sharing, the point under this corner is passed along so that an equal coordinate there
        // can be reused; otherwise each call adds a record.
        int32_t index = (flags_ & kMorlaShareMaps) ? op_.FindOrAddMap(db_, openPoints_[corner], u, 1.0 - v, 1.0)
                                                   : op_.AddMap(db_, u, 1.0 - v, 1.0);
        if (index < 0) return memory();
        maps_.set(corner, index);
        return true;
    }

    bool cuv(int32_t number, int32_t polygon, int32_t corner, double, double u, double v, long line) override {
        // The first of the three values is dropped, and the other two take the same path as a
        // plain coordinate pair.
        return uv(number, polygon, corner, u, v, line);
    }

    bool rgb(int32_t number, int32_t polygon, int32_t corner, float r, float g, float b, long line) override {
        // The flag is tested before is_open, so when colours were not asked for, their lines are
        // passed over wherever they stand.
        if (number != 0 || !(flags_ & kMorlaColors)) return true;
        if (!is_open(polygon, line)) return false;
        int32_t index = op_.AddColor(db_, r, g, b, 1.0f);
        if (index < 0) return memory();
        colors_.set(corner, index);
        return true;
    }

    bool normal(int32_t number, int32_t polygon, int32_t corner, double x, double y, double z, long line) override {
        if (number != 0 || !(flags_ & kMorlaNormals)) return true;
        if (!is_open(polygon, line)) return false;
        const double n[3] = {x, y, z};
        int32_t index = op_.AddNormal(db_, n);
        if (index < 0) return memory();
        normals_.set(corner, index);
        return true;
    }

    // Has no channel number to filter by and brings its own third component, where uv stores 1.0.
    // It adds a record per call, whatever the sharing flag says.
    bool corner(int32_t polygon, int32_t corner, double u, double v, double w, long line) override {
        if (!is_open(polygon, line)) return false;
        if (!openImage_) return true;
        int32_t index = op_.AddMap(db_, u, 1.0 - v, w);
        if (index < 0) return memory();
        maps_.set(corner, index);
        return true;
    }

    // Every corner has had its values: the polygon's lists go to the database.
    bool polygon_end(int32_t number, int32_t polygon, long line) override {
        if (number != 0 || polygon != open_) return true;
        // The checks stop at the first incomplete kind, so its message is the one that stays. They
        // must run while open_ still holds the polygon, because the message names it.
        bool whole = hand_over(maps_, "texture coordinates", line) && hand_over(colors_, "colours", line) &&
                     hand_over(normals_, "normals", line);
        // Closed before anything is handed over, so later corner values for this polygon fail in
        // is_open rather than being gathered for lists already stored.
        open_ = -1;
        if (!whole) return false;
        if (maps_.count > 0) {
            // The list for the colour channel, image layer 0, is selected first; the indices set
            // next are meant for it. A count above 0 means a complete list here, as hand_over has
            // let only empty or full ones through.
            if (!op_.SelectPolygonMapList(db_, polygon, kColourChannel, 0)) return memory();
            op_.SetPolygonMapIndices(db_, polygon, openCount_, maps_.indices);
        }
        if (colors_.count > 0) op_.SetPolygonColorIndices(db_, polygon, openCount_, colors_.indices);
        if (normals_.count > 0) op_.SetPolygonNormalIndices(db_, polygon, openCount_, normals_.indices);
        return true;
    }

    // Formats the reason, appends the file's path and returns false, so a callback can end with
    // "return refuse(...)". The path follows without a separator, which is why the formats mostly
    // end in a space. The code passed on is the one already in lastError; DB_ERR_BAD_FORMAT
    // travels in result. The format attribute counts from 2 because the object itself is argument
    // 1.
    bool refuse(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        char text[sizeof db_->errorDetail];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        record_failure(db_, db_->lastError, "%s%s", text, path_);
        result = DB_ERR_BAD_FORMAT;
        return false;
    }

private:
    bool memory() {
        record_failure(db_, DB_ERR_MEMORY);
        result = DB_ERR_MEMORY;
        return false;
    }

    // Corner values arrive for the polygon whose corners were declared last;
    // a polygon visited again after its lists went to the database is refused.
    bool is_open(int32_t polygon, long line) {
        // open_ is -1 before the first vert_count and after each polygon_end, so values arriving
        // between polygons are refused too.
        if (polygon == open_) return true;
        return refuse("LINE[%ld] corner values for polygon %d after its corners were closed ", line,
                      static_cast<int>(polygon));
    }

    // A list goes over only whole: some corners without a value would leave
    // indices that point nowhere.
    bool hand_over(const CornerBuffer &buffer, const char *what, long line) {
        // No values at all is fine, as that kind is then left out. A triangle with coordinates for
        // 2 of its 3 corners is refused.
        if (buffer.count == 0 || buffer.count == openCount_) return true;
        return refuse("LINE[%ld] polygon %d has %s for %d of its %d corners ", line, static_cast<int>(open_), what,
                      static_cast<int>(buffer.count), static_cast<int>(openCount_));
    }

    // Whether the open polygon's corners get texture coordinates: its surface
    // (the POLY_SURF entry, else the object's surface name) names an image.
    bool has_image(const Polygon *p) const {
        // A surface number from the file settles the question directly, without comparing names.
        if (polySurface_ >= 0 && polySurface_ < nameCount_) return names_[polySurface_].hasImage;
        const Tag *tag = p->surfaceName >= 0 ? op_.GetTag(db_, p->surfaceName) : nullptr;
        const char *name = tag ? tag->text : "";
        // The first surface of the name, through an index of the names made
        // again only after they changed (the text names its surfaces before
        // its polygons).
        if (namesChanged_) {
            // The index holds positions in names_, and the lambda turns a position back into its
            // text. hasImage is read from the table at lookup, so image lines arriving later need
            // no rebuild. Filling stops as soon as the index reports that it is not ok.
            nameIndex_.clear();
            namesChanged_ = false;
            for (int32_t i = 0; i < nameCount_ && nameIndex_.ok(); ++i)
                nameIndex_.find_or_insert(names_[i].name, i, [&](int32_t at) { return names_[at].name; });
        }
        // Without room for the index, the names are searched.
        if (nameIndex_.ok()) {
            // A miss is final and means no image. A hit counts only if the full names agree;
            // otherwise the plain search below decides.
            const int32_t at = nameIndex_.find(name, [&](int32_t i) { return names_[i].name; });
            // The index compares 255 bytes, as long as a stored name can be.
            if (at < 0 || std::strcmp(names_[at].name, name) == 0) return at >= 0 && names_[at].hasImage;
        }
        for (int32_t i = 0; i < nameCount_; ++i)
            if (std::strcmp(names_[i].name, name) == 0) return names_[i].hasImage;
        return false;
    }

    // Remembers a surface's image for attach_textures; the paths are kept
    // end to end, so the memory is about the image lines' own.
    bool defer_texture(int32_t surface, const char *path) {
        const size_t length = std::strlen(path) + 1;
        auto *entries = static_cast<PendingTexture *>(
            mem_grow(pending_, (static_cast<size_t>(pendingCount_) + 1) * sizeof(PendingTexture)));
        if (!entries) return false;
        pending_ = entries;
        auto *text = static_cast<char *>(mem_grow(pendingText_, pendingTextSize_ + length));
        if (!text) return false;
        pendingText_ = text;
        std::memcpy(pendingText_ + pendingTextSize_, path, length);
        // An offset is kept because growing the text may move it, which would leave pointers
        // dangling. A first path of 5 characters takes 6 bytes with its zero, so the second starts
        // at offset 6.
        pending_[pendingCount_++] = {surface, pendingTextSize_};
        pendingTextSize_ += length;
        return true;
    }

    // The surface's material gets an image-mapped texture layer on the colour
    // channel; nothing when materials are not available.
    void attach_texture(const char *surfaceName, const char *imagePath) {
        // These operations may be null in the table, so they are tested before use.
        if (!op_.GetMaterial || !op_.GetTextureLayer || !op_.CreateTextureLayer) return;
        SurfaceEntry *entry = op_.FindSurface(db_, surfaceName);
        if (!entry) return;
        Material *material = op_.GetMaterial(db_, entry->index);
        if (!material) return;
        TextureLayer *layer = op_.GetTextureLayer(db_, material, kColourChannel, 0);
        // An existing first layer on the channel is reused and overwritten below; a new one is
        // made only when there is none.
        if (!layer) layer = op_.CreateTextureLayer(db_, material);
        if (!layer) return;
        layer->flags |= 0x0002;
        layer->channel = kColourChannel;
        layer->imageLayer = 0;
        layer->projection = kProjectionUV;
        copy_text(layer->imageName, sizeof layer->imageName, imagePath);
        copy_text(material->morlaFileName, sizeof material->morlaFileName, path_);
    }

    ObjectDatabase *db_;
    ObjectDatabaseOperations &op_;
    uint32_t flags_;
    const char *path_;
    int32_t version_ = 0;
    int32_t channel_ = 0;
    NameEntry *names_ = nullptr;
    int32_t nameCount_ = 0;
    // Mutable because has_image is const yet rebuilds the index on its first lookup after a name
    // has changed.
    mutable NameIndex nameIndex_;
    mutable bool namesChanged_ = false;
    int32_t polySurface_ = -1;
    int32_t open_ = -1;
    int32_t openCount_ = 0;
    bool openImage_ = false;
    // Borrowed from the database's polygon by vert_count, not owned; uv reads it for the shared
    // lookup.
    const int32_t *openPoints_ = nullptr;
    CornerBuffer maps_, colors_, normals_;
    struct PendingTexture {
        int32_t surface;
        size_t path;  // offset in pendingText_
    };
    PendingTexture *pending_ = nullptr;
    int32_t pendingCount_ = 0;
    char *pendingText_ = nullptr;
    size_t pendingTextSize_ = 0;
};

}  // namespace

// Opens the file beside the object, runs it through MapsReader and attaches the texture layers
// only if the whole read succeeded. Failures found by a callback have already been recorded; those
// found by the text reader are turned into a message and a return code at the end.
DbError LoadMorlaMaps(ObjectDatabase *db, uint32_t flags) {
    if (!db) return DB_ERR_PARAM;
    record_failure(db, DB_OK);
    char path[PATH_FIELD_SIZE];
    // The stored name must end within its array before it can be used as a C string, so the search
    // for the zero comes first.
    if (!std::memchr(db->fileName, '\0', sizeof db->fileName) || !path_with_extension(db->fileName, ".morla", path)) {
        record_failure(db, db->lastError, "%s", "MORLA PATH TOO LONG");
        return DB_ERR_FILE_OPEN;
    }
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        record_failure(db, db->lastError, "%s", path);
        return DB_ERR_FILE_OPEN;
    }
    // Shared coordinates are searched among a point's corners: with links,
    // its own corners instead of the whole set (the same records).
    CallPointLinks links(db);
    if (flags & kMorlaShareMaps) {
        const DbError rc = links.build_if_free();
        if (rc != DB_OK) {
            // This return comes before the normal close below, so the file has to be closed here.
            std::fclose(file);
            return rc;
        }
    }
    MorlaTextOptions options;
    options.maxLine = kLibraryLine;
    options.singlePrecision = false;
    options.channelStartsAtZero = true;
    MapsReader reader(db, flags, path);
    MorlaError error;
    bool ok = morla_read_file(file, options, reader, error);
    std::fclose(file);
    if (ok) {
        reader.attach_textures();
        return DB_OK;
    }
    // The callback has recorded its own detail, and recording again would replace it.
    if (error.problem == MorlaProblem::Stopped) return reader.result;
    switch (error.problem) {
        case MorlaProblem::Memory:
            record_failure(db, DB_ERR_MEMORY);
            return DB_ERR_MEMORY;
        // refuse sets result to DB_ERR_BAD_FORMAT, so the read error is returned directly instead
        // of through result.
        case MorlaProblem::ReadFailed: reader.refuse("READ ERROR "); return DB_ERR_FILE_READ;
        case MorlaProblem::NoVersion: reader.refuse("BAD_VERSION {} "); break;
        case MorlaProblem::BadVersion: reader.refuse("BAD_VERSION {%.100s} ", error.text); break;
        case MorlaProblem::BadVersionLine:
            reader.refuse("BAD VERSION [%d]", static_cast<int>(error.number));
            break;
        default: {
            char what[200];
            morla_describe(error, what, sizeof what);
            reader.refuse("LINE[%ld] %s ", error.line, what);
            break;
        }
    }
    return DB_ERR_BAD_FORMAT;
}

}  // namespace vz
