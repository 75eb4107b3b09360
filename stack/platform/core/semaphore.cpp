// Semaphores: the Tgt functions over the handle table of semaphore objects.
//
// Any thread may call them. The handle table has its own lock; a handle that
// is destroyed while other threads wait on it ends their waits (EIDRM), and
// the object lives on until the last of them has returned. Named creation is
// serialised by one mutex, so every named semaphore gets its own letter.
//
// Memory: a creation or find that cannot get memory gives EC_MEMORY /
// EV_OUT_OF_MEMORY and leaves no handle, name or letter used; a destroy
// allocates nothing.
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/core/no_destructor.h"
#include "platform/core/report.h"
#include "platform/core/seams.h"
#include "platform/core/semaphore_object.h"

namespace tgt {
namespace {

struct NamedCounter {
    std::mutex mutex;
    u8 created = 0;  // named creations that got past the open test
};

NamedCounter &Counter() {
    static NoDestructor<NamedCounter> counter;  // outlives every thread
    return *counter;
}

bool NameIsEmpty(const TgtSemaphoreRecord &record) { return record.ai8Name[0] == '\0'; }

// "S", the second and third digit of the key, and a letter counting the
// named semaphores of the process; never more than the four characters.
void GenerateName(i32 key, u8 counter, char name[4]) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(key));  // key >= 100: three digits or more
    name[0] = 'S';
    name[1] = digits[1];
    name[2] = digits[2];
    name[3] = static_cast<char>('A' + counter);
}

// Maximum count of a kind: 0 when the parameters' maximum is 0, -1 for an
// unknown kind.
long MaximumOf(const TgtSemaphoreParams &params, u32 kind) {
    if (kind == TGT_SEMAPHORE_BINARY) return 1;
    if (kind == TGT_SEMAPHORE_COUNTING) return params.u16MaximumCount;
    return -1;
}

i16 KindFailure(long maximum, i16 *value) {
    return Fail(value, EC_PARAMETER, maximum == 0 ? EV_INVALID_VALUE : EV_OUT_OF_RANGE);
}

i16 NoMemory(i16 *value) { return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY); }

i16 Publish(std::shared_ptr<SemaphoreObject> object, TgtSemaphoreRecord *record, i16 code, i16 *value) {
    bool noMemory = false;
    const u32 handle = Semaphores().Insert(object, &noMemory);
    if (handle == 0) {
        object->Close();
        return noMemory ? NoMemory(value) : Fail(value, code, EAGAIN);
    }
    record->u32Handle = handle;
    return EC_NONE;
}

i16 CreateNamed(const TgtSemaphoreParams &params, TgtSemaphoreRecord *record, i16 *value) {
    NamedCounter &counter = Counter();
    std::lock_guard<std::mutex> lock(counter.mutex);
    if (counter.created >= TGT_SEMAPHORE_NAMED_MAX) return Fail(value, EC_SEM_CREATE, EV_MAX_LIMIT);
    record->u32Handle = 0;
    if (NameIsEmpty(*record)) GenerateName(params.i32Key, counter.created, record->ai8Name);
    std::string systemName;
    if (!SystemSemaphoreName(record->ai8Name, &systemName)) return NoMemory(value);

    NamedResult existing = OpenNamedSemaphore(systemName);
    if (existing.noMemory) return NoMemory(value);
    if (existing.object) {
        const i16 code = Publish(existing.object, record, EC_SEM_CREATE, value);
        return code != EC_NONE ? code : Fail(value, EC_SEM_CREATE, EV_ALREADY_EXISTED);
    }
    if (existing.error != ENOENT) return Fail(value, EC_SEM_CREATE, ErrnoValue(existing.error));
    ++counter.created;

    const long maximum = MaximumOf(params, record->u32Kind);
    if (maximum <= 0) return KindFailure(maximum, value);
    NamedResult created = CreateNamedSemaphore(systemName, 1, static_cast<std::uint32_t>(maximum));
    if (created.noMemory) {
        --counter.created;  // the letter was not used: a retry gets the same name
        return NoMemory(value);
    }
    if (!created.object)
        return Fail(value, EC_SEM_CREATE, created.error == EEXIST ? EV_ALREADY_EXISTED : ErrnoValue(created.error));
    const i16 code = Publish(created.object, record, EC_SEM_CREATE, value);
    if (code == EC_MEMORY) --counter.created;  // the name went with the object
    return code;
}

}  // namespace

HandleTable<SemaphoreObject> &Semaphores() {
    static NoDestructor<HandleTable<SemaphoreObject>> table;  // outlives every thread
    return *table;
}

void ResetNamedSemaphoreCount() {
    NamedCounter &counter = Counter();
    std::lock_guard<std::mutex> lock(counter.mutex);
    counter.created = 0;
}

}  // namespace tgt

using tgt::Fail;

i16 TgtCreateSemaphore(const TgtSemaphoreParams *psParams, TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psParams || !psSemaphore) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    const bool generated = psParams->i32Key >= TGT_SEMAPHORE_KEY_GENERATED;
    if (generated == !tgt::NameIsEmpty(*psSemaphore)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (psSemaphore->u32Unnamed == TGT_SEMAPHORE_NAMED) return tgt::CreateNamed(*psParams, psSemaphore, pi16ErrorValue);
    if (psSemaphore->u32Unnamed != TGT_SEMAPHORE_UNNAMED) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    const long maximum = tgt::MaximumOf(*psParams, psSemaphore->u32Kind);
    if (maximum <= 0) return tgt::KindFailure(maximum, pi16ErrorValue);
    psSemaphore->u32Handle = 0;
    std::shared_ptr<tgt::LocalSemaphore> object;
    try {
        object = std::make_shared<tgt::LocalSemaphore>(1, static_cast<std::uint32_t>(maximum));
    } catch (const std::bad_alloc &) {
        return tgt::NoMemory(pi16ErrorValue);
    }
    return tgt::Publish(std::move(object), psSemaphore, EC_SEM_CREATE, pi16ErrorValue);
}

i16 TgtGetSemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSemaphore || psSemaphore->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    std::shared_ptr<tgt::SemaphoreObject> object = tgt::Semaphores().Get(psSemaphore->u32Handle);
    if (!object) return Fail(pi16ErrorValue, EC_SEM_GET, EBADF);
    const int result = object->Wait(psSemaphore->u32WaitTimeout);
    if (result != 0) return Fail(pi16ErrorValue, EC_SEM_GET, result);
    return EC_NONE;
}

i16 TgtReleaseSemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSemaphore || psSemaphore->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    std::shared_ptr<tgt::SemaphoreObject> object = tgt::Semaphores().Get(psSemaphore->u32Handle);
    if (!object) return Fail(pi16ErrorValue, EC_SEM_RELEASE, EBADF);
    const int err = object->Post();
    if (err != 0) return Fail(pi16ErrorValue, EC_SEM_RELEASE, tgt::ErrnoValue(err));
    return EC_NONE;
}

i16 TgtDestroySemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSemaphore || psSemaphore->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    // The record keeps its old handle; the table refuses it from now on.
    std::shared_ptr<tgt::SemaphoreObject> object = tgt::Semaphores().Remove(psSemaphore->u32Handle);
    if (!object) return Fail(pi16ErrorValue, EC_SEM_DESTROY, EBADF);
    object->Close();
    return EC_NONE;
}

i16 TgtFindSemaphore(const TgtSemaphoreParams *psParams, TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psParams || !psSemaphore) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (tgt::NameIsEmpty(*psSemaphore)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    std::string systemName;
    if (!tgt::SystemSemaphoreName(psSemaphore->ai8Name, &systemName)) return tgt::NoMemory(pi16ErrorValue);
    tgt::NamedResult found = tgt::OpenNamedSemaphore(systemName);
    if (found.noMemory) return tgt::NoMemory(pi16ErrorValue);
    if (!found.object) return Fail(pi16ErrorValue, EC_SEM_FIND, tgt::ErrnoValue(found.error));
    return tgt::Publish(found.object, psSemaphore, EC_SEM_FIND, pi16ErrorValue);
}
