/* Marks a function as exported from a deliverable's shared library (everything else is hidden). */
#ifndef ZKV_EXPORT_H
#define ZKV_EXPORT_H

#ifdef __cplusplus
#define ZKV_EXTERN_C extern "C"
#else
#define ZKV_EXTERN_C
#endif

#define ZKV_EXPORT ZKV_EXTERN_C __attribute__((visibility("default")))

#endif /* ZKV_EXPORT_H */
