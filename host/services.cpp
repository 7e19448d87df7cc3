// The services a module looks up through the global-service function: the
// progress monitor of an import, messages, the image list, directories and
// the records it only keeps. The panel services are in panels.cpp.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host_state.h"
#include "read_watch.h"

namespace vz::host {

namespace {

using State = Host::State;

// Tests by opening for reading, so a file that is there but cannot be opened counts as missing.
bool file_exists(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Neither rooted ("/x", "\\x") nor on a drive ("D:x").
bool is_relative(const char *path) {
    // An empty path counts as relative. The second character is read only after a letter, so the
    // test stays within the string.
    if (path[0] == '/' || path[0] == '\\') return false;
    return !(std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

// The last part of a path, as an image's name.
std::string base_name(const std::string &path) {
    // Both slashes and the drive colon end the folder part: "D:wood.tga" and "art/wood.tga" both
    // give "wood.tga".
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// -- Progress monitor

void monitor_init(void *data, unsigned int steps) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("monitor.init", TraceArgs().i(steps), nullptr);
    s->import->monitor.push_back({"init", steps});
    // The module has read its Morla file by the time its monitor starts.
    if (s->readWatch) s->readWatch->stop(true);
    s->monitorSteps = steps;
    s->monitorDone = 0;
    // Drawn only after the reading bar was stopped, which joined its thread and ended its line;
    // otherwise the two bars would overwrite each other.
    s->draw_bar();
}

int monitor_step(void *data, unsigned int increment) {
    State *s = import_state(data);
    if (!s) return 0;
    // Counts calls, not increments: with abortAtStep 3 the third call and those after it return 1,
    // whatever their increments. A setting of 0 does not abort.
    ++s->stepCalls;
    // Once the user has asked to abort, every later step says so too.
    int abort = s->settings.abortAtStep > 0 && s->stepCalls >= static_cast<unsigned>(s->settings.abortAtStep);
    if (s->tracing()) s->trace("monitor.step", TraceArgs().i(increment), abort);
    s->import->monitor.push_back({"step", increment});
    // Stops at the largest value instead of wrapping to a small one, which would throw the bar
    // back. The room left is compared first, so the sum is formed only when it fits. Going past
    // the announced steps is allowed here; draw_bar caps it.
    s->monitorDone = increment > UINT32_MAX - s->monitorDone ? UINT32_MAX : s->monitorDone + increment;
    s->draw_bar();
    return abort;
}

void monitor_done(void *data) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("monitor.done", TraceArgs(), nullptr);
    s->import->monitor.push_back({"done", 0});
    // While barOpen is set the bar's line still lacks its newline. Clearing it keeps Host::import
    // from ending the line a second time.
    if (s->settings.progress && s->barOpen) {
        std::fputc('\n', s->settings.progress);
        std::fflush(s->settings.progress);
        s->barOpen = false;
    }
}

// -- Messages

void show_message(const char *call, const char *kind, const char *line1, const char *line2) {
    State *s = active_host();
    if (!s) return;
    if (s->tracing()) s->trace(call, TraceArgs().s(line1).s(line2), nullptr);
    // Each line becomes an entry of its own: "a" and "b" sent as info are stored as "info: a" and
    // "info: b". A null line is skipped, an empty one is kept.
    for (const char *line : {line1, line2})
        if (line) s->messages.push_back(std::string(kind) + ": " + line);
}

void message_info(const char *line1, const char *line2) { show_message("messages.info", "info", line1, line2); }
void message_error(const char *line1, const char *line2) { show_message("messages.error", "error", line1, line2); }
void message_warning(const char *line1, const char *line2) {
    show_message("messages.warning", "warning", line1, line2);
}

// -- Image list

HostImage image_first() {
    State *s = active_host();
    if (!s) return nullptr;
    HostImage image = s->images.empty() ? nullptr : handle_of(0);
    if (s->tracing()) s->trace("images.first", TraceArgs(), trace_handle(image));
    return image;
}

HostImage image_next(HostImage image) {
    State *s = active_host();
    if (!s) return nullptr;
    // A negative index means the handle names no listed image. It is tested before the cast, which
    // would turn it into a huge unsigned number. The last image, like an unknown one, has null as
    // its successor.
    long long i = index_of(image, s->images.size());
    HostImage next = i >= 0 && static_cast<size_t>(i) + 1 < s->images.size()
                         ? handle_of(static_cast<size_t>(i) + 1)
                         : nullptr;
    if (s->tracing()) s->trace("images.next", TraceArgs().i(handle_number(image)), trace_handle(next));
    return next;
}

HostImage image_load(const char *path) {
    State *s = active_host();
    if (!s) return nullptr;
    HostImage image = nullptr;
    // The stand-in cannot decode images; a file that opens counts as loaded.
    // The list keeps the path as given, which is what the module compares.
    const std::string file = path && *path ? s->find_image_file(path) : std::string();
    if (!file.empty()) {
        image = handle_of(s->images.size());
        s->append_image(path);
        if (s->import) s->import->imageFiles.push_back(file);
    }
    if (s->tracing()) s->trace("images.load", TraceArgs().s(path), trace_handle(image));
    return image;
}

const char *image_name(HostImage image) {
    State *s = active_host();
    if (!s) return nullptr;
    long long i = index_of(image, s->imageNames.size());
    // Points into the stored string rather than at a copy, so the pointer holds only while that
    // entry is neither changed nor moved.
    const char *name = i >= 0 ? s->imageNames[static_cast<size_t>(i)].c_str() : nullptr;
    if (s->tracing()) s->trace("images.name", TraceArgs().i(handle_number(image)), trace_text(name));
    return name;
}

// The frame number is traced but does not affect the answer: each image has one path.
const char *image_filename(HostImage image, int frame) {
    State *s = active_host();
    if (!s) return nullptr;
    long long i = index_of(image, s->imagePaths.size());
    const char *path = i >= 0 ? s->imagePaths[static_cast<size_t>(i)].c_str() : nullptr;
    if (s->tracing()) s->trace("images.filename", TraceArgs().i(handle_number(image)).i(frame), trace_text(path));
    return path;
}

// -- Directories

const char *directory_info(const char *kind) {
    State *s = active_host();
    if (!s) return nullptr;
    // Only the kind "Content" is known; other kinds, and null, give null.
    const char *path = kind && std::strcmp(kind, "Content") == 0 ? s->settings.contentFolder.c_str() : nullptr;
    if (s->tracing()) s->trace("directory", TraceArgs().s(kind), trace_text(path));
    return path;
}

}  // namespace

// The entries are filled by position and must follow the order of the struct fields. The monitor
// carries the state as its data pointer, while the message and image calls get none and find the
// state through active_host.
void services_attach(State &s) {
    s.monitor = {&s, monitor_init, monitor_step, monitor_done};
    s.messageService = {message_info, message_error, message_warning};
    s.imageList = {image_first, image_next, image_load, image_name, image_filename};
}

void *host_global(const char *serviceName, int useMode) {
    State *s = active_host();
    if (!s) return nullptr;
    void *service = nullptr;
    TraceValue result;  // null
    std::string name = serviceName ? serviceName : "";
    // The stand-in's own service for the command that runs it: no host call,
    // so the trace, which shows what a host program is asked, leaves it out.
    if (name == HOST_MORLA_OBSERVER_SERVICE)
        return const_cast<HostMorlaObserver *>(s->settings.morlaObserver);
    if (name == "Info Messages 2") {
        service = &s->messageService;
    } else if (name == "Product Info") {
        // An integer in the pointer: the build number in bits 4 and up.
        uintptr_t info = static_cast<uintptr_t>(s->settings.build) << 4;
        service = reinterpret_cast<void *>(info);
        result = static_cast<unsigned long long>(info);
    } else if (name == "Surface Functions 2") {
        service = s->surfaceFunctions;
    } else if (name == "Scene Objects 2") {
        service = s->sceneObjects;
    } else if (name == "LW Image List 3") {
        service = &s->imageList;
    } else if (name == "Directory Info") {
        service = reinterpret_cast<void *>(&directory_info);
        result = "function";
    } else if (name == "LWPanelServices") {
        service = &s->panelServices;
    }
    if (service && result.is_null()) result = "record";
    if (s->tracing()) s->trace("global", TraceArgs().s(serviceName).i(useMode), result);
    return service;
}

namespace {

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path) {
    // "art/a.txt" gives "art", while "/a.txt" keeps the slash and gives "/", since an empty folder
    // would no longer mean the root.
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// Avoids a doubled separator: "art" and "art/" both lead to "art/a.png". An empty folder leaves
// the name as it is.
std::string join(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") return folder.empty() ? name : "./" + name;
    char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace

void State::set_image_folders(const std::string &morlaPath) {
    imageFolders.clear();
    // Drops empty and repeated folders, so a lookup neither tries nor reports the same place
    // twice. The first mention keeps its rank in the search.
    auto add = [this](const std::string &folder) {
        if (folder.empty()) return;
        for (const std::string &known : imageFolders)
            if (known == folder) return;
        imageFolders.push_back(folder);
    };
    // The object lies beside the Morla file (its name with ".lwo"), so both
    // name the same folder today; both are kept in the order a user reads.
    add(folder_of(morlaPath));
    std::string object = morlaPath;
    size_t dot = object.find_last_of('.');
    size_t separator = object.find_last_of("/\\");
    // A dot counts as the start of an extension only after the last separator. "v1.2/scene.txt"
    // loses ".txt", but "v1.2/scene" is left whole instead of being cut to "v1".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) object.erase(dot);
    add(folder_of(object + ".lwo"));
    add(settings.contentFolder);
}

std::string State::find_image_file(const std::string &path) {
    std::vector<std::string> looked;
    if (is_relative(path.c_str())) {
        for (const std::string &folder : imageFolders) looked.push_back(join(folder, path));
        if (imageFolders.empty()) looked = {path, join(settings.contentFolder, path)};
    } else {
        looked.push_back(path);
    }
    for (const std::string &candidate : looked)
        if (file_exists(candidate)) return candidate;
    if (import) {
        // Kept beside the import's list (a new import's list starts empty).
        if (missingSeen.size() != import->missingImages.size()) {
            missingSeen.clear();
            for (const MissingImage &known : import->missingImages) missingSeen.insert(known.path);
        }
        if (!missingSeen.insert(path).second) return {};
        import->missingImages.push_back({path, std::move(looked)});
    }
    return {};
}

// The three lists must grow together, because one handle index is used for all of them.
void State::append_image(const std::string &path) {
    images.push_back(path);
    imagePaths.push_back(path);
    imageNames.push_back(base_name(path));
}

void State::draw_bar() {
    FILE *out = settings.progress;
    if (!out) return;
    unsigned total = monitorSteps;
    unsigned done = total && monitorDone > total ? total : monitorDone;
    unsigned percent = total ? static_cast<unsigned>(static_cast<unsigned long long>(done) * 100 / total) : 0;
    // The phase is named by what the host has been receiving, with its count.
    char phase[64] = "loading the object";
    if (total && done == total) {
        std::snprintf(phase, sizeof phase, "done");
    } else if (import) {
        if (import->surfaces > 0)
            std::snprintf(phase, sizeof phase, "receiving surfaces");
        else if (!import->maps.empty())
            std::snprintf(phase, sizeof phase, "receiving map values %llu",
                          static_cast<unsigned long long>(import->vmapValues + import->vmadValues));
        else if (import->polygons > 0)
            std::snprintf(phase, sizeof phase, "receiving polygons %llu",
                          static_cast<unsigned long long>(import->polygons));
        else if (import->points > 0)
            std::snprintf(phase, sizeof phase, "receiving points %llu",
                          static_cast<unsigned long long>(import->points));
    }
    if (!settings.progressAnimated) {
        // One plain line per step; nothing to redraw.
        std::fprintf(out, "%3u%% %s\n", percent, phase);
        std::fflush(out);
        return;
    }
    std::fprintf(out, "\r%s", progress_line(settings.progressColumns, percent, phase).c_str());
    std::fflush(out);
    barOpen = true;
}

}  // namespace vz::host
