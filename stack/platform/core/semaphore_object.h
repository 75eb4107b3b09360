// The semaphores behind TgtSemaphoreRecord handles: a counting semaphore
// that enforces its maximum, either local to the process or shared between
// processes under a name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kalvor/tgt_core.h"
#include "platform/handle_table.h"

namespace tgt {

class SemaphoreObject {
public:
    virtual ~SemaphoreObject() = default;
    // 0 when acquired, TGT_WAIT_TIMEOUT, or an errno (EIDRM once closed).
    // A time-out of 0 waits forever.
    virtual int Wait(std::uint32_t timeoutMs) = 0;
    // 0, or EOVERFLOW when the count is already at its maximum.
    virtual int Post() = 0;
    // Ends every wait in progress on this handle.
    virtual void Close() = 0;
};

HandleTable<SemaphoreObject> &Semaphores();

// Mutex and condition variable; time-outs run on the monotonic clock.
class LocalSemaphore final : public SemaphoreObject {
public:
    LocalSemaphore(std::uint32_t initial, std::uint32_t maximum) : count_(initial), maximum_(maximum) {}
    int Wait(std::uint32_t timeoutMs) override;
    int Post() override;
    void Close() override;

private:
    std::mutex mutex_;
    std::condition_variable available_;
    std::uint32_t count_;
    const std::uint32_t maximum_;
    bool closed_ = false;
};

// Result of opening or creating a named semaphore.
struct NamedResult {
    std::shared_ptr<SemaphoreObject> object;  // null on failure
    int error = 0;                            // errno on failure
    bool noMemory = false;                    // failed for want of our own memory
};

// The system-wide name of a record's four name characters; characters other
// than letters and digits are escaped so a name can never form a path.
// False when there is no memory for the text.
bool SystemSemaphoreName(const char name[4], std::string *systemName);

// Opens the semaphore of that name if it exists (ENOENT if not).
NamedResult OpenNamedSemaphore(const std::string &systemName);
// Creates it owner-only with count `initial` (EEXIST if the name is taken).
// The name is removed from the system when its last handle is destroyed.
// A failure, for want of memory too, leaves no name and no share behind.
NamedResult CreateNamedSemaphore(const std::string &systemName, std::uint32_t initial, std::uint32_t maximum);

}  // namespace tgt
