// The platform layer's fault sweeps, one per family of calls. Each test
// file runs its family's in the program's process; the first-use test runs
// them all again in a process of its own (platform_first_use_test.cpp).
#pragma once

namespace platform_faults {

// platform_core_test.cpp
void ReadClocksWithoutMemory();
void SweepTaskCreation();
void StopEngineTaskWithoutMemory();
void SweepLocalSemaphore();
void SweepNamedSemaphore();
// platform_misc_test.cpp
void SweepTimers();
void SweepMessageQueue();
// platform_socket_test.cpp
void SweepSocketOpen();

}  // namespace platform_faults
