/* Smallest use of an installed vedizavo from C: create a database, add a
 * layer and a point through the operation table, print the version, destroy
 * it. Exits nonzero when any step fails. */
#include <stdio.h>

#include <vedizavo/objdb.h>

int main(void) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) {
        fprintf(stderr, "CreateDatabase failed\n");
        return 1;
    }
    int failed = 0;
    const double xyz[3] = {1.0, 2.0, 3.0};
    if (!db->operations.AddLayer(db, "layer")) {
        fprintf(stderr, "AddLayer failed\n");
        failed = 1;
    } else if (db->operations.AddPoint(db, xyz) != 0 || db->operations.GetPointCount(db) != 1) {
        fprintf(stderr, "AddPoint failed\n");
        failed = 1;
    }
    const char *version = db->operations.GetVersion(db);
    printf("vedizavo %s\n", version ? version : "(none)");
    DestroyDatabase(&db);
    if (db) {
        fprintf(stderr, "DestroyDatabase left the handle set\n");
        failed = 1;
    }
    return failed || !version;
}
