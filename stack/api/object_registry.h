// Registry of the live KalvorObject handles.
//
// Threads: any application thread may call an export; the library's own
// tasks may call exports from callbacks. What is shared here:
//   - the registry map (one process-wide mutex, held only for lookups);
//   - per object an ObjectEntry whose mutex guards its counters and flags.
// The object's memory belongs to its entry and is released when the last
// reference to the entry goes, so a call that found the object before it
// was freed never touches released memory.
//
// Three kinds of access:
//   - observe: every export holds an ObjectRef for its whole run;
//   - engine use: a call that works on the engine's tables (requests,
//     updates) enters with EnterEngine(); refused while a teardown runs.
//     Such a call enters before it reads the object's state: no stop,
//     reload or free can then change the state or the tables under it
//     (a refused entry is reported like a wrong state). A server's update
//     made from a callback on one of the server's own tasks goes on during
//     a teardown without entering: the teardown waits for that task before
//     it changes any table. Whether the caller is such a task is asked of
//     the block's address alone (ServerBlockOf, read atomically; a free
//     clears it before it releases the block), so an update refused entry
//     on another thread beside a free reads nothing the free writes but
//     that pointer and the state word;
//   - life cycle: load, start, stop, free and debug options take the
//     object's life-cycle lock (try-lock: a second life-cycle call on the
//     same object, e.g. from a callback during a stop, is refused, never
//     blocked). Load, start, stop and free made from inside one of the
//     object's own callbacks are refused too, whatever thread runs it (the
//     engine tells, EngineOps::inOwnCallback): they would wait for the
//     engine's tasks, one of which may be running the callback. So no
//     callback can deadlock a stop.
// A teardown (stop, reload, free) first ends every wait in progress, then
// waits (bounded) until no engine user is left.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "kalvor/kalvor_records.h"

namespace kalvor::api {

class ObjectEntry;

// Time a teardown waits for engine users after their waits were ended.
inline constexpr u32 kEngineDrainTimeoutMs = 5000;
// Tests: a shorter bound; 0 restores the default.
void SetEngineDrainTimeoutForTest(u32 ms);

class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(std::shared_ptr<ObjectEntry> entry);
    ObjectRef(ObjectRef &&other) noexcept;
    ObjectRef &operator=(ObjectRef &&other) noexcept;
    ObjectRef(const ObjectRef &) = delete;
    ObjectRef &operator=(const ObjectRef &) = delete;
    ~ObjectRef();

    explicit operator bool() const { return entry_ != nullptr; }
    KalvorObject *object() const;
    ObjectEntry *entry() const { return entry_.get(); }

    // Engine use for the rest of this reference's life. False while a
    // teardown runs or after the object was freed.
    bool EnterEngine();

private:
    void Release();
    std::shared_ptr<ObjectEntry> entry_;
    bool engine_ = false;
};

// Holds the object's life-cycle lock; empty when it could not be taken.
class LifecycleLock {
public:
    explicit LifecycleLock(const ObjectRef &ref);
    ~LifecycleLock();
    LifecycleLock(const LifecycleLock &) = delete;
    LifecycleLock &operator=(const LifecycleLock &) = delete;
    explicit operator bool() const { return locked_; }

private:
    ObjectEntry *entry_;
    bool locked_ = false;
};

// Ends the engine's waits through endWaits, then waits (bounded) until every
// engine user has left. On a time-out the teardown is undone (resumeWaits is
// called) and false is returned. Call with the life-cycle lock held.
bool BeginTeardown(const ObjectRef &ref, void (*endWaits)(KalvorObject *),
                   void (*resumeWaits)(KalvorObject *));
// Lets engine users in again (resumeWaits is called first).
void EndTeardown(const ObjectRef &ref, void (*resumeWaits)(KalvorObject *));

// Takes ownership of an object allocated with TgtAllocMem. False when the
// bookkeeping could not be allocated (the object is then still the caller's).
bool RegisterObject(KalvorObject *object);

// An empty reference for a null, freed or foreign handle.
ObjectRef FindObject(const KalvorObject *handle);

// The live client object whose engine block this is; empty for a null or
// any other pointer (which is never dereferenced). The lookup reads only the
// registry, never an object.
ObjectRef FindObjectByClientBlock(const SCLClientParameters *block);
// A free hides the block from that lookup before it releases the block
// (and shows it again if the release fails); neither needs memory.
void ForgetClientBlock(const ObjectRef &ref);
void RememberClientBlock(const ObjectRef &ref);

// Removes the object from the registry: new lookups fail, engine users are
// refused, and the memory goes with the last reference. Call with the
// life-cycle lock held.
void UnregisterObject(const ObjectRef &ref);

// Number of live objects (tests).
std::size_t LiveObjectCount();

// The object's state word, read and written atomically: status reads come
// from any thread while a life-cycle call changes it.
u32 LoadState(const KalvorObject *object);
void StoreState(KalvorObject *object, u32 state);

}  // namespace kalvor::api
