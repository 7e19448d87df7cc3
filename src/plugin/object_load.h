// The companion object's load, on a thread of its own while the Morla text is
// read where the machine has a second processor.
#pragma once
#include <atomic>

#include "core/parallel.h"
#include "plugin/import_context.h"

namespace vz::plugin {

class ObjectLoad {
public:
    ObjectLoad() = default;
    ObjectLoad(const ObjectLoad &) = delete;
    ObjectLoad &operator=(const ObjectLoad &) = delete;
    // Waits for a load still running and drops a database never taken.
    ~ObjectLoad();

    // Asks the host for its content folder, then begins loading the object at
    // context->objectPath on a thread when threads > 1 and one can be made;
    // otherwise loads it at once.
    void begin(ImportContext *context, unsigned threads);
    // True once the load has ended; the database may then be looked at.
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // The database as loaded (nullptr: none), once the load has ended; still
    // the loader's.
    ObjectDatabase *loaded();
    // The loaded database, or nullptr when the object cannot be loaded; the
    // caller owns it.
    ObjectDatabase *take();

private:
    void run();

    char path_[kTextField] = {};
    LoadOptions options_{};
    ObjectDatabase *db_ = nullptr;
    bool loaded_ = false;
    std::atomic<bool> ready_{false};
    Worker worker_;
};

}  // namespace vz::plugin
