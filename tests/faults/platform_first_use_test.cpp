// The platform layer's tables, seams, services and texts are built on their
// first use. Run in a process of its own, where nothing has used them yet,
// every family's sweep meets that first use: it needs no memory of its own
// (or fails as the call says), and the first destroy of each needs none.
#include <gtest/gtest.h>

#include "faults/platform_checks.h"
#include "faults/platform_sweeps.h"

namespace {

TEST(PlatformFirstUse, EveryTableNeedsNoMemoryOnItsFirstUse) {
    if (platform_faults::RanInAFreshProcess()) return;
    platform_faults::ReadClocksWithoutMemory();
    platform_faults::SweepTaskCreation();
    platform_faults::StopEngineTaskWithoutMemory();
    platform_faults::SweepLocalSemaphore();
    platform_faults::SweepNamedSemaphore();
    platform_faults::SweepTimers();
    platform_faults::SweepMessageQueue();
    platform_faults::SweepSocketOpen();
}

}  // namespace
