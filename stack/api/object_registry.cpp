// Registry of the live KalvorObject handles (threads and locks: see the
// header).
#include "api/object_registry.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <unordered_map>

#include "kalvor/tgt_core.h"

namespace kalvor::api {

class ObjectEntry {
public:
    explicit ObjectEntry(KalvorObject *object) : object_(object) {}
    ~ObjectEntry() {
        if (object_) TgtFreeMem(object_, nullptr);
    }
    ObjectEntry(const ObjectEntry &) = delete;
    ObjectEntry &operator=(const ObjectEntry &) = delete;

    KalvorObject *object_;
    // The client engine block the object had when registered: the key of
    // the lookup by block, kept here so that the lookup never reads the
    // object, whose block pointer a free clears.
    const SCLClientParameters *clientBlock_ = nullptr;
    // A free under way hides the block from that lookup (registry mutex).
    bool blockHidden_ = false;
    std::mutex mutex_;               // guards the fields below
    std::condition_variable left_;   // an engine user left
    u32 engineUsers_ = 0;
    bool teardown_ = false;
    bool dead_ = false;
    std::mutex lifecycle_;           // held by one life-cycle call at a time
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const KalvorObject *, std::shared_ptr<ObjectEntry>> objects;
    // Live client engine blocks, removed before a block is released.
    std::unordered_map<const SCLClientParameters *, std::shared_ptr<ObjectEntry>> clientBlocks;
};

std::atomic<u32> gDrainTimeoutMs{kEngineDrainTimeoutMs};

Registry &TheRegistry() {
    // Built in place on first use, in storage of its own: the first call of
    // a process needs no memory (an empty map allocates nothing), and it is
    // never destroyed, since exports may run from threads that outlive
    // static destruction at process exit.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry *registry = ::new (storage) Registry;
    return *registry;
}

}  // namespace

ObjectRef::ObjectRef(std::shared_ptr<ObjectEntry> entry) : entry_(std::move(entry)) {}

ObjectRef::ObjectRef(ObjectRef &&other) noexcept
    : entry_(std::move(other.entry_)), engine_(other.engine_) {
    other.engine_ = false;
}

ObjectRef &ObjectRef::operator=(ObjectRef &&other) noexcept {
    if (this != &other) {
        Release();
        entry_ = std::move(other.entry_);
        engine_ = other.engine_;
        other.engine_ = false;
    }
    return *this;
}

ObjectRef::~ObjectRef() { Release(); }

void ObjectRef::Release() {
    if (entry_ && engine_) {
        std::lock_guard<std::mutex> lock(entry_->mutex_);
        --entry_->engineUsers_;
        entry_->left_.notify_all();
    }
    engine_ = false;
    entry_.reset();
}

KalvorObject *ObjectRef::object() const { return entry_ ? entry_->object_ : nullptr; }

bool ObjectRef::EnterEngine() {
    if (!entry_) return false;
    if (engine_) return true;
    std::lock_guard<std::mutex> lock(entry_->mutex_);
    if (entry_->teardown_ || entry_->dead_) return false;
    ++entry_->engineUsers_;
    engine_ = true;
    return true;
}

LifecycleLock::LifecycleLock(const ObjectRef &ref) : entry_(ref.entry()) {
    if (!entry_) return;
    locked_ = entry_->lifecycle_.try_lock();
    if (locked_) {
        std::lock_guard<std::mutex> lock(entry_->mutex_);
        if (entry_->dead_) {
            // Freed while this call was on its way in.
            entry_->lifecycle_.unlock();
            locked_ = false;
        }
    }
}

LifecycleLock::~LifecycleLock() {
    if (locked_) entry_->lifecycle_.unlock();
}

void SetEngineDrainTimeoutForTest(u32 ms) { gDrainTimeoutMs.store(ms ? ms : kEngineDrainTimeoutMs); }

bool BeginTeardown(const ObjectRef &ref, void (*endWaits)(KalvorObject *),
                   void (*resumeWaits)(KalvorObject *)) {
    const u32 timeoutMs = gDrainTimeoutMs.load();
    ObjectEntry *entry = ref.entry();
    if (!entry) return false;
    {
        std::lock_guard<std::mutex> lock(entry->mutex_);
        entry->teardown_ = true;
    }
    if (endWaits) endWaits(entry->object_);
    std::unique_lock<std::mutex> lock(entry->mutex_);
    bool drained = entry->left_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [entry] { return entry->engineUsers_ == 0; });
    if (drained) return true;
    entry->teardown_ = false;
    lock.unlock();
    if (resumeWaits) resumeWaits(entry->object_);
    return false;
}

void EndTeardown(const ObjectRef &ref, void (*resumeWaits)(KalvorObject *)) {
    ObjectEntry *entry = ref.entry();
    if (!entry) return;
    if (resumeWaits) resumeWaits(entry->object_);
    std::lock_guard<std::mutex> lock(entry->mutex_);
    entry->teardown_ = false;
}

bool RegisterObject(KalvorObject *object) {
    std::shared_ptr<ObjectEntry> entry;
    try {
        entry = std::make_shared<ObjectEntry>(object);
    } catch (const std::bad_alloc &) {
        return false;  // the object is still the caller's
    }
    entry->clientBlock_ = object->psSCLClientParameters;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    bool blockAdded = false;
    try {
        if (entry->clientBlock_) {
            // A free under way may have released a block at this address
            // already (its entry is hidden): the new block takes its place.
            auto [it, added] = registry.clientBlocks.try_emplace(entry->clientBlock_, entry);
            if (!added) it->second = entry;
            blockAdded = true;
        }
        registry.objects.emplace(object, entry);
    } catch (const std::bad_alloc &) {
        if (blockAdded) registry.clientBlocks.erase(entry->clientBlock_);
        entry->object_ = nullptr;  // stays the caller's
        return false;
    }
    return true;
}

// A free hides the block rather than taking it out of the map, so that a
// free that fails puts it back without needing memory.
void ForgetClientBlock(const ObjectRef &ref) {
    ObjectEntry *entry = ref.entry();
    if (!entry || !entry->clientBlock_) return;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    entry->blockHidden_ = true;
}

void RememberClientBlock(const ObjectRef &ref) {
    ObjectEntry *entry = ref.entry();
    if (!entry || !entry->clientBlock_) return;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    entry->blockHidden_ = false;
}

ObjectRef FindObject(const KalvorObject *handle) {
    if (!handle) return ObjectRef();
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.objects.find(handle);
    if (it == registry.objects.end()) return ObjectRef();
    return ObjectRef(it->second);
}

ObjectRef FindObjectByClientBlock(const SCLClientParameters *block) {
    if (!block) return ObjectRef();
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.clientBlocks.find(block);
    if (it == registry.clientBlocks.end() || it->second->blockHidden_) return ObjectRef();
    return ObjectRef(it->second);
}

void UnregisterObject(const ObjectRef &ref) {
    ObjectEntry *entry = ref.entry();
    if (!entry) return;
    {
        std::lock_guard<std::mutex> lock(entry->mutex_);
        entry->dead_ = true;
    }
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (entry->clientBlock_) {
        auto it = registry.clientBlocks.find(entry->clientBlock_);
        if (it != registry.clientBlocks.end() && it->second.get() == entry) registry.clientBlocks.erase(it);
    }
    registry.objects.erase(entry->object_);
}

std::size_t LiveObjectCount() {
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.objects.size();
}

u32 LoadState(const KalvorObject *object) {
    return std::atomic_ref<u32>(const_cast<KalvorObject *>(object)->u32State).load();
}

void StoreState(KalvorObject *object, u32 state) {
    std::atomic_ref<u32>(object->u32State).store(state);
}

}  // namespace kalvor::api
