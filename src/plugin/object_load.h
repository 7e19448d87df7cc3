// The companion object's load, on a thread of its own while the Morla text is
// read where the machine has a second processor.
#pragma once
#include "plugin/import_context.h"

#if __has_include(<pthread.h>)
#include <pthread.h>
#define VZ_OBJECT_LOAD_THREAD 1
#endif

namespace vz::plugin {

// How many threads an import may use: VEDIZAVO_THREADS when it is a whole
// number from 1 (1: everything in order on the calling thread), otherwise the
// machine's processors.
unsigned import_thread_count();

class ObjectLoad {
public:
    ObjectLoad() = default;
    ObjectLoad(const ObjectLoad &) = delete;
    ObjectLoad &operator=(const ObjectLoad &) = delete;
    // Waits for a load still running and drops a database never taken.
    ~ObjectLoad();

    // Asks the host for its content folder, then begins loading the object at
    // context->objectPath on a thread when threads > 1 and one can be made;
    // otherwise take() loads it.
    void begin(ImportContext *context, unsigned threads);
    // The loaded database, or nullptr when the object cannot be loaded; the
    // caller owns it.
    ObjectDatabase *take();

private:
    static void *run(void *self);

    char path_[kTextField] = {};
    LoadOptions options_{};
    ObjectDatabase *db_ = nullptr;
#ifdef VZ_OBJECT_LOAD_THREAD
    pthread_t thread_{};
#endif
    bool running_ = false;
    bool loaded_ = false;
};

}  // namespace vz::plugin
