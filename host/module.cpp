// Module files and their servers: loading a module file (dlopen or
// LoadLibrary), checking its descriptor, startup and shutdown, finding a
// server by class and name, and running its activation.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
// Without GDI: its Polygon() would clash with the database's record.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host_state.h"

namespace vz::host {

namespace {

// -- Module files

#ifdef _WIN32
void *open_library(const std::string &path, std::string &error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) error = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(handle);
}
void *library_symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *open_library(const std::string &path, std::string &error) {
    // RTLD_NOW resolves undefined symbols during the load, so a missing one fails here with a
    // message and not in the middle of an activation. RTLD_LOCAL keeps the module's symbols out of
    // the lookup for libraries loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror clears it, so it is called once and the result kept; a null result must
        // not reach the string concatenation.
        const char *why = dlerror();
        error = path + ": cannot be loaded: " + (why ? why : "unknown reason");
    }
    return handle;
}
void *library_symbol(void *handle, const char *name) { return dlsym(handle, name); }
void close_library(void *handle) { dlclose(handle); }
#endif

// Refuses a descriptor this host cannot talk to; "" when it is usable.
std::string check_descriptor(const HostModuleDescriptor *d) {
    char text[160];
    if (!d) return "no module descriptor";
    // The sync word is tested before the other fields because version and machine mean nothing in
    // a record that is not a descriptor.
    if (d->sync != HOST_MODULE_SYNC) {
        std::snprintf(text, sizeof text, "descriptor sync 0x%08" PRIX32 ", expected 0x%08X", d->sync,
                      HOST_MODULE_SYNC);
        return text;
    }
    if (d->version != HOST_MODULE_VERSION) {
        std::snprintf(text, sizeof text, "descriptor version %" PRIu32 ", expected %u", d->version,
                      HOST_MODULE_VERSION);
        return text;
    }
    if (d->machine != HOST_MODULE_MACHINE) {
        std::snprintf(text, sizeof text, "descriptor machine 0x%" PRIX32 ", expected 0x%X", d->machine,
                      HOST_MODULE_MACHINE);
        return text;
    }
    if (!d->startup) return "descriptor has no startup function";
    if (!d->servers) return "descriptor has no server table";
    return "";
}

// -- The active host

// Makes s the active host for one activation and puts the previous one back.
class ActiveHost {
public:
    explicit ActiveHost(Host::State *s) : s_(s) {
        // The previous host is saved before it is replaced, so activations of different hosts can
        // nest and unwind in reverse order.
        s_->outer = g_active;
        g_active = s_;
    }
    ~ActiveHost() {
        g_active = s_->outer;
        s_->outer = nullptr;
        // Flushing after an activation hands its trace lines to the system even if a later one
        // crashes.
        if (s_->settings.trace) std::fflush(s_->settings.trace);
    }
    ActiveHost(const ActiveHost &) = delete;
    ActiveHost &operator=(const ActiveHost &) = delete;

private:
    Host::State *s_;
};

}  // namespace

Host::State *g_active = nullptr;

int run_activation(const HostServerEntry &server, Host::State &s, void *local, void *serverData) {
    // The guard must stay a named local: host_global finds its host through the active one, so it
    // has to be set for the whole of activate. It is put back after the result is taken, also when
    // an exception leaves the call.
    ActiveHost active(&s);
    return server.activate(s.settings.interfaceVersion, host_global, local, serverData);
}

// -- Module

std::unique_ptr<Module> Module::load(const std::string &path, std::string &error) {
    error.clear();
    void *handle = open_library(path, error);
    if (!handle) return nullptr;
    auto *descriptor = static_cast<const HostModuleDescriptor *>(library_symbol(handle, "_mod_descrip"));
    if (!descriptor) {
        error = path + ": no \"_mod_descrip\" in the module";
        close_library(handle);
        return nullptr;
    }
    std::unique_ptr<Module> module = attach(descriptor, error);
    // No Module exists on this path to own the handle, so it is closed here; the descriptor lies
    // inside the library and must not be used afterwards.
    if (!module) {
        error = path + ": " + error;
        close_library(handle);
        return nullptr;
    }
    module->handle_ = handle;
    return module;
}

std::unique_ptr<Module> Module::attach(const HostModuleDescriptor *descriptor, std::string &error) {
    error = check_descriptor(descriptor);
    if (!error.empty()) return nullptr;
    std::unique_ptr<Module> module(new Module());
    module->descriptor_ = descriptor;
    // Startup runs only once the descriptor has passed the check. Its result is kept for shutdown,
    // and a null result does not count as a failure.
    module->serverData_ = descriptor->startup();
    return module;
}

Module::~Module() {
    // Shutdown is code inside the library, so it has to run before the library is closed.
    if (descriptor_ && descriptor_->shutdown) descriptor_->shutdown(serverData_);
    if (handle_) close_library(handle_);
}

const HostServerEntry *Module::find(const char *className, const char *name) const {
    if (!descriptor_ || !descriptor_->servers || !className || !name) return nullptr;
    // The table ends at an entry whose four fields are all null; a partly filled entry is skipped,
    // not taken as the end. With duplicates the first match wins, and the result points into the
    // module's own table.
    for (const HostServerEntry *e = descriptor_->servers; e->className || e->name || e->activate || e->tags; ++e)
        if (e->className && e->name && std::strcmp(e->className, className) == 0 && std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

}  // namespace vz::host
