// A loaded machine's timing, on demand: a thread that hands work to the main loop is now and
// then held up right after, so the main loop runs that work before the thread goes on. What the
// thread still holds when it goes on is then let go of last, after the main thread is done.
#pragma once

namespace pel::test {

// From here on every thread but the main one waits 0 to 3 ms after each g_idle_add_full.
void linger_after_posting_to_main();

}  // namespace pel::test
