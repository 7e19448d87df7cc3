/*
 * Passes unsupported format numbers to LoadObject and SaveObject and checks the error code, the
 * detail text and the absence of side effects. Each number gets a new handle, which is first used
 * for a refused load while still empty and then filled for a refused save.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/sample_object.h"
#include "support/writer_files.h"

namespace {

// A format other than 1 and 2 reads and writes nothing, and says which
// formats there are.
TEST(ObjectFormat, UnknownFormatsAreRefusedByName) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // A valid LWO2 file, so the format number is the one reason for the load to fail.
    const std::string object = dir.file("object.lwo");
    {
        OtherDb source;
        build_sample_object(source.db, 2);
        ASSERT_EQ(source.db->operations.SaveObject(source.db, object.c_str(), VZ_FORMAT_LWO2, 0), DB_OK);
    }
    // 0x10002 has 2 in its low 16 bits, so a comparison cut to 16 bits would accept it.
    for (int32_t format : {0, 3, -1, 0x10002}) {
        SCOPED_TRACE(format);
        const std::string number = std::to_string(format);
        OtherDb handle;
        ObjectDatabase *db = handle.db;
        const ObjectDatabaseOperations &op = db->operations;

        EXPECT_EQ(op.LoadObject(db, object.c_str(), format, nullptr), DB_ERR_PARAM);
        EXPECT_EQ(db->lastError, DB_ERR_PARAM);
        // Must come before build_sample_object adds layers to this handle.
        EXPECT_EQ(op.GetLayerCount(db), 0);
        EXPECT_STREQ(db->fileName, "");
        EXPECT_EQ(std::string(db->errorDetail),
                  "LoadObject: unknown object format " + number + "; the formats are 1 (LWOB) and 2 (LWO2)");

        build_sample_object(db, 2);
        const std::string path = dir.file("format" + number + ".lwo");
        EXPECT_EQ(op.SaveObject(db, path.c_str(), format, 0), DB_ERR_PARAM);
        EXPECT_EQ(db->lastError, DB_ERR_PARAM);
        EXPECT_EQ(access(path.c_str(), F_OK), -1);
        EXPECT_EQ(std::string(db->errorDetail),
                  "SaveObject: unknown object format " + number + "; the formats are 1 (LWOB) and 2 (LWO2)");
        EXPECT_STREQ(op.GetErrorText(db), "function param error");
    }
}

}  // namespace
