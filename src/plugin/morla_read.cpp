// The plug-in's Morla reader: fills the context's channels, polygons, corners
// and surfaces from the records the shared Morla text reader hands over.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/alloc.h"
#include "core/hash.h"
#include "formats/morla_text.h"
#include "morla_observer.h"
#include "plugin/import_context.h"
#include "plugin/object_load.h"
#include "plugin/transfer.h"

namespace vz::plugin {

namespace {

// What the reader found wrong, for the refusal message.
enum class Why { None, Memory, Message };

class ContextFiller final : public MorlaHandler {
public:
    explicit ContextFiller(ImportContext *context) : c_(context) {}
    ContextFiller(const ContextFiller &) = delete;
    ContextFiller &operator=(const ContextFiller &) = delete;
    // Only the hash table belongs to the filler; the channels it points to stay in the context's
    // list.
    ~ContextFiller() { mem_free(slots_); }

    Why why = Why::None;
    long line = 0;
    const char *message = nullptr;

    bool version(int32_t version, long) override {
        c_->morlaVersion = version;
        // The positional layout puts everything into channel 0.
        if (version == 1 || version == 2) {
            node_ = node(0);
            if (!node_) return memory();
        }
        return true;
    }

    bool surface_count(int32_t count, long) override {
        return context_create_surfaces(c_, count) ? true : memory();
    }

    bool surface_name(int32_t surface, std::string_view name, long at) override {
        MorlaSurface *s = context_surface(c_, surface);
        if (!s) return true;
        return copy(s->name, sizeof s->name, name, at, "a surface name longer than 254 characters");
    }

    // The word NULL stands for no image: the field is left as it was, which is empty in a freshly
    // created surface.
    bool surface_image(int32_t surface, std::string_view path, long at) override {
        MorlaSurface *s = context_surface(c_, surface);
        if (!s || path == "NULL") return true;
        return copy(s->imageFile, sizeof s->imageFile, path, at, "an image path longer than 256 characters");
    }

    bool surface_clamp(int32_t surface, int32_t value, long) override {
        if (MorlaSurface *s = context_surface(c_, surface)) s->clamp = value;
        return true;
    }

    bool channel(int32_t number, long) override { return node(number) || memory(); }

    bool poly_count(int32_t number, int32_t count, long) override {
        MorlaChannel *n = node(number);
        if (!n) return memory();
        return channel_create_polygons(n, count) ? true : memory();
    }

    bool poly_surf(int32_t number, int32_t polygon, int32_t surface, long) override {
        if (MorlaPolygon *p = polygon_at(number, polygon)) p->surface = surface;
        return true;
    }

    bool vert_count(int32_t number, int32_t polygon, int32_t count, long) override {
        MorlaPolygon *p = polygon_at(number, polygon);
        if (!p) return true;
        return polygon_create_vertices(c_, p, count) ? true : memory();
    }

    bool uv(int32_t number, int32_t polygon, int32_t corner, double u, double v, long) override {
        if (MorlaVertex *x = vertex_at(number, polygon, corner)) {
            x->uv[0] = static_cast<float>(u);
            x->uv[1] = static_cast<float>(v);
        }
        return true;
    }

    // A corner stores two texture coordinates, so the first of the three values is dropped here,
    // while corner() drops the last.
    bool cuv(int32_t number, int32_t polygon, int32_t corner, double, double u, double v, long at) override {
        return uv(number, polygon, corner, u, v, at);
    }

    bool rgb(int32_t number, int32_t polygon, int32_t corner, float r, float g, float b, long) override {
        if (MorlaVertex *x = vertex_at(number, polygon, corner)) {
            x->color[0] = r;
            x->color[1] = g;
            x->color[2] = b;
            // Only channels that carry colours send them.
            if (MorlaChannel *n = node(number)) n->hasColors = 1;
        }
        return true;
    }

    bool corner(int32_t polygon, int32_t corner, double u, double v, double, long at) override {
        return uv(0, polygon, corner, u, v, at);
    }

private:
    bool memory() {
        why = Why::Memory;
        return false;
    }

    // Whole-line texts are refused rather than cut: a cut image path would
    // name another file.
    bool copy(char *dest, size_t destSize, std::string_view text, long at, const char *what) {
        // The comparison keeps one byte for the terminator: a 255-byte name field takes 254
        // characters and refuses 255. The view need not be terminated, so its size governs the
        // copy.
        if (text.size() >= destSize) {
            why = Why::Message;
            line = at;
            // Only the pointer is kept, so what must outlive the read; the callers pass string
            // literals.
            message = what;
            return false;
        }
        std::memcpy(dest, text.data(), text.size());
        dest[text.size()] = '\0';
        return true;
    }

    // The channel node of that number, appended when new. The last one is
    // kept at hand, as records come channel by channel; the others are found
    // through a hash of their numbers, so many channels cost linear time.
    MorlaChannel *node(int32_t number) {
        if (node_ && node_->channel == number) return node_;
        return find_node(number);
    }
    [[gnu::noinline]] MorlaChannel *find_node(int32_t number) {
        if (!index_channels()) return nullptr;
        MorlaChannel **slot = slot_of(number);
        if (!*slot) {
            if (!reserve(known_ + 1)) return nullptr;
            MorlaChannel *added = context_append_channel(c_, last_, number);
            if (!added) return nullptr;
            last_ = added;
            *slot_of(number) = added;
            ++known_;
            slot = slot_of(number);
        }
        node_ = *slot;
        return node_;
    }

    static uint32_t hash(int32_t number) { return static_cast<uint32_t>(hash_key(static_cast<uint32_t>(number))); }
    MorlaChannel **slot_of(int32_t number) {
        uint32_t mask = slotCount_ - 1;
        for (uint32_t k = hash(number) & mask;; k = (k + 1) & mask)
            if (!slots_[k] || slots_[k]->channel == number) return &slots_[k];
    }
    // Room for channels with the table at most half full.
    bool reserve(size_t channels) {
        if (slotCount_ >= 2 * channels) return true;
        size_t count = slotCount_ ? slotCount_ * 2 : 16;
        while (count < 2 * channels) count *= 2;
        auto *slots = static_cast<MorlaChannel **>(mem_calloc(count * sizeof(MorlaChannel *)));
        if (!slots) return false;
        mem_free(slots_);
        slots_ = slots;
        slotCount_ = static_cast<uint32_t>(count);
        for (MorlaChannel *n = c_->channels; n; n = n->next) *slot_of(n->channel) = n;
        return true;
    }
    // The first look-up indexes the channels the context already has.
    bool index_channels() {
        if (slots_) return true;
        known_ = 0;
        for (MorlaChannel *n = c_->channels; n; n = n->next) {
            ++known_;
            last_ = n;
        }
        return reserve(known_ > 0 ? known_ : 1);
    }

    // Goes through node(), so even a look-up can append a channel; one just added has no polygons
    // and yields nullptr.
    MorlaPolygon *polygon_at(int32_t number, int32_t polygon) {
        MorlaChannel *n = node(number);
        return n ? channel_polygon(n, polygon) : nullptr;
    }

    MorlaVertex *vertex_at(int32_t number, int32_t polygon, int32_t corner) {
        MorlaPolygon *p = polygon_at(number, polygon);
        return p ? polygon_vertex(p, corner) : nullptr;
    }

    ImportContext *c_;
    MorlaChannel *node_ = nullptr;
    MorlaChannel *last_ = nullptr;
    MorlaChannel **slots_ = nullptr;
    uint32_t slotCount_ = 0;  // a power of two
    size_t known_ = 0;
};


// Hands every record to the filler while it goes on, and to the host's
// watcher, when there is one, until the reader ends: the watcher's picture of
// the file must not depend on where the import stopped. The companion object
// goes to the watcher as soon as its load has ended, checked between records;
// after kMaxBefore records without it the reading waits for it, so that what
// the watcher holds back for want of it stays small.
class Tee final : public MorlaHandler {
public:
    Tee(ContextFiller &filler, const HostMorlaObserver *observer, ObjectLoad *load)
        : filler_(filler), observer_(observer), load_(load),
          watcher_(observer && load ? static_cast<MorlaHandler *>(observer->handler) : nullptr) {
        if (!watcher_) observer_ = nullptr;
    }
    Tee(const Tee &) = delete;
    Tee &operator=(const Tee &) = delete;
    ~Tee() = default;

    // Ends the watcher's reading: the object first, if it has not had it.
    void end(bool complete) {
        if (!observer_) return;
        if (!objectGiven_) give_object();
        observer_->end(observer_->data, complete && watcher_ ? 1 : 0);
    }

    bool version(int32_t a, long l) override { return both([&](auto &h) { return h.version(a, l); }); }
    bool surface_count(int32_t a, long l) override {
        return both([&](auto &h) { return h.surface_count(a, l); });
    }
    bool surface_name(int32_t a, std::string_view t, long l) override {
        return both([&](auto &h) { return h.surface_name(a, t, l); });
    }
    bool surface_image(int32_t a, std::string_view t, long l) override {
        return both([&](auto &h) { return h.surface_image(a, t, l); });
    }
    bool surface_clamp(int32_t a, int32_t b, long l) override {
        return both([&](auto &h) { return h.surface_clamp(a, b, l); });
    }
    bool channel(int32_t a, long l) override { return both([&](auto &h) { return h.channel(a, l); }); }
    bool poly_count(int32_t a, int32_t b, long l) override {
        return both([&](auto &h) { return h.poly_count(a, b, l); });
    }
    bool poly_index(int32_t a, int32_t b, long l) override {
        return both([&](auto &h) { return h.poly_index(a, b, l); });
    }
    bool poly_surf(int32_t a, int32_t b, int32_t c, long l) override {
        return both([&](auto &h) { return h.poly_surf(a, b, c, l); });
    }
    bool poly_user(int32_t a, int32_t b, int32_t c, long l) override {
        return both([&](auto &h) { return h.poly_user(a, b, c, l); });
    }
    bool vert_count(int32_t a, int32_t b, int32_t c, long l) override {
        return both([&](auto &h) { return h.vert_count(a, b, c, l); });
    }
    bool vert_index(int32_t a, int32_t b, int32_t c, long l) override {
        return both([&](auto &h) { return h.vert_index(a, b, c, l); });
    }
    bool uv(int32_t a, int32_t b, int32_t c, double u, double v, long l) override {
        return both([&](auto &h) { return h.uv(a, b, c, u, v, l); });
    }
    bool cuv(int32_t a, int32_t b, int32_t c, double x, double u, double v, long l) override {
        return both([&](auto &h) { return h.cuv(a, b, c, x, u, v, l); });
    }
    bool rgb(int32_t a, int32_t b, int32_t c, float r, float g, float bl, long l) override {
        return both([&](auto &h) { return h.rgb(a, b, c, r, g, bl, l); });
    }
    bool normal(int32_t a, int32_t b, int32_t c, double x, double y, double z, long l) override {
        return both([&](auto &h) { return h.normal(a, b, c, x, y, z, l); });
    }
    bool polygon_end(int32_t a, int32_t b, long l) override {
        return both([&](auto &h) { return h.polygon_end(a, b, l); });
    }
    bool unknown_keyword(std::string_view w, long l) override {
        return both([&](auto &h) { return h.unknown_keyword(w, l); });
    }
    bool corner(int32_t a, int32_t b, double u, double v, double w, long l) override {
        return both([&](auto &h) { return h.corner(a, b, u, v, w, l); });
    }

private:
    static constexpr long kMaxBefore = long{1} << 20;

    // The filler is called as itself (it is final, so its calls go inline);
    // the watcher through the handler class.
    template <class Call>
    bool both(Call call) {
        if (watcher_ && !objectGiven_ && (load_->ready() || ++before_ > kMaxBefore)) give_object();
        if (live_ && !call(filler_)) {
            live_ = false;
            if (filler_.why == Why::Memory) watcher_ = nullptr;  // the watcher's picture is incomplete
        }
        if (watcher_ && !call(*watcher_)) watcher_ = nullptr;
        return live_ || watcher_;
    }

    void give_object() {
        objectGiven_ = true;
        ObjectDatabase *db = load_->loaded();
        observer_->object(observer_->data, db);
        // The watcher has seen the object's own maps; they go now rather
        // than after the reading, which holds the import's peak.
        if (db) drop_object_maps(db);
    }

    ContextFiller &filler_;
    const HostMorlaObserver *observer_;
    ObjectLoad *load_;
    MorlaHandler *watcher_;
    bool live_ = true;
    bool objectGiven_ = false;
    long before_ = 0;
};

// The host's watcher of the reading, when it offers one.
const HostMorlaObserver *find_observer(HostGlobalFunc global) {
    if (!global) return nullptr;
    const auto *o = static_cast<const HostMorlaObserver *>(global(HOST_MORLA_OBSERVER_SERVICE, 0));
    if (!o || o->magic != HOST_MORLA_OBSERVER_MAGIC || o->size != sizeof(HostMorlaObserver) || !o->handler ||
        !o->object || !o->end)
        return nullptr;
    return o;
}

}  // namespace

bool read_morla_file(ImportContext *context, HostObjectImport *record, HostGlobalFunc global, ObjectLoad *load) {
    // The path must be terminated inside its field before it is opened.
    if (!std::memchr(context->morlaPath, '\0', sizeof context->morlaPath)) {
        record->result = HOST_IMPORT_NOREC;
        return false;
    }
    FILE *file = std::fopen(context->morlaPath, "rb");
    if (!file) {
        import_refuse(record, HOST_IMPORT_NOREC, "Cannot open the Morla file \"%s\".", context->morlaPath);
        return false;
    }
    context->morlaFile = file;

    MorlaTextOptions options;
    options.maxLine = 1023;
    options.singlePrecision = true;
    options.channelStartsAtZero = false;
    ContextFiller filler(context);
    Tee tee(filler, find_observer(global), load);
    MorlaError error;
    bool ok = morla_read_file(file, options, tee, error);
    tee.end(error.problem != MorlaProblem::Memory);
    std::fclose(file);
    context->morlaFile = nullptr;
    // The filler's own refusal comes first: the reading may have gone on
    // past it for the watcher.
    if (filler.why != Why::None) ok = false;
    if (ok) {
        if (context->morlaVersion == 4) context->currentChannel = context->channels;
        return true;
    }

    if (filler.why == Why::Memory || (filler.why == Why::None && error.problem == MorlaProblem::Memory)) {
        import_fail_memory(record);
        return false;
    }
    char what[256];
    long line = error.line;
    if (filler.why == Why::Message) {
        std::snprintf(what, sizeof what, "%s", filler.message);
        line = filler.line;
    } else {
        morla_describe(error, what, sizeof what);
    }
    if (line > 0)
        import_refuse(record, HOST_IMPORT_BADFILE, "Morla file \"%s\", line %ld: %s.", context->morlaPath, line, what);
    else
        import_refuse(record, HOST_IMPORT_BADFILE, "Morla file \"%s\": %s.", context->morlaPath, what);
    return false;
}

}  // namespace vz::plugin
