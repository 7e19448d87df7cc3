// Working records of one post-processing call: its own error record and the
// point links it builds for itself.
#pragma once
#include "objdb/db_internal.h"
#include "objdb/failure.h"

namespace vz {

// lastError is cleared for the call, so a failure of the call can be told
// from one recorded earlier; a call that succeeds puts the earlier record back.
class ErrorScope {
public:
    explicit ErrorScope(ObjectDatabase *db) : db_(db), saved_(db->lastError) { record_failure(db, DB_OK); }
    ErrorScope(const ErrorScope &) = delete;
    ErrorScope &operator=(const ErrorScope &) = delete;

    // True once something in the call recorded running out of memory.
    bool out_of_memory() const { return db_->lastError == DB_ERR_MEMORY; }
    DbError memory() {
        record_failure(db_, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    // The call's result: a failure stays recorded, success restores the record.
    DbError finish(DbError result) {
        record_failure(db_, result != DB_OK ? result : saved_);
        return result;
    }

private:
    ObjectDatabase *db_;
    DbError saved_;
};

// Point links of the current layer for the length of a call; released at the
// end when this call built them.
class CallPointLinks {
public:
    explicit CallPointLinks(ObjectDatabase *db) : db_(db), layer_(db->currentLayer) {}
    CallPointLinks(const CallPointLinks &) = delete;
    CallPointLinks &operator=(const CallPointLinks &) = delete;
    ~CallPointLinks() { release(); }

    // Builds links, replacing whatever the points' user data held.
    DbError build() {
        built_ = true;
        return BuildPointLinks(db_);
    }
    // Builds links only when the points' user data is free, so a caller's own
    // block is never replaced (searches then scan the set instead).
    DbError build_if_free() {
        if (!layer_ || layer_->pointUserData || layer_->pointCount < 1 || layer_->polygonCount < 1) return DB_OK;
        return build();
    }
    void release() {
        if (!built_) return;
        built_ = false;
        Layer *current = db_->currentLayer;
        db_->currentLayer = layer_;
        FreePointLinks(db_);
        db_->currentLayer = current;
    }

private:
    ObjectDatabase *db_;
    Layer *layer_;
    bool built_ = false;
};

}  // namespace vz
