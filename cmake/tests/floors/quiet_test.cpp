// No suite of this file runs threads.
TEST(Epsilon, One) {}
