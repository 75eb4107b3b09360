// Named semaphores, shared between processes.
//
// A named semaphore is a small POSIX shared-memory object, created owner-only
// (0600), holding a process-shared robust mutex, a condition variable on the
// monotonic clock, the count, the maximum and the number of processes that
// have it open. The last process to let go removes the name, as the system
// does with a named object once its last handle is closed.
//
// Within one process every handle of a name shares one mapping, kept in a
// registry. Locks: the registry mutex (names, mappings, namespace prefix) is
// taken before a semaphore's shared mutex, never the other way round.
//
// Memory: the registry's entries and the objects of a handle are the only
// allocations; when one fails, the process's share of the semaphore is let
// go again (the name removed if it was the last), as a destroy would.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <new>

#include "platform/core/no_destructor.h"
#include "platform/core/seams.h"
#include "platform/core/semaphore_object.h"

namespace tgt {
namespace {

constexpr std::uint32_t kReadyMagic = 0x4B534D31u;
constexpr char kDefaultNamespace[] = "/kalvor_sem_";
// How long an opener waits for a creator in another process to finish
// setting a new semaphore up.
constexpr int kSetUpWaitMs = 1000;

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared across processes");

struct SharedSemaphore {
    std::atomic<std::uint32_t> ready;  // kReadyMagic once set up
    std::uint32_t count;
    std::uint32_t maximum;
    std::uint32_t openCount;  // processes that have it open
    std::uint32_t unlinked;   // the name is gone: do not join any more
    pthread_mutex_t mutex;
    pthread_cond_t changed;
};

int LockShared(SharedSemaphore *shared) {
    int err = pthread_mutex_lock(&shared->mutex);
    if (err == EOWNERDEAD) {
        // Another process died inside a short critical section; the fields
        // are whole words, so carry on with them.
        pthread_mutex_consistent(&shared->mutex);
        err = 0;
    }
    return err;
}

void UnlockShared(SharedSemaphore *shared) { pthread_mutex_unlock(&shared->mutex); }

// Lets go of this process's share: the last process to do so removes the
// name. The mapping is gone afterwards.
void LetGo(const char *name, SharedSemaphore *shared) {
    if (LockShared(shared) == 0) {
        if (--shared->openCount == 0) {
            shared->unlinked = 1;
            shm_unlink(name);
        }
        UnlockShared(shared);
    }
    munmap(shared, sizeof(SharedSemaphore));
}

class SharedMapping {
public:
    SharedMapping(std::string name, SharedSemaphore *shared) : name_(std::move(name)), shared_(shared) {}
    ~SharedMapping() { LetGo(name_.c_str(), shared_); }
    SharedMapping(const SharedMapping &) = delete;
    SharedMapping &operator=(const SharedMapping &) = delete;

    SharedSemaphore *shared() const { return shared_; }

private:
    std::string name_;
    SharedSemaphore *shared_;
};

class NamedSemaphore final : public SemaphoreObject {
public:
    explicit NamedSemaphore(std::shared_ptr<SharedMapping> mapping) : mapping_(std::move(mapping)) {}

    int Wait(std::uint32_t timeoutMs) override {
        SharedSemaphore *s = mapping_->shared();
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000u;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
        int err = LockShared(s);
        if (err != 0) return err;
        while (!closed_.load() && s->count == 0) {
            err = timeoutMs == 0 ? pthread_cond_wait(&s->changed, &s->mutex)
                                 : pthread_cond_timedwait(&s->changed, &s->mutex, &deadline);
            if (err == EOWNERDEAD) {
                pthread_mutex_consistent(&s->mutex);
            } else if (err == ETIMEDOUT && !closed_.load() && s->count == 0) {
                UnlockShared(s);
                return TGT_WAIT_TIMEOUT;
            }
        }
        if (closed_.load()) {
            UnlockShared(s);
            return EIDRM;
        }
        --s->count;
        UnlockShared(s);
        return 0;
    }

    int Post() override {
        SharedSemaphore *s = mapping_->shared();
        if (closed_.load()) return EIDRM;
        int err = LockShared(s);
        if (err != 0) return err;
        if (s->count >= s->maximum) {
            UnlockShared(s);
            return EOVERFLOW;
        }
        ++s->count;
        // Waiters of closed handles share the variable; wake all so none of
        // the others misses the count.
        pthread_cond_broadcast(&s->changed);
        UnlockShared(s);
        return 0;
    }

    void Close() override {
        SharedSemaphore *s = mapping_->shared();
        closed_.store(true);
        if (LockShared(s) == 0) {
            pthread_cond_broadcast(&s->changed);
            UnlockShared(s);
        }
    }

private:
    std::shared_ptr<SharedMapping> mapping_;
    std::atomic<bool> closed_{false};
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SharedMapping>> mappings;
    std::string prefix = kDefaultNamespace;
};

Registry &Names() {
    static NoDestructor<Registry> registry;  // outlives every thread
    return *registry;
}

void SleepOneMillisecond() {
    struct timespec pause = {0, 1000000L};
    nanosleep(&pause, nullptr);
}

std::shared_ptr<SharedMapping> FindMapped(Registry &registry, const std::string &name) {
    auto it = registry.mappings.find(name);
    if (it == registry.mappings.end()) return nullptr;
    std::shared_ptr<SharedMapping> mapping = it->second.lock();
    if (!mapping) registry.mappings.erase(it);
    return mapping;
}

NamedResult NoMemory() { return NamedResult{nullptr, ENOMEM, true}; }

// A handle's object on the mapping. Without memory for it, a mapping that
// nothing else holds lets go of its share as it goes.
NamedResult Wrap(Registry &registry, const std::string &name, std::shared_ptr<SharedMapping> mapping) {
    try {
        registry.mappings[name] = mapping;
        return NamedResult{std::make_shared<NamedSemaphore>(std::move(mapping)), 0};
    } catch (const std::bad_alloc &) {
        return NoMemory();
    }
}

// Takes over this process's share of the semaphore (one opening counted)
// for a first handle.
NamedResult Adopt(Registry &registry, const std::string &name, SharedSemaphore *shared) {
    std::shared_ptr<SharedMapping> mapping;
    try {
        mapping = std::make_shared<SharedMapping>(name, shared);
    } catch (const std::bad_alloc &) {
        LetGo(name.c_str(), shared);
        return NoMemory();
    }
    return Wrap(registry, name, std::move(mapping));
}

}  // namespace

void SetSemaphoreNamespace(const char *prefix) {
    Registry &registry = Names();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::string text = prefix ? prefix : "";
    const bool valid = text.size() >= 2 && text.size() < 200 && text[0] == '/' &&
                       text.find('/', 1) == std::string::npos;
    registry.prefix = valid ? text : kDefaultNamespace;
}

bool SystemSemaphoreName(const char name[4], std::string *systemName) {
    static const char kHex[] = "0123456789ABCDEF";
    char tail[4 * 3 + 1];
    std::size_t length = 0;
    for (int i = 0; i < 4 && name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            tail[length++] = static_cast<char>(c);
        } else {
            tail[length++] = '%';
            tail[length++] = kHex[c >> 4];
            tail[length++] = kHex[c & 15];
        }
    }
    try {
        Registry &registry = Names();
        std::lock_guard<std::mutex> lock(registry.mutex);
        *systemName = registry.prefix;
        systemName->append(tail, length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

NamedResult OpenNamedSemaphore(const std::string &systemName) {
    Registry &registry = Names();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (auto mapping = FindMapped(registry, systemName)) return Wrap(registry, systemName, std::move(mapping));

    const int fd = shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return NamedResult{nullptr, errno};
    // The creator may still be sizing it.
    struct stat info = {};
    for (int waited = 0; fstat(fd, &info) == 0 && info.st_size < static_cast<off_t>(sizeof(SharedSemaphore)) &&
                         waited < kSetUpWaitMs;
         ++waited)
        SleepOneMillisecond();
    if (info.st_size < static_cast<off_t>(sizeof(SharedSemaphore))) {
        close(fd);
        return NamedResult{nullptr, EAGAIN};
    }
    void *memory = mmap(nullptr, sizeof(SharedSemaphore), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapErr = errno;
    close(fd);
    if (memory == MAP_FAILED) return NamedResult{nullptr, mapErr};
    auto *shared = static_cast<SharedSemaphore *>(memory);
    for (int waited = 0; shared->ready.load(std::memory_order_acquire) != kReadyMagic && waited < kSetUpWaitMs;
         ++waited)
        SleepOneMillisecond();
    int err = shared->ready.load(std::memory_order_acquire) == kReadyMagic ? LockShared(shared) : EAGAIN;
    if (err == 0) {
        if (shared->unlinked) {
            err = ENOENT;
        } else {
            ++shared->openCount;
        }
        UnlockShared(shared);
    }
    if (err != 0) {
        munmap(memory, sizeof(SharedSemaphore));
        return NamedResult{nullptr, err};
    }
    return Adopt(registry, systemName, shared);
}

NamedResult CreateNamedSemaphore(const std::string &systemName, std::uint32_t initial, std::uint32_t maximum) {
    Registry &registry = Names();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (FindMapped(registry, systemName)) return NamedResult{nullptr, EEXIST};

    const int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return NamedResult{nullptr, errno};
    void *memory = MAP_FAILED;
    int err = ftruncate(fd, sizeof(SharedSemaphore)) == 0 ? 0 : errno;
    if (err == 0) {
        memory = mmap(nullptr, sizeof(SharedSemaphore), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) err = errno;
    }
    close(fd);
    if (err != 0) {
        shm_unlink(systemName.c_str());
        return NamedResult{nullptr, err};
    }

    auto *shared = static_cast<SharedSemaphore *>(memory);
    pthread_mutexattr_t mutexAttr;
    pthread_mutexattr_init(&mutexAttr);
    pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
    err = pthread_mutex_init(&shared->mutex, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    if (err == 0) err = pthread_cond_init(&shared->changed, &condAttr);
    pthread_condattr_destroy(&condAttr);
    if (err != 0) {
        munmap(memory, sizeof(SharedSemaphore));
        shm_unlink(systemName.c_str());
        return NamedResult{nullptr, err};
    }
    shared->count = initial;
    shared->maximum = maximum;
    shared->openCount = 1;
    shared->unlinked = 0;
    shared->ready.store(kReadyMagic, std::memory_order_release);
    return Adopt(registry, systemName, shared);
}

}  // namespace tgt
