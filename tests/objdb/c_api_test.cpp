/*
 * Runs the C smoke routine under GoogleTest, expecting zero failures.
 */
#include <gtest/gtest.h>

extern "C" int c_api_smoke(void);

TEST(CApi, PlainCCallerUsesTheTable) { EXPECT_EQ(c_api_smoke(), 0); }
