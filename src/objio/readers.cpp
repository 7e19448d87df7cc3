// What the object readers share: opening the file and describing failures.
#include <cstdarg>
#include <cstdio>

#include "objio/readers.h"

#include "objdb/db_internal.h"
#include "objdb/failure.h"
#include "objdb/names.h"

namespace vz {

// Name look-ups for the object readers, with the opening step in front of them. Both classes fill
// a hash index from what the database already holds, then answer each add by searching first and
// appending only a missing name. The index stores positions, so comparing a name goes back to the
// database's own entry. Once an index has failed, the look-ups fall back to the database
// functions.
SurfaceNames::SurfaceNames(ObjectDatabase *db) : db_(db) {
    for (int32_t i = 0; i < db->surfaceCount; ++i)
        if (find(db->surfaces[i].name) < 0) index_.insert(db->surfaces[i].name, i);
}

int32_t SurfaceNames::find(const char *name) const {
    if (!name) return -1;
    if (!index_.ok()) {
        SurfaceEntry *entry = FindSurface(db_, name);
        return entry ? entry->index : -1;
    }
    return index_.find(name, [this](int32_t i) { return db_->surfaces[i].name; });
}

int32_t SurfaceNames::add(const char *name) {
    int32_t found = find(name);
    if (found >= 0 || !name) return found;
    // Read before the append: if the index had already failed, the add succeeds without it. Only
    // the add whose own insert fails returns -1, and its surface stays in the database.
    const bool indexed = index_.ok();
    int32_t added = append_surface(db_, name);
    if (added >= 0 && indexed && !index_.insert(db_->surfaces[added].name, added)) {
        record_failure(db_, DB_ERR_MEMORY);
        return -1;
    }
    return added;
}

TagNames::TagNames(ObjectDatabase *db, uint32_t type) : db_(db), type_(type) {
    for (int32_t i = 0; i < db->tagCount; ++i) {
        if (db->tags[i].type != type) continue;
        const char *text = db->tags[i].text;
        // Of several tags with the same text and type, the first keeps its place in the index.
        if (index_.find(text, [this](int32_t t) { return db_->tags[t].text; }) < 0) index_.insert(text, i);
    }
}

int32_t TagNames::add(const char *text) {
    if (!text) return -1;
    if (!index_.ok()) return AddTag(db_, text, type_);
    int32_t found = index_.find(text, [this](int32_t t) { return db_->tags[t].text; });
    if (found >= 0) return found;
    // A tag of type 0 is appended without a search; the type is set after.
    int32_t t = AddTag(db_, text, 0);
    if (t < 0) {
        record_failure(db_, DB_ERR_MEMORY);
        return -1;
    }
    set_tag_type(db_, t, type_);
    if (!index_.insert(db_->tags[t].text, t)) {
        record_failure(db_, DB_ERR_MEMORY);
        return -1;
    }
    return t;
}

DbError read_object_file(ObjectDatabase *db, const char *path, uint32_t readerFlags,
                         DbError (*read_stream)(ObjectDatabase *, FILE *, const char *, uint32_t)) {
    // Clears an earlier failure, so that lastError speaks for this file alone.
    record_failure(db, DB_OK);
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        return record_failure(db, DB_ERR_FILE_OPEN, "%s", path ? path : "");
    }
    DbError rc = read_stream(db, file, path, readerFlags);
    // Closed here whatever rc is, so read_stream must leave the file open.
    std::fclose(file);
    return rc;
}

}  // namespace vz
