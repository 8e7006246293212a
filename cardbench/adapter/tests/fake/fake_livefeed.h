/* A stand-in for liblivefeed.so that records every call, for the adapter's tests. Besides the
 * nine entry points (less the one a variant omits) it exports the control functions below,
 * which a test reaches through its own handle on the same library.
 *
 * The log has one line per call, in order, such as
 *   "new_session slot=0 server=S1 index=0 port=900 flags=0 status=0 video=1 audio=1"
 * where slot=N numbers the distinct slot addresses passed (so the same slot is always slot=0),
 * server=Sn names the value the slot held (S1 the first server built, S0 null, S? unknown) and
 * session=Hn the session handle (H0 null, H? unknown). */
#ifndef FAKE_LIVEFEED_H
#define FAKE_LIVEFEED_H

#include "zkv/livefeed.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*fake_livefeed_reset_fn)(void);
/* What construct, start and new_session answer: construct_result and start_result are returned;
 * null_sessions nonzero makes new_session give NULL. */
typedef void (*fake_livefeed_configure_fn)(int construct_result, int start_result,
                                           int null_sessions);
/* Copies the log (lines ended by '\n') into out; its length. */
typedef int (*fake_livefeed_log_fn)(char* out, int size);
typedef int (*fake_livefeed_frame_count_fn)(void);
/* Frame i as sent: its record, and up to capacity payload bytes (the payload's length, or -1). */
typedef int (*fake_livefeed_frame_fn)(int i, STREAMING_FRAME_INFO* info, unsigned char* payload,
                                      int capacity);
/* Calls that named a server or session not live at the time (a second destruct, for one). */
typedef int (*fake_livefeed_bad_calls_fn)(void);
typedef int (*fake_livefeed_live_servers_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* FAKE_LIVEFEED_H */
