/*
 * tqcore.h - the key library's C interface.
 *
 * A key is reached through an opaque handle, TQ_KEY *, that the library
 * hands out and owns; callers never look inside it. Calls that return int
 * return 0 on failure and non-zero on success. The library is called from
 * one thread at a time.
 *
 * Rules marked "software key" hold for this project's software key library;
 * another key library behind this header may differ there.
 */
#ifndef TQCORE_TQCORE_H
#define TQCORE_TQCORE_H

#include <stdint.h>

/*
 * TQCORE_API marks the five calls as the library's exports. A build may
 * define it itself; otherwise it is dllexport while the key library is
 * compiled (TQCORE_BUILD), dllimport for its users on Windows, and default
 * visibility on ELF, where the library hides everything else.
 */
#ifndef TQCORE_API
#  if defined(_WIN32)
#    if defined(TQCORE_BUILD)
#      define TQCORE_API __declspec(dllexport)
#    else
#      define TQCORE_API __declspec(dllimport)
#    endif
#  elif defined(__GNUC__)
#    define TQCORE_API __attribute__((visibility("default")))
#  else
#    define TQCORE_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tq_key_st TQ_KEY;

/*
 * Starts the library. It may be called again after tq_release(), and
 * starts afresh each time: a key that was there opens again and gives the
 * same serial number. After a tq_init() that failed, tq_open_first_key()
 * and tq_release() are still safe to call: they return, whatever they
 * give.
 *
 * Software key: reads its settings anew, ends any handle handed out before
 * and puts the key back at the start of its script.
 */
TQCORE_API int tq_init(void);

/*
 * Opens the first key the library finds and returns its handle, or NULL
 * when no key was opened. The handle stays valid until tq_close_key() or
 * tq_release().
 *
 * Software key: there is one key, and a second open while it is open
 * fails. Called after tq_release() without a new tq_init(), it opens the
 * key again and the script goes on where it stopped.
 */
TQCORE_API TQ_KEY *tq_open_first_key(void);

/*
 * Stores serial number `index` of `key` in *serial, and may be called any
 * number of times on one handle, back to back. Index 0 is the key's own
 * serial number, the same at each successful read; `flags` is reserved and
 * must be 0. A failed read, whatever made it fail, leaves *serial as it
 * was.
 *
 * Software key: a handle it did not hand out, a closed handle, a NULL
 * `serial`, or a non-zero `index` or `flags` makes the call fail. Once the
 * key is removed, every further read fails.
 */
TQCORE_API int tq_get_serial(TQ_KEY *key, int index, int flags, uint32_t *serial);

/*
 * Closes `key`. The handle ends even when the close fails: it must not be
 * used again either way, and the key it held can be opened again.
 */
TQCORE_API int tq_close_key(TQ_KEY *key);

/*
 * Ends the use of the library and of any handle still open: after a new
 * tq_init(), the key such a handle held can be opened again. Safe to call
 * with no key open (none was opened, or each was closed) and after a failed
 * tq_init().
 */
TQCORE_API int tq_release(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TQCORE_TQCORE_H */
