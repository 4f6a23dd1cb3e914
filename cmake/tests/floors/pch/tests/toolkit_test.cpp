#include <sys/types.h>

// Compiled with the toolkit's flags: what they define reaches this source.
TEST(Toolkit, LargeFileOffsets) { EXPECT_EQ(sizeof(off_t), 8u); }
