// The plug-in's Morla reader: fills the context's channels, polygons, corners
// and surfaces from the records the shared Morla text reader hands over.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/alloc.h"
#include "core/hash.h"
#include "formats/morla_text.h"
#include "plugin/import_context.h"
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
        if (text.size() >= destSize) {
            why = Why::Message;
            line = at;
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

}  // namespace

bool read_morla_file(ImportContext *context, HostObjectImport *record) {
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
    MorlaError error;
    bool ok = morla_read_file(file, options, filler, error);
    std::fclose(file);
    context->morlaFile = nullptr;
    if (ok) {
        if (context->morlaVersion == 4) context->currentChannel = context->channels;
        return true;
    }

    if (error.problem == MorlaProblem::Memory || filler.why == Why::Memory) {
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
