// A database handle per test, released (and checked) at the end.
#pragma once
#include <gtest/gtest.h>

#include "core/alloc.h"
#include "objdb/check.h"
#include "vedizavo/objdb.h"

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        op = &db->operations;
    }
    void TearDown() override {
        vz::mem_test_fail_at(-1);
        if (db) {
            char message[256];
            EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        }
        DestroyDatabase(&db);
    }

    int32_t add_point(double x, double y, double z) {
        const double p[3] = {x, y, z};
        return op->AddPoint(db, p);
    }

    // A w x h grid of points and (w-1) x (h-1) quads in the FACE set.
    void make_grid(int w, int h, const char *surface = nullptr) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) add_point(x, y, 0);
        op->SelectPolygonType(db, VZ_ID_FACE);
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const int32_t quad[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x};
                op->AddPolygon(db, 4, quad, surface);
            }
    }

    ObjectDatabase *db = nullptr;
    ObjectDatabaseOperations *op = nullptr;
};
