#include "plugin/object_load.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace vz::plugin {

unsigned import_thread_count() {
    if (const char *text = std::getenv("VEDIZAVO_THREADS")) {
        char *end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1) return n > 64 ? 64u : static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

ObjectLoad::~ObjectLoad() {
#ifdef VZ_OBJECT_LOAD_THREAD
    if (running_) pthread_join(thread_, nullptr);
#endif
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
#ifdef VZ_OBJECT_LOAD_THREAD
    if (threads < 2) return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    // The readers need no more than the calling thread's usual stack.
    (void)pthread_attr_setstacksize(&attributes, size_t{8} << 20);
    running_ = pthread_create(&thread_, &attributes, &ObjectLoad::run, this) == 0;
    pthread_attr_destroy(&attributes);
#else
    (void)threads;
#endif
}

void *ObjectLoad::run(void *self) {
    auto *load = static_cast<ObjectLoad *>(self);
    load->db_ = open_database(load->path_, &load->options_);
    load->loaded_ = true;
    return nullptr;
}

ObjectDatabase *ObjectLoad::take() {
#ifdef VZ_OBJECT_LOAD_THREAD
    if (running_) {
        pthread_join(thread_, nullptr);
        running_ = false;
    }
#endif
    if (!loaded_) run(this);
    ObjectDatabase *db = db_;
    db_ = nullptr;
    return db;
}

}  // namespace vz::plugin
