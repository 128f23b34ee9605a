// Basic types of the engine.
//
// Every engine header includes this one. The integer names fix their widths
// so that wire formats, file formats and log texts do not depend on the word
// size of the machine; nothing here owns memory or state.
#ifndef ZEL_TYPES_H
#define ZEL_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int8_t ZelInt8;
typedef uint8_t ZelUint8;
typedef int16_t ZelInt16;
typedef uint16_t ZelUint16;
typedef int32_t ZelInt32;
typedef uint32_t ZelUint32;
typedef int64_t ZelInt64;
typedef uint64_t ZelUint64;

// The plain "int" and "unsigned int" of the engine's containers and counts:
// always 32 bits.
typedef ZelInt32 ZelInt;
typedef ZelUint32 ZelUint;

typedef uint8_t ZelByte;
typedef char ZelChar;
typedef void *ZelVoidPtr;
typedef const void *ZelConstVoidPtr;
typedef uintptr_t ZelUintPtr;
typedef intptr_t ZelIntPtr;

// Results of engine operations. A ZelBool is ZEL_TRUE or ZEL_FALSE; callers
// test it for non-zero, never compare it with ZEL_TRUE.
typedef int ZelBool;
#define ZEL_TRUE 1
#define ZEL_FALSE 0

// A signed count of nanoseconds: a duration, a monotonic instant, or a
// wall-clock instant counted from 1970-01-01 00:00:00 UTC.
typedef ZelInt64 ZelTime;

// The largest ZelTime: wherever a time-out or deadline is taken it means
// "never expires".
#define ZEL_TIME_MAX ((ZelTime)INT64_MAX)
#define ZEL_TIME_INFINITE ZEL_TIME_MAX

#define ZEL_TIME_NS_PER_US ((ZelTime)1000)
#define ZEL_TIME_NS_PER_MS ((ZelTime)1000000)
#define ZEL_TIME_NS_PER_SEC ((ZelTime)1000000000)

// An operating-system thread identifier: compared by equality, hashed by its
// value.
typedef ZelUint32 ZelThreadId;

#define ZEL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif  // ZEL_TYPES_H
