// Sleep and busy wait.
#include <sched.h>

#include <cerrno>
#include <ctime>

#include "platform/core/report.h"

namespace tgt {
namespace {

// One unit of TgtDelay: a fixed number of rounds of an empty loop.
constexpr u32 kDelayRoundsPerUnit = 3915;

void SleepMilliseconds(u32 ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = static_cast<time_t>(ms / 1000u);
    request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    // A signal must not cut the sleep short: sleep on until the deadline.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += request.tv_sec;
    deadline.tv_nsec += request.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void BusyWait(u32 units) {
    for (u32 unit = 0; unit < units; ++unit)
        for (u32 round = 0; round < kDelayRoundsPerUnit; ++round)
            asm volatile("");  // keeps the empty loop from being optimised away
}

}  // namespace
}  // namespace tgt

void TgtSleep(u32 u32Count, TgtErrorRecord *psError) {
    if (!psError) {
        tgt::SleepMilliseconds(u32Count);
        return;
    }
    tgt::ClearRecord(psError);
    switch (psError->u32Unit) {
    case TGT_UNIT_MILLISECONDS:
        tgt::SleepMilliseconds(u32Count);
        break;
    case TGT_UNIT_MICROSECONDS:
        tgt::SleepMilliseconds(u32Count / 1000u);
        break;
    default:
        tgt::Report(psError, EC_PARAMETER, EV_OUT_OF_RANGE);
        break;
    }
}

void TgtDelay(u32 u32Count, TgtErrorRecord *psError) {
    if (!psError) {
        tgt::BusyWait(u32Count);
        return;
    }
    tgt::ClearRecord(psError);
    if (u32Count == 0) {
        tgt::Report(psError, EC_PARAMETER, EV_INVALID_VALUE);
        return;
    }
    switch (psError->u32Unit) {
    case TGT_UNIT_MILLISECONDS:
        tgt::BusyWait(u32Count);
        break;
    case TGT_UNIT_MICROSECONDS:
        tgt::BusyWait(u32Count / 1000u);
        break;
    default:
        tgt::Report(psError, EC_PARAMETER, EV_OUT_OF_RANGE);
        break;
    }
}
