/* Core of Kalvor's platform layer: memory, tick count, sleep, clock,
 * date conversions, tasks and semaphores.
 *
 * Error convention: a function returns an i16 error code (0 = success) and
 * writes an i16 error value through its last argument. A null value pointer
 * gives EC_ERROR_VALUE_NULL and nothing else happens. Negative values come
 * from the error tables; a positive value is the errno of the failing system
 * call (or, for TgtGetSemaphore, the wait result such as 258 for a time-out).
 * The memory, tick, sleep and delay calls return their result directly and
 * report through an optional TgtErrorRecord instead. */
#ifndef KALVOR_TGT_CORE_H
#define KALVOR_TGT_CORE_H

#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Units of TgtErrorRecord.u32Unit for TgtSleep and TgtDelay. */
enum {
    TGT_UNIT_MILLISECONDS = 0,
    TGT_UNIT_MICROSECONDS = 1
};

/* Zones of TgtGetTime and TgtSetTime. */
enum {
    TGT_TIME_LOCAL = 0,
    TGT_TIME_UTC = 1
};

/* TgtSemaphoreRecord.u32Unnamed and .u32Kind. */
enum {
    TGT_SEMAPHORE_NAMED = 0,
    TGT_SEMAPHORE_UNNAMED = 1,
    TGT_SEMAPHORE_BINARY = 0,
    TGT_SEMAPHORE_COUNTING = 1
};

/* Wait results of TgtGetSemaphore, reported as the error value. */
enum {
    TGT_WAIT_ACQUIRED = 0,
    TGT_WAIT_ABANDONED = 128,
    TGT_WAIT_TIMEOUT = 258
};

/* Keys from this value on make TgtCreateSemaphore generate the name. */
#define TGT_SEMAPHORE_KEY_GENERATED 100
/* A process creates at most this many named semaphores in its lifetime. */
#define TGT_SEMAPHORE_NAMED_MAX 26

/* Optional error record of the memory, sleep and delay calls (8 bytes). */
typedef struct TgtErrorRecord {
    u32 u32Unit;        /* in: 0 milliseconds (or loop units), 1 microseconds */
    i16 i16ErrorCode;   /* out */
    i16 i16ErrorValue;  /* out */
} TgtErrorRecord;

/* Entry of a task; called once on the new thread with the record's argument. */
typedef void (*TgtTaskEntry)(void *pvArgument);

/* Describes a task to start (32 bytes on LP64). Only the entry and its
 * argument are read; the other fields are kept for the record's layout. */
typedef struct TgtTaskRecord {
    u32 u32Options;     /* engines put 112 */
    u32 u32Reserved1;
    u32 u32Reserved2;
    u16 u16Priority;    /* engines put 50 */
    u16 u16StackSize;   /* engines put 8192 */
    TgtTaskEntry pfEntry;
    void *pvArgument;
} TgtTaskRecord;

/* Creation parameters of a semaphore (12 bytes). */
typedef struct TgtSemaphoreParams {
    i32 i32Key;             /* 0, or >= 100: generate the name from this key */
    u32 u32Reserved;
    u16 u16MaximumCount;    /* maximum count of a counting semaphore, not 0 */
} TgtSemaphoreParams;

/* One semaphore (24 bytes); owned by the caller. */
typedef struct TgtSemaphoreRecord {
    u32 u32Unnamed;     /* 0 named (system-wide), 1 unnamed */
    u32 u32Kind;        /* 0 binary, 1 counting */
    char ai8Name[4];    /* four characters, no terminator needed */
    u32 u32Handle;      /* 0 when none */
    u32 u32Reserved;
    u32 u32WaitTimeout; /* milliseconds TgtGetSemaphore waits; 0 = forever */
} TgtSemaphoreRecord;

KALVOR_LAYOUT_ASSERT(sizeof(TgtErrorRecord) == 8, "TgtErrorRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtErrorRecord, i16ErrorCode) == 4, "TgtErrorRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtErrorRecord, i16ErrorValue) == 6, "TgtErrorRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtTaskRecord) == 32, "TgtTaskRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTaskRecord, u16Priority) == 12, "TgtTaskRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTaskRecord, u16StackSize) == 14, "TgtTaskRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTaskRecord, pfEntry) == 16, "TgtTaskRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTaskRecord, pvArgument) == 24, "TgtTaskRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtSemaphoreParams) == 12, "TgtSemaphoreParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSemaphoreParams, u16MaximumCount) == 8, "TgtSemaphoreParams layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtSemaphoreRecord) == 24, "TgtSemaphoreRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSemaphoreRecord, ai8Name) == 8, "TgtSemaphoreRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSemaphoreRecord, u32Handle) == 12, "TgtSemaphoreRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSemaphoreRecord, u32WaitTimeout) == 20, "TgtSemaphoreRecord layout");

/* Memory. Every block of the library comes from here and goes back through
 * TgtFreeMem, and so does every block the library hands to the application
 * (the value KalvorRead allocates). The error record is optional; with one,
 * its code and value are cleared first.
 * TgtAllocMem: count x size bytes, zeroed; a count or size of 0 gives null
 * with EC_PARAMETER / EV_INVALID_VALUE, no memory null with EC_MEMORY /
 * EV_OUT_OF_MEMORY. The product is worked out in the width of size_t: on
 * 64-bit Linux it never overflows ((65536, 65536) asks for 4 GiB); on
 * 32 bits one that would overflow gives null with EC_MEMORY.
 * TgtReAllocMem: grows or shrinks a block (null: allocates), keeping its
 * bytes; what it adds is not zeroed. A new size of 0, or no memory, gives
 * null and leaves the old block valid and the caller's.
 * TgtFreeMem: releases a block of these calls; null gives EC_PARAMETER /
 * EV_PARAM_NULL and does nothing. */
KALVOR_EXPORT void *TgtAllocMem(u32 u32Count, u32 u32Size, TgtErrorRecord *psError);
KALVOR_EXPORT void *TgtReAllocMem(void *pvBlock, u32 u32NewSize, TgtErrorRecord *psError);
KALVOR_EXPORT void TgtFreeMem(void *pvBlock, TgtErrorRecord *psError);

/* Milliseconds of the monotonic clock, cut to 32 bits: compare tick counts
 * only through their signed difference, (i32)(now - start) >= t. */
KALVOR_EXPORT u32 TgtGetTickCount(void);

/* Sleeps count milliseconds, or count microseconds / 1000 with unit 1 (the
 * record's u32Unit; no record: milliseconds; another unit: EC_PARAMETER /
 * EV_OUT_OF_RANGE, no sleep). */
KALVOR_EXPORT void TgtSleep(u32 u32Count, TgtErrorRecord *psError);
/* Busy wait of count units of 3915 empty loop rounds (not calibrated); with
 * a record, a count of 0 gives EC_PARAMETER / EV_INVALID_VALUE, unit 1
 * divides the count by 1000 and another unit than 0 or 1 gives
 * EC_PARAMETER / EV_OUT_OF_RANGE, no wait. */
KALVOR_EXPORT void TgtDelay(u32 u32Count, TgtErrorRecord *psError);

/* Clock and date conversions. A zone other than TGT_TIME_LOCAL and
 * TGT_TIME_UTC gives EC_PARAMETER / EV_OUT_OF_RANGE, a null record
 * EC_PARAMETER / EV_PARAM_NULL. */
/* The clock now, every field written: weekday 1 = Sunday, milliseconds
   from the clock, microseconds 0, summer flag 0. A time every Kalvor call
   that checks a value's time accepts. */
KALVOR_EXPORT i16 TgtGetTime(u32 u32Zone, SETTime *psTime, i16 *pi16ErrorValue);
/* Sets the system clock (needs CAP_SYS_TIME: else EC_SET_TIME with the
   errno). Refused with EC_PARAMETER / EV_OUT_OF_RANGE unless the fields
   are a calendar time of the years 1970..9999 (milliseconds and
   microseconds below 1000; weekday and summer flag are not read) that
   exists in the zone. */
KALVOR_EXPORT i16 TgtSetTime(u32 u32Zone, const SETTime *psTime, i16 *pi16ErrorValue);
/* Seconds since 1970-01-01 00:00:00 of the fields read as UTC, for the
   calendar times TgtSetTime takes that fit in 32 bits (else EC_PARAMETER /
   EV_OUT_OF_RANGE). */
KALVOR_EXPORT i16 TgtSETTimeToEpoch(const SETTime *psTime, u32 *pu32Seconds, i16 *pi16ErrorValue);
/* The date and time (UTC) of seconds since 1970; 0 gives EC_PARAMETER /
   EV_INVALID_VALUE, a negative count EV_OUT_OF_RANGE. Milliseconds are set
   to 0; weekday, microseconds and summer flag are left as they were. */
KALVOR_EXPORT i16 TgtEpochToSETTime(i32 i32Seconds, SETTime *psTime, i16 *pi16ErrorValue);

/* Tasks. A task ends by returning from its entry; TgtDestroyTask releases the
 * handle (joining the thread when it ends within a short bound) and never
 * stops a running thread. TgtCreateTask needs the record with an entry and
 * the handle pointer (EC_PARAMETER / EV_PARAM_NULL) and writes 0 there
 * until the thread runs. TgtDestroyTask writes 0 into the handle; one that
 * names no task gives EC_TASK_DELETE / EBADF.
 * No memory for the task gives EC_MEMORY / EV_OUT_OF_MEMORY, a thread the
 * system will not make EC_TASK_CREATE with the errno (EAGAIN); either way
 * no handle and no thread are left. TgtDestroyTask needs no memory. */
KALVOR_EXPORT i16 TgtCreateTask(const TgtTaskRecord *psTask, u32 *pu32Handle, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtDestroyTask(u32 *pu32Handle, i16 *pi16ErrorValue);

/* Semaphores. TgtCreateSemaphore takes either a name (four characters in
 * the record) with a key below 100, or an empty name with a key of 100 or
 * more, from which it makes the name; anything else gives EC_PARAMETER /
 * EV_INVALID_VALUE. A counting semaphore needs a maximum count above 0.
 * Every semaphore starts with one count. A named one that already exists
 * is opened, with EC_SEM_CREATE / EV_ALREADY_EXISTED and the handle set.
 * TgtGetSemaphore waits up to the record's u32WaitTimeout ms (0: forever);
 * the time-out gives EC_SEM_GET with 258. Releasing beyond the maximum
 * count fails with EC_SEM_RELEASE. TgtDestroySemaphore releases the handle
 * (the record keeps its number, refused from then on: EBADF) and wakes the
 * waiters. Handle 0 gives EC_PARAMETER / EV_PARAM_NULL. TgtFindSemaphore
 * opens a named semaphore by the record's name. No memory for a create or
 * find gives EC_MEMORY / EV_OUT_OF_MEMORY and leaves no handle, name or
 * share of a named semaphore; get, release and destroy need no memory. */
KALVOR_EXPORT i16 TgtCreateSemaphore(const TgtSemaphoreParams *psParams, TgtSemaphoreRecord *psSemaphore,
                                     i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtGetSemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtReleaseSemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtDestroySemaphore(TgtSemaphoreRecord *psSemaphore, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtFindSemaphore(const TgtSemaphoreParams *psParams, TgtSemaphoreRecord *psSemaphore,
                                   i16 *pi16ErrorValue);

#ifdef __cplusplus
}
#endif

#endif
