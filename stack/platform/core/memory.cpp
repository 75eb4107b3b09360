// Memory: the library's only allocator, with the allocation-failure seam.
#include <cstdlib>

#include "platform/core/no_destructor.h"
#include "platform/core/report.h"
#include "platform/core/seam_slot.h"
#include "platform/core/seams.h"

namespace tgt {
namespace {

SeamSlot<AllocFailureHook> &AllocHook() {
    static NoDestructor<SeamSlot<AllocFailureHook>> slot;  // outlives every thread
    return *slot;
}

bool AllocationShouldFail(std::size_t bytes) {
    AllocFailureHook hook = AllocHook().Get();
    return hook && hook(bytes);
}

}  // namespace

void SetAllocFailureHook(AllocFailureHook hook) { AllocHook().Set(std::move(hook)); }

}  // namespace tgt

using tgt::ClearRecord;
using tgt::Report;

void *TgtAllocMem(u32 u32Count, u32 u32Size, TgtErrorRecord *psError) {
    ClearRecord(psError);
    if (u32Count == 0 || u32Size == 0) {
        Report(psError, EC_PARAMETER, EV_INVALID_VALUE);
        return nullptr;
    }
    // calloc refuses a count x size that overflows instead of wrapping it.
    void *block = tgt::AllocationShouldFail(static_cast<std::size_t>(u32Count) * u32Size)
                      ? nullptr
                      : std::calloc(u32Count, u32Size);
    if (!block) Report(psError, EC_MEMORY, EV_OUT_OF_MEMORY);
    return block;
}

void *TgtReAllocMem(void *pvBlock, u32 u32NewSize, TgtErrorRecord *psError) {
    ClearRecord(psError);
    if (u32NewSize == 0) {
        Report(psError, EC_PARAMETER, EV_INVALID_VALUE);
        return nullptr;
    }
    // On failure the old block stays valid and owned by the caller.
    void *block = tgt::AllocationShouldFail(u32NewSize) ? nullptr : std::realloc(pvBlock, u32NewSize);
    if (!block) Report(psError, EC_MEMORY, EV_OUT_OF_MEMORY);
    return block;
}

void TgtFreeMem(void *pvBlock, TgtErrorRecord *psError) {
    ClearRecord(psError);
    if (!pvBlock) {
        Report(psError, EC_PARAMETER, EV_PARAM_NULL);
        return;
    }
    std::free(pvBlock);
}
