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
    i8 i8DSTTime;      /* > 0: summer time */
    u8 u8Reserved;
} SETTime;

#ifdef __cplusplus
static_assert(sizeof(SETTime) == 14, "SETTime layout");
static_assert(offsetof(SETTime, u16MilliSeconds) == 8, "SETTime layout");
static_assert(offsetof(SETTime, i8DSTTime) == 12, "SETTime layout");
#else
_Static_assert(sizeof(SETTime) == 14, "SETTime layout");
#endif

#endif
