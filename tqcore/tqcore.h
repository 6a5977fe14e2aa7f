/*
 * tqcore.h - the key library's C interface.
 *
 * 1. A key is reached through an opaque handle, TQ_KEY *, that
 *    tq_open_first_key() hands out and tq_close_key() takes back. The
 *    library owns the record behind it; callers never look inside.
 * 2. Calls that return int return 0 on failure and non-zero on success.
 *    tq_open_first_key() returns NULL when it opened no key.
 * 3. tq_init() starts the library and tq_release() ends its use.
 *    tq_open_first_key() and tq_release() are safe to call after a failed
 *    tq_init(), and tq_release() is safe with no key open.
 * 4. A handle stays valid for any number of tq_get_serial() calls until
 *    tq_close_key() or tq_release(); it must not be used after that.
 * 5. The library is called from one thread at a time.
 */
#ifndef TQCORE_TQCORE_H
#define TQCORE_TQCORE_H

#include <stdint.h>

/* TQCORE_BUILD is defined only while the key library itself is compiled. */
#if defined(_WIN32)
#  if defined(TQCORE_BUILD)
#    define TQCORE_API __declspec(dllexport)
#  else
#    define TQCORE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TQCORE_API __attribute__((visibility("default")))
#else
#  define TQCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tq_key_st TQ_KEY;

TQCORE_API int tq_init(void);

TQCORE_API TQ_KEY *tq_open_first_key(void);

/*
 * Stores serial number `index` of `key` in *serial. Index 0 is the key's
 * own serial number; `flags` is reserved and must be 0.
 */
TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial);

TQCORE_API int tq_close_key(TQ_KEY *key);

TQCORE_API int tq_release(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TQCORE_TQCORE_H */
