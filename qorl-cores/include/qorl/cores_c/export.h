#ifndef QORL_CORES_C_EXPORT_H
#define QORL_CORES_C_EXPORT_H

/* Marks the functions and constants that libqorl-cores-c exports. */
#define QORL_CORES_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QORL_CORES_EXTERN_C_BEGIN extern "C" {
#define QORL_CORES_EXTERN_C_END }
#else
#define QORL_CORES_EXTERN_C_BEGIN
#define QORL_CORES_EXTERN_C_END
#endif

#endif
