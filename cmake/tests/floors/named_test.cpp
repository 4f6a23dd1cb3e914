// kalo-test: threads Alpha
// Only Alpha of this file runs threads.
TEST(Alpha, One) {}
TEST_P(Beta, Two) {}
TEST(Alpha, Three) {}
