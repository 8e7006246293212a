/* The base of every public header of the kit: ZKV_EXPORT marks a function exported from one of
 * its shared libraries (everything else is hidden), ZKV_STATIC_ASSERT checks a record's layout at
 * compile time in C99, C11 and C++ alike. */
#ifndef ZKV_EXPORT_H
#define ZKV_EXPORT_H

#ifdef __cplusplus
#define ZKV_EXTERN_C extern "C"
#else
#define ZKV_EXTERN_C
#endif

#define ZKV_EXPORT ZKV_EXTERN_C __attribute__((visibility("default")))

#if defined(__cplusplus)
#define ZKV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZKV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99 has no static assertion: an array of negative size fails to compile. Redeclaring the same
 * external array is allowed, so any number of these may stand in one program. */
#define ZKV_STATIC_ASSERT(cond, msg) extern char zkv_static_assertion[(cond) ? 1 : -1]
#endif

#endif /* ZKV_EXPORT_H */
