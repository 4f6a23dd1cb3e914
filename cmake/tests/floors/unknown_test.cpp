// kalo-test: threads Missing
TEST(Present, One) {}
