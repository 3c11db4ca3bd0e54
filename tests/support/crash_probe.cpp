// A test executable with one test that writes one element past an array, built with the undefined-
// behaviour checks the product code is tested under. support_test starts it and reads what it reports.
#include <gtest/gtest.h>

namespace {

// Read at run time, so that the compiler cannot see the index and refuse the write itself.
volatile int g_slotToWrite = 4;

__attribute__((noinline)) int WriteSlot(int slot) {
    int slots[4] = {};
    slots[slot] = 1;
    return slots[0] + slots[1] + slots[2] + slots[3];
}

TEST(CrashProbe, WritesOnePastAnArray) {
    EXPECT_EQ(1, WriteSlot(g_slotToWrite));
}

} // namespace
