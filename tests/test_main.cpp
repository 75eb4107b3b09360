// main of the library's test programs: GoogleTest, run in a working
// directory of the program's own under the build directory.
#include <gtest/gtest.h>

#include "support/work_dir.h"

int main(int argc, char **argv) {
    const bool listing = ktest::OnlyListing(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    ktest::OwnWorkingDirectory work(argv[0]);
    if (!work.Made()) return 1;
    return RUN_ALL_TESTS();
}
