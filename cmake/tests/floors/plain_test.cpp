// kalo-test: threads
// Every suite of this file runs threads.
TEST_F(Gamma, One) {}
TYPED_TEST(Delta, Two) {}
