// Test hooks of the timers.
#pragma once

#include <cstddef>

namespace tgt::timer {

// Ends the timer thread when no timer is armed or running and waits for
// it, so the next start has to make the thread again (as the first start of
// a process does). False, and nothing done, while a timer is armed. Only
// while no other thread starts timers.
bool EndIdleThreadForTest();

// Timers armed now.
std::size_t ArmedForTest();

}  // namespace tgt::timer
