// Message queues: a process-wide registry of named mailboxes.
//
// Threads: any thread may send to, receive from or destroy any queue.
// Locks: gRegistryMutex guards the name index and the creation counter;
// each Mailbox's mutex guards its messages and closed flag. Order: registry
// before mailbox. Receivers wait on the mailbox's condition variable and
// copy a message out under its lock, so every receive has its own copy.
//
// Memory: a mailbox holds room for its whole depth from its creation, so
// only a creation allocates (EC_MEMORY / EV_OUT_OF_MEMORY when it cannot,
// with no name or queue of the lifetime used); send, receive and destroy
// never do.
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/core/no_destructor.h"
#include "platform/handle_table.h"
#include "platform/misc/message_queue.h"

namespace {

struct Message {
    u32 size = 0;
    u8 data[TGT_MESSAGE_MAX_SIZE] = {};
};

// A name field holds up to four characters; anything after a NUL is not part of it.
struct Name {
    char text[4] = {};
    explicit Name(const char field[4]) { std::memcpy(text, field, strnlen(field, 4)); }
    bool operator==(const Name &o) const { return std::memcmp(text, o.text, 4) == 0; }
};

// The messages of a queue, oldest first, in room made for the whole depth.
class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    Message &front() { return slots_[first_]; }
    void push_back(const Message &m) {
        slots_[(first_ + count_) % slots_.size()] = m;
        ++count_;
    }
    void pop_front() {
        first_ = (first_ + 1) % slots_.size();
        --count_;
    }
    void clear() { first_ = count_ = 0; }

private:
    std::array<Message, TGT_MESSAGE_QUEUE_DEPTH> slots_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

struct Mailbox {
    explicit Mailbox(const Name &n) : name(n) {}
    const Name name;
    std::mutex mutex;
    std::condition_variable arrived;
    Ring messages;
    bool closed = false;
};

std::mutex gRegistryMutex;
// Names of the live queues; there are never more than the lifetime limit.
struct NameEntry {
    Name name{""};
    u32 handle = 0;  // 0: free
};
NameEntry gNames[TGT_MESSAGE_MAX_QUEUES];
unsigned gQueuesCreated = 0;  // never decreases

NameEntry *FindName(const Name &name) {
    for (NameEntry &e : gNames)
        if (e.handle != 0 && e.name == name) return &e;
    return nullptr;
}

NameEntry *FreeName() {
    for (NameEntry &e : gNames)
        if (e.handle == 0) return &e;
    return nullptr;
}

tgt::HandleTable<Mailbox> &Mailboxes() {
    static tgt::NoDestructor<tgt::HandleTable<Mailbox>> table;  // outlives every thread
    return *table;
}

i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

}  // namespace

namespace tgt::msg {

void ResetQueueCounterForTest() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gQueuesCreated = 0;
}

}  // namespace tgt::msg

i16 TgtCreateMessage(TgtMessageParams *psParams, u32 *pu32Handle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psParams || !pu32Handle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);

    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (gQueuesCreated >= TGT_MESSAGE_MAX_QUEUES) return Fail(pi16ErrorValue, EC_PARAMETER, EV_MAX_LIMIT);
    const bool named = psParams->ai8Name[0] != '\0';
    if ((psParams->i32Key < 100) != named) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (!named) {
        // "M", the key's middle digits and a letter per queue created.
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(psParams->i32Key));
        std::memcpy(psParams->ai8Name, text, 4);
        psParams->ai8Name[0] = 'M';
        psParams->ai8Name[3] = static_cast<char>('A' + gQueuesCreated);
    }
    *pu32Handle = 0;

    const Name name(psParams->ai8Name);
    if (FindName(name)) return Fail(pi16ErrorValue, EC_MESSAGE_CREATE, static_cast<i16>(EEXIST));
    NameEntry *entry = FreeName();
    if (!entry) return Fail(pi16ErrorValue, EC_MESSAGE_CREATE, static_cast<i16>(ENOMEM));
    std::shared_ptr<Mailbox> box;
    try {
        box = std::make_shared<Mailbox>(name);
    } catch (const std::bad_alloc &) {
        return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    }
    bool noMemory = false;
    const u32 handle = Mailboxes().Insert(std::move(box), &noMemory);
    if (noMemory) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(pi16ErrorValue, EC_MESSAGE_CREATE, static_cast<i16>(ENOMEM));
    entry->name = name;
    entry->handle = handle;
    ++gQueuesCreated;
    *pu32Handle = handle;
    return EC_NONE;
}

i16 TgtDestroyMessage(TgtMessageParams * /*psParams*/, u32 *pu32Handle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pu32Handle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (*pu32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    std::shared_ptr<Mailbox> box;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        box = Mailboxes().Remove(*pu32Handle);
        if (!box) return Fail(pi16ErrorValue, EC_MESSAGE_DESTROY, EV_NOT_EXISTED);
        if (NameEntry *e = FindName(box->name)) e->handle = 0;
    }
    {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->closed = true;
        box->messages.clear();
    }
    box->arrived.notify_all();
    *pu32Handle = 0;
    return EC_NONE;
}

i16 TgtSendMessage(TgtMessageRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psRecord || !psRecord->pvData) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psRecord->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (psRecord->u32Size == 0 || psRecord->u32Size > TGT_MESSAGE_MAX_SIZE)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    std::shared_ptr<Mailbox> box = Mailboxes().Get(psRecord->u32Handle);
    if (!box) return Fail(pi16ErrorValue, EC_MESSAGE_SEND, EV_NOT_EXISTED);
    Message msg;
    msg.size = psRecord->u32Size;
    std::memcpy(msg.data, psRecord->pvData, msg.size);
    {
        std::lock_guard<std::mutex> lock(box->mutex);
        if (box->closed) return Fail(pi16ErrorValue, EC_MESSAGE_SEND, EV_NOT_EXISTED);
        if (box->messages.size() >= TGT_MESSAGE_QUEUE_DEPTH) return Fail(pi16ErrorValue, EC_MESSAGE_SEND, EV_MAX_LIMIT);
        box->messages.push_back(msg);
    }
    box->arrived.notify_one();
    return EC_NONE;
}

i16 TgtReceiveMessage(TgtMessageRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psRecord || !psRecord->pvData) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psRecord->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (psRecord->u32ReceiveMode > 1) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    const u32 room = psRecord->u32Size;
    if (room == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);

    std::shared_ptr<Mailbox> box = Mailboxes().Get(psRecord->u32Handle);
    if (!box) return Fail(pi16ErrorValue, EC_MESSAGE_RECEIVE, EV_NOT_EXISTED);
    std::unique_lock<std::mutex> lock(box->mutex);
    if (psRecord->u32ReceiveMode == 0)
        box->arrived.wait(lock, [&] { return box->closed || !box->messages.empty(); });
    if (box->messages.empty()) return Fail(pi16ErrorValue, EC_MESSAGE_RECEIVE, EV_MESSAGE_NOT_AVAILABLE);

    const Message &msg = box->messages.front();
    if (msg.size > room) {
        psRecord->u32Size = msg.size;
        return Fail(pi16ErrorValue, EC_MESSAGE_RECEIVE, EV_MESSAGE_INCOMPLETE);
    }
    std::memcpy(psRecord->pvData, msg.data, msg.size);
    psRecord->u32Size = msg.size;
    box->messages.pop_front();
    return EC_NONE;
}

i16 TgtFindMessage(TgtMessageParams *psParams, u32 *pu32Handle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psParams || !pu32Handle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psParams->ai8Name[0] == '\0') return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    const NameEntry *entry = FindName(Name(psParams->ai8Name));
    if (!entry) return Fail(pi16ErrorValue, EC_MESSAGE_FIND, static_cast<i16>(ENOENT));
    *pu32Handle = entry->handle;
    return EC_NONE;
}
