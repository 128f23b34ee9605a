// Element operations of the generated container families.
//
// A container instance is generated from one generic definition per family
// and an "ops" structure that tells it how to handle its element type:
//
//   struct Ops {
//       static constexpr bool kPlain;  // true: copies are byte copies that cannot fail
//       static T *CopyConstruct(T *destination, const T *source);  // destination or null
//       static T *Assign(T *destination, const T *source);         // destination or null
//       static void Destruct(T *element);
//       static ZelBool Equal(const T *a, const T *b);               // where instances compare
//       static ZelBool LessThan(const T *a, const T *b);            // where instances order
//   };
//
// Scalar element types (integers, pointers, ZelMediaFormat) take
// ZelScalarOps<T>: plain copies and comparisons, nothing to destruct. This
// header is for the units that define instances; callers of an instance only
// need the instance's own header.
#ifndef ZEL_CONTAINER_OPS_H
#define ZEL_CONTAINER_OPS_H

#include "ZelTypes.h"

template <class T>
struct ZelScalarOps
{
    static constexpr bool kPlain = true;
    static T *CopyConstruct(T *destination, const T *source)
    {
        *destination = *source;
        return destination;
    }
    static T *Assign(T *destination, const T *source)
    {
        *destination = *source;
        return destination;
    }
    static void Destruct(T *) {}
    static ZelBool Equal(const T *a, const T *b) { return *a == *b ? ZEL_TRUE : ZEL_FALSE; }
    static ZelBool LessThan(const T *a, const T *b) { return *a < *b ? ZEL_TRUE : ZEL_FALSE; }
};

// Plain structures without an ordering of their own (map buckets): byte
// copies, no comparison.
template <class T>
struct ZelPlainOps
{
    static constexpr bool kPlain = true;
    static T *CopyConstruct(T *destination, const T *source)
    {
        *destination = *source;
        return destination;
    }
    static T *Assign(T *destination, const T *source)
    {
        *destination = *source;
        return destination;
    }
    static void Destruct(T *) {}
};

#endif  // ZEL_CONTAINER_OPS_H
