#include "import_notes.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "commands.h"
#include "formats/morla_text.h"
#include "morla_observer.h"

namespace {

std::string id_text(uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct Channel {
    long long polygons = 0;
    std::vector<int32_t> surfaceOf;  // per polygon record; -1 for none given
    std::vector<char> uvSurfaces;    // per surface: a polygon of it has UV values
    bool colors = false;
};

// What the notes need of the object: its layers, its own maps, and the
// point of each corner of the first layer's polygons (polygon i's corners
// run from cornerStart[i] to cornerStart[i + 1]).
struct ObjectFacts {
    int32_t layers = 0;
    long long firstLayerPolygons = 0;
    std::vector<std::string> ownMaps;
    int32_t points = 0;
    std::vector<size_t> cornerStart;
    std::vector<int32_t> cornerPoints;
    // The point a Morla corner reaches; -1 for a corner the object lacks.
    int32_t point_of(int32_t polygon, int32_t corner) const {
        if (polygon < 0 || static_cast<size_t>(polygon) + 1 >= cornerStart.size() || corner < 0) return -1;
        const size_t k = cornerStart[static_cast<size_t>(polygon)] + static_cast<size_t>(corner);
        return k < cornerStart[static_cast<size_t>(polygon) + 1] ? cornerPoints[k] : -1;
    }
};

// Per point, the value the latest channel gave it (its first corner there
// sends the point's value, as the import does), and the points where a later
// channel's value differs from an earlier one's.
// N values a point: 2 for UVs, 3 for colours.
template <int N>
struct PointValues {
    // One record per point, so that a corner's value touches one place.
    struct At {
        float value[N];
        int32_t channel;  // -1: no channel yet
    };
    std::vector<At> at;
    std::vector<bool> replaced;
    size_t replacedCount = 0;
    void reset(int32_t points) {
        at.assign(static_cast<size_t>(points), At{{}, -1});
        replaced.assign(static_cast<size_t>(points), false);
    }
    void give(int32_t point, int32_t channel, const float *values) {
        if (point < 0 || static_cast<size_t>(point) >= at.size()) return;
        const size_t p = static_cast<size_t>(point);
        At &here = at[p];
        if (here.channel == channel) return;  // a later corner of the same channel: its own value
        bool differs = false;
        for (int k = 0; k < N; ++k) differs = differs || here.value[k] != values[k];
        if (here.channel >= 0 && differs && !replaced[p]) {
            replaced[p] = true;
            ++replacedCount;
        }
        for (int k = 0; k < N; ++k) here.value[k] = values[k];
        here.channel = channel;
    }
    void release() {
        std::vector<At>().swap(at);
        std::vector<bool>().swap(replaced);
    }
};

ObjectFacts object_facts(ObjectDatabase *db);

// What the Morla file holds, as far as the notes need it. The values at
// points wait for the object when it comes after the first records.
class Survey : public vz::MorlaHandler {
public:
    explicit Survey(std::string file) : file_(std::move(file)) {}
    // The object (none: it cannot be loaded), once; the values held back for
    // want of it are placed.
    void set_object(ObjectDatabase *db) {
        if (db) object_ = object_facts(db);
        uvAt.reset(object_.points);
        colorAt.reset(object_.points);
        known_ = true;
        for (const Held &h : held_) place(h);
        std::vector<Held>().swap(held_);
    }
    // After the reading: what only the reading needed goes.
    void finish() {
        std::vector<size_t>().swap(object_.cornerStart);
        std::vector<int32_t>().swap(object_.cornerPoints);
        uvAt.release();
        colorAt.release();
        for (auto &[number, channel] : channels) std::vector<int32_t>().swap(channel.surfaceOf);
    }
    const ObjectFacts &object() const { return object_; }
    std::vector<std::string> names, images;
    PointValues<2> uvAt;
    PointValues<3> colorAt;
    std::map<int32_t, Channel> channels;
    std::vector<std::string> warnings;

    bool surface_count(int32_t count, long) override {
        if (count >= 0 && count < (1 << 20)) {
            names.assign(static_cast<size_t>(count), {});
            images.assign(static_cast<size_t>(count), {});
        }
        return true;
    }
    bool surface_name(int32_t s, std::string_view name, long) override {
        if (s >= 0 && static_cast<size_t>(s) < names.size()) names[static_cast<size_t>(s)] = name;
        return true;
    }
    bool surface_image(int32_t s, std::string_view path, long) override {
        if (s >= 0 && static_cast<size_t>(s) < images.size() && path != "NULL") images[static_cast<size_t>(s)] = path;
        return true;
    }
    // The reader has checked each count against the lines present, so the
    // arrays are no larger than the text.
    bool poly_count(int32_t channel, int32_t count, long) override {
        current_ = &channels[channel];
        currentNumber_ = channel;
        current_->polygons = count;
        current_->surfaceOf.assign(count > 0 ? static_cast<size_t>(count) : 0, -1);
        current_->uvSurfaces.assign(names.size(), 0);
        return true;
    }
    bool poly_surf(int32_t channel, int32_t polygon, int32_t surface, long) override {
        Channel *c = of(channel);
        if (c && polygon >= 0 && static_cast<size_t>(polygon) < c->surfaceOf.size())
            c->surfaceOf[static_cast<size_t>(polygon)] = surface;
        return true;
    }
    bool uv(int32_t channel, int32_t polygon, int32_t corner, double u, double v, long) override {
        Channel *c = of(channel);
        if (!c || polygon < 0 || static_cast<size_t>(polygon) >= c->surfaceOf.size()) return true;
        const int32_t surface = c->surfaceOf[static_cast<size_t>(polygon)];
        if (surface < 0 || static_cast<size_t>(surface) >= c->uvSurfaces.size()) return true;
        c->uvSurfaces[static_cast<size_t>(surface)] = 1;
        // Only surfaces with an image send UVs.
        if (static_cast<size_t>(surface) < images.size() && !images[static_cast<size_t>(surface)].empty())
            give({false, channel, polygon, corner, static_cast<float>(u), static_cast<float>(v), 0.0f});
        return true;
    }
    bool rgb(int32_t channel, int32_t polygon, int32_t corner, float r, float g, float b, long) override {
        if (Channel *c = of(channel)) c->colors = true;
        give({true, channel, polygon, corner, r, g, b});
        return true;
    }
    bool unknown_keyword(std::string_view word, long line) override {
        if (warnings.size() < 20)
            warnings.push_back(file_ + ":" + std::to_string(line) + ": warning: \"" + std::string(word) +
                               "\" is not a Morla keyword (they are upper case); the line is skipped");
        return true;
    }

private:
    // One corner's value on its way to its point.
    struct Held {
        bool color;
        int32_t channel, polygon, corner;
        float a, b, c;
    };
    void give(const Held &h) {
        if (known_)
            place(h);
        else
            held_.push_back(h);
    }
    void place(const Held &h) {
        const float values[3] = {h.a, h.b, h.c};
        const int32_t point = object_.point_of(h.polygon, h.corner);
        if (h.color)
            colorAt.give(point, h.channel, values);
        else
            uvAt.give(point, h.channel, values);
    }

    // The channel of a record: nearly always the one whose POLY_COUNT came last.
    Channel *of(int32_t channel) {
        if (current_ && channel == currentNumber_) return current_;
        auto it = channels.find(channel);
        return it == channels.end() ? nullptr : &it->second;
    }
    std::string file_;
    ObjectFacts object_;
    bool known_ = false;
    std::vector<Held> held_;
    Channel *current_ = nullptr;
    int32_t currentNumber_ = 0;
};

std::string channel_list(const std::vector<int32_t> &channels) {
    std::string text;
    for (size_t k = 0; k < channels.size(); ++k)
        text += (k == 0 ? "" : k + 1 == channels.size() ? " and " : ", ") + std::to_string(channels[k]);
    return text;
}

ObjectFacts object_facts(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    ObjectFacts facts;
    facts.layers = op.GetLayerCount(db);
    if (facts.layers <= 0) return facts;
    op.SetCurrentLayer(db, 0);
    facts.firstLayerPolygons = op.GetPolygonCount(db);
    facts.points = op.GetPointCount(db);
    // Sized first: the arrays are the size of the object's corners, and
    // growing them would copy and touch twice that.
    const int32_t polygons = op.GetPolygonCount(db);
    size_t corners = 0;
    for (int32_t i = 0; i < polygons; ++i)
        if (const Polygon *p = op.GetPolygon(db, i)) corners += p->vertexCount > 0 ? static_cast<size_t>(p->vertexCount) : 0;
    facts.cornerStart.reserve(static_cast<size_t>(polygons > 0 ? polygons : 0) + 1);
    facts.cornerPoints.reserve(corners);
    facts.cornerStart.push_back(0);
    for (int32_t i = 0; i < polygons; ++i) {
        if (const Polygon *p = op.GetPolygon(db, i))
            for (int32_t j = 0; j < p->vertexCount; ++j)
                facts.cornerPoints.push_back(p->points[j] >= 0 && p->points[j] < facts.points ? p->points[j] : -1);
        facts.cornerStart.push_back(facts.cornerPoints.size());
    }
    for (Vmap *m = op.GetNextVmap(db, nullptr, 0); m; m = op.GetNextVmap(db, m, 0))
        facts.ownMaps.push_back("vertex map " + id_text(m->type) + " \"" + m->name + "\"");
    for (Vmad *m = op.GetNextVmad(db, nullptr, 0); m; m = op.GetNextVmad(db, m, 0))
        facts.ownMaps.push_back("per-polygon vertex map " + id_text(m->type) + " \"" + m->name + "\"");
    for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, 0); m; m = op.GetNextPolygonTagMap(db, m, 0))
        if (id_text(m->type) != "SURF") facts.ownMaps.push_back("tag map " + id_text(m->type));
    return facts;
}

void object_notes(const ObjectFacts &facts, const Survey &survey, ImportNotes &out) {
    if (facts.layers > 1) {
        long long unused = 0;
        for (const auto &[number, channel] : survey.channels)
            if (channel.polygons > facts.firstLayerPolygons) unused += channel.polygons - facts.firstLayerPolygons;
        std::string note = "the object has " + plural(facts.layers, "layer", "layers") + "; the import brings the first";
        if (unused > 0) note += "; " + plural(unused, "Morla polygon record is", "Morla polygon records are") + " not used";
        out.notes.push_back(note);
    }
    if (!facts.ownMaps.empty()) {
        std::string list;
        for (const std::string &what : facts.ownMaps) list += (list.empty() ? "" : ", ") + what;
        out.notes.push_back("the object's own maps are not carried (the maps come from the Morla file): " + list);
    }
}

ImportNotes notes_of(const Survey &survey, bool uv, bool colors) {
    ImportNotes out;
    out.warnings = survey.warnings;

    std::vector<int32_t> uvChannels, colorChannels;
    std::set<int32_t> withoutImage;
    for (const auto &[number, channel] : survey.channels) {
        bool sends = false;
        for (size_t s = 0; s < channel.uvSurfaces.size(); ++s) {
            if (!channel.uvSurfaces[s]) continue;
            if (s < survey.images.size() && !survey.images[s].empty())
                sends = true;
            else
                withoutImage.insert(static_cast<int32_t>(s));
        }
        if (sends) uvChannels.push_back(number);
        if (channel.colors) colorChannels.push_back(number);
    }
    // Only where the values differ is anything replaced that a user would miss.
    if (uv && uvChannels.size() > 1 && survey.uvAt.replacedCount > 0)
        out.notes.push_back("channels " + channel_list(uvChannels) + " give UVs; at " +
                            plural(static_cast<long long>(survey.uvAt.replacedCount), "point", "points") +
                            " a later channel's values replace an earlier one's");
    if (colors && colorChannels.size() > 1 && survey.colorAt.replacedCount > 0)
        out.notes.push_back("channels " + channel_list(colorChannels) + " give colours; at " +
                            plural(static_cast<long long>(survey.colorAt.replacedCount), "point", "points") +
                            " a later channel's values replace an earlier one's");
    if (uv)
        for (int32_t s : withoutImage) {
            const std::string name = s >= 0 && static_cast<size_t>(s) < survey.names.size()
                                         ? survey.names[static_cast<size_t>(s)]
                                         : std::to_string(s);
            out.notes.push_back("the UVs of surface \"" + name + "\" are not sent: it names no image");
        }

    object_notes(survey.object(), survey, out);
    return out;
}

}  // namespace

ImportNotes import_notes(const std::string &morla, const std::string &object, bool uv, bool colors) {
    // The object first: the import's own memory is smallest while it reads.
    Survey survey(morla);
    std::string error;
    ObjectDatabase *db = load_any(object.c_str(), &error);
    survey.set_object(db);
    if (db) DestroyDatabase(&db);
    if (FILE *file = std::fopen(morla.c_str(), "rb")) {
        vz::MorlaError problem;
        vz::MorlaTextOptions options;
        // The import reports the file's own failures; the notes use what was read.
        (void)vz::morla_read_file(file, options, survey, problem);
        std::fclose(file);
    }
    survey.finish();
    return notes_of(survey, uv, colors);
}

struct ImportWatch::State {
    explicit State(const std::string &morla) : survey(morla) {}
    Survey survey;
    HostMorlaObserver observer{};
    bool complete = false;
};

ImportWatch::ImportWatch(const std::string &morla) : state_(std::make_unique<State>(morla)) {
    HostMorlaObserver &o = state_->observer;
    o.magic = HOST_MORLA_OBSERVER_MAGIC;
    o.size = sizeof o;
    o.data = state_.get();
    o.handler = static_cast<vz::MorlaHandler *>(&state_->survey);
    o.object = [](void *data, void *db) { static_cast<State *>(data)->survey.set_object(static_cast<ObjectDatabase *>(db)); };
    o.end = [](void *data, int complete) {
        auto *s = static_cast<State *>(data);
        s->survey.finish();
        s->complete = complete != 0;
    };
}

ImportWatch::~ImportWatch() = default;

const HostMorlaObserver *ImportWatch::observer() const { return &state_->observer; }

bool ImportWatch::notes(bool uv, bool colors, ImportNotes &out) const {
    if (!state_->complete) return false;
    out = notes_of(state_->survey, uv, colors);
    return true;
}
