// A test program that goes wrong on purpose, for the check that the harness
// reports it: the second of three tests crashes, ends the process quietly
// with exit code 0, or passes, as the first argument says (crash, exit, pass).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string mode = "pass";

TEST(DeliberateCrash, First) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(DeliberateCrash, Second) {
    if (mode == "crash") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    if (mode == "exit") exit(0);
}

TEST(DeliberateCrash, Third) {
    EXPECT_EQ(2 + 2, 4);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) mode = argv[1];
    return RUN_ALL_TESTS();
}
