/*
 * Loads the companion object into one database, on the worker or else the calling thread; both
 * accessors wait for the worker before reading it.
 */
#include "plugin/object_load.h"

#include <cstring>

namespace vz::plugin {

ObjectLoad::~ObjectLoad() {
    // The running load still writes db_, so it must end first.
    worker_.wait();
    if (db_) DestroyDatabase(&db_);
}

void ObjectLoad::begin(ImportContext *context, unsigned threads) {
    std::memcpy(path_, context->objectPath, sizeof path_);
    if (context->dirInfo) {
        // A folder the field cannot hold is left out rather than cut.
        const char *content = context->dirInfo("Content");
        if (content && std::strlen(content) < sizeof options_.contentFolder)
            std::memcpy(options_.contentFolder, content, std::strlen(content) + 1);
    }
    if (worker_.start(threads))
        worker_.run([](void *self) { static_cast<ObjectLoad *>(self)->run(); }, this);
    else
        run();
}

void ObjectLoad::run() {
    db_ = open_database(path_, &options_);
    loaded_ = true;
    // Stored last: a thread that sees true through ready() also sees db_ and loaded_.
    ready_.store(true, std::memory_order_release);
}

ObjectDatabase *ObjectLoad::loaded() {
    worker_.wait();
    if (!loaded_) run();
    return db_;
}

ObjectDatabase *ObjectLoad::take() {
    worker_.wait();
    if (!loaded_) run();
    ObjectDatabase *db = db_;
    // Keeps the destructor off the caller's database; a second take gives nullptr, as loaded_
    // stays true.
    db_ = nullptr;
    return db;
}

}  // namespace vz::plugin
