/* Basic types shared by every public header of Kalvor. */
#ifndef KALVOR_TYPES_H
#define KALVOR_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef uint64_t u64;
typedef int64_t i64;

#ifdef __cplusplus
#define KALVOR_EXTERN_C extern "C"
#else
#define KALVOR_EXTERN_C extern
#endif

/* Only functions marked so are visible in libkalvor.so. */
#define KALVOR_EXPORT KALVOR_EXTERN_C __attribute__((visibility("default")))

/* Compile-time checks of the record layouts shared by library and program.
   C before C11 has no static assertion; GNU compilers take C11's there as
   an extension, which __extension__ keeps quiet under -pedantic. */
#if defined(__cplusplus)
#define KALVOR_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KALVOR_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define KALVOR_LAYOUT_ASSERT(cond, msg) __extension__ _Static_assert(cond, msg)
#endif

/* Records carry the pointer-size dependent figures of both layouts: the
   32-bit one the interface was first drawn up for, and LP64. */
#if defined(__LP64__) || defined(_LP64)
#define KALVOR_LP64 1
#else
#define KALVOR_LP64 0
#endif

/* The library's date and time record (14 bytes). */
typedef struct SETTime {
    u8 u8Day;          /* 1..31 */
    u8 u8Month;        /* 1..12 */
    u16 u16Year;       /* full year */
    u8 u8Weekday;      /* 1 = Sunday .. 7 = Saturday */
    u8 u8Hour;         /* 0..23 */
    u8 u8Minute;       /* 0..59 */
    u8 u8Seconds;      /* 0..59 */
    u16 u16MilliSeconds; /* 0..999 */
    u16 u16MicroSeconds; /* 0..999 */
    i8 i8DSTTime;      /* > 0: summer time, sent as the SU bit of a server's
                          time tags; a client neither sends nor reads it,
                          so the times it delivers carry 0, and a server's
                          command and clock synchronisation callbacks get
                          0 too */
    u8 u8Reserved;
} SETTime;

KALVOR_LAYOUT_ASSERT(sizeof(SETTime) == 14, "SETTime size");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, u16Year) == 2, "SETTime layout");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, u8Weekday) == 4, "SETTime layout");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, u8Seconds) == 7, "SETTime layout");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, u16MilliSeconds) == 8, "SETTime layout");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, u16MicroSeconds) == 10, "SETTime layout");
KALVOR_LAYOUT_ASSERT(offsetof(SETTime, i8DSTTime) == 12, "SETTime layout");

#endif
