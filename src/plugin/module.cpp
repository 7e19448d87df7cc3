// The module's face towards the host: the exported descriptor and its two
// servers.
#include "plugin/import_context.h"

namespace vz::plugin {

// Gives the host one static table describing this module. The exported descriptor holds the
// startup and shutdown functions and points to the server list, where each entry pairs a class and
// a name with an activation function and its display tags. The import and options work is done in
// those two functions, declared here and defined elsewhere.
int import_activate(long version, HostGlobalFunc global, void *local, void *serverData);
int options_activate(long version, HostGlobalFunc global, void *local, void *serverData);

namespace {

// A non-null token that points to no object: it must not be dereferenced or freed, and the
// shutdown function ignores its argument.
void *module_startup() { return reinterpret_cast<void *>(static_cast<uintptr_t>(4)); }
void module_shutdown(void *) {}

const HostServerTag kImportTags[] = {{"Morla Import", 0x409}, {"Morla Import", 0x411}, {nullptr, 0}};
const HostServerTag kOptionsTags[] = {
    {"Morla Import Options", 0x409}, {"Morla Import Options", 0x411}, {nullptr, 0}};

// Both entries share one name and differ by class. An all-null entry closes the list, so new
// servers go before it.
const HostServerEntry kServers[] = {
    {"ObjectLoader", "Import_Morla", import_activate, kImportTags},
    {"CommandSequence", "Import_Morla", options_activate, kOptionsTags},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace
}  // namespace vz::plugin

// The one symbol the module file exports.
#ifdef _WIN32
#define VZ_MODULE_EXPORT __declspec(dllexport)
#else
#define VZ_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VZ_MODULE_EXPORT HostModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC, HOST_MODULE_VERSION, HOST_MODULE_MACHINE,
    vz::plugin::module_startup, vz::plugin::module_shutdown, vz::plugin::kServers,
};
}
