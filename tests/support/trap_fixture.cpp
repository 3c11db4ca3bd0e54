// A CRT-free program, built with the undefined-behaviour checks and without the tests' crash report,
// that writes one element past an array: nothing in it handles the trap, so what happens next is up to
// the system (under Wine, the prefix's debugger settings). Exits with 0 only if the check did not trap.
#include <windows.h>

// Read at run time, so that the compiler cannot see the index and refuse the write itself.
volatile int g_slotToWrite = 4;

__attribute__((noinline)) static int WriteSlot(int slot) {
    int slots[4] = {};
    slots[slot] = 1;
    return slots[0] + slots[1] + slots[2] + slots[3];
}

extern "C" void TrapEntry() {
    ExitProcess(WriteSlot(g_slotToWrite) == 1 ? 0 : 1);
}
