// What the import module's tests share: a scratch folder that also serves as
// the profile folder, companion objects built with the library, Morla files
// written from a description, the module attached to the stand-in host, and a
// recording host for tests that look at every call in order.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_records.h"
#include "core/alloc.h"
#include "standin_host.h"
#include "support/env_var.h"
#include "support/iff_builder.h"
#include "vedizavo/objdb.h"

extern "C" HostModuleDescriptor _mod_descrip;

namespace plugin_test {

inline constexpr uint32_t kTxuv = VZ_ID4('T', 'X', 'U', 'V');
// The trailing space is part of the ID, which has four characters.
inline constexpr uint32_t kRgb = VZ_ID4('R', 'G', 'B', ' ');
inline constexpr uint32_t kSurf = VZ_ID4('S', 'U', 'R', 'F');
inline constexpr uint32_t kFace = VZ_ID4('F', 'A', 'C', 'E');

// -- Files

inline bool write_file(const std::string &path, const std::string &text) {
    // Binary mode keeps line ends such as "\r\n" exactly as the test wrote them.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed after a short write too; its
    // result also reports data that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened gives the same empty string as an empty file, so a test that must
// tell them apart has to check for the file itself.
inline std::string read_file(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    return text;
}

// A fresh folder removed with what it holds.
class Scratch {
public:
    Scratch() {
        std::string pattern = testing::TempDir() + "vz_plugin_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
        // terminator.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // On failure path_ stays empty. The fixtures' SetUp stops the test on that, and the
        // destructor then removes nothing.
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~Scratch() {
        // Selects the remove_all overload that reports through an error code, so a failed clean-up
        // does not throw out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would both remove the same folder, the first while the other is still in use.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// -- Companion objects

// One surface body: a version-2 sub-chunk stream.
inline std::vector<uint8_t> surface_body(float red, bool withVcol = false) {
    IffBuilder b;
    b.begin("COLR", true).vec(red, 0.5f, 0.25f).vx(0).end();
    b.begin("DIFF", true).f4(0.75f).vx(0).end();
    if (withVcol) b.begin("VCOL", true).f4(1.0f).vx(0).id("RGB ").s0("Old Colors").end();
    return b.bytes;
}

struct ObjectPolygon {
    // Zero-based indices into the points of the same layer.
    std::vector<int32_t> points;
    std::string surface;  // empty: no surface tag
};

struct ObjectLayer {
    std::vector<std::array<double, 3>> points;
    std::vector<ObjectPolygon> polygons;
};

struct ObjectSpec {
    std::vector<ObjectLayer> layers;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> surfaces;  // name, version-2 body
};

// Writes the object with the library's writer; format 1 writes the first
// layer as a version-1 file (surfaces converted).
inline bool write_object(const std::string &path, const ObjectSpec &spec, int32_t format = 2) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    // The bodies in the spec are version-2 streams, so the database is marked as version 2 before
    // they are stored. The version of the written file is chosen separately, by the format
    // argument of SaveObject.
    db->format = 2;
    // Once this turns false, the && chains skip the remaining adds and the save, but control still
    // reaches DestroyDatabase, so a failed build does not leak the database.
    bool ok = true;
    for (const auto &[name, body] : spec.surfaces) {
        op.AddSurface(db, name.c_str());
        ok = ok && op.SetSurfaceData(db, name.c_str(), static_cast<int32_t>(body.size()), body.data()) == DB_OK;
    }
    int n = 0;
    for (const ObjectLayer &layer : spec.layers) {
        std::string name = "Layer" + std::to_string(n++);
        ok = ok && op.AddLayer(db, name.c_str()) != nullptr;
        for (const auto &p : layer.points) ok = ok && op.AddPoint(db, p.data()) >= 0;
        op.SelectPolygonType(db, kFace);
        for (const ObjectPolygon &polygon : layer.polygons)
            ok = ok && op.AddPolygon(db, static_cast<int32_t>(polygon.points.size()), polygon.points.data(),
                                     polygon.surface.empty() ? nullptr : polygon.surface.c_str()) >= 0;
    }
    if (format == 1) op.SetCurrentLayer(db, 0);
    ok = ok && op.SaveObject(db, path.c_str(), format, 0) == DB_OK;
    DestroyDatabase(&db);
    return ok;
}

// A w x h grid of points with (w-1) x (h-1) quads, all on one surface.
inline ObjectLayer grid_layer(int w, int h, const std::string &surface) {
    ObjectLayer layer;
    // Points are stored row by row, which puts point (x, y) at index y * w + x; the polygon loop
    // relies on this order.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) layer.points.push_back({double(x), double(y), 0.0});
    // Corners run around the quad, starting at its lowest index. In a grid 3 wide the first quad
    // is 0, 1, 4, 3. A width or height of 1 gives points but no polygons.
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x)
            layer.polygons.push_back({{y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x}, surface});
    return layer;
}

// -- Morla files

struct MorlaCorner {
    float u = 0, v = 0;
    // Written for version 4 alone, and there only while MorlaSpec::colors is set.
    float r = 0, g = 0, b = 0;
};

struct MorlaPoly {
    // Index into MorlaSpec::surfaces. The older layout has no place for it and leaves it out.
    int surface = 0;
    std::vector<MorlaCorner> corners;
};

struct MorlaChannelSpec {
    // Written as it stands and independent of the position in the list, so a test can leave gaps
    // or put channels out of order.
    int number = 0;
    std::vector<MorlaPoly> polygons;
};

struct MorlaSpec {
    // 4 selects the keyword layout in morla_text. Other values select the older plain layout and
    // appear as its first line.
    int version = 4;
    std::vector<std::pair<std::string, std::string>> surfaces;  // name, image ("" writes NULL)
    std::vector<MorlaChannelSpec> channels;                     // in file order
    bool colors = true;                                         // version 4: write VERT_RGB lines
};

inline std::string morla_text(const MorlaSpec &spec) {
    std::ostringstream out;
    out.precision(9);  // every float reads back exactly
    out << spec.version << "\n";
    if (spec.version == 4) {
        out << "VERSION 4\nSURFACE_COUNT " << spec.surfaces.size() << "\n";
        for (size_t s = 0; s < spec.surfaces.size(); ++s) {
            out << "SURFACE " << s << "\nSURFACE_NAME\n" << spec.surfaces[s].first << "\nSURFACE_IMAGE_FILE\n"
                << (spec.surfaces[s].second.empty() ? "NULL" : spec.surfaces[s].second) << "\n";
        }
        for (const MorlaChannelSpec &channel : spec.channels) {
            out << "CHANNEL " << channel.number << "\nPOLY_COUNT " << channel.polygons.size() << "\n";
            for (size_t i = 0; i < channel.polygons.size(); ++i) {
                const MorlaPoly &p = channel.polygons[i];
                out << "POLY " << i << "\nPOLY_SURF " << p.surface << "\nPOLY_VERT_COUNT " << p.corners.size() << "\n";
                for (size_t j = 0; j < p.corners.size(); ++j) {
                    const MorlaCorner &c = p.corners[j];
                    out << "VERT " << j << "\nVERT_UV " << c.u << " " << c.v << "\n";
                    if (spec.colors) out << "VERT_RGB " << c.r << " " << c.g << " " << c.b << "\n";
                }
            }
        }
        return out.str();
    }
    // The older layout lists the surface names, then the images in the same order, then the
    // polygons of the first channel alone. Surface indices, colours and further channels are
    // dropped. A quad at index 0 starts with the line "0 4", followed by four lines of u and v.
    out << spec.surfaces.size() << "\n";
    for (const auto &s : spec.surfaces) out << s.first << "\n";
    for (const auto &s : spec.surfaces) out << (s.second.empty() ? "NULL" : s.second) << "\n";
    // A named empty list gives both arms of the conditional the same type, so the reference binds
    // to an existing vector and no copy is made.
    const std::vector<MorlaPoly> none;
    const std::vector<MorlaPoly> &polygons = spec.channels.empty() ? none : spec.channels[0].polygons;
    out << polygons.size() << "\n";
    for (size_t i = 0; i < polygons.size(); ++i) {
        out << i << " " << polygons[i].corners.size() << "\n";
        for (const MorlaCorner &c : polygons[i].corners) out << c.u << " " << c.v << "\n";
    }
    return out.str();
}

// A channel whose polygons follow the object's layer corner by corner; the
// value of corner j of polygon i is made from (channel, i, j) so every
// corner's value can be told apart.
inline MorlaChannelSpec channel_for(int number, const ObjectLayer &layer, int surface = 0) {
    MorlaChannelSpec channel{number, {}};
    for (size_t i = 0; i < layer.polygons.size(); ++i) {
        MorlaPoly p{surface, {}};
        for (size_t j = 0; j < layer.polygons[i].points.size(); ++j) {
            // Channel 2, polygon 3, corner 1 gives 2 + 3/64 + 1/1024 = 2.0478515625. Since 1/64
            // equals 16/1024, the values stay distinct for up to 16 corners per polygon and 64
            // polygons per channel. The fractions are powers of two, so small cases are exact in a
            // float.
            float base = float(number) + float(i) / 64.0f + float(j) / 1024.0f;
            // v and green vary with the corner and red with the polygon, while blue stays
            // constant; swapped components therefore show up in a comparison.
            p.corners.push_back({base, 0.5f - float(j) / 16.0f, 0.25f + float(i) / 128.0f, float(j) / 8.0f, 0.5f});
        }
        channel.polygons.push_back(p);
    }
    return channel;
}

// -- The module in the stand-in host

inline std::unique_ptr<vz::host::Module> attach_module() {
    std::string error;
    std::unique_ptr<vz::host::Module> module = vz::host::Module::attach(&_mod_descrip, error);
    // The fatal ASSERT macros need a function that returns void, so this one records the failure
    // and SetUp stops the test on the null pointer.
    EXPECT_NE(module, nullptr) << error;
    return module;
}

// A scratch folder with the profile variables pointing at it (so no real
// options file is read or written) and the module attached.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        module = attach_module();
        ASSERT_NE(module, nullptr);
    }
    // TearDown also runs after a fatal assertion, so a failure point set by a test that stopped
    // early does not carry over into the next one.
    void TearDown() override { vz::mem_test_fail_at(-1); }

    // Writes name.lwo from spec and name.morla from morla; returns the Morla path.
    std::string write_pair(const std::string &name, const ObjectSpec &spec, const MorlaSpec &morla,
                           int32_t format = 2) {
        // Both files share a base name and a folder because the import receives just the Morla
        // path and has to find the object from it.
        EXPECT_TRUE(write_object(dir.file(name + ".lwo"), spec, format));
        std::string path = dir.file(name + ".morla");
        EXPECT_TRUE(write_file(path, morla_text(morla)));
        return path;
    }

    vz::host::ImportOutcome run(vz::host::Host &host, const std::string &path) {
        return host.import(*module, "Import_Morla", path.c_str());
    }

    // Must stay ahead of the variables below, whose initialisers read its path. Members are
    // destroyed in reverse order, so the module goes first and the folder last.
    Scratch dir;
    EnvVar profile{"USERPROFILE", dir.path().c_str()};
    EnvVar windir{"windir", nullptr};
    // Also points at the scratch folder, so a test that clears USERPROFILE still does not reach a
    // real home folder.
    EnvVar home{"HOME", dir.path().c_str()};
    std::unique_ptr<vz::host::Module> module;
};

// -- A recording host: calls the import activation directly and keeps every
// call in order, with no library allocation on its side (for exact call
// sequences and allocation-failure sweeps).

struct Call {
    Call(std::string k, uint32_t t = 0, std::string x = "", long pt = 0, long pg = 0)
        : kind(std::move(k)), type(t), text(std::move(x)), point(pt), polygon(pg) {}
    std::string kind;   // layer, point, polygon, select, value, pvalue, tag, surface, done, init, step, mdone
    // Also holds the layer number for "layer", the total for "init" and the increment for "step".
    uint32_t type = 0;  // map, polygon or tag type
    // Also holds the polygon flags as decimal text, and "name|reference" for a surface that comes
    // with a reference.
    std::string text;   // map name, tag text, surface name
    long point = 0;     // 1-based host point ID
    long polygon = 0;   // 1-based host polygon ID
    std::vector<float> values;
    std::vector<long> points;    // polygon corners
    std::vector<uint8_t> bytes;  // surface stream
    // Compares every field, floats exactly, so whole call sequences can be checked with one
    // equality.
    bool operator==(const Call &) const = default;
};

class Recorder {
public:
    // The host tables hold plain function pointers, so the lambdas capture nothing and get back to
    // the object through the data argument, or through current() where the callback has none.
    Recorder() {
        // A start value that lets a test see whether the import stored a result. run() does not
        // set it again, so a second run begins with the result of the first.
        record_.result = -7;
        record_.data = this;
        record_.monitor = &monitor_;
        record_.done = [](void *d) { self(d)->push({"done"}); };
        record_.layer = [](void *d, int16_t number, const char *name) {
            self(d)->push({"layer", static_cast<uint32_t>(number), name ? name : "(none)"});
        };
        record_.point = [](void *d, const float p[3]) -> HostPointId {
            Recorder *r = self(d);
            Call c{"point"};
            c.values = {p[0], p[1], p[2]};
            // Counting starts at 1 because the number becomes a pointer, and 0 would be a null ID.
            c.point = ++r->points_;
            r->push(c);
            return id(c.point);
        };
        record_.vmapSelect = [](void *d, uint32_t type, int dimension, const char *name) {
            Recorder *r = self(d);
            // The value callbacks do not name their map, so the latest selection is remembered
            // here and copied into the calls that follow.
            r->selectedType_ = type;
            r->selectedName_ = name;
            r->selectedDimension_ = dimension;
            r->push({"select", type, name});
        };
        record_.vmapValue = [](void *d, HostPointId point, const float *values) -> int {
            Recorder *r = self(d);
            Call c{"value", r->selectedType_, r->selectedName_};
            c.point = number(point);
            // The selected dimension decides how many floats are read from the caller's array. On
            // a new recorder it is 0, so a value sent before the first select is recorded without
            // numbers.
            c.values.assign(values, values + r->selectedDimension_);
            r->push(c);
            return 1;
        };
        record_.vmapPolygonValue = [](void *d, HostPointId point, HostPolygonId polygon, const float *values) -> int {
            Recorder *r = self(d);
            Call c{"pvalue", r->selectedType_, r->selectedName_};
            c.point = number(point);
            c.polygon = number(polygon);
            c.values.assign(values, values + r->selectedDimension_);
            r->push(c);
            return 1;
        };
        record_.polygon = [](void *d, uint32_t type, int flags, int count, const HostPointId *ids) -> HostPolygonId {
            Recorder *r = self(d);
            Call c{"polygon", type};
            c.text = std::to_string(flags);
            for (int k = 0; k < count; ++k) c.points.push_back(number(ids[k]));
            c.polygon = ++r->polygons_;
            r->push(c);
            return id(c.polygon);
        };
        record_.polygonTag = [](void *d, HostPolygonId polygon, uint32_t type, const char *tag) {
            Call c{"tag", type, tag};
            c.polygon = number(polygon);
            self(d)->push(c);
        };
        record_.surface = [](void *d, const char *name, const char *ref, int count, const void *bytes) {
            Call c{"surface", 0, name};
            if (ref) c.text += std::string("|") + ref;
            const auto *b = static_cast<const uint8_t *>(bytes);
            // Copied because tests look at the bytes after the callback has returned. With a count
            // of 0 the pointer is not used.
            if (count > 0) c.bytes.assign(b, b + count);
            self(d)->push(c);
        };
        monitor_.data = this;
        monitor_.init = [](void *d, unsigned steps) { self(d)->push({"init", steps}); };
        monitor_.step = [](void *d, unsigned increment) -> int {
            Recorder *r = self(d);
            r->push({"step", increment});
            // Steps are counted from 1, so abortAtStep = 3 returns 1 on the third step and 0 on
            // the others. The default of -1 matches no step.
            return ++r->steps_ == r->abortAtStep ? 1 : 0;
        };
        monitor_.done = [](void *d) { self(d)->push({"mdone"}); };
        // Has no data argument and relies on current(), which is set only while run() is active.
        messages_.error = [](const char *a, const char *b) { current()->messages.push_back(std::string(a) + "|" + b); };
        // The three kinds share one function, so the recorded text does not tell an error from a
        // warning or an information message.
        messages_.info = messages_.warning = messages_.error;
        // An image handle is its position in the list plus one, which keeps null free to mark the
        // end. With two images the walk goes 1, 2, null.
        images_.first = []() -> HostImage { return current()->images.empty() ? nullptr : id(1); };
        images_.next = [](HostImage image) -> HostImage {
            long n = number(image);
            return n < long(current()->images.size()) ? id(n + 1) : nullptr;
        };
        // Succeeds for whatever path it is given, without touching the disk, and adds a repeated
        // path a second time.
        images_.load = [](const char *path) -> HostImage {
            current()->images.push_back(path);
            return id(long(current()->images.size()));
        };
        // The pointer refers into the images list, so a later load that grows the list can
        // invalidate it.
        images_.name = [](HostImage image) -> const char * { return current()->images[number(image) - 1].c_str(); };
        images_.filename = [](HostImage image, int) -> const char * {
            return current()->images[number(image) - 1].c_str();
        };
    }
    // The tables store this object's address, and a copy would still send its callbacks to the
    // original.
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Runs the import server on path; returns the activation's result.
    int run(const std::string &path, long version = HOST_SERVER_VERSION) {
        // Calls and services start afresh, but messages and images are kept, so a test can fill
        // the image list before the run.
        calls.clear();
        services.clear();
        points_ = polygons_ = 0;
        steps_ = 0;
        // The record keeps a bare pointer to the name, so the text is held in a member that lasts
        // beyond the call.
        fileName_ = path;
        record_.fileName = fileName_.c_str();
        record_.monitor = withMonitor ? &monitor_ : nullptr;
        // Must be set before the activation, because service look-ups, messages and the image list
        // go through it.
        current() = this;
        // The import server is the first entry in the module's descriptor.
        const HostServerEntry *server = &_mod_descrip.servers[0];
        int rc = server->activate(version, &Recorder::global, &record_, nullptr);
        current() = nullptr;
        return rc;
    }

    const HostObjectImport &record() const { return record_; }
    HostObjectImport &record() { return record_; }

    // Returns copies in the order they were recorded; the position within the full sequence is
    // lost.
    std::vector<Call> of(const std::string &kind) const {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    std::vector<std::string> services;  // names looked up, in order
    std::vector<std::string> messages;
    std::vector<std::string> images;
    uint32_t build = 600;
    int abortAtStep = -1;
    bool withMonitor = true;
    std::string content = ".";

private:
    static Recorder *self(void *d) { return static_cast<Recorder *>(d); }
    // IDs are numbers dressed as pointers. They may be compared and converted back, but not
    // dereferenced.
    static void *id(long n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(n)); }
    static long number(const void *p) { return static_cast<long>(reinterpret_cast<uintptr_t>(p)); }
    // A static inside a function gives this header-only class one shared pointer without a
    // definition in a source file.
    static Recorder *&current() {
        static Recorder *r = nullptr;
        return r;
    }
    void push(const Call &c) { calls.push_back(c); }

    static void *global(const char *name, int) {
        Recorder *r = current();
        r->services.push_back(name);
        std::string n = name;
        if (n == "Info Messages 2") return &r->messages_;
        // The build number sits above the low four bits: build 600 gives 600 * 16 + 7 = 9607.
        if (n == "Product Info") return id(static_cast<long>(r->build) << 4 | 0x7);
        if (n == "LW Image List 3") return &r->images_;
        // The unary plus turns the lambda into a plain function pointer, which the cast to void *
        // requires. Kinds other than "Content" give null.
        if (n == "Directory Info")
            return reinterpret_cast<void *>(+[](const char *kind) -> const char * {
                return std::strcmp(kind, "Content") == 0 ? current()->content.c_str() : nullptr;
            });
        // Other service names get the address of this dummy, so their look-up yields a non-null
        // pointer; the name is still listed in services.
        static int other;
        return &other;
    }

    // The braces zero the members that the constructor does not assign.
    HostObjectImport record_{};
    HostMonitor monitor_{};
    HostMessages messages_{};
    HostImageList images_{};
    std::string fileName_;
    long points_ = 0, polygons_ = 0;
    int steps_ = 0;
    uint32_t selectedType_ = 0;
    int selectedDimension_ = 0;
    std::string selectedName_;
};

// A scratch folder as profile folder, for tests with the recording host.
class ImportCallsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    void TearDown() override { vz::mem_test_fail_at(-1); }

    std::string write_pair(const std::string &name, const ObjectSpec &spec, const MorlaSpec &morla,
                           int32_t format = 2) {
        EXPECT_TRUE(write_object(dir.file(name + ".lwo"), spec, format));
        std::string path = dir.file(name + ".morla");
        EXPECT_TRUE(write_file(path, morla_text(morla)));
        return path;
    }

    Scratch dir;
    EnvVar profile{"USERPROFILE", dir.path().c_str()};
    EnvVar windir{"windir", nullptr};
    EnvVar home{"HOME", dir.path().c_str()};
    // gtest builds a new fixture for each test, so images, messages and the stored result do not
    // carry over between tests.
    Recorder host;
};

}  // namespace plugin_test
