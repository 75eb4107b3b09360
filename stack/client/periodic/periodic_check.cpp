// The periodic side of the automatic requests: due times of the 23 periodic
// requests of every connection and the clock synchronisation that follows an
// invalid time tag. Runs on the database task only, which owns the due
// times; the request flags and the clock-invalid mark are atomics shared
// with the link tasks.
#include <mutex>
#include <new>

#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/periodic/periodic.h"
#include "client/periodic/periodic_flags.h"

using namespace clink;

const ClientPeriodicRow kClientPeriodicRows[PERIODIC_REQUEST_COUNT] = {
    {ClientAutoRequest::kInterrogation, 20},        {ClientAutoRequest::kInterrogation, 21},
    {ClientAutoRequest::kInterrogation, 22},        {ClientAutoRequest::kInterrogation, 23},
    {ClientAutoRequest::kInterrogation, 24},        {ClientAutoRequest::kInterrogation, 25},
    {ClientAutoRequest::kInterrogation, 26},        {ClientAutoRequest::kInterrogation, 27},
    {ClientAutoRequest::kInterrogation, 28},        {ClientAutoRequest::kInterrogation, 29},
    {ClientAutoRequest::kInterrogation, 30},        {ClientAutoRequest::kInterrogation, 31},
    {ClientAutoRequest::kInterrogation, 32},        {ClientAutoRequest::kInterrogation, 33},
    {ClientAutoRequest::kInterrogation, 34},        {ClientAutoRequest::kInterrogation, 35},
    {ClientAutoRequest::kInterrogation, 36},        {ClientAutoRequest::kCounterInterrogation, 37},
    {ClientAutoRequest::kCounterInterrogation, 38}, {ClientAutoRequest::kCounterInterrogation, 39},
    {ClientAutoRequest::kCounterInterrogation, 40}, {ClientAutoRequest::kCounterInterrogation, 41},
    {ClientAutoRequest::kClockSync, 0},
};

namespace {

u64 IntervalMs(SCLClientParameters *b, u16 c, u32 i) {
    return static_cast<u64>(Settings(b, c).au32PeriodicRequest[i]) * 1000u;
}

bool StopRequested(SCLClientParameters *b) {
    return Atomic(b->u32DataBaseTaskState).load() == TASK_STOP_REQUESTED;
}

// The 64-bit time at which connection c's clock-invalid mark falls due, once
// the mark is set; 0 while it is clear. The tick of a new mark is taken over
// into the 64-bit clock at the first look (the task looks every second, so
// the 32-bit difference cannot have wrapped).
u64 ClockInvalidDue(SCLClientParameters *b, u16 c, ClientPeriodicClock *k) {
    ClientServerRecord &server = Server(b, c);
    u64 &due = k->pu64ClockInvalidDue[c];
    if (Atomic(server.u8ClockInvalidMark).load() != 1) {
        due = 0;
        return 0;
    }
    if (due == 0) {
        // The link task stamps the mark from a fresher reading than this
        // task's: a mark newer than its tick was made just now.
        const u32 markedAgo = tgt::tick::Elapsed(k->u32LastTick, Atomic(server.u32ClockInvalidTick).load());
        const u64 marked = k->u64Now >= markedAgo ? k->u64Now - markedAgo : 0;
        due = marked + kClockInvalidDelayMs;
    }
    return due;
}

}  // namespace

u64 ClientPeriodicAdvance(ClientPeriodicClock *k) {
    const u32 tick = TgtGetTickCount();
    k->u64Now += static_cast<u32>(tick - k->u32LastTick);
    k->u32LastTick = tick;
    return k->u64Now;
}

bool ClientPeriodicStart(SCLClientParameters *b, ClientPeriodicClock *k) {
    ClientPeriodicRelease(k);
    const u16 count = ConnectionCount(b);
    k->pu64Due = new (std::nothrow) u64[static_cast<std::size_t>(count) * PERIODIC_REQUEST_COUNT + 1]();
    k->pu64ClockInvalidDue = new (std::nothrow) u64[count + 1u]();
    k->pu32StartsSeen = new (std::nothrow) u32[count + 1u]();
    if (!k->pu64Due || !k->pu64ClockInvalidDue || !k->pu32StartsSeen) {
        ClientPeriodicRelease(k);
        return false;
    }
    k->u16Connections = count;
    // Starts above 0 so that 0 can stand for "not taken over".
    k->u64Now = 1;
    k->u32LastTick = TgtGetTickCount();
    for (u16 c = 0; c < count; ++c) {
        ClientServerRecord &server = Server(b, c);
        for (u32 i = 0; i < PERIODIC_REQUEST_COUNT; ++i) {
            k->pu64Due[c * PERIODIC_REQUEST_COUNT + i] = k->u64Now + IntervalMs(b, c, i);
            server.au32PeriodicDueTick[i] = static_cast<u32>(k->u32LastTick + IntervalMs(b, c, i));
        }
        Atomic(server.u8ClockInvalidMark).store(0);
    }
    return true;
}

void ClientPeriodicRelease(ClientPeriodicClock *k) {
    delete[] k->pu64Due;
    delete[] k->pu64ClockInvalidDue;
    delete[] k->pu32StartsSeen;
    k->pu64Due = nullptr;
    k->pu64ClockInvalidDue = nullptr;
    k->pu32StartsSeen = nullptr;
    k->u16Connections = 0;
}

i16 eClientCheckPeriodicRequests(SCLClientParameters *b, ClientPeriodicClock *k) {
    const u64 now = ClientPeriodicAdvance(k);
    for (u16 c = 0; c < k->u16Connections && !StopRequested(b); ++c) {
        // While a connection is down its due times stand still: what fell
        // due meanwhile is raised at the first check after it is up again.
        const u64 invalidDue = ClockInvalidDue(b, c, k);
        // A link's start of data transfer is counted under the same lock
        // before it is up: a check either raises before the start (merged
        // with the start-up requests, not yet sent) or sees the start.
        std::unique_lock<std::mutex> lock(b->sPeriodicMutex);
        if (ConnectionUp(b, c).load() != 1) continue;
        ClientServerRecord &server = Server(b, c);
        KalvorDataLink &link = Link(b, c);
        u64 *due = k->pu64Due + static_cast<std::size_t>(c) * PERIODIC_REQUEST_COUNT;
        const u32 starts = link.u32DataTransferStarts.load();
        if (starts != k->pu32StartsSeen[c]) {
            k->pu32StartsSeen[c] = starts;
            // The start-up requests went with the start: each counts as
            // its kind's periodic request, whose period runs from the
            // start, however late this task looks.
            const u32 startTick = link.u32DataTransferStartTick;
            const u32 ago = tgt::tick::Elapsed(k->u32LastTick, startTick);
            const u64 started = now > ago ? now - ago : 0;
            for (const u32 i : kClientStartupRows) {
                due[i] = started + IntervalMs(b, c, i);
                server.au32PeriodicDueTick[i] = static_cast<u32>(startTick + IntervalMs(b, c, i));
            }
        }
        bool raised = false;
        // The clock synchronisation an invalid time tag asked for comes first
        // and counts the periodic one again from now.
        if (invalidDue != 0 && now >= invalidDue) {
            k->pu64ClockInvalidDue[c] = 0;
            Atomic(server.u32ClockInvalidTick).store(0);
            Atomic(server.u8ClockInvalidMark).store(0);
            const u64 interval = IntervalMs(b, c, PERIODIC_CLOCK_SYNCHRONISATION);
            due[PERIODIC_CLOCK_SYNCHRONISATION] = now + interval;
            server.au32PeriodicDueTick[PERIODIC_CLOCK_SYNCHRONISATION] =
                static_cast<u32>(k->u32LastTick + interval);
            link.u8ClockSyncRequest.store(1);
            raised = true;
        }
        // Raised in the order they leave, so a link task that looks in
        // between never sends a later one first.
        for (const u32 i : kClientRequestOrder) {
            const u64 interval = IntervalMs(b, c, i);
            if (interval == 0 || now < due[i]) continue;
            due[i] = now + interval;
            server.au32PeriodicDueTick[i] = static_cast<u32>(k->u32LastTick + interval);
            ClientRequestFlag(link, i).store(1);
            raised = true;
        }
        lock.unlock();
        if (raised) eClientLinkWake(b, c);
    }
    return 0;
}

u32 ClientPeriodicWaitMs(SCLClientParameters *b, const ClientPeriodicClock &k, u32 capMs) {
    u64 wait = capMs;
    const u64 now = k.u64Now;
    auto shorten = [&](u64 due) {
        const u64 left = due > now ? due - now : 0;
        if (left < wait) wait = left;
    };
    for (u16 c = 0; c < k.u16Connections; ++c) {
        if (ConnectionUp(b, c).load() != 1) continue;
        const u64 *due = k.pu64Due + static_cast<std::size_t>(c) * PERIODIC_REQUEST_COUNT;
        for (u32 i = 0; i < PERIODIC_REQUEST_COUNT; ++i)
            if (IntervalMs(b, c, i) != 0) shorten(due[i]);
        if (k.pu64ClockInvalidDue[c] != 0) shorten(k.pu64ClockInvalidDue[c]);
        else if (Atomic(Server(b, c).u8ClockInvalidMark).load() == 1) shorten(now);  // not taken over yet
    }
    return static_cast<u32>(wait);
}
