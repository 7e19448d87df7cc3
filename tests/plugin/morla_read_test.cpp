#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/morla_text.h"
#include "morla_observer.h"
#include "plugin/import_context.h"
#include "plugin/object_load.h"
#include "core/alloc.h"
#include "support/alloc_sweep.h"
#include "support/env_var.h"

using namespace vz;
using namespace vz::plugin;

namespace {

// -- Helpers

std::string temp_path(const char *stem) {
    static int counter = 0;
    return ::testing::TempDir() + "morla_" + stem + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + ".txt";
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// One read of a Morla file into a fresh context; releases it at the end.
struct MorlaImport {
    ImportContext *context = nullptr;
    HostObjectImport record{};
    bool ok = false;
    std::string path;
    // The failure message with the file's quoted path taken out.
    std::string message() const {
        if (!record.failMessage) return "(none)";
        std::string m = record.failMessage;
        std::string quoted = "\"" + path + "\"";
        size_t at = m.find(quoted);
        if (at != std::string::npos) m.replace(at, quoted.size(), "F");
        return m;
    }
    ~MorlaImport() { import_free(context); }
};

std::unique_ptr<MorlaImport> read_path(const std::string &path) {
    auto m = std::make_unique<MorlaImport>();
    m->context = context_create();
    if (!m->context) return m;
    std::snprintf(m->context->morlaPath, sizeof m->context->morlaPath, "%s", path.c_str());
    m->path = path;
    m->ok = read_morla_file(m->context, &m->record);
    return m;
}

std::unique_ptr<MorlaImport> read_text(const std::string &text) {
    std::string path = temp_path("file");
    write_file(path, text);
    auto m = read_path(path);
    std::remove(path.c_str());
    return m;
}

// Everything the reader stored, one item per line; zero values left out.
std::string describe(const ImportContext *c) {
    std::ostringstream out;
    for (int32_t i = 0; i < c->surfaceCount; ++i) {
        const MorlaSurface &s = c->surfaces[i];
        out << "S" << s.index << " '" << s.name << "'";
        if (s.imageFile[0]) out << " img='" << s.imageFile << "'";
        if (s.clamp) out << " clamp=" << s.clamp;
        out << "\n";
    }
    for (const MorlaChannel *ch = c->channels; ch; ch = ch->next) {
        out << "C" << ch->channel << " polys=" << ch->polygonCount << "\n";
        for (int32_t i = 0; i < ch->polygonCount; ++i) {
            const MorlaPolygon &p = ch->polygons[i];
            out << " P" << i << " surf=" << p.surface;
            out << " corners=" << p.vertexCount << "\n";
            for (int32_t j = 0; j < p.vertexCount; ++j) {
                const MorlaVertex &v = p.vertices[j];
                out << "  V" << j << " uv=" << v.uv[0] << "," << v.uv[1];
                if (v.color[0] != 0.0f || v.color[1] != 0.0f || v.color[2] != 0.0f)
                    out << " rgb=" << v.color[0] << "," << v.color[1] << "," << v.color[2];
                out << "\n";
            }
        }
    }
    return out.str();
}

std::string with_crlf(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

const char kHeader4[] = "4\nVERSION 4\n";

// -- Version dispatch

struct VersionCase {
    const char *text;
    bool ok;
    int result;
    int version;
    const char *message;  // with the path as F
};

TEST(MorlaRead, VersionDispatch) {
    const VersionCase cases[] = {
        {"# made by hand\n\n4\nVERSION 4\n", true, 0, 4, "(none)"},
        {"VERSION 4\n4\n", false, 2, 0, "Morla file F, line 1: the version \"VERSION 4\" is not 1, 2 or 4."},
        {"3\nVERSION 4\n", false, 2, 3, "Morla file F, line 1: the version \"3\" is not 1, 2 or 4."},
        {"5\n", false, 2, 5, "Morla file F, line 1: the version \"5\" is not 1, 2 or 4."},
        {"-1\n", false, 2, -1, "Morla file F, line 1: the version \"-1\" is not 1, 2 or 4."},
        {"0\n", false, 2, 0, "Morla file F, line 1: the version \"0\" is not 1, 2 or 4."},
        {"x\n", false, 2, 0, "Morla file F, line 1: the version \"x\" is not 1, 2 or 4."},
        {"4x\n", false, 2, 0, "Morla file F, line 1: the version \"4x\" is not 1, 2 or 4."},
        {"", false, 2, 0, "Morla file F: the file has no version line."},
        // A last line without its line end is still a line.
        {"4", false, 2, 4, "Morla file F, line 2: a version-4 file must go on with the line \"VERSION 4\"."},
        {"4\n", false, 2, 4, "Morla file F, line 2: a version-4 file must go on with the line \"VERSION 4\"."},
        {"4\nVERSION 5\n", false, 2, 4,
         "Morla file F, line 2: a version-4 file must go on with the line \"VERSION 4\"."},
        {"4\nVERSIONS 4\n", false, 2, 4,
         "Morla file F, line 2: a version-4 file must go on with the line \"VERSION 4\"."},
        {"4\nversion 4\n", false, 2, 4,
         "Morla file F, line 2: a version-4 file must go on with the line \"VERSION 4\"."},
        {"4\nVERSION 4 and more\n", true, 0, 4, "(none)"},
        {" 4\nVERSION\t4\n", true, 0, 4, "(none)"},
        {"1\n0\n0\n", true, 0, 1, "(none)"},
        {"2\n0\n0", true, 0, 2, "(none)"},
    };
    for (const VersionCase &c : cases) {
        auto m = read_text(c.text);
        ASSERT_NE(m->context, nullptr);
        EXPECT_EQ(m->ok, c.ok) << c.text;
        EXPECT_EQ(m->record.result, c.result) << c.text;
        EXPECT_EQ(m->context->morlaVersion, c.version) << c.text;
        EXPECT_EQ(m->message(), c.message) << c.text;
        EXPECT_EQ(m->context->morlaFile, nullptr);
    }
}

TEST(MorlaRead, FileThatCannotBeOpenedIsNotTaken) {
    auto m = read_path(::testing::TempDir() + "morla_no_such_file.txt");
    EXPECT_FALSE(m->ok);
    EXPECT_EQ(m->record.result, HOST_IMPORT_NOREC);
    EXPECT_EQ(m->message(), "Cannot open the Morla file F.");
}

// -- Keyword layout

// A full file: two surfaces, a channel 2 before channel 0, every corner
// keyword, blanks and extra text where the format allows them.
const std::string kFull4 = std::string("# sample\n") + kHeader4 +
                           "SURFACE_COUNT 2\n"
                           "SURFACE_NAME\n"
                           "Old  Wood\n"
                           "CLAMP 3\n"
                           "SURFACE_IMAGE_FILE\n"
                           "C:\\tex\\wood grain.tga\n"
                           "SURFACE 1\n"
                           "SURFACE_NAME\n"
                           "CHANNEL 7\n"
                           "SURFACE_IMAGE_FILE\n"
                           "NULL\n"
                           "CHANNEL 2\n"
                           "POLY_COUNT 1\n"
                           "POLY_VERT_COUNT 2\n"
                           "VERT_CUV 7 0.25 0.5\n"
                           "VERT 1\n"
                           "VERT_UV 0.25 0.5\n"
                           "CHANNEL 0\n"
                           "POLY_COUNT 2\n"
                           "POLY_VERT_COUNT 0\n"
                           "POLY 1 extra\n"
                           "POLY_SURF 1\n"
                           "POLY_USER -4\n"
                           "POLY_VERT_COUNT 3\n"
                           "VERT_UV 0 0\n"
                           "VERT 1\n"
                           "VERT_NORMAL 0 0 1\n"
                           "VERT 2\n"
                           "VERT_UV\t0.75   1e-1 ignored\n"
                           "VERT_RGB 1 0.5 0\n"
                           "VERT_NORMAL 0 1 0\n"
                           "UNKNOWN 5\n"
                           "vert_uv 9 9\n";

// -- The host's watcher of the reading

// Every record as a line, as the watcher and a plain read see it.
struct Records : MorlaHandler {
    std::string out;
    int objects = 0, ends = 0, complete = -1;
    size_t beforeObject = 0;  // length of out when the object came
    void put(long line, const char *what, double a = 0, double b = 0) {
        out += std::to_string(line) + " " + what + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
    }
    bool surface_name(int32_t s, std::string_view n, long l) override {
        put(l, ("name " + std::string(n)).c_str(), s);
        return true;
    }
    bool poly_index(int32_t c, int32_t k, long l) override {
        put(l, "poly", c, k);
        return true;
    }
    bool uv(int32_t c, int32_t, int32_t j, double u, double, long l) override {
        put(l, "uv", c * 100 + j, u);
        return true;
    }
    bool rgb(int32_t c, int32_t, int32_t j, float r, float, float, long l) override {
        put(l, "rgb", c * 100 + j, r);
        return true;
    }
    bool unknown_keyword(std::string_view w, long l) override {
        put(l, ("word " + std::string(w)).c_str());
        return true;
    }
    bool polygon_end(int32_t c, int32_t k, long l) override {
        put(l, "end", c, k);
        return true;
    }
};

Records *g_watch = nullptr;
HostMorlaObserver g_observer{};

void *watching_global(const char *name, int) {
    return std::strcmp(name, HOST_MORLA_OBSERVER_SERVICE) == 0 ? &g_observer : nullptr;
}

// The watcher gets every record in file order, the object (here none: the
// object file is missing) once before the end, and the rest of the file
// after the module's own refusal of a name; with one thread and two.
TEST(MorlaRead, TheHostsWatcherSeesEveryRecord) {
    const std::string longName(300, 'n');
    struct Case {
        const char *name;
        std::string text;
        bool ok;
    } cases[] = {{"whole", kFull4, true},
                 {"refused name", std::string(kHeader4) + "SURFACE_COUNT 1\nSURFACE_NAME\n" + longName +
                                      "\nCHANNEL 0\nPOLY_COUNT 1\nPOLY 0\nPOLY_VERT_COUNT 1\nVERT_UV 0.5 1\nodd 1\n",
                  false}};
    for (const char *threads : {"1", "2"})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
        EnvVar threadsVar("VEDIZAVO_THREADS", threads);
        const std::string path = temp_path("watched");
        write_file(path, c.text);
        Records plain;
        MorlaError error;
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        (void)morla_read_file(f, MorlaTextOptions{}, plain, error);
        std::fclose(f);

        Records watch;
        g_watch = &watch;
        g_observer = {HOST_MORLA_OBSERVER_MAGIC, sizeof(HostMorlaObserver), nullptr,
                      static_cast<MorlaHandler *>(&watch),
                      [](void *, void *db) {
                          ++g_watch->objects;
                          g_watch->beforeObject = g_watch->out.size();
                          EXPECT_EQ(db, nullptr);
                      },
                      [](void *, int complete) {
                          ++g_watch->ends;
                          g_watch->complete = complete;
                      }};
        ImportContext *context = context_create();
        ASSERT_NE(context, nullptr);
        std::snprintf(context->morlaPath, sizeof context->morlaPath, "%s", path.c_str());
        std::snprintf(context->objectPath, sizeof context->objectPath, "%s.missing.lwo", path.c_str());
        HostObjectImport record{};
        bool ok;
        {
            ObjectLoad load;
            load.begin(context, thread_count());
            ok = read_morla_file(context, &record, watching_global, &load);
        }
        import_free(context);
        std::remove(path.c_str());
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(watch.out, plain.out);
        EXPECT_EQ(watch.objects, 1);
        EXPECT_EQ(watch.ends, 1);
        EXPECT_EQ(watch.complete, 1);
        if (!c.ok) {
            EXPECT_NE(plain.out.find("word odd"), std::string::npos);
        }
    }
}

const char kFull4Described[] =
    "S0 'Old  Wood' img='C:\\tex\\wood grain.tga' clamp=3\n"
    "S1 'CHANNEL 7'\n"
    "C2 polys=1\n"
    " P0 surf=0 corners=2\n"
    "  V0 uv=0.25,0.5\n"
    "  V1 uv=0.25,0.5\n"
    "C0 polys=2\n"
    " P0 surf=0 corners=0\n"
    " P1 surf=1 corners=3\n"
    "  V0 uv=0,0\n"
    "  V1 uv=0,0\n"
    "  V2 uv=0.75,0.1 rgb=1,0.5,0\n";

TEST(MorlaRead, KeywordLayoutFillsEveryRecord) {
    auto m = read_text(kFull4);
    ASSERT_TRUE(m->ok);
    EXPECT_EQ(m->record.result, 0);
    EXPECT_EQ(describe(m->context), kFull4Described);
    // Channels in order of first appearance; the cursor rests on the first.
    ASSERT_NE(m->context->channels, nullptr);
    EXPECT_EQ(m->context->currentChannel, m->context->channels);
    EXPECT_EQ(m->context->channels->channel, 2);
    EXPECT_EQ(m->context->morlaFile, nullptr);
}

TEST(MorlaRead, LineEndsDoNotMatter) {
    std::string cr = kFull4;
    for (char &ch : cr)
        if (ch == '\n') ch = '\r';
    for (const std::string &text : {with_crlf(kFull4), cr}) {
        auto m = read_text(text);
        ASSERT_TRUE(m->ok);
        EXPECT_EQ(describe(m->context), kFull4Described);
    }
}

struct BodyCase {
    const char *name;
    const char *body;  // after the two version lines
    const char *expect;
};

TEST(MorlaRead, KeywordEdgeCases) {
    const BodyCase cases[] = {
        {"poly before channel changes nothing",
         "POLY 0\nPOLY_SURF 3\nPOLY_COUNT 2\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 0\n",
         "C0 polys=1\n P0 surf=0 corners=0\n"},
        {"cuv and uv agree", "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 2\nVERT_CUV 7 0.25 0.5\nVERT 1\nVERT_UV 0.25 0.5\n",
         "C0 polys=1\n P0 surf=0 corners=2\n  V0 uv=0.25,0.5\n  V1 uv=0.25,0.5\n"},
        {"second surface count replaces",
         "SURFACE_COUNT 2\nSURFACE 1\nSURFACE_NAME\nA\nSURFACE_COUNT 1\nCLAMP 2\nSURFACE_NAME\nB\n",
         "S0 'B' clamp=2\n"},
        {"second poly count replaces",
         "CHANNEL 0\nPOLY_COUNT 2\nPOLY 1\nPOLY_VERT_COUNT 3\nPOLY_COUNT 1\nPOLY_SURF 5\nPOLY_VERT_COUNT 0\n",
         "C0 polys=1\n P0 surf=5 corners=0\n"},
        {"second corner count replaces",
         "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 3\nVERT 2\nVERT_UV 1 1\nPOLY_VERT_COUNT 1\nVERT_UV 0.5 0.5\n",
         "C0 polys=1\n P0 surf=0 corners=1\n  V0 uv=0.5,0.5\n"},
        {"same channel twice is one node",
         "CHANNEL 0\nPOLY_COUNT 1\nCHANNEL 3\nCHANNEL 0\nPOLY 0\nPOLY_SURF 2\nPOLY_VERT_COUNT 0\n",
         "C0 polys=1\n P0 surf=2 corners=0\nC3 polys=0\n"},
        {"null image keeps the earlier one",
         "SURFACE_COUNT 1\nSURFACE_NAME\nS\nSURFACE_IMAGE_FILE\na.tga\nSURFACE_IMAGE_FILE\nNULL\n", "S0 'S' img='a.tga'\n"},
        {"a new channel unsets the polygon",
         "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 0\nCHANNEL 1\nPOLY_SURF 7\n",
         "C0 polys=1\n P0 surf=0 corners=0\nC1 polys=0\n"},
        {"a new poly unsets the corner",
         "CHANNEL 0\nPOLY_COUNT 2\nPOLY_VERT_COUNT 1\nVERT_UV 2 2\nPOLY 1\nVERT_UV 1 1\nPOLY_VERT_COUNT 0\n",
         "C0 polys=2\n P0 surf=0 corners=1\n  V0 uv=2,2\n P1 surf=0 corners=0\n"},
        {"a poly count unsets the corner of another channel",
         "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\nVERT_UV 3 3\nCHANNEL 1\nPOLY_COUNT 1\nVERT_UV 1 1\n"
         "POLY_VERT_COUNT 0\n",
         "C0 polys=1\n P0 surf=0 corners=1\n  V0 uv=3,3\nC1 polys=1\n P0 surf=0 corners=0\n"},
        {"a polygon may be visited again",
         "CHANNEL 0\nPOLY_COUNT 2\nPOLY_VERT_COUNT 1\nVERT_UV 1 1\nPOLY 1\nPOLY_VERT_COUNT 0\nPOLY 0\nVERT 0\n"
         "VERT_RGB 1 0 1\n",
         "C0 polys=2\n P0 surf=0 corners=1\n  V0 uv=1,1 rgb=1,0,1\n P1 surf=0 corners=0\n"},
        {"empty arrays", "SURFACE_COUNT 0\nSURFACE_NAME\nX\nCHANNEL 0\nPOLY_COUNT 0\nPOLY_SURF 1\n", "C0 polys=0\n"},
        {"poly count without channel ignores even a bad count", "POLY_COUNT -1\nPOLY_VERT_COUNT -1\n", ""},
        {"data line after surface name is not a keyword", "SURFACE_COUNT 1\nSURFACE_NAME\nCHANNEL 5\n",
         "S0 'CHANNEL 5'\n"},
        {"comment and empty lines between keyword and data",
         "SURFACE_COUNT 1\nSURFACE_NAME\n\n# c\nWood\n", "S0 'Wood'\n"},
        {"name without a surface is read past", "SURFACE_NAME\nPOLY_COUNT 2\n", ""},
        {"a last line without line end is read", "SURFACE_COUNT 1\nSURFACE_NAME\nWood", "S0 'Wood'\n"},
    };
    for (const BodyCase &c : cases) {
        auto m = read_text(std::string(kHeader4) + c.body);
        ASSERT_TRUE(m->ok) << c.name;
        EXPECT_EQ(describe(m->context), c.expect) << c.name;
        EXPECT_EQ(m->context->currentChannel, m->context->channels) << c.name;
    }
}

// -- Refusals

struct RefusalCase {
    const char *name;
    std::string text;
    const char *message;  // exact failure message
};

TEST(MorlaRead, RefusedFiles) {
    const std::string name254(254, 'n');
    const std::string path256(256, 'p');
    const std::string line1024(1024, 'x');
    const std::string h = kHeader4;
    const RefusalCase cases[] = {
        {"ends after surface name", h + "SURFACE_COUNT 1\nSURFACE_NAME\n",
         "line 5: the file ends where the surface name after SURFACE_NAME is expected"},
        {"ends after image keyword", h + "SURFACE_COUNT 1\nSURFACE_IMAGE_FILE\n# only\n",
         "line 6: the file ends where the image path after SURFACE_IMAGE_FILE is expected"},
        {"negative surface count", h + "SURFACE_COUNT -1\n", "line 3: SURFACE_COUNT -1 is negative or too large"},
        {"absurd surface count", h + "SURFACE_COUNT 16777217\n",
         "line 3: SURFACE_COUNT 16777217 is negative or too large"},
        {"polygon count beyond 32 bits", h + "CHANNEL 0\n\nPOLY_COUNT 99999999999\n",
         "line 5: POLY_COUNT: 99999999999 is out of range"},
        {"few bytes asking for millions of polygons", h + "CHANNEL 0\nPOLY_COUNT 16000000\n",
         "line 4: POLY_COUNT 16000000: counts larger than the file can describe"},
        {"corner counts adding up past the file", h + "CHANNEL 0\nPOLY_COUNT 2\nPOLY_VERT_COUNT 40\nPOLY_VERT_COUNT 40\n",
         "line 6: POLY_VERT_COUNT 40: counts larger than the file can describe"},
        {"negative corner count", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT -3\n",
         "line 5: POLY_VERT_COUNT -3 is negative or too large"},
        {"surface name too long", h + "SURFACE_COUNT 1\nSURFACE_NAME\n" + name254 + "n\n",
         "line 5: a surface name longer than 254 characters"},
        {"image path too long", h + "SURFACE_COUNT 1\nSURFACE_IMAGE_FILE\n" + path256 + "p\n",
         "line 5: an image path longer than 256 characters"},
        {"line too long", h + "# c\r\n" + line1024 + "\r\n", "line 4: longer than 1023 characters"},
        {"version line too long", line1024 + "\n", "line 1: longer than 1023 characters"},
        {"zero byte", h + std::string("SURFACE_COUNT 1\nSURFACE_NAME\nWo\0od\n", 35),
         "line 5: a zero byte in the text"},
        // Declared counts must agree with the lines present.
        {"sixty polygons declared, six present",
         h + "CHANNEL 0\nPOLY_COUNT 60\n" + [] {
             std::string polys;
             for (int i = 0; i < 6; ++i)
                 polys += "POLY " + std::to_string(i) + "\nPOLY_VERT_COUNT 1\nVERT 0\nVERT_UV 0.5 0.5\n";
             return polys;
         }() + std::string(100, '#') + "\n",
         "line 4: POLY_COUNT declares 60 polygons; the file gives 6"},
        {"corners declared but not given", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 3\nVERT_UV 0 0\nVERT 2\n"
             "VERT_UV 1 1\n",
         "line 5: POLY_VERT_COUNT declares 3 corners; the file gives 2"},
        {"corners cut short by the next polygon", h + "CHANNEL 0\nPOLY_COUNT 2\nPOLY_VERT_COUNT 2\nVERT_UV 0 0\n"
             "POLY 1\nPOLY_VERT_COUNT 0\n",
         "line 5: POLY_VERT_COUNT declares 2 corners; the file gives 1"},
        {"surfaces declared but not named", h + "SURFACE_COUNT 2\nSURFACE_NAME\nA\n",
         "line 3: SURFACE_COUNT declares 2 surfaces; the file gives 1"},
        // Text that is not a number.
        {"uv word", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\nVERT_UV one zero\n",
         "line 6: VERT_UV: \"one\" is not a number"},
        {"uv missing its v", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\nVERT_UV 0.5\n",
         "line 6: VERT_UV needs 2 numbers"},
        {"uv with letters after the digits", h + "VERT_UV 0.5x 1\n", "line 3: VERT_UV: \"0.5x\" is not a number"},
        {"not a number even without a corner", h + "VERT_RGB 1 nan 0\n",
         "line 3: VERT_RGB: \"nan\" is not a number"},
        {"colour too large for a float", h + "VERT_RGB 1 1e39 0\n", "line 3: VERT_RGB: 1e39 is out of range"},
        {"channel word", h + "CHANNEL x\n", "line 3: CHANNEL: \"x\" is not a number"},
        {"poly fraction", h + "CHANNEL 0\nPOLY_COUNT 2\nPOLY 1.5\n", "line 5: POLY: \"1.5\" is not a number"},
        {"normal with a sign only", h + "VERT_NORMAL 0 - 1\n", "line 3: VERT_NORMAL: \"-\" is not a number"},
        // Indices outside what was declared.
        {"surface index", h + "SURFACE_COUNT 1\nSURFACE 1\n", "line 4: SURFACE 1: only SURFACE 0 is declared"},
        {"surface before any count", h + "SURFACE 0\n", "line 3: SURFACE 0: nothing is declared to choose from"},
        {"polygon index", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 0\nPOLY 1\n",
         "line 6: POLY 1: only POLY 0 is declared"},
        {"negative polygon index", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY -1\n", "line 5: POLY -1: only POLY 0 is declared"},
        {"corner index", h + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 2\nVERT 2\n",
         "line 6: VERT 2 is outside 0 to 1"},
        {"corner before a corner count", h + "CHANNEL 0\nPOLY_COUNT 1\nVERT 0\n",
         "line 5: VERT 0: nothing is declared to choose from"},
        // Positional layout.
        {"positional name too long", "1\n1\n" + name254 + "nn\nNULL\n0\n",
         "line 3: a surface name longer than 254 characters"},
        {"positional negative corner count", "2\n0\n1\n0 -2\n", "line 4: corner count -2 is negative or too large"},
        {"positional corner lines missing", "2\n0\n2\n0 3\n0.5 0.5\n0.25 0.5\n1 2\n0.5 0.75\n0.25 0.25\n",
         "line 8: a polygon line (index and corner count) is expected"},
        {"positional polygon line without count", "1\n0\n1\n0\n",
         "line 4: a polygon line (index and corner count) is expected"},
        {"positional polygon line with fraction", "1\n0\n1\n0 2.5\n0 0\n0 0\n",
         "line 4: a polygon line (index and corner count) is expected"},
        {"positional file cut in the corners", "1\n0\n1\n0 2\n0 0\n",
         "line 6: the file ends where a corner line is expected"},
        {"positional sixty declared, six present", "2\n0\n60\n0 1\n0 0\n1 1\n0 0\n2 1\n0 0\n3 1\n0 0\n4 1\n0 0\n"
             "5 1\n0 0\n" + std::string(200, '#') + "\n",
         "line 17: the file ends where a polygon line is expected"},
        {"positional polygon index outside", "2\n0\n2\n0 0\n2 0\n", "line 5: polygon 2 is outside 0 to 1"},
        {"positional polygon given twice", "2\n0\n2\n1 0\n1 0\n", "line 5: polygon 1 is given a second time"},
        {"positional text after the last record", "2\n0\n1\n0 1\n0.5 0.5\n0.5 0.5\n",
         "line 6: text after the last polygon record"},
        {"positional corner word", "2\n0\n1\n0 1\n0.5 zero\n", "line 5: corner: \"zero\" is not a number"},
        {"positional count word", "2\nthree\n", "line 2: surface count: \"three\" is not a number"},
    };
    for (const RefusalCase &c : cases) {
        auto m = read_text(c.text);
        EXPECT_FALSE(m->ok) << c.name;
        EXPECT_EQ(m->record.result, HOST_IMPORT_BADFILE) << c.name;
        ASSERT_NE(m->record.failMessage, nullptr) << c.name;
        EXPECT_EQ(m->message(), std::string("Morla file F, ") + c.message + ".") << c.name;
        EXPECT_EQ(m->record.failMessageLength, static_cast<int>(std::strlen(m->record.failMessage))) << c.name;
        EXPECT_EQ(m->context->morlaFile, nullptr) << c.name;
    }
}

TEST(MorlaRead, TextsAtTheirLimitsAreKept) {
    const std::string name254(254, 'n');
    const std::string path256(256, 'p');
    const std::string line1023 = "IGNORED " + std::string(1015, 'x');
    auto m = read_text(std::string(kHeader4) + line1023 + "\nSURFACE_COUNT 1\nSURFACE_NAME\n" + name254 +
                       "\nSURFACE_IMAGE_FILE\n" + path256 + "\n");
    ASSERT_TRUE(m->ok);
    EXPECT_EQ(std::string(m->context->surfaces[0].name), name254);
    EXPECT_EQ(std::string(m->context->surfaces[0].imageFile), path256);
}

// -- Positional layout

const char kPositional[] =
    "2\n"
    "2\n"
    "Wood\n"
    "Metal  plate\n"
    "C:\\tex\\wood.tga\n"
    "NULL\n"
    "3\n"
    "0 3\n"
    "0.1 0.9 0.0\n"
    "0.2\t0.8\n"
    "0.3 0.7 whatever follows\n"
    "2 1 extra\n"
    "0.5 0.5\n"
    "1 0\n";

const char kPositionalDescribed[] =
    "S0 'Wood' img='C:\\tex\\wood.tga'\n"
    "S1 'Metal  plate'\n"
    "C0 polys=3\n"
    " P0 surf=0 corners=3\n"
    "  V0 uv=0.1,0.9\n"
    "  V1 uv=0.2,0.8\n"
    "  V2 uv=0.3,0.7\n"
    " P1 surf=0 corners=0\n"
    " P2 surf=0 corners=1\n"
    "  V0 uv=0.5,0.5\n";

TEST(MorlaRead, PositionalLayout) {
    for (const char *version : {"1", "2"}) {
        std::string text = std::string(version) + std::string(kPositional).substr(1);
        for (const std::string &t : {text, with_crlf(text)}) {
            auto m = read_text(t);
            ASSERT_TRUE(m->ok) << version;
            EXPECT_EQ(m->record.result, 0);
            EXPECT_EQ(describe(m->context), kPositionalDescribed) << version;
            // The positional reader leaves the cursor to the transfer.
            EXPECT_EQ(m->context->currentChannel, nullptr);
        }
    }
}

// Every cut of a positional file before its last line is refused: the
// reader still expects lines there.
TEST(MorlaRead, PositionalFileCutShortIsRefused) {
    const std::string full = kPositional;
    size_t lines = 0;
    for (size_t at = 0; at < full.size(); ++at) {
        if (full[at] != '\n') continue;
        ++lines;
        if (at + 1 == full.size()) break;
        auto m = read_text(full.substr(0, at + 1));
        EXPECT_FALSE(m->ok) << "cut after line " << lines;
        EXPECT_EQ(m->record.result, HOST_IMPORT_BADFILE) << "cut after line " << lines;
        ASSERT_NE(m->record.failMessage, nullptr) << "cut after line " << lines;
        EXPECT_NE(m->message().find("the file ends where"), std::string::npos) << "cut after line " << lines;
    }
}

// -- Memory

struct SweepCase {
    const char *name;
    std::string text;
};

// Fails every allocation of a read in turn: each failure gives 99 with the
// message, and nothing leaks (checked by the leak sanitizer). With a second
// thread the one allocation it takes may fail too: the read then goes on
// with one.
TEST(MorlaRead, AllocationFailureSweep) {
    const SweepCase cases[] = {{"keyword", kFull4}, {"positional", kPositional}};
    for (const char *threads : {"1", "2"})
    for (const SweepCase &c : cases) {
        EnvVar threadsVar("VEDIZAVO_THREADS", threads);
        std::string path = temp_path("sweep");
        write_file(path, c.text);
        bool finished = false;
        long survived = 0;
        for (long n = 0; n < 1000 && !finished; ++n) {
            ImportContext *context = context_create();
            ASSERT_NE(context, nullptr);
            std::snprintf(context->morlaPath, sizeof context->morlaPath, "%s", path.c_str());
            HostObjectImport record{};
            long used = 0;
            bool ok = alloc_sweep::failing_at(n, [&] { return read_morla_file(context, &record); }, &used);
            if (ok && n < used) {
                ++survived;
            } else if (ok) {
                finished = true;
                EXPECT_GT(n, 3) << c.name;
                EXPECT_LE(survived, std::string(threads) == "1" ? 0 : 1) << c.name;
            } else {
                EXPECT_EQ(record.result, HOST_IMPORT_FAILED) << c.name << " at " << n;
                ASSERT_NE(record.failMessage, nullptr);
                EXPECT_STREQ(record.failMessage, "Bad memory allocation.");
                EXPECT_EQ(record.failMessageLength, 22);
            }
            import_free(context);
        }
        EXPECT_TRUE(finished) << c.name;
        std::remove(path.c_str());
    }
}

// -- Context operations

TEST(MorlaContext, ChannelsAreFoundOrAppended) {
    ImportContext *c = context_create();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->loadUV, 0);
    MorlaChannel *two = context_channel(c, 2);
    MorlaChannel *zero = context_channel(c, 0);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(context_channel(c, 2), two);
    EXPECT_EQ(c->channels, two);
    EXPECT_EQ(two->next, zero);
    EXPECT_EQ(zero->next, nullptr);
    EXPECT_EQ(zero->channel, 0);
    EXPECT_EQ(channel_polygon(zero, 0), nullptr);  // no polygons yet
    import_free(c);
}

TEST(MorlaContext, ArraysAreNumberedReplacedAndBounded) {
    ImportContext *c = context_create();
    ASSERT_NE(c, nullptr);
    MorlaSurface *s = context_create_surfaces(c, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(c->surfaceCount, 3);
    EXPECT_EQ(s[2].index, 2);
    EXPECT_EQ(context_surface(c, 2), &s[2]);
    EXPECT_EQ(context_surface(c, 3), nullptr);
    EXPECT_EQ(context_surface(c, -1), nullptr);
    // A negative count changes nothing; zero gives an empty array.
    EXPECT_EQ(context_create_surfaces(c, -1), nullptr);
    EXPECT_EQ(c->surfaceCount, 3);
    EXPECT_NE(context_create_surfaces(c, 0), nullptr);
    EXPECT_EQ(c->surfaceCount, 0);
    EXPECT_EQ(context_surface(c, 0), nullptr);

    MorlaChannel *ch = context_channel(c, 0);
    MorlaPolygon *p = channel_create_polygons(ch, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(channel_polygon(ch, 1), &p[1]);
    EXPECT_EQ(channel_polygon(ch, 2), nullptr);
    MorlaVertex *v = polygon_create_vertices(c, &p[1], 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(polygon_vertex(&p[1], 3), &v[3]);
    EXPECT_EQ(polygon_vertex(&p[1], 4), nullptr);
    EXPECT_EQ(polygon_vertex(&p[0], 0), nullptr);
    // Replacing releases the earlier arrays with their corners.
    ASSERT_NE(polygon_create_vertices(c, &p[1], 1), nullptr);
    EXPECT_EQ(p[1].vertexCount, 1);
    ASSERT_NE(channel_create_polygons(ch, 1), nullptr);
    EXPECT_EQ(ch->polygonCount, 1);
    EXPECT_EQ(ch->polygons[0].vertices, nullptr);

    // A failed creation leaves the owner with nothing.
    ASSERT_NE(polygon_create_vertices(c, &ch->polygons[0], 2), nullptr);
    mem_test_fail_at(0);
    EXPECT_EQ(channel_create_polygons(ch, 5), nullptr);
    mem_test_fail_at(-1);
    EXPECT_EQ(ch->polygonCount, 0);
    EXPECT_EQ(ch->polygons, nullptr);
    import_free(c);
}

TEST(MorlaContext, FreeReleasesDatabaseAndOpenFile) {
    std::string path = temp_path("open");
    write_file(path, "4\n");
    ImportContext *c = context_create();
    ASSERT_NE(c, nullptr);
    c->db = CreateDatabase(0);
    ASSERT_NE(c->db, nullptr);
    c->morlaFile = std::fopen(path.c_str(), "rb");
    ASSERT_NE(c->morlaFile, nullptr);
    ASSERT_NE(context_channel(c, 1), nullptr);
    import_free(c);  // the leak sanitizer reports what stays behind
    import_free(nullptr);
    std::remove(path.c_str());
}

}  // namespace
