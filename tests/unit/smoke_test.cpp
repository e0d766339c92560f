/*
 * Unit test checking that ColorCount turns a size field into a color count.
 */
#include <gtest/gtest.h>

#include "driver/run_state.h"

TEST(RunState, ColorCountFollowsSizeField) {
    // Both expected counts equal 2 raised to the size plus one.
    EXPECT_EQ(ColorCount(0), 2);
    EXPECT_EQ(ColorCount(7), 256);
}
