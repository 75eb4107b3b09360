// One run of the update task, from its start to its end: what the task and
// whoever stops it share, so that a stop, reload or free never waits for an
// update callback that the application holds.
//
// The place word says where the task is: in the engine's own code, or
// inside the application's update callback. A stopper may let the task go
// only while it is inside the callback, by one compare-and-swap on the word;
// the task, back from the callback, swaps the word back the same way, so
// exactly one of the two goes on with the batch. The stopper then gives the
// rest of the batch back to the queue (the update in the callback counts as
// delivered) and detaches the task. A task that was let go touches nothing
// of the engine block, the queue or the point list any more: only this
// record, on which it holds a reference (the last holder frees it), and its
// own stack (it leaves an ASDU's decode at once). It releases its own
// task handle (so its thread is detached, never joined), marks the run
// ended and leaves.
//
// A run started while one let go before it is still inside the callback
// takes nothing before that one has ended, so the callback is never entered
// by two tasks of one object at once and updates reach it in order; a stop
// of the later run ends that wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "client/data/update_queue.h"
#include "kalvor/kalvor_types.h"

struct SCLClientParameters;

enum ClientUpdatePlace : u32 {
    UPDATE_PLACE_ENGINE = 0,    // the engine's code, or a wait
    UPDATE_PLACE_CALLBACK = 1,  // inside the application's update callback
    UPDATE_PLACE_LET_GO = 2,    // let go by a stopper while inside the callback
};

// The item of the batch a stopper goes on from: that one is done.
inline constexpr u32 kUpdateResumeAfter = 0xFFFFFFFFu;

struct ClientUpdateRun {
    std::atomic<u32> u32Refs{1};
    SCLClientParameters *psBlock = nullptr;  // read by the task only until it is let go
    std::atomic<u32> u32Place{UPDATE_PLACE_ENGINE};
    // Where the task stands, written by the task before each callback and
    // read by a stopper only once it let the task go: its batch, the item
    // in the callback, and how many objects of it count as handled then
    // (kUpdateResumeAfter: the whole item).
    ClientUpdateBatch sBatch{};
    const ClientUpdateItem *psResume = nullptr;
    u32 u32ResumeHandled = 0;
    // The task's own: it has learnt that it was let go.
    bool bLetGo = false;
    // The task's handle, written by a stopper before it lets the task go.
    u32 u32Handle = 0;
    // The run let go before this one, while its task may still be inside
    // the callback (a reference, dropped with this run); read-only once
    // the task runs.
    ClientUpdateRun *psBefore = nullptr;
    std::mutex mutex;               // guards bEnded
    std::condition_variable ended;  // bEnded set, or a stop of the run after this one
    bool bEnded = false;            // the task has left its body

    // Around each call of the update callback on the task. Leave is false
    // when the task was let go meanwhile: it must then touch nothing of the
    // object and leave.
    void Enter() { u32Place.store(UPDATE_PLACE_CALLBACK, std::memory_order_release); }
    bool Leave() {
        u32 inside = UPDATE_PLACE_CALLBACK;
        if (u32Place.compare_exchange_strong(inside, UPDATE_PLACE_ENGINE, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
            return true;
        bLetGo = true;
        return false;
    }
    // The stopper's side: true when the task was inside the callback and is
    // let go now.
    bool LetGo() {
        u32 inside = UPDATE_PLACE_CALLBACK;
        return u32Place.compare_exchange_strong(inside, UPDATE_PLACE_LET_GO, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
    }
};

// A new run for the block (one reference: the caller's); null without memory.
ClientUpdateRun *ClientUpdateRunCreate(SCLClientParameters *psSCLClientParameters);
ClientUpdateRun *ClientUpdateRunRef(ClientUpdateRun *psRun);
// Drops a reference; the last one frees the run (and its reference on the
// run before it). Accepts null.
void ClientUpdateRunRelease(ClientUpdateRun *psRun);
// The task has left its body.
bool ClientUpdateRunEnded(ClientUpdateRun *psRun);
