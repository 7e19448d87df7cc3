// The stand-in host: module loading and descriptor checks, the object built
// from the import callbacks, services, headless panels, monitor and trace.
// Fake modules are descriptors in this file whose activations drive the
// host's records directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/path_service.h"
#include "read_watch.h"
#include "standin_host.h"

namespace {

using vz::host::Host;
using vz::host::HostSettings;
using vz::host::ImportOutcome;
using vz::host::Module;

// The two kinds of vertex map used below: two floats per point for texture coordinates, three for
// a colour. An id is four characters, so the shorter one ends in a blank, and that blank is part
// of the id.
constexpr uint32_t kTxuv = VZ_ID4('T', 'X', 'U', 'V');
constexpr uint32_t kRgb = VZ_ID4('R', 'G', 'B', ' ');

// Gives a path in the test framework's temporary folder, whose name already ends in a separator.
// The prefix keeps these files apart from those of other test programs.
std::string temp_path(const char *name) { return testing::TempDir() + "vz_host_" + name; }

// Binary mode keeps every byte as given, so file sizes and positions can be checked exactly. The
// stream is a temporary: it is flushed and closed at the end of the statement, before the caller
// goes on to open the file.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole stream from its start, wherever writing left it. The rewind is also what makes
// it legal to read from a stream that has just been written to. The caller still owns the file and
// closes it.
std::string read_file(FILE *file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// A final newline adds no empty last line: "a\nb\n" gives two entries. Blank lines in between are
// kept, so a stray one in a trace would fail the comparison.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// -- A fake module whose activations run the test's script

struct Script {
    // What the next import activation does. When left empty the activation still succeeds but
    // touches nothing.
    std::function<void(HostGlobalFunc, HostObjectImport *)> import;
    std::function<void(HostGlobalFunc)> command;
    int startups = 0;
    int shutdowns = 0;
    // The pointer handed to the last shutdown, kept to check that it is the one startup returned.
    void *shutdownData = nullptr;
};
// The descriptor holds plain function pointers with no room for a test's own data, so the fake
// activations find their script here. While it is null they do nothing; it must not outlive the
// Script it points to.
Script *g_script = nullptr;

// The activation reports success whatever the script does. The result of the import itself travels
// separately, in the record behind local, which is why the tests check activation and result as
// two things.
int fake_import(long, HostGlobalFunc global, void *local, void *) {
    if (g_script && g_script->import) g_script->import(global, static_cast<HostObjectImport *>(local));
    return 0;
}

// Unlike the loader, the command ignores its local record: the scripts work through the global
// lookup alone.
int fake_command(long, HostGlobalFunc global, void *, void *) {
    if (g_script && g_script->command) g_script->command(global);
    return 0;
}

// The value is only a recognisable marker that is not null. Nothing dereferences it; the tests
// compare it with the module's server data and with what shutdown receives.
void *fake_startup() {
    if (g_script) ++g_script->startups;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(0x77));
}

void fake_shutdown(void *data) {
    if (!g_script) return;
    ++g_script->shutdowns;
    g_script->shutdownData = data;
}

// Both this list and the server list below end with an entry of nulls, since no count is passed
// along.
const HostServerTag kFakeTags[] = {{"Fake", 0x409}, {nullptr, 0}};
// The two servers share one name and differ in class, so a lookup by name alone could not tell
// them apart.
const HostServerEntry kFakeServers[] = {
    {"ObjectLoader", "Fake", fake_import, kFakeTags},
    {"CommandSequence", "Fake", fake_command, kFakeTags},
    {nullptr, nullptr, nullptr, nullptr},
};
// A descriptor the host accepts. The refusal test copies it and spoils one field at a time, so it
// has to stay valid in all the others.
const HostModuleDescriptor kFakeDescriptor = {
    HOST_MODULE_SYNC, HOST_MODULE_VERSION, HOST_MODULE_MACHINE, fake_startup, fake_shutdown, kFakeServers};

class StandinHostTest : public testing::Test {
protected:
    // The script is put in place before attaching, because attaching runs the module's startup,
    // which counts itself there.
    void SetUp() override {
        g_script = &script;
        std::string error;
        module = Module::attach(&kFakeDescriptor, error);
        ASSERT_NE(module, nullptr) << error;
    }
    // Order matters: dropping the module runs its shutdown, which still needs the script. Only
    // then is the pointer cleared, before the script goes away with the fixture.
    void TearDown() override {
        module.reset();
        g_script = nullptr;
    }
    // The default file name is only passed through to the import record. No such file has to exist
    // unless the script opens it.
    ImportOutcome run(Host &host, const char *file = "scene.morla") { return host.import(*module, "Fake", file); }
    // Runs an import that draws its progress into a scratch file; returns what was drawn.
    std::string run_drawing(Host &host, const char *file = "scene.morla", ImportOutcome *outcome = nullptr) {
        FILE *bar = std::tmpfile();
        if (!bar) {
            ADD_FAILURE() << "no scratch file for the bar";
            return {};
        }
        // The host only borrows the stream. The setting is cleared again before the file is closed
        // below, so a later run on the same host does not draw into a closed stream.
        host.settings().progress = bar;
        ImportOutcome out = run(host, file);
        host.settings().progress = nullptr;
        std::string drawn = read_file(bar);
        std::fclose(bar);
        // Moved rather than copied, and last, since the outcome is not used here afterwards.
        if (outcome) *outcome = std::move(out);
        return drawn;
    }

    // Declared before the module and therefore destroyed after it, so the script outlives the
    // module that reports to it.
    Script script;
    std::unique_ptr<Module> module;
};

// -- Module files and descriptors

TEST(HostModuleTest, LoadsTheModuleFileAndFindsBothServers) {
    std::string error;
    std::unique_ptr<Module> module = Module::load(VEDIZAVO_MODULE_PATH, error);
    ASSERT_NE(module, nullptr) << error;
    const HostModuleDescriptor *d = module->descriptor();
    EXPECT_EQ(d->sync, HOST_MODULE_SYNC);
    EXPECT_EQ(d->version, HOST_MODULE_VERSION);
    EXPECT_EQ(d->machine, HOST_MODULE_MACHINE);

    std::vector<std::string> servers;
    // Collects class and name in the order of the table, up to the entry without a class. The
    // comparison below thus fixes the number and order of the servers too.
    for (const HostServerEntry *e = d->servers; e->className; ++e)
        servers.push_back(std::string(e->className) + "/" + e->name);
    EXPECT_EQ(servers, (std::vector<std::string>{"ObjectLoader/Import_Morla", "CommandSequence/Import_Morla"}));
    // The same name under two classes must lead to two different entries. The two failing lookups
    // further down each get one half right, a known class with a wrong name and the reverse, so
    // both halves have to match.
    const HostServerEntry *loader = module->find("ObjectLoader", "Import_Morla");
    const HostServerEntry *command = module->find("CommandSequence", "Import_Morla");
    ASSERT_NE(loader, nullptr);
    ASSERT_NE(command, nullptr);
    EXPECT_NE(loader, command);
    EXPECT_EQ(module->find("ObjectLoader", "Other"), nullptr);
    EXPECT_EQ(module->find("ImageLoader", "Import_Morla"), nullptr);
}

// Each kind of wrong file must give no module and an error that names the path, so that a user can
// tell which file was meant. The last case is a file the system can run but that is no module.
TEST(HostModuleTest, FilesThatAreNoModuleFailCleanly) {
    std::string text = temp_path("not_a_module.p");
    write_file(text, "this is text, not a module\n");
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {
        {"missing file", temp_path("no_such_module.p")},
        {"text file", text},
        {"test data that is no library", std::string(VEDIZAVO_TEST_DATA) + "/two_layers.lwo"},
#ifndef _WIN32
        {"a program, not a module", "/proc/self/exe"},
#endif
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(Module::load(c.path, error), nullptr) << c.what;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    }
    // Only the text file was made here; the other paths are either missing or not the test's to
    // remove.
    std::remove(text.c_str());
}

TEST(HostModuleTest, RefusesDescriptorsItCannotTalkTo) {
    // This test stands outside the fixture, so it sets up and clears the script pointer itself.
    Script script;
    g_script = &script;
    // Returns a changed copy of the good descriptor. Each case then has exactly one fault, and the
    // word looked for in the error shows that this fault was the one noticed.
    auto with = [](auto change) {
        HostModuleDescriptor d = kFakeDescriptor;
        change(d);
        return d;
    };
    struct Case {
        const char *what;
        HostModuleDescriptor descriptor;
        const char *reason;
    } cases[] = {
        {"sync", with([](HostModuleDescriptor &d) { d.sync = 0x19940412; }), "sync"},
        {"version", with([](HostModuleDescriptor &d) { d.version = 2; }), "version"},
        {"machine", with([](HostModuleDescriptor &d) { d.machine = 0x200; }), "machine"},
        {"startup", with([](HostModuleDescriptor &d) { d.startup = nullptr; }), "startup"},
        {"servers", with([](HostModuleDescriptor &d) { d.servers = nullptr; }), "server"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(Module::attach(&c.descriptor, error), nullptr) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    EXPECT_EQ(Module::attach(nullptr, error), nullptr);
    // Checked after all the refusals, the null descriptor included: the descriptor is judged
    // before any of the module's code runs.
    EXPECT_EQ(script.startups, 0) << "a refused module is never started";

    {
        // The inner scope ends the module's life. Startup has run once by the time attach returns,
        // shutdown runs once when the owner lets go, and it gets back the very pointer startup
        // gave.
        std::unique_ptr<Module> module = Module::attach(&kFakeDescriptor, error);
        ASSERT_NE(module, nullptr) << error;
        EXPECT_EQ(script.startups, 1);
        EXPECT_EQ(module->serverData(), reinterpret_cast<void *>(static_cast<uintptr_t>(0x77)));
        EXPECT_EQ(script.shutdowns, 0);
    }
    EXPECT_EQ(script.shutdowns, 1);
    EXPECT_EQ(script.shutdownData, reinterpret_cast<void *>(static_cast<uintptr_t>(0x77)));
    // The script is local to this test, so the pointer must not be left behind.
    g_script = nullptr;
}

// -- The object built from the callbacks

TEST_F(StandinHostTest, BuildsTheReceivedObject) {
    // The images need only exist, since loading one records its path without looking at the
    // contents. The first has a full path, the second is found only through the content folder set
    // below.
    std::string image1 = temp_path("wood.tga");
    std::string image2 = "vz_host_metal.tga";  // relative: found in the content folder, kept as given
    write_file(image1, "not decoded");
    write_file(testing::TempDir() + image2, "not decoded");
    // One "COLR" sub-chunk: three floats (1, 0, 0) and no envelope.
    const uint8_t surfaceBytes[] = {'C', 'O', 'L', 'R', 0, 14, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A failed ASSERT in here leaves only this function, not the test. The result then keeps its
    // starting value, and the check of the result after the run stops the test.
    script.import = [&](HostGlobalFunc global, HostObjectImport *r) {
        auto *images = static_cast<HostImageList *>(global("LW Image List 3", 0));
        ASSERT_NE(images, nullptr);
        ASSERT_NE(images->load(image1.c_str()), nullptr);
        ASSERT_NE(images->load(image2.c_str()), nullptr);

        // Opens the layer that takes the points and polygons that follow.
        r->layer(r->data, 0, nullptr);
        const float xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        HostPointId p[4];
        for (int k = 0; k < 4; ++k) p[k] = r->point(r->data, xyz[k]);
        // Splits a unit square into two triangles that share the corners 0 and 2. The second one
        // skips point 1, so its stored corners show whether the ids were turned into the right
        // point numbers.
        HostPointId tri[3] = {p[0], p[1], p[2]};
        HostPointId tri2[3] = {p[0], p[2], p[3]};
        HostPolygonId a = r->polygon(r->data, VZ_ID_FACE, 0, 3, tri);
        HostPolygonId b = r->polygon(r->data, VZ_ID_FACE, 0, 3, tri2);

        // Selects the map that the value calls after it write to; they do not name a map
        // themselves.
        r->vmapSelect(r->data, kTxuv, 2, "Texture");
        const float uv[2] = {0.25f, 0.75f};
        EXPECT_EQ(r->vmapValue(r->data, p[0], uv), 1);
        EXPECT_EQ(r->vmapValue(r->data, p[1], uv), 1);
        const float uv2[2] = {0.5f, 0.5f};
        // A value for one corner only: point 0 as seen from the second polygon. It is kept beside
        // the point's own value (0.25, 0.75), not in its place, and is counted apart.
        EXPECT_EQ(r->vmapPolygonValue(r->data, p[0], b, uv2), 1);
        r->vmapSelect(r->data, kRgb, 3, "Vertex Color");
        const float rgb[3] = {1, 0.5f, 0};
        EXPECT_EQ(r->vmapValue(r->data, p[3], rgb), 1);

        // The tags come before the surfaces they name, so the host must accept a tag whose surface
        // does not exist yet.
        r->polygonTag(r->data, a, VZ_ID_SURF, "Wood");
        r->polygonTag(r->data, b, VZ_ID_SURF, "Metal");
        r->surface(r->data, "Wood", nullptr, sizeof surfaceBytes, surfaceBytes);
        // A surface may come without any data; it still counts and can be found by name.
        r->surface(r->data, "Metal", nullptr, 0, nullptr);
        r->done(r->data);
        r->result = HOST_IMPORT_OK;
    };
    HostSettings settings;
    settings.contentFolder = testing::TempDir();
    Host host(settings);
    ImportOutcome out = run(host);
    ASSERT_EQ(out.result, HOST_IMPORT_OK);
    EXPECT_TRUE(out.hostErrors.empty()) << out.hostErrors.front();
    EXPECT_TRUE(out.doneCalled);
    EXPECT_EQ(out.points, 4u);
    EXPECT_EQ(out.polygons, 2u);
    // Two texture values and one colour make three values on points. The corner value goes into
    // the other count.
    EXPECT_EQ(out.vmapValues, 3u);
    EXPECT_EQ(out.vmadValues, 1u);
    EXPECT_EQ(out.tags, 2u);
    EXPECT_EQ(out.surfaces, 2u);
    EXPECT_EQ(out.clips, 2u);
    ASSERT_EQ(out.maps.size(), 2u);
    EXPECT_EQ(out.maps[0].name, "Texture");
    EXPECT_EQ(out.maps[0].values, 2u);
    EXPECT_EQ(out.maps[0].polygonValues, 1u);
    EXPECT_EQ(out.maps[1].name, "Vertex Color");
    EXPECT_EQ(out.maps[1].dimension, 3);
    // The list keeps the paths as the module gave them; the relative one is not replaced by the
    // place where it was found.
    EXPECT_EQ(host.images(), (std::vector<std::string>{image1, image2}));

    // Written and read back: what a host would save is what it received.
    std::string written = temp_path("built.lwo");
    std::string error;
    ASSERT_TRUE(Host::save(out.object, written.c_str(), error)) << error;
    // A second, separate database reads the written file, so the checks below see what is in the
    // file rather than what is left in memory.
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    ObjectDatabaseOperations &op = db->operations;
    ASSERT_EQ(op.LoadObject(db, written.c_str(), 2, nullptr), DB_OK) << db->errorDetail;
    ASSERT_EQ(op.GetLayerCount(db), 1);
    // Points and polygons are counted and fetched from the current layer, and polygons from the
    // selected type, so both are chosen before asking for them.
    op.SetCurrentLayer(db, 0);
    ASSERT_EQ(op.GetPointCount(db), 4);
    // Point 2 was given as (1, 1, 0). Such values pass from float to double without loss, so exact
    // comparison is right here.
    EXPECT_EQ(op.GetPoint(db, 2)->x, 1.0);
    EXPECT_EQ(op.GetPoint(db, 2)->y, 1.0);
    op.SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op.GetPolygonCount(db), 2);
    Polygon *second = op.GetPolygon(db, 1);
    ASSERT_EQ(second->vertexCount, 3);
    // The ids given to the module have become numbers counted from 0 within the layer: the second
    // triangle is 0, 2, 3.
    EXPECT_EQ(second->points[0], 0);
    EXPECT_EQ(second->points[1], 2);
    EXPECT_EQ(second->points[2], 3);

    Vmap *texture = op.FindVmap(db, kTxuv, "Texture");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->entryCount, 2);
    ASSERT_NE(op.GetVmapValue(db, texture, 1), nullptr);
    EXPECT_EQ(op.GetVmapValue(db, texture, 1)[1], 0.75f);
    // Point 2 received no texture value, and that must read as none at all, not as a pair of
    // zeros.
    EXPECT_EQ(op.GetVmapValue(db, texture, 2), nullptr);
    Vmad *corner = op.FindVmad(db, kTxuv, "Texture");
    ASSERT_NE(corner, nullptr);
    // Asked for point 0 on polygon 1, the only corner given its own value. The same point on
    // polygon 0 must have none.
    ASSERT_NE(op.GetVmadValue(db, corner, 0, 1), nullptr);
    EXPECT_EQ(op.GetVmadValue(db, corner, 0, 1)[0], 0.5f);
    EXPECT_EQ(op.GetVmadValue(db, corner, 0, 0), nullptr);
    Vmap *colors = op.FindVmap(db, kRgb, "Vertex Color");
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->dimension, 3);

    // Passing null as the map to go on from starts the search at the first one.
    PolygonTagMap *surf = op.GetNextPolygonTagMap(db, nullptr, VZ_ID_SURF);
    ASSERT_NE(surf, nullptr);
    ASSERT_NE(op.GetPolygonTag(db, surf, 0), nullptr);
    EXPECT_STREQ(op.GetPolygonTag(db, surf, 0)->text, "Wood");
    EXPECT_STREQ(op.GetPolygonTag(db, surf, 1)->text, "Metal");

    ASSERT_EQ(op.GetSurfaceCount(db), 2);
    SurfaceEntry *wood = op.FindSurface(db, "Wood");
    ASSERT_NE(wood, nullptr);
    // The length is asserted first, because the byte comparison after it reads that many bytes
    // from the stored data.
    ASSERT_EQ(wood->dataLength, static_cast<int32_t>(sizeof surfaceBytes));
    EXPECT_EQ(std::memcmp(wood->data, surfaceBytes, sizeof surfaceBytes), 0);

    // Clip n is image n of the host's list: a "STIL" naming its path.
    ASSERT_EQ(op.GetClipCount(db), 2);
    // Clip ids count from 1 while the clips are fetched from 0, so image 0 is clip 1.
    for (int32_t i = 0; i < 2; ++i) {
        Clip *clip = op.GetClip(db, i);
        EXPECT_EQ(clip->id, static_cast<uint32_t>(i + 1));
        // The expected name comes from the path service itself, since the temporary folder differs
        // between systems. The service writes into this buffer, which has the full size of a path
        // field.
        char neutral[vz::PATH_FIELD_SIZE] = {};
        vz::PathRequest request{};
        request.path = (i == 0 ? image1 : image2).c_str();
        request.output = neutral;
        vz::path_service(vz::PATH_TO_NEUTRAL, &request);
        // The name starts after six bytes, a four-letter tag and a two-byte length, so anything
        // shorter could not hold one.
        ASSERT_GT(clip->dataLength, 6);
        EXPECT_EQ(std::memcmp(clip->data, "STIL", 4), 0);
        // The search for the terminator is limited to the bytes left in the clip, and it also
        // drops the pad byte if there is one.
        std::string stored(reinterpret_cast<const char *>(clip->data) + 6,
                           strnlen(reinterpret_cast<const char *>(clip->data) + 6, clip->dataLength - 6));
        EXPECT_EQ(stored, neutral);
    }
    DestroyDatabase(&db);
    for (const std::string &path : {image1, testing::TempDir() + image2, written}) std::remove(path.c_str());
}

TEST_F(StandinHostTest, ImageClipsCarryTheNeutralPathPaddedToAnEvenLength) {
    struct Case {
        std::string path;
        std::string stored;
    } cases[] = {
        {R"(D:\tex\wood.tga)", "D:tex/wood.tga"},  // odd with its terminator: one pad byte
        {R"(d:rel\a.tga)", "d:rel/a.tga"},         // even with its terminator: none
        {R"(\\server\share\b.tga)", "//server/share/b.tga"},
        {R"(1:\c.tga)", "1:/c.tga"},  // no drive letter
        {"images/c.tga", "images/c.tga"},
        {std::string(300, 'x'), std::string(255, 'x')},  // cut to a name field
    };
    // Default settings are enough, because images added directly are not looked up on disk; none
    // of these files exist.
    Host host;
    for (const Case &c : cases) host.addImage(c.path);
    ImportOutcome out = run(host);  // no done call: the clips are made at the end
    ASSERT_EQ(out.clips, std::size(cases));
    ObjectDatabase *db = out.object;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string &name = cases[i].stored;
        // Adds the terminator and rounds up to an even number. A name of 14 characters needs 15
        // bytes and gets 16; one of 11 needs 12 and stays there.
        size_t payload = (name.size() + 2) & ~size_t{1};
        std::string expected = "STIL";
        // The length is written high byte first. Only the name cut to 255 characters, with a
        // payload of 256, makes this byte other than zero.
        expected += static_cast<char>(payload >> 8);
        expected += static_cast<char>(payload & 0xFF);
        expected += name;
        // Fills the rest with zeros, which supplies the terminator and, where needed, the pad
        // byte.
        expected.resize(6 + payload, '\0');
        Clip *clip = db->operations.GetClip(db, static_cast<int32_t>(i));
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->id, i + 1);
        ASSERT_NE(clip->data, nullptr);
        // Both strings carry an explicit length, so the zeros at the end are compared as well.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(clip->data), static_cast<size_t>(clip->dataLength)),
                  expected)
            << cases[i].path;
    }
}

// Feeds the host bad ids, null pointers, negative counts and a second layer. Each such call must
// be turned down with one line in the error list and leave nothing in the object.
TEST_F(StandinHostTest, RefusesUnknownIdsWithoutHarm) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        const float xyz[3] = {1, 2, 3};
        const float values[3] = {0, 0, 0};
        r->layer(r->data, 0, "only");
        HostPointId p = r->point(r->data, xyz);
        // An id the host has not handed out. Ids are small numbers dressed as pointers, so the
        // host can look one up without following it.
        HostPointId bogus = reinterpret_cast<HostPointId>(static_cast<uintptr_t>(9999));
        EXPECT_EQ(r->point(r->data, nullptr), nullptr);
        EXPECT_EQ(r->vmapValue(r->data, p, values), 0) << "no map selected";
        r->vmapSelect(r->data, kTxuv, 2, "Texture");
        EXPECT_EQ(r->vmapValue(r->data, nullptr, values), 0);
        EXPECT_EQ(r->vmapValue(r->data, bogus, values), 0);
        // One bad corner spoils the whole polygon; the host does not build it from the two good
        // ones.
        HostPointId corners[3] = {p, bogus, p};
        EXPECT_EQ(r->polygon(r->data, VZ_ID_FACE, 0, 3, corners), nullptr);
        EXPECT_EQ(r->polygon(r->data, VZ_ID_FACE, 0, 3, nullptr), nullptr);
        EXPECT_EQ(r->polygon(r->data, VZ_ID_FACE, 0, -1, corners), nullptr);
        EXPECT_EQ(r->vmapPolygonValue(r->data, p, nullptr, values), 0);
        r->polygonTag(r->data, nullptr, VZ_ID_SURF, "Lost");
        r->polygonTag(r->data, bogus, VZ_ID_SURF, "Lost");
        // The earlier, valid selection is lost as well: after this call there is no current map,
        // so the next value has nowhere to go.
        r->vmapSelect(r->data, kTxuv, -4, "Texture");
        EXPECT_EQ(r->vmapValue(r->data, p, values), 0) << "a refused selection selects nothing";
        r->surface(r->data, nullptr, nullptr, 4, "abcd");
        r->surface(r->data, "S", nullptr, 4, nullptr);
        r->surface(r->data, "S", nullptr, -1, "abcd");
        // A layer call also counts among the refusals: the host takes one layer, and the object
        // still has one at the end.
        r->layer(r->data, 1, "second");
        r->done(r->data);
        r->result = HOST_IMPORT_OK;
    };
    Host host;
    ImportOutcome out = run(host);
    EXPECT_EQ(out.points, 1u);
    EXPECT_EQ(out.polygons, 0u);
    EXPECT_EQ(out.vmapValues + out.vmadValues + out.tags + out.surfaces, 0u);
    // One line for each refused call: one point, four point values, three polygons, one corner
    // value, two tags, one selection, three surfaces and one layer make 16.
    EXPECT_EQ(out.hostErrors.size(), 16u);
    for (const std::string &line : out.hostErrors) EXPECT_NE(line.find(": "), std::string::npos) << line;
    ObjectDatabase *db = out.object;
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->operations.GetLayerCount(db), 1);
    EXPECT_EQ(db->operations.GetPolygonCount(db), 0);
    EXPECT_EQ(db->operations.GetSurfaceCount(db), 0);
    // The refused tags must not leave their text behind in the object either.
    EXPECT_EQ(db->tagCount, 0);
}

TEST_F(StandinHostTest, AMapSelectedWithAnotherDimensionIsRefused) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        r->layer(r->data, 0, nullptr);
        const float xyz[3] = {0, 0, 0};
        HostPointId p = r->point(r->data, xyz);
        const float values[3] = {1, 2, 3};
        r->vmapSelect(r->data, kTxuv, 2, "Texture");
        EXPECT_EQ(r->vmapValue(r->data, p, values), 1);
        // Same kind and name as before but a different size. The stored map wins, and select and
        // value together produce a single error that names the size it has.
        r->vmapSelect(r->data, kTxuv, 3, "Texture");
        EXPECT_EQ(r->vmapValue(r->data, p, values), 0) << "the stored map keeps its dimension";
        // Under another name the size 3 is fine, which shows that the refusal concerned the stored
        // map and not the size.
        r->vmapSelect(r->data, kTxuv, 3, "Other");
        EXPECT_EQ(r->vmapValue(r->data, p, values), 1);
    };
    Host host;
    ImportOutcome out = run(host);
    EXPECT_EQ(out.vmapValues, 2u);
    ASSERT_EQ(out.hostErrors.size(), 1u);
    EXPECT_NE(out.hostErrors[0].find("dimension 2"), std::string::npos) << out.hostErrors[0];
    Vmap *texture = out.object->operations.FindVmap(out.object, kTxuv, "Texture");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->dimension, 2);
    // The stored pair is still (1, 2): the refused call has not overwritten it, and the third
    // float was not needed for a map of two.
    EXPECT_EQ(texture->values[1], 2.0f);
}

// A point that comes before any layer is kept. The host makes the layer itself and records one
// error about it.
TEST_F(StandinHostTest, GeometryBeforeAnyLayerStillLandsInOne) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        const float xyz[3] = {1, 2, 3};
        EXPECT_NE(r->point(r->data, xyz), nullptr);
    };
    Host host;
    ImportOutcome out = run(host);
    EXPECT_EQ(out.points, 1u);
    ASSERT_EQ(out.hostErrors.size(), 1u);
    EXPECT_EQ(out.object->operations.GetLayerCount(out.object), 1);
}

TEST_F(StandinHostTest, ResultStartsAtASentinelAndFailureTextIsCopied) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        // The starting value differs from the results used here, so a module that sets nothing can
        // be told from one that succeeded.
        EXPECT_EQ(r->result, -1);
        EXPECT_STREQ(r->fileName, "scene.morla");
        EXPECT_EQ(r->failMessage, nullptr);
    };
    Host host;
    EXPECT_EQ(run(host).result, -1);

    // Static, so that the script can use it without capturing it.
    static const char kText[] = "Bad memory allocation.";
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        r->result = HOST_IMPORT_FAILED;
        r->failMessage = kText;
        // The length leaves out the terminator: the text has 22 characters.
        r->failMessageLength = static_cast<int>(sizeof kText - 1);
    };
    ImportOutcome out = run(host);
    // The activation went well although the import failed; the two are reported apart. An
    // activation of -1, as checked at the end, means that no server of that name was found.
    EXPECT_EQ(out.activation, 0);
    EXPECT_EQ(out.result, HOST_IMPORT_FAILED);
    EXPECT_EQ(out.failMessage, kText);
    EXPECT_EQ(out.failMessageLength, 22);

    EXPECT_EQ(host.import(*module, "NoSuchServer", "x").activation, -1);
}

// -- Services

TEST_F(StandinHostTest, AnswersTheServicesTheModuleLooksUp) {
    std::string image = temp_path("present.tga");
    write_file(image, "x");
    script.import = [&](HostGlobalFunc global, HostObjectImport *) {
        // The build number set below comes back out of the packed product number, so the setting
        // reaches the module.
        EXPECT_EQ(HOST_PRODUCT_BUILD(global("Product Info", 0)), 427u);
        for (const char *name : {"Info Messages 2", "Surface Functions 2", "Scene Objects 2", "LW Image List 3",
                                 "Directory Info", "LWPanelServices"})
            EXPECT_NE(global(name, 0), nullptr) << name;
        EXPECT_EQ(global("Nothing Like It", 0), nullptr);
        EXPECT_EQ(global(nullptr, 0), nullptr);

        // The lookup returns an untyped pointer; for this service it is the function itself, not a
        // record of functions. It answers for the content folder and gives null for other names, a
        // null name included.
        auto dir = reinterpret_cast<HostDirectoryFunc>(global("Directory Info", 0));
        EXPECT_STREQ(dir("Content"), "/content/here");
        EXPECT_EQ(dir("Images"), nullptr);
        EXPECT_EQ(dir(nullptr), nullptr);

        auto *messages = static_cast<HostMessages *>(global("Info Messages 2", 0));
        // Each text becomes an entry of its own in the host's messages. The null second line below
        // adds none.
        messages->error("first line", "second line");
        messages->info("only line", nullptr);

        auto *list = static_cast<HostImageList *>(global("LW Image List 3", 0));
        HostImage first = list->first();
        ASSERT_NE(first, nullptr);
        // The file name is the path as held, while the name is only its last part.
        EXPECT_STREQ(list->filename(first, 0), "held/a.tga");
        EXPECT_STREQ(list->name(first), "a.tga");
        HostImage second = list->next(first);
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(list->filename(second, 0), "held/b.tga");
        EXPECT_EQ(list->next(second), nullptr);
        // A file that cannot be found is refused and does not join the list, as the final list of
        // images confirms.
        EXPECT_EQ(list->load(temp_path("absent.tga").c_str()), nullptr);
        // Held on purpose across the load that follows. If the host moved its names when the list
        // grew, this pointer would no longer be valid.
        const char *kept = list->filename(first, 0);
        HostImage loaded = list->load(image.c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(kept, "held/a.tga") << "a name handed out stays valid as the list grows";
        EXPECT_EQ(list->next(second), loaded);
        EXPECT_STREQ(list->filename(loaded, 0), image.c_str());
        EXPECT_EQ(list->filename(nullptr, 0), nullptr);
        // A handle outside the list of three ends the walk with null.
        EXPECT_EQ(list->next(reinterpret_cast<HostImage>(static_cast<uintptr_t>(50))), nullptr);
    };
    HostSettings settings;
    settings.build = 427;
    settings.contentFolder = "/content/here";
    Host host(settings);
    host.addImage("held/a.tga");
    host.addImage("held/b.tga");
    run(host);
    EXPECT_EQ(host.images(), (std::vector<std::string>{"held/a.tga", "held/b.tga", image}));
    EXPECT_EQ(host.messages(),
              (std::vector<std::string>{"error: first line", "error: second line", "info: only line"}));
    std::remove(image.c_str());
}

TEST_F(StandinHostTest, ProgressMonitorRecordsStepsAndAborts) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        ASSERT_NE(r->monitor, nullptr);
        HostMonitor *m = r->monitor;
        m->init(m->data, 5);
        std::vector<int> answers;
        // The script goes on stepping after it has been told to stop, so the answers after the
        // abort are seen too.
        for (int k = 0; k < 5; ++k) answers.push_back(m->step(m->data, 1));
        m->done(m->data);
        // The setting is 3, so the first two steps answer 0 and the third and all later ones
        // answer 1.
        EXPECT_EQ(answers, (std::vector<int>{0, 0, 1, 1, 1}));
    };
    FILE *bar = std::tmpfile();
    ASSERT_NE(bar, nullptr);
    HostSettings settings;
    settings.abortAtStep = 3;
    settings.progress = bar;
    Host host(settings);
    ImportOutcome out = run(host);
    // One init, five steps and one done. Asking for an abort does not stop the recording.
    ASSERT_EQ(out.monitor.size(), 7u);
    EXPECT_EQ(out.monitor.front().kind, "init");
    EXPECT_EQ(out.monitor.front().value, 5u);
    EXPECT_EQ(out.monitor[1].kind, "step");
    EXPECT_EQ(out.monitor.back().kind, "done");
    std::string drawn = read_file(bar);
    std::fclose(bar);
    // Each redraw names the phase with a percentage; the last one ends the line.
    EXPECT_EQ(drawn.rfind("reading scene.morla and its object ...\n", 0), 0u) << drawn;
    // After two steps of five the bar stands at 40%, which fills 8 of its 20 cells.
    EXPECT_NE(drawn.find("\r[########            ]  40% loading the object"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\r[####################] 100% done"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.back(), '\n') << drawn;

    script.import = [](HostGlobalFunc, HostObjectImport *r) { EXPECT_EQ(r->monitor, nullptr); };
    host.settings().progress = nullptr;  // closed above
    // Settings changed between runs apply to the next one. Without a monitor the module finds null
    // in its record, and nothing is recorded.
    host.settings().withMonitor = false;
    EXPECT_TRUE(run(host).monitor.empty());
}

// The module reads its Morla file before its monitor starts; the host shows
// that reading by the position of the module's open file.
TEST_F(StandinHostTest, ReadingTheMorlaFileShowsItsOwnBar) {
#if !defined(__linux__)
    GTEST_SKIP() << "the position of an open file is read from /proc";
#endif
    const std::string morla = temp_path("read_bar.morla");
    write_file(morla, std::string(1000, '#'));
    // The file exists but nobody has it open at this point, which must read as -1 and not as
    // position 0.
    EXPECT_EQ(vz::host::open_file_position(morla), -1);
    {
        FILE *open = std::fopen(morla.c_str(), "rb");
        ASSERT_NE(open, nullptr);
        // Moves to 300 of the 1000 bytes, so that the answer can be neither the start nor the end
        // of the file.
        ASSERT_EQ(std::fseek(open, 300, SEEK_SET), 0);
        EXPECT_EQ(vz::host::open_file_position(morla), 300);
        std::fclose(open);
    }

    // Does what the module does: reads the file to its end and closes it, and only then starts the
    // monitor. The bar for the reading must therefore come from the host alone.
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        FILE *text = std::fopen(r->fileName, "rb");
        ASSERT_NE(text, nullptr);
        char block[1000];
        EXPECT_EQ(std::fread(block, 1, sizeof block, text), sizeof block);
        std::fclose(text);
        r->monitor->init(r->monitor->data, 1);
        r->monitor->step(r->monitor->data, 1);
        r->monitor->done(r->monitor->data);
    };
    Host host;
    std::string drawn = run_drawing(host, morla.c_str());
    const size_t start = drawn.find("\r[                    ]   0% reading the Morla text");
    // Padded to the line's width, then ended.
    size_t end = drawn.find("\r[####################] 100% reading the Morla text");
    // The text searched for is 51 characters long, counting the carriage return. After it only
    // blanks may come before the newline; otherwise the match is thrown away and the check of end
    // below fails.
    if (end != std::string::npos && drawn.find_first_not_of(' ', end + 51) != drawn.find('\n', end)) end = std::string::npos;
    const size_t monitor = drawn.find("\r[                    ]   0% loading the object");
    EXPECT_NE(start, std::string::npos) << drawn;
    EXPECT_NE(end, std::string::npos) << drawn;
    // The order is the point here: the reading starts, the reading is complete, and only then the
    // bar for loading appears.
    EXPECT_LT(start, end) << drawn;
    EXPECT_LT(end, monitor) << drawn;

    // A module that refuses before its monitor starts leaves the bar where
    // the reading stopped, on a line of its own.
    script.import = [](HostGlobalFunc, HostObjectImport *r) { r->result = 1; };
    // This script does not open the file at all, so no bar may claim 100%, yet the output must
    // still end its line.
    drawn = run_drawing(host, morla.c_str());
    EXPECT_EQ(drawn.find("100%"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.back(), '\n') << drawn;
    std::remove(morla.c_str());
}

// Between two monitor steps a long transfer still moves the bar: it is
// redrawn with the count of what has arrived.
TEST_F(StandinHostTest, LongTransferRedrawsTheBarWithItsCount) {
    script.import = [](HostGlobalFunc, HostObjectImport *r) {
        r->monitor->init(r->monitor->data, 2);
        r->layer(r->data, 0, nullptr);
        const float xyz[3] = {0, 0, 0};
        // All the points come between init and the first step, so any redraw during the loop is
        // due to the transfer itself.
        for (int k = 0; k < 70000; ++k) r->point(r->data, xyz);
        r->monitor->step(r->monitor->data, 2);
        r->monitor->done(r->monitor->data);
    };
    Host host;
    ImportOutcome out;
    const std::string drawn = run_drawing(host, "scene.morla", &out);
    EXPECT_EQ(out.points, 70000u);
    // The share stays at 0%, as no step has been made yet; only the count moves. The last digit of
    // the count is left open by matching just its beginning.
    const size_t moving = drawn.find("\r[                    ]   0% receiving points 6553");
    EXPECT_NE(moving, std::string::npos) << drawn;
    EXPECT_LT(moving, drawn.find("100% done")) << drawn;
}

// -- Panels

// Does what an options command does with the panel services.
void options_like_command(HostGlobalFunc global) {
    auto *panels = static_cast<HostPanelServices *>(global("LWPanelServices", 0));
    ASSERT_NE(panels, nullptr);
    HostPanel panel = panels->create("Options", panels);
    // A panel that cannot be made is an expected case, used by the last part of the test below, so
    // it ends quietly instead of failing.
    if (!panel) return;
    HostControlDescription boolean{HOST_CONTROL_BOOLEAN};
    HostControl *first = panels->addControl(panel, "BoolControl", &boolean, "First");
    HostControl *second = panels->addControl(panel, "BoolControl", &boolean, "Second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One record serves both controls in turn: the first is set to 1, then the value is changed
    // and the second gets 0.
    HostValue value{HOST_VALUE_INT, 1};
    first->set(first, HOST_CONTROL_VALUE_TAG, &value);
    value.intValue = 0;
    second->set(second, HOST_CONTROL_VALUE_TAG, &value);
    panels->open(panel, 5);
    // Starts with a type and a value that no control here holds, so the host has to fill in both.
    HostValue back{0, -1};
    first->get(first, HOST_CONTROL_VALUE_TAG, &back);
    EXPECT_EQ(back.type, HOST_VALUE_INT);
    second->get(second, HOST_CONTROL_VALUE_TAG, &back);
}

// Each case gives the user's answers by position, by label or both, and the values the module
// should then read. Taking the last: position sets both to 0, then the label sets the second to 1,
// giving 0 and 1.
TEST_F(StandinHostTest, PanelsAreScriptedByPositionAndLabel) {
    script.command = options_like_command;
    struct Case {
        std::vector<int> byPosition;
        std::map<std::string, int> byLabel;
        std::vector<int> read;
    } cases[] = {
        {{}, {}, {1, 0}},                        // the user changed nothing
        {{0}, {}, {0, 0}},                       // missing positions stay as shown
        {{0, 1}, {}, {0, 1}},
        {{}, {{"Second", 1}}, {1, 1}},
        {{0, 0}, {{"Second", 1}}, {0, 1}},       // the label wins
    };
    for (const Case &c : cases) {
        HostSettings settings;
        settings.panelValues = c.byPosition;
        settings.panelValuesByLabel = c.byLabel;
        Host host(settings);
        vz::host::OptionsOutcome out = host.command(*module, "Fake");
        EXPECT_EQ(out.activation, 0);
        EXPECT_TRUE(out.panelCreated);
        EXPECT_TRUE(out.panelOpened);
        EXPECT_EQ(out.title, "Options");
        EXPECT_EQ(out.openFlags, 5);
        EXPECT_EQ(out.labels, (std::vector<std::string>{"First", "Second"}));
        // What was shown is the same in all cases, since it was set before the panel opened. The
        // user's answers change only what is read.
        EXPECT_EQ(out.shown, (std::vector<int>{1, 0}));
        EXPECT_EQ(out.read, c.read);
        EXPECT_TRUE(out.hostErrors.empty());
    }

    // With this setting the host refuses to create the panel, so nothing is opened and no control
    // is recorded.
    HostSettings failing;
    failing.panelFails = true;
    Host host(failing);
    vz::host::OptionsOutcome out = host.command(*module, "Fake");
    EXPECT_FALSE(out.panelCreated);
    EXPECT_FALSE(out.panelOpened);
    EXPECT_TRUE(out.labels.empty());
}

// Polygons name their surfaces by number once the import is over, whether
// the tags and surfaces came before done or after it (done links them; a call
// after it means linking again).
TEST_F(StandinHostTest, PolygonsAreLinkedToTheirSurfacesWhenTheyComeAfterDone) {
    for (bool afterDone : {false, true}) {
        SCOPED_TRACE(afterDone ? "after done" : "before done");
        // Runs the same calls twice and moves only the done call, so any difference in the result
        // comes from its place.
        script.import = [afterDone](HostGlobalFunc, HostObjectImport *r) {
            r->layer(r->data, 0, nullptr);
            const float xyz[3][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
            HostPointId p[3];
            for (int k = 0; k < 3; ++k) p[k] = r->point(r->data, xyz[k]);
            HostPolygonId a = r->polygon(r->data, VZ_ID_FACE, 0, 3, p);
            HostPolygonId b = r->polygon(r->data, VZ_ID_FACE, 0, 3, p);
            if (afterDone) r->done(r->data);
            // The tags name surfaces the object does not have yet.
            r->polygonTag(r->data, a, VZ_ID_SURF, "Wood");
            r->polygonTag(r->data, b, VZ_ID_SURF, "Metal");
            // The surfaces come in the opposite order to the tags. A host that paired them by
            // order of arrival instead of by name would give each polygon the wrong number.
            r->surface(r->data, "Metal", nullptr, 0, nullptr);
            r->surface(r->data, "Wood", nullptr, 0, nullptr);
            if (!afterDone) r->done(r->data);
            r->result = HOST_IMPORT_OK;
        };
        HostSettings settings;
        settings.withMonitor = false;
        Host host(settings);
        ImportOutcome out = run(host);
        ASSERT_EQ(out.result, HOST_IMPORT_OK);
        ObjectDatabase *db = out.object;
        ObjectDatabaseOperations &op = db->operations;
        op.SetCurrentLayer(db, 0);
        op.SelectPolygonType(db, VZ_ID_FACE);
        ASSERT_EQ(op.GetPolygonCount(db), 2);
        // Compared with the index of the surface found by name, so the test does not depend on how
        // the surfaces are numbered.
        EXPECT_EQ(op.GetPolygon(db, 0)->surfaceNumber, op.FindSurface(db, "Wood")->index);
        EXPECT_EQ(op.GetPolygon(db, 1)->surfaceNumber, op.FindSurface(db, "Metal")->index);
    }
}

// -- Trace

TEST_F(StandinHostTest, TracesEveryHostCallAsOneJsonLine) {
    script.import = [](HostGlobalFunc global, HostObjectImport *r) {
        global("Product Info", 0);
        // A lookup that finds nothing is traced too, with null as its result.
        global("Unknown", 0);
        r->layer(r->data, 0, nullptr);
        // These numbers have short exact forms, so they appear in the trace as written here.
        const float xyz[3] = {1.5f, -2, 0};
        HostPointId p = r->point(r->data, xyz);
        HostPointId corners[1] = {p};
        HostPolygonId q = r->polygon(r->data, VZ_ID_FACE, 0, 1, corners);
        // Holds the characters that JSON must escape: quotes, a backslash, a newline and a control
        // character. An unescaped newline would also split the entry in two.
        r->polygonTag(r->data, q, VZ_ID_SURF, "say \"hi\"\\\n\x01");
        r->vmapSelect(r->data, kTxuv, 2, "Texture");
        const float uv[2] = {0.5f, 1};
        r->vmapValue(r->data, p, uv);
        r->done(r->data);
    };
    FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    HostSettings settings;
    settings.trace = trace;
    settings.withMonitor = false;
    Host host(settings);
    run(host);
    // Read before the file is closed, and compared as a whole below: nine calls must give nine
    // lines, in order and with no extra ones. Ids appear as plain numbers that count from 1,
    // separately for points and polygons.
    std::vector<std::string> lines = lines_of(read_file(trace));
    std::fclose(trace);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"call":"global","args":["Product Info",0],"result":9600})",
                         R"({"call":"global","args":["Unknown",0],"result":null})",
                         R"({"call":"layer","args":[0,null],"result":null})",
                         R"({"call":"point","args":[1.5,-2,0],"result":1})",
                         R"({"call":"polygon","args":["FACE",0,1,[1]],"result":1})",
                         R"({"call":"polygonTag","args":[1,"SURF","say \"hi\"\\\n\u0001"],"result":null})",
                         R"({"call":"vmapSelect","args":["TXUV",2,"Texture"],"result":null})",
                         R"({"call":"vmapValue","args":[1,[0.5,1]],"result":1})",
                         R"({"call":"done","args":[],"result":null})",
                     }));
}

TEST_F(StandinHostTest, TraceLinesStayValidJsonForAnyTextAndNumber) {
    script.import = [](HostGlobalFunc global, HostObjectImport *r) {
        auto *messages = static_cast<HostMessages *>(global("Info Messages 2", 0));
        // UTF-8, a Latin-1 byte, DEL and control characters; then an overlong
        // form, which is no UTF-8 either.
        messages->info("caf\xC3\xA9 \xFF \x7F\x08\x01", "\xE0\x80\x80");
        // The first is a whole number and is written without an exponent, the second keeps its
        // minus sign, and the third has no form in JSON and becomes null.
        const float big[3] = {1e9f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
        // Nine significant digits are enough to get the same float back, which is why 0.1 appears
        // as 0.100000001. Infinity becomes null like the value that is no number.
        const float small[3] = {0.1f, 1e-5f, -std::numeric_limits<float>::infinity()};
        // No layer is opened first. The host makes one itself, but the trace lists only the
        // module's own calls, so no layer line is expected.
        r->point(r->data, big);
        r->point(r->data, small);
    };
    FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    HostSettings settings;
    settings.trace = trace;
    Host host(settings);
    run(host);
    // In the expected text, the byte FF turns into C3 BF, and the overlong form is taken byte by
    // byte: E0 becomes C3 A0 and each 80 becomes C2 80. DEL needs no escape in JSON and passes
    // unchanged, while 08 and 01 are escaped.
    std::vector<std::string> lines = lines_of(read_file(trace));
    std::fclose(trace);
    // A byte that is no UTF-8 becomes the character of the same value.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"call":"global","args":["Info Messages 2",0],"result":"record"})",
                         "{\"call\":\"messages.info\",\"args\":[\"caf\xC3\xA9 \xC3\xBF \x7F\\b\\u0001\","
                         "\"\xC3\xA0\xC2\x80\xC2\x80\"],\"result\":null}",
                         R"({"call":"point","args":[1000000000,-0.0,null],"result":1})",
                         R"({"call":"point","args":[0.100000001,9.99999975e-06,null],"result":2})",
                     }));
}

}  // namespace
