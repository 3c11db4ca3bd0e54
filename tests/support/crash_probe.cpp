// A test executable whose tests each end it: one writes one element past an array, built with the
// undefined-behaviour checks the product code is tested under, one writes one character past a guarded
// buffer. support_test starts it for one test at a time and reads what it reports.
#include "tests/support/guarded_buffer.h"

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

// A pointer the checks cannot follow: only the guard page stops this write.
__attribute__((noinline)) void WriteCharacters(wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        text[i] = L'x';
    }
}

TEST(CrashProbe, WritesOnePastAGuardedBuffer) {
    support::GuardedBuffer buffer(8);
    ASSERT_TRUE(buffer.Ready());
    WriteCharacters(buffer.Data(), buffer.Chars() + 1);
}

} // namespace
