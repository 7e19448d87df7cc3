// End-to-end import check that runs wherever the module runs (also on
// Windows builds under an emulator): loads the module file, imports a Morla
// file through the stand-in host, writes the received object as LWO2, reads
// it back and checks the maps, tags, surfaces and clips, and the call trace
// it wrote beside OUT.lwo (OUT.lwo.trace).
//
// usage: import_check MODULE MORLA OUT.lwo [CONTENT_DIR]
#include <cstdio>
#include <cstring>
#include <string>

#include "standin_host.h"

namespace {

// Failed expectations are only counted here, so one run reports them all; the total decides the
// last line printed and the exit status.
int failures = 0;

// Prints and counts but never stops the run, so a caller whose next step depends on the outcome
// must test it again itself, as main does for the module and the object.
void expect(bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// A map may arrive as per-point values, per-polygon values or both, so both lists are searched.
// The name must match exactly, and a map without entries does not count.
bool has_map(ObjectDatabase *db, uint32_t type, const char *name) {
    ObjectDatabaseOperations &op = db->operations;
    for (Vmap *m = op.GetNextVmap(db, nullptr, type); m; m = op.GetNextVmap(db, m, type))
        if (std::strcmp(m->name, name) == 0 && m->entryCount > 0) return true;
    for (Vmad *m = op.GetNextVmad(db, nullptr, type); m; m = op.GetNextVmad(db, m, type))
        if (std::strcmp(m->name, name) == 0 && m->entryCount > 0) return true;
    return false;
}

// True when a surface body holds an image-map block.
bool has_image_block(const SurfaceEntry *s) {
    // The bound keeps the four-byte compare inside the body: with 10 bytes the last start is 6. A
    // body without data, or shorter than four bytes, gives false. Each offset is tried without
    // parsing blocks, so the letters match wherever they stand.
    for (int32_t i = 0; s->data && i + 4 <= s->dataLength; ++i)
        if (std::memcmp(s->data + i, "IMAP", 4) == 0) return true;
    return false;
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Every line of the trace is one call; the first looks up the message
// service, and there is one "point" line per point received.
bool trace_is_whole(const std::string &path, size_t points) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char line[4096];
    size_t lines = 0, pointLines = 0;
    bool whole = true;
    while (std::fgets(line, sizeof line, file)) {
        // fgets stops at 4095 characters, so a longer line comes in pieces and its first piece,
        // lacking a newline, fails the check.
        whole = whole && starts_with(line, "{\"call\":") && std::strchr(line, '\n');
        if (lines++ == 0)
            whole = whole && std::strcmp(line, "{\"call\":\"global\",\"args\":[\"Info Messages 2\",0],"
                                               "\"result\":\"record\"}\n") == 0;
        // The sink also traces a point it refuses, but counts only those it stored; one refusal
        // therefore makes the two numbers differ.
        if (starts_with(line, "{\"call\":\"point\",")) ++pointLines;
    }
    std::fclose(file);
    // The opening look-up is no point line, so there must be more lines than points; this also
    // fails an empty trace when no points came.
    return whole && lines > points && pointLines == points;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fputs("usage: import_check MODULE MORLA OUT.lwo [CONTENT_DIR]\n", stderr);
        return 2;
    }
    std::string error;
    std::unique_ptr<vz::host::Module> module = vz::host::Module::load(argv[1], error);
    expect(module != nullptr, "module loads and its descriptor checks out");
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    expect(module->find("ObjectLoader", "Import_Morla") != nullptr, "ObjectLoader Import_Morla found");
    expect(module->find("CommandSequence", "Import_Morla") != nullptr, "CommandSequence Import_Morla found");

    vz::host::HostSettings settings;
    if (argc > 4) settings.contentFolder = argv[4];
    std::string tracePath = std::string(argv[3]) + ".trace";
    // Opened before the host is built from these settings. If it fails, the stream is null and the
    // import runs untraced.
    settings.trace = std::fopen(tracePath.c_str(), "w");
    expect(settings.trace != nullptr, "trace file opens");
    vz::host::Host host(settings);
    vz::host::ImportOutcome outcome = host.import(*module, "Import_Morla", argv[2]);
    if (settings.trace) {
        // Closing flushes the buffered lines, which the check then reads back through a second
        // stream.
        std::fclose(settings.trace);
        expect(trace_is_whole(tracePath, outcome.points), "one trace line per call, the points among them");
    }
    std::printf("result %d: %zu points, %zu polygons, %zu map values, %zu per-polygon values, %zu tags, "
                "%zu surfaces\n",
                outcome.result, outcome.points, outcome.polygons, outcome.vmapValues, outcome.vmadValues,
                outcome.tags, outcome.surfaces);
    expect(outcome.result == 0, "import result 0");
    expect(outcome.object != nullptr, "object received");
    if (!outcome.object) return 1;
    expect(vz::host::Host::save(outcome.object, argv[3], error), "received object written");

    ObjectDatabase *db = CreateDatabase(0);
    expect(db && db->operations.LoadObject(db, argv[3], 2, nullptr) == DB_OK, "written object reads back");
    if (db) {
        ObjectDatabaseOperations &op = db->operations;
        // The counts below are those of the current layer, so the layer is selected first.
        op.SetCurrentLayer(db, 0);
        expect(op.GetPointCount(db) > 0 && op.GetPolygonCount(db) > 0, "points and polygons");
        expect(has_map(db, VZ_ID4('T', 'X', 'U', 'V'), "Texture"), "\"Texture\" map");
        expect(has_map(db, VZ_ID4('R', 'G', 'B', ' '), "Vertex Color"), "\"Vertex Color\" map");
        bool tagged = false;
        for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, VZ_ID4('S', 'U', 'R', 'F')); m;
             m = op.GetNextPolygonTagMap(db, m, VZ_ID4('S', 'U', 'R', 'F')))
            tagged = tagged || m->entryCount > 0;
        expect(tagged, "\"SURF\" tags");
        int imaged = 0;
        for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) imaged += has_image_block(op.GetSurface(db, i));
        expect(imaged > 0, "surfaces with image blocks");
        // The sink makes one clip per listed image when the module calls done, so this needs at
        // least one image.
        expect(op.GetClipCount(db) > 0, "image clips");
        DestroyDatabase(&db);
    }
    std::printf("%s\n", failures ? "import check FAILED" : "import check passed");
    return failures ? 1 : 0;
}
