// What the window tests keep when the program under test dies of a fault: without it a crash in
// a suite leaves only the driver's empty error and a line in the kernel's log.
#pragma once

namespace pel::test {

// From here on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) first has gdb print
// every thread's backtrace of this process to standard error and, when the environment's
// PELLMORA_TEST_ARTIFACTS names a folder, to window-crash-PID.txt there; then the signal takes
// its default course (a core dump where the system keeps them). Without gdb only the signal's
// name is printed. In a sanitizer build the sanitizer's report stays in charge of faults and
// nothing is changed. Call once, early in main.
void report_crashes_with_backtraces();

}  // namespace pel::test
