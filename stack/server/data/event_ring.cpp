// The per-connection event rings and their queues of long answers: building
// and releasing them, queueing, taking groups out for the transmit scheduler
// (with the frames of the long answers in their place), putting
// unacknowledged events back and dropping pending responses.
#include "server/data/event_ring.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "protocol/encode_monitor.h"
#include "protocol/iec_types.h"
#include "kalvor/tgt_core.h"
#include "server/config/server_block.h"
#include "server/data/point_database.h"
#include "server/link/link_records.h"

namespace {

constexpr u16 kSequenceMask = 0x7FFF;  // sequence numbers count modulo 32768
constexpr u16 kRingReserve = 100;      // room beyond the points for answers

// A connection's buffer, the slots of its two answer queues and its first
// spare copies, one block.
constexpr std::size_t kAnswerSlotsBytes = 2 * kServerAnswerSlots * sizeof(ServerAnswer);
constexpr std::size_t kBufferBlock =
    sizeof(ServerEventBuffer) + kAnswerSlotsBytes + kServerResponseReserve * sizeof(ServerDecodedAsdu);
static_assert(sizeof(ServerEventBuffer) % alignof(ServerAnswer) == 0, "the answer slots follow the buffer aligned");
static_assert((sizeof(ServerEventBuffer) + kAnswerSlotsBytes) % alignof(ServerDecodedAsdu) == 0,
              "the copies follow the answer slots aligned");

ServerEventBuffer *BufferOf(SCLServerParameters *b, u16 connection) {
    if (!b->ppsEventBuffer || connection >= b->u16EventBufferCount) return nullptr;
    return b->ppsEventBuffer[connection];
}

// An event or batch that would overwrite an unsent entry of ring 0: an
// answer is never dropped to make room.
i16 NoRoom(i16 *value) {
    *value = EV_MAX_LIMIT;
    return APP_ERROR_INITIALIZE;
}

u16 Next(const ServerEventRing &r, u16 index) { return index + 1 >= r.u16Capacity ? 0 : index + 1; }

u16 Previous(const ServerEventRing &r, u16 index) { return index == 0 ? r.u16Capacity - 1 : index - 1; }

// An answer's copy from the spares, or null when none is left. Under the
// buffer's lock.
ServerDecodedAsdu *TakeSpare(ServerEventBuffer *buffer) {
    return buffer->u16SpareCount ? buffer->apsSpare[--buffer->u16SpareCount] : nullptr;
}

// One of the copies made with the buffer, in its block: never released
// apart from it.
bool OwnCopy(const ServerEventBuffer *buffer, const ServerDecodedAsdu *copy) {
    const std::less<const ServerDecodedAsdu *> before;
    return !before(copy, buffer->psOwnCopies) && before(copy, buffer->psOwnCopies + kServerResponseReserve);
}

// The copy of an answer that has left (or was dropped) goes back to the
// spares; when they are full, a copy of its own allocation is released (the
// spares always hold room for every copy of the block). Under the buffer's
// lock.
void GiveBack(ServerEventBuffer *buffer, ServerDecodedAsdu *copy) {
    if (!copy) return;
    if (buffer->u16SpareCount < kServerSpareCopies) {
        buffer->apsSpare[buffer->u16SpareCount++] = copy;
        return;
    }
    if (OwnCopy(buffer, copy)) {
        for (ServerDecodedAsdu *&spare : buffer->apsSpare) {
            if (OwnCopy(buffer, spare)) continue;
            std::swap(spare, copy);
            break;
        }
    }
    TgtFreeMem(copy, nullptr);
}

// Makes the spares up to kServerResponseReserve; false when the memory for
// one is not there. The allocations are made with the lock let go.
bool MakeSpares(ServerEventBuffer *buffer) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(buffer->mutex);
            if (buffer->u16SpareCount >= kServerResponseReserve) return true;
        }
        auto *copy = static_cast<ServerDecodedAsdu *>(TgtAllocMem(1, sizeof(ServerDecodedAsdu), nullptr));
        if (!copy) return false;
        std::lock_guard<std::mutex> lock(buffer->mutex);
        GiveBack(buffer, copy);
    }
}

// A copy that goes with the buffer: released unless it is of the block.
void Release(const ServerEventBuffer *buffer, ServerDecodedAsdu *copy) {
    if (copy && !OwnCopy(buffer, copy)) TgtFreeMem(copy, nullptr);
}

void FreeRing(const ServerEventBuffer *buffer, ServerEventRing &ring) {
    if (!ring.psEvent) return;
    for (u16 i = 0; i < ring.u16Capacity; ++i) Release(buffer, ring.psEvent[i].psAsdu);
    TgtFreeMem(ring.psEvent, nullptr);
    ring = ServerEventRing{};
}

void FreeBuffer(ServerEventBuffer *buffer) {
    if (!buffer) return;
    for (ServerAnswerQueue &queue : buffer->asAnswers) ServerAnswersDrop(&queue);
    for (ServerEventRing &ring : buffer->asRing) FreeRing(buffer, ring);
    while (buffer->u16SpareCount) Release(buffer, buffer->apsSpare[--buffer->u16SpareCount]);
    buffer->~ServerEventBuffer();
    TgtFreeMem(buffer, nullptr);
}

// Fills an entry from a point's address and value (the value bytes are
// checked by the caller).
void StorePoint(ServerEvent &e, const PointAddress &a, const PointValue &v, u8 kpa) {
    e.u32Kind = SERVER_EVENT_POINT;
    if (v.u32DataSize) std::memcpy(e.au8Value, v.pvValue, v.u32DataSize);
    e.u32DataType = v.u32DataType;
    e.u32DataSize = v.u32DataSize;
    e.u32IOA = a.u32IOA;
    e.u16Quality = v.u16Quality;
    e.sTime = v.sTime;
    e.u8TimeTagInvalid = v.u8TimeTagInvalid;
    e.u16ElapsedTime = v.u16ElapsedTime;
    e.u8KPA = kpa;
}

// Objects the head entry's ASDU may carry: answers go one per ASDU.
u16 GroupLimit(const ServerEvent &head) {
    if (head.u32Kind != SERVER_EVENT_POINT) return 1;
    return std::min<u16>(kalvor::IecMaxObjectsPerAsdu(head.u32TypeId), kServerGroupMax);
}

// An answer may go only to the session whose request it answers. Under the
// buffer's lock.
bool ForSessionInForce(const ServerEventBuffer &buffer, const ServerDecodedAsdu *request) {
    if (!request || request->u32Session == 0 || request->u32Session == buffer.u32Session) return true;
    // A session a STOPDT ended since the connection's last loss hands what
    // another task still owes it (a pulse's termination) on to this one.
    return buffer.u32CarriedFrom != 0 &&
           request->u32Session - buffer.u32CarriedFrom < buffer.u32Session - buffer.u32CarriedFrom;
}

bool JoinsGroup(const ServerEvent &head, const ServerEvent &e) {
    return e.u32Kind == head.u32Kind && e.u8Cause == head.u8Cause && e.u32TypeId == head.u32TypeId &&
           e.u8Originator == head.u8Originator && e.u16CommonAddress == head.u16CommonAddress;
}

// Appends point entries to a ring under the buffer's lock; a full ring
// drops its oldest unsent entry for each (only an overflow overwrites an
// answer, its copy going back). Inlined: KalvorUpdate queues through it.
[[gnu::always_inline]] inline void AppendPoints(ServerEventBuffer *buffer, ServerEventRing &ring,
                                                const ServerEvent *psEvents, u32 u32Count, u8 answer) {
    for (u32 i = 0; i < u32Count; ++i) {
        if (ring.u16WriteIndex >= ring.u16Capacity) ring.u16WriteIndex = 0;
        ServerEvent &e = ring.psEvent[ring.u16WriteIndex];
        if (e.psAsdu) [[unlikely]] GiveBack(buffer, e.psAsdu);
        const u16 sent = e.u16SentSequenceNo;
        e = psEvents[i];
        e.u32Kind = SERVER_EVENT_POINT;
        e.psAsdu = nullptr;
        e.u16SentSequenceNo = sent;
        e.u32SentSession = 0;
        e.u8Answer = answer;
        ring.u16WriteIndex = Next(ring, ring.u16WriteIndex);
        if (ring.u16Count == ring.u16Capacity) {
            ring.u16ReadIndex = ring.u16WriteIndex;
            ++ring.u32Left;
        } else {
            ++ring.u16Count;
        }
    }
}

}  // namespace

i16 eServerBuildEventBuffers(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    const ServerConfig &config = *b->psServerConfig;
    const u32 points = b->psPointDatabase ? b->psPointDatabase->u16PointCount : 0;
    TgtErrorRecord error{};
    auto fail = [&] {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    };
    b->u16EventBufferCount = config.u16NoofConnection;
    b->ppsEventBuffer = static_cast<ServerEventBuffer **>(
        TgtAllocMem(config.u16NoofConnection, sizeof(ServerEventBuffer *), &error));
    if (!b->ppsEventBuffer) {
        b->u16EventBufferCount = 0;
        return fail();
    }
    for (u16 c = 0; c < config.u16NoofConnection; ++c) {
        // The answer slots of both queues follow the buffer in its block,
        // and the spare copies the first request needs after them: a start
        // never waits for memory.
        void *memory = TgtAllocMem(1, kBufferBlock, &error);
        if (!memory) return fail();
        ServerEventBuffer *buffer = new (memory) ServerEventBuffer();
        b->ppsEventBuffer[c] = buffer;
        auto *slots = reinterpret_cast<ServerAnswer *>(static_cast<u8 *>(memory) + sizeof(ServerEventBuffer));
        for (u8 r = 0; r < 2; ++r) buffer->asAnswers[r].psAnswer = slots + r * kServerAnswerSlots;
        buffer->psOwnCopies = reinterpret_cast<ServerDecodedAsdu *>(static_cast<u8 *>(memory) +
                                                                     sizeof(ServerEventBuffer) + kAnswerSlotsBytes);
        for (u16 i = 0; i < kServerResponseReserve; ++i)
            buffer->apsSpare[buffer->u16SpareCount++] = new (&buffer->psOwnCopies[i]) ServerDecodedAsdu();
        buffer->u32Session = 1;
        // The check keeps the points at or below 65535 - 100, so this fits.
        const u16 capacity = static_cast<u16>(
            std::max<u32>(config.psServerConnectionSettings[c].u16EventBufferSize, points + kRingReserve));
        for (ServerEventRing &ring : buffer->asRing) {
            ring.psEvent = static_cast<ServerEvent *>(TgtAllocMem(capacity, sizeof(ServerEvent), &error));
            if (!ring.psEvent) return fail();
            ring.u16Capacity = capacity;
        }
    }
    return EC_NONE;
}

bool ServerResponseRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) return false;
    {
        std::lock_guard<std::mutex> lock(buffer->mutex);
        const ServerEventRing &ring = buffer->asRing[SERVER_RING_RESPONSES];
        if (static_cast<u16>(ring.u16Capacity - ring.u16Count) < kServerResponseReserve) return false;
        if (buffer->u16SpareCount >= kServerResponseReserve) return true;
    }
    // Between two requests at most one request's answers and every pulse's
    // termination take spares: with the reserve made before each request,
    // none of them ever waits for memory after its callback has acted.
    // Without the memory for it the request waits; the copies the link
    // holds are the answers in ring 0, which give them back as they leave.
    return MakeSpares(buffer);
}

void ServerFreeEventBuffers(SCLServerParameters *psSCLServerParameters) {
    SCLServerParameters *b = psSCLServerParameters;
    if (b->ppsEventBuffer) {
        for (u16 c = 0; c < b->u16EventBufferCount; ++c) FreeBuffer(b->ppsEventBuffer[c]);
        TgtFreeMem(b->ppsEventBuffer, nullptr);
    }
    b->ppsEventBuffer = nullptr;
    b->u16EventBufferCount = 0;
}

i16 eServerQueueEvent(SCLServerParameters *psSCLServerParameters, u8 u8Source, u16 u16Connection,
                      u8 u8Ring, u8 u8Cause, const PointAddress *psPointAddress,
                      const PointValue *psPointValue, const ServerDecodedAsdu *psAsdu,
                      u8 u8Originator, u8 u8KPA, u16 u16CommonAddress, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    const bool point = u8Source == SERVER_SOURCE_POINT;
    if (!buffer || u8Ring > SERVER_RING_DATA || !psPointAddress || (point ? !psPointValue : !psAsdu)) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    if (point && (psPointValue->u32DataSize > sizeof ServerEvent{}.au8Value ||
                  (psPointValue->u32DataSize && !psPointValue->pvValue))) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_DATASIZE;
        return EC_PARAMETER;
    }
    // An answer's copy is a spare one. Only without one left is a copy
    // made, before the ring is locked.
    ServerDecodedAsdu *copy = nullptr;
    if (!point) {
        {
            std::lock_guard<std::mutex> lock(buffer->mutex);
            copy = TakeSpare(buffer);
        }
        if (!copy) copy = static_cast<ServerDecodedAsdu *>(TgtAllocMem(1, sizeof(ServerDecodedAsdu), nullptr));
        if (!copy) {
            *pi16ErrorValue = APP_ERRORVALUE_NO_MEMORY;
            return APP_ERROR_INITIALIZE;
        }
        *copy = *psAsdu;
    }
    bool wasEmpty;
    {
        std::unique_lock<std::mutex> lock(buffer->mutex);
        ServerEventRing &ring = buffer->asRing[u8Ring];
        if (!point && !ForSessionInForce(*buffer, psAsdu)) {
            // The connection that asked is gone: its answer goes nowhere.
            GiveBack(buffer, copy);
            return EC_NONE;
        }
        if (u8Ring == SERVER_RING_RESPONSES && ring.u16Count == ring.u16Capacity) [[unlikely]] {
            // Ring 0 holds answers only: none not sent yet is overwritten.
            GiveBack(buffer, copy);
            lock.unlock();
            return NoRoom(pi16ErrorValue);
        }
        wasEmpty = ring.u16Count == 0 && buffer->asAnswers[u8Ring].u8Count == 0;
        if (ring.u16WriteIndex >= ring.u16Capacity) ring.u16WriteIndex = 0;
        ServerEvent &e = ring.psEvent[ring.u16WriteIndex];
        GiveBack(buffer, e.psAsdu);
        const u16 sent = e.u16SentSequenceNo;
        e = ServerEvent{};
        e.u16SentSequenceNo = sent;
        e.u8Cause = u8Cause;
        e.u32TypeId = psPointAddress->u32TypeId;
        e.u8Originator = u8Originator;
        e.u16CommonAddress = u16CommonAddress;
        if (point) {
            StorePoint(e, *psPointAddress, *psPointValue, u8KPA);
        } else {
            e.u32Kind = SERVER_EVENT_ASDU;
            e.u8Answer = 1;
            e.psAsdu = copy;
        }
        const bool full = ring.u16Count == ring.u16Capacity;
        ring.u16WriteIndex = Next(ring, ring.u16WriteIndex);
        // A full ring has just lost its oldest unsent entry: sending starts
        // at the oldest one left.
        if (full) {
            ring.u16ReadIndex = ring.u16WriteIndex;
            ++ring.u32Left;
        } else {
            ++ring.u16Count;
        }
    }
    // The link task sleeps until something is to be done: the first entry
    // of an empty ring is worth a look (it drains the ring before it sleeps
    // again, so later entries need no wake-up of their own).
    if (wasEmpty) eServerLinkWake(psSCLServerParameters, u16Connection);
    return EC_NONE;
}

i16 eServerQueuePointBatch(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                           const ServerEvent *psEvents, u32 u32Count, const ServerDecodedAsdu *psRequest,
                           i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || u8Ring > SERVER_RING_DATA || (u32Count && !psEvents)) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    if (u32Count == 0) return EC_NONE;
    const u8 answer = psRequest ? 1 : 0;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(buffer->mutex);
        // The connection that asked is gone: its answer goes nowhere.
        if (!ForSessionInForce(*buffer, psRequest)) return EC_NONE;
        ServerEventRing &ring = buffer->asRing[u8Ring];
        if (u8Ring == SERVER_RING_RESPONSES && static_cast<u32>(ring.u16Capacity - ring.u16Count) < u32Count)
            return NoRoom(pi16ErrorValue);
        wasEmpty = ring.u16Count == 0 && buffer->asAnswers[u8Ring].u8Count == 0;
        AppendPoints(buffer, ring, psEvents, u32Count, answer);
    }
    if (wasEmpty) eServerLinkWake(psSCLServerParameters, u16Connection);
    return EC_NONE;
}

namespace {

// What a ring offers next: nothing, entries (those queued before its head
// answer, if it has one), or the next frame of its head answer.
enum class Offer : u8 { kNothing, kEntries, kAnswer };

// Under the buffer's lock. *entries: how many entries may be taken.
Offer OfferOf(const ServerEventBuffer &buffer, u8 r, u16 *entries) {
    const ServerEventRing &ring = buffer.asRing[r];
    const ServerAnswerQueue &queue = buffer.asAnswers[r];
    *entries = ring.u16Count;
    // Ring 0 holds answers only; ring 1's monitor data past its long
    // answers are owed to nobody.
    if (queue.u8Count == 0) {
        if (buffer.u8AnswersOnly && r == SERVER_RING_DATA) [[unlikely]] *entries = 0;
        return *entries ? Offer::kEntries : Offer::kNothing;
    }
    const i32 before = static_cast<i32>(queue.psAnswer[queue.u8Head].u32Position - ring.u32Left);
    if (before <= 0 || ring.u16Count == 0) return Offer::kAnswer;
    if (static_cast<u32>(before) < *entries) *entries = static_cast<u16>(before);
    return Offer::kEntries;
}

// The ring served next: the one asked for, or with SERVER_RING_NEXT ring 0
// (its entries or its answers) before ring 1.
u8 Serving(const ServerEventBuffer &buffer, u8 asked, Offer *offer, u16 *entries) {
    if (asked != SERVER_RING_NEXT) {
        *offer = OfferOf(buffer, asked, entries);
        return asked;
    }
    *offer = OfferOf(buffer, SERVER_RING_RESPONSES, entries);
    if (*offer != Offer::kNothing) return SERVER_RING_RESPONSES;
    *offer = OfferOf(buffer, SERVER_RING_DATA, entries);
    return SERVER_RING_DATA;
}

// Takes one group of at most `most` entries from ring r under the buffer's
// lock.
void TakeOne(ServerEventBuffer *buffer, u8 r, u16 u16SendSequenceNo, ServerEventGroup *psGroup, u16 most) {
    psGroup->u16Count = 0;
    psGroup->u8Ring = r;
    ServerEventRing &ring = buffer->asRing[r];
    if (ring.u16Count == 0 || most == 0) return;
    if (ring.u16ReadIndex >= ring.u16Capacity) ring.u16ReadIndex = 0;
    auto take = [&](u16 index) {
        ServerEvent &e = ring.psEvent[index];
        e.u16SentSequenceNo = u16SendSequenceNo;
        e.u32SentSession = buffer->u32Session;
        psGroup->au16Index[psGroup->u16Count] = index;
        ServerEvent &copy = psGroup->asEvent[psGroup->u16Count++];
        copy = e;
        copy.psAsdu = nullptr;
        ring.u16ReadIndex = Next(ring, index);
        --ring.u16Count;
    };
    const ServerEvent &head = ring.psEvent[ring.u16ReadIndex];
    psGroup->u32Type = head.u32TypeId;
    psGroup->u32Cause = head.u8Cause;
    psGroup->u32Kind = head.u32Kind;
    psGroup->u8Originator = head.u8Originator;
    psGroup->u16CommonAddress = head.u16CommonAddress;
    // Only a prebuilt answer's group carries the request's copy; a group of
    // point data never reads it.
    if (head.u32Kind == SERVER_EVENT_ASDU) psGroup->sAsdu = head.psAsdu ? *head.psAsdu : ServerDecodedAsdu{};
    // An answer of the responses ring leaves once (that ring is never put
    // back): its copy goes now rather than when its slot is next written,
    // so answers a connection has sent hold no memory.
    if (r == SERVER_RING_RESPONSES && head.psAsdu) {
        ServerEvent &sent = ring.psEvent[ring.u16ReadIndex];
        GiveBack(buffer, sent.psAsdu);
        sent.psAsdu = nullptr;
    }
    const u16 limit = std::min(GroupLimit(head), most);
    const ServerEvent headCopy = head;
    take(ring.u16ReadIndex);
    while (ring.u16Count > 0 && psGroup->u16Count < limit && JoinsGroup(headCopy, ring.psEvent[ring.u16ReadIndex]))
        take(ring.u16ReadIndex);
    ring.u32Left += psGroup->u16Count;
}

// A reply's frame carries the entries queued right after it (the events of
// its read's refresh) to its session: they leave the ring with it, unsent
// and stamped with its N(S) as if they had gone in it, so that they come
// back (eServerEventAcknowledge) when the client does not acknowledge that
// frame. Those a full ring dropped meanwhile have left already. Under the
// buffer's lock.
void TakeCovered(ServerEventBuffer *buffer, ServerEventRing &ring, const ServerAnswer &reply,
                 u16 u16SendSequenceNo) {
    const i32 gone = static_cast<i32>(ring.u32Left - reply.u32Position);
    if (gone < 0) return;  // entries before the reply still wait: none of its own is at the head
    u32 covered = reply.u8Covers > static_cast<u32>(gone) ? reply.u8Covers - static_cast<u32>(gone) : 0;
    if (ring.u16ReadIndex >= ring.u16Capacity) ring.u16ReadIndex = 0;
    for (; covered > 0 && ring.u16Count > 0; --covered) {
        ServerEvent &e = ring.psEvent[ring.u16ReadIndex];
        e.u16SentSequenceNo = u16SendSequenceNo;
        e.u32SentSession = buffer->u32Session;
        ring.u16ReadIndex = Next(ring, ring.u16ReadIndex);
        --ring.u16Count;
        ++ring.u32Left;
    }
}

// The next frame of ring r's head answer into the group. Its objects are
// read under the database mutex, so the ring's lock is let go meanwhile;
// only the link task takes and drops answers, so the head stays where it
// is. An answer that is whole leaves its queue. False when it had nothing
// more to send (it has left too).
bool TakeAnswer(SCLServerParameters *b, ServerEventBuffer *buffer, std::unique_lock<std::mutex> &lock, u8 r,
                u16 u16SendSequenceNo, ServerEventGroup *psGroup) {
    ServerAnswerQueue &queue = buffer->asAnswers[r];
    ServerAnswer *answer = &queue.psAnswer[queue.u8Head];
    lock.unlock();
    const bool framed = ServerAnswerNextGroup(b, answer, psGroup);
    lock.lock();
    psGroup->u8Ring = r;
    if (!framed) psGroup->u16Count = 0;
    if (framed && answer->u8Covers) {
        TakeCovered(buffer, buffer->asRing[r], *answer, u16SendSequenceNo);
        answer->u8Covers = 0;
    }
    if (!framed || ServerAnswerDone(*answer)) {
        ServerAnswerRelease(answer);
        queue.u8Head = static_cast<u8>((queue.u8Head + 1) % kServerAnswerSlots);
        --queue.u8Count;
    }
    return framed;
}

// Removes the answers among the unsent entries, closing up the monitor data
// behind them in their order; the copies the answers own are released.
// Drops what the ended sessions queued on a ring (all of it, or only the
// answers among ring 1's monitor data), but for what the session in force
// takes over (ForSessionInForce). Under the buffer's lock.
void DropAnswers(ServerEventBuffer &buffer, ServerEventRing &ring, bool all) {
    if (ring.u16Count == 0) return;
    if (ring.u16ReadIndex >= ring.u16Capacity) ring.u16ReadIndex = 0;
    u16 to = ring.u16ReadIndex;
    u16 kept = 0;
    for (u16 from = ring.u16ReadIndex, n = ring.u16Count; n > 0; --n, from = Next(ring, from)) {
        ServerEvent &e = ring.psEvent[from];
        const bool carried = e.psAsdu && e.psAsdu->u32Session != 0 && ForSessionInForce(buffer, e.psAsdu);
        if ((all || e.u8Answer) && !carried) {
            GiveBack(&buffer, e.psAsdu);
            e.psAsdu = nullptr;
            continue;
        }
        if (to != from) {
            ring.psEvent[to] = e;
            e.psAsdu = nullptr;
        }
        to = Next(ring, to);
        ++kept;
    }
    ring.u16WriteIndex = to;
    ring.u16Count = kept;
}

// Ends the session: puts back what it sent of ring 1 unacknowledged (see
// eServerEventAcknowledge). A STOPDT keeps the connection, so the session
// hands on what it still owes; a loss ends every hand-on. Under the
// buffer's lock.
void EndSession(ServerEventBuffer *buffer, u16 u16AckSequenceNo, u16 u16SendSequenceNo, bool stopped) {
    ServerEventRing &ring = buffer->asRing[SERVER_RING_DATA];
    // Frames N(R) .. V(S) (modulo 32768) are not acknowledged; an entry
    // stamped V(S) was taken for a frame that never left.
    const u16 window = (u16SendSequenceNo - u16AckSequenceNo) & kSequenceMask;
    // The sent entries lie behind the read index, back to the write index;
    // the walk may cross the end of the entry array.
    u16 behind = ring.u16Capacity - ring.u16Count;
    if (ring.u16ReadIndex >= ring.u16Capacity) ring.u16ReadIndex = 0;
    while (behind-- > 0) {
        const u16 previous = Previous(ring, ring.u16ReadIndex);
        const ServerEvent &e = ring.psEvent[previous];
        if (e.u32SentSession != buffer->u32Session) break;
        if (((e.u16SentSequenceNo - u16AckSequenceNo) & kSequenceMask) > window) break;
        ring.u16ReadIndex = previous;
        ++ring.u16Count;
        --ring.u32Left;
    }
    if (!stopped) buffer->u32CarriedFrom = 0;
    else if (buffer->u32CarriedFrom == 0) buffer->u32CarriedFrom = buffer->u32Session;
    // Whatever this session sent is now put back or acknowledged.
    ++buffer->u32Session;
    if (buffer->u32Session == 0) buffer->u32Session = 1;
    buffer->u8AnswersOnly = 0;
}

// Drops the answers of the ended sessions (see eServerEventReset). Under
// the buffer's lock.
void DropEnded(ServerEventBuffer *buffer) {
    DropAnswers(*buffer, buffer->asRing[SERVER_RING_RESPONSES], true);
    DropAnswers(*buffer, buffer->asRing[SERVER_RING_DATA], false);
    for (ServerAnswerQueue &queue : buffer->asAnswers) ServerAnswersDrop(&queue);
}

// A group of point data of an encodable type always leaves in exactly one
// frame, so the ones after it can be stamped ahead.
bool OneFrame(const ServerEventGroup &g) {
    return g.u16Count != 0 && g.u32Kind == SERVER_EVENT_POINT && kalvor::MonitorHasEncoder(g.u32Type);
}

// The same of the entry that would head ring r's next group.
bool HeadIsOneFrame(const ServerEventBuffer &buffer, u8 r) {
    const ServerEventRing &ring = buffer.asRing[r];
    const ServerEvent &next = ring.psEvent[ring.u16ReadIndex < ring.u16Capacity ? ring.u16ReadIndex : 0];
    return next.u32Kind == SERVER_EVENT_POINT && kalvor::MonitorHasEncoder(next.u32TypeId);
}

}  // namespace

i16 eServerEventTakeGroup(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                          u16 u16SendSequenceNo, ServerEventGroup *psGroup, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || u8Ring > SERVER_RING_NEXT || !psGroup) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    std::unique_lock<std::mutex> lock(buffer->mutex);
    for (;;) {
        Offer offer;
        u16 entries;
        const u8 r = Serving(*buffer, u8Ring, &offer, &entries);
        if (offer == Offer::kAnswer) {
            if (!TakeAnswer(psSCLServerParameters, buffer, lock, r, u16SendSequenceNo, psGroup)) continue;
            return EC_NONE;
        }
        TakeOne(buffer, r, u16SendSequenceNo, psGroup, entries);
        return EC_NONE;
    }
}

i16 eServerEventTakeGroups(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16SendSequenceNo,
                           ServerEventGroup *psGroups, u16 u16MaxGroups, u16 *pu16Taken, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    *pu16Taken = 0;
    if (!buffer || !psGroups) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    std::unique_lock<std::mutex> lock(buffer->mutex);
    u16 n = 0;
    while (n < u16MaxGroups) {
        Offer offer;
        u16 entries;
        const u8 r = Serving(*buffer, SERVER_RING_NEXT, &offer, &entries);
        if (offer == Offer::kNothing) break;
        ServerEventGroup &g = psGroups[n];
        if (offer == Offer::kAnswer) {
            // Its frame is built from the database: a take of its own.
            if (n > 0) break;
            if (!TakeAnswer(psSCLServerParameters, buffer, lock, r, u16SendSequenceNo, &g)) continue;
            n = 1;
            break;
        }
        // After the first group, only groups that are one frame each.
        if (n > 0 && !HeadIsOneFrame(*buffer, r)) break;
        TakeOne(buffer, r, static_cast<u16>((u16SendSequenceNo + n) & kSequenceMask), &g, entries);
        ++n;
        if (!OneFrame(g)) break;
    }
    *pu16Taken = n;
    return EC_NONE;
}

i16 eServerQueueAnswer(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                       const ServerAnswer *psAnswer, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    // The directory items the answer names are the queue's whatever the
    // outcome: a copy that is not queued releases them.
    ServerAnswer answer = psAnswer ? *psAnswer : ServerAnswer{};
    if (!buffer || !psAnswer || u8Ring > SERVER_RING_DATA) {
        ServerAnswerRelease(&answer);
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    bool wasEmpty;
    {
        std::unique_lock<std::mutex> lock(buffer->mutex);
        const u32 session = answer.sRequest.u32Session;
        ServerAnswerQueue &queue = buffer->asAnswers[u8Ring];
        const ServerEventRing &ring = buffer->asRing[u8Ring];
        if (session != 0 && session != buffer->u32Session) {
            // The connection that asked is gone: its answer goes nowhere.
            lock.unlock();
            ServerAnswerRelease(&answer);
            return EC_NONE;
        }
        if (queue.u8Count >= kServerAnswerSlots) {
            lock.unlock();
            ServerAnswerRelease(&answer);
            *pi16ErrorValue = EV_MAX_LIMIT;
            return APP_ERROR_INITIALIZE;
        }
        ServerAnswer &slot = queue.psAnswer[(queue.u8Head + queue.u8Count) % kServerAnswerSlots];
        slot = answer;
        slot.u32Position = ring.u32Left + ring.u16Count;
        slot.u8Covers = 0;
        ServerAnswerRewind(&slot);
        wasEmpty = ring.u16Count == 0 && queue.u8Count == 0;
        ++queue.u8Count;
    }
    // The link task sleeps until something is to be done.
    if (wasEmpty) eServerLinkWake(psSCLServerParameters, u16Connection);
    return EC_NONE;
}

i16 eServerQueueReply(SCLServerParameters *psSCLServerParameters, u16 u16Connection, const ServerAnswer *psReply,
                      const ServerEvent *psCovered, u32 u32Covered, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || !psReply || (u32Covered && !psCovered) || u32Covered > 0xFF) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    i16 code = EC_NONE;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(buffer->mutex);
        ServerEventRing &ring = buffer->asRing[SERVER_RING_DATA];
        ServerAnswerQueue &queue = buffer->asAnswers[SERVER_RING_DATA];
        wasEmpty = ring.u16Count == 0 && queue.u8Count == 0;
        const u32 session = psReply->sRequest.u32Session;
        // A reply of a session that has ended goes nowhere; its entries go
        // all the same, for the connection's next session.
        if (session == 0 || session == buffer->u32Session) {
            if (queue.u8Count < kServerAnswerSlots) {
                ServerAnswer &slot = queue.psAnswer[(queue.u8Head + queue.u8Count) % kServerAnswerSlots];
                slot = *psReply;
                slot.u32Position = ring.u32Left + ring.u16Count;
                slot.u8Covers = static_cast<u8>(u32Covered);
                ServerAnswerRewind(&slot);
                ++queue.u8Count;
            } else {
                *pi16ErrorValue = EV_MAX_LIMIT;
                code = APP_ERROR_INITIALIZE;
            }
        }
        AppendPoints(buffer, ring, psCovered, u32Covered, 0);
    }
    if (wasEmpty) eServerLinkWake(psSCLServerParameters, u16Connection);
    return code;
}

bool ServerAnswerRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || u8Ring > SERVER_RING_DATA) return false;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    return buffer->asAnswers[u8Ring].u8Count < kServerAnswerSlots;
}

bool ServerAnswersOwed(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Owed) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) return false;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    const ServerAnswerQueue &data = buffer->asAnswers[SERVER_RING_DATA];
    if (u8Owed == SERVER_OWED_ANY)
        return buffer->asRing[SERVER_RING_RESPONSES].u16Count != 0 || data.u8Count != 0 ||
               buffer->asAnswers[SERVER_RING_RESPONSES].u8Count != 0;
    for (u8 i = 0; i < data.u8Count; ++i) {
        const ServerAnswer &a = data.psAnswer[(data.u8Head + i) % kServerAnswerSlots];
        if (a.u8Selection == SERVER_SELECT_COUNTER || a.u8Selection == SERVER_SELECT_COUNTER_GROUP) return true;
    }
    return false;
}

u32 ServerEventSession(SCLServerParameters *psSCLServerParameters, u16 u16Connection) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) return 0;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    return buffer->u32Session;
}

u16 ServerEventCount(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || u8Ring > SERVER_RING_DATA) return 0;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    const u32 queued = u32{buffer->asRing[u8Ring].u16Count} + buffer->asAnswers[u8Ring].u8Count;
    return static_cast<u16>(std::min<u32>(queued, 0xFFFF));
}

i16 eServerEventAcknowledge(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                            u16 u16AckSequenceNo, u16 u16SendSequenceNo, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(buffer->mutex);
    EndSession(buffer, u16AckSequenceNo, u16SendSequenceNo, false);
    return EC_NONE;
}

i16 ServerEventStopSession(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16AckSequenceNo,
                           u16 u16SendSequenceNo, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // One hold: a termination the timer task queues meanwhile is either
    // the ended session's, kept, or the next one's.
    std::lock_guard<std::mutex> lock(buffer->mutex);
    EndSession(buffer, u16AckSequenceNo, u16SendSequenceNo, true);
    DropEnded(buffer);
    return EC_NONE;
}

void ServerEventAnswersOnly(SCLServerParameters *psSCLServerParameters, u16 u16Connection, bool bOn) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    buffer->u8AnswersOnly = bOn ? 1 : 0;
}

i16 eServerEventReset(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = BufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(buffer->mutex);
    DropEnded(buffer);
    return EC_NONE;
}
