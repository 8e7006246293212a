/* The streaming server library livefeed (liblivefeed.so): an RTSP server whose sessions each
 * serve the H.264 video and G.726 audio that the caller pushes into them, at an rtsp:// URL.
 * Programs load it at run time and look the nine entry points up by name; the function pointer
 * types below are for that. Usable from C and C++.
 *
 * The ABI on this 64-bit platform:
 * - Every entry point uses the plain C calling convention.
 * - The server slot is a pointer-sized word owned by the caller: streaming_server_construct fills
 *   it, every other server call takes its address, streaming_server_destruct empties it (NULL).
 * - Session handles are pointer-sized; NULL is no session.
 * - STREAMING_FRAME_INFO is six 32-bit words and a pointer, with natural alignment: 32 bytes.
 * - Results are STREAMING_OK (0) or a negative STREAMING_ERR_* code. Slots and handles that the
 *   library did not give out, or that were destructed or deleted, are refused with
 *   STREAMING_ERR_HANDLE, never followed.
 *
 * Life of a server: construct (binds the RTSP port), new_session per stream, start (serves),
 * send_data per frame from any thread, stop (closes every client), del_session, destruct.
 * A session serves at rtsp://<host>:<port>/session<index> (streaming_new_session) or at the path
 * given to streaming_new_session2. Its first stream is the H.264 video, RTP and RTCP at the
 * session port and the port above it; the second is the audio, at ports the system picks.
 * A media carries the kinds pushed in the last two seconds (both, when neither was), so that a
 * channel without audio is served as video only. The clients of a session share one media: the
 * first gets the frames since the latest key frame at once and then the live ones; a client that
 * joins while others watch gets the stream from then on, its picture from the next key frame.
 *
 * Ports: the RTSP port and the session ports are the caller's, moved by the setting
 * ZKV_LIVEFEED_PORT_OFFSET (added to each; default 0); an RTSP port of 0 lets the system pick a
 * free one, a session port of 0 lets it pick the RTP ports, and so does a session port that is
 * taken when a client sets the session up. ZKV_LIVEFEED_ADDRESS is the address the server
 * listens on (default 127.0.0.1, this machine alone; 0.0.0.0 is every interface). The settings
 * are read at construction.
 *
 * Access: with ZKV_LIVEFEED_USER and a password (the first line of the file that
 * ZKV_LIVEFEED_PASSWORD_FILE names, else ZKV_LIVEFEED_PASSWORD) clients must authenticate (RTSP
 * digest authentication; 401 without the credentials). An address other than a loopback one
 * (127.0.0.0/8, ::1, localhost) is served only with credentials: without them construction fails
 * with STREAMING_ERR_AUTH and a line on standard error that says what to set. The password is
 * never logged. A session's URL names the listening address, or the machine's name for 0.0.0.0.
 *
 * Data: the library copies what it is given before streaming_send_data returns; the payload is
 * the caller's again at once. The time word is in milliseconds, on any origin, wrapping at 2^32.
 * Video payloads are H.264 access units in Annex B form (start codes), parameter sets in front
 * of each key frame. Audio payloads are G.726 at 24 kbit/s, 8000 samples per second, eight 3-bit
 * codes in three bytes, least significant bit first: RTP's "G726-24" packing, sent unchanged. */
#ifndef ZKV_LIVEFEED_H
#define ZKV_LIVEFEED_H

#include <stddef.h>
#include <stdint.h>

#include "zkv/export.h"

#ifdef __cplusplus
#define LIVEFEED_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LIVEFEED_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Results. */
#define STREAMING_OK 0
#define STREAMING_ERR_ARGUMENT (-1) /* a NULL pointer, a value out of range */
#define STREAMING_ERR_HANDLE (-2)   /* a server slot or session handle the library does not know */
#define STREAMING_ERR_EXISTS (-3)   /* a session at that index or path already exists */
#define STREAMING_ERR_NETWORK (-4)  /* the RTSP port cannot be bound */
#define STREAMING_ERR_MEDIA (-5)    /* GStreamer or one of its elements is missing */
#define STREAMING_ERR_STATE (-6)    /* start of a running server */
#define STREAMING_ERR_SPACE (-7)    /* the URL does not fit the buffer */
#define STREAMING_ERR_FRAME (-8)    /* a frame of an unknown media or kind, or too long */
#define STREAMING_ERR_AUTH (-9)     /* a non-loopback address without credentials (see Access) */

/* STREAMING_FRAME_INFO.media */
#define STREAMING_MEDIA_AUDIO 0x001u
#define STREAMING_MEDIA_VIDEO 0x200u
/* STREAMING_FRAME_INFO.frame_kind: video picture kinds; audio frames carry 0. */
#define STREAMING_FRAME_AUDIO 0x000u
#define STREAMING_FRAME_I 0x201u
#define STREAMING_FRAME_P 0x202u
#define STREAMING_FRAME_B 0x204u

/* The largest payload one frame may carry. */
#define STREAMING_MAX_PAYLOAD (8u * 1024u * 1024u)
/* A buffer of this many characters holds every URL the library gives. */
#define STREAMING_URL_SIZE 256

typedef struct streaming_server* STREAMING_SERVER;   /* the content of the caller's slot */
typedef struct streaming_session* STREAMING_SESSION; /* a session handle */

/* One frame pushed into a session (32 bytes). */
typedef struct STREAMING_FRAME_INFO {
    uint32_t session;       /* 0: the caller's index of the session; not interpreted */
    uint32_t media;         /* 4: STREAMING_MEDIA_VIDEO or STREAMING_MEDIA_AUDIO */
    uint32_t frame_kind;    /* 8: STREAMING_FRAME_I, _P, _B for video; 0 for audio */
    uint32_t length;        /* 12: payload bytes, 1 to STREAMING_MAX_PAYLOAD */
    uint32_t reserved;      /* 16: 0 */
    uint32_t time_ms;       /* 20: presentation time in milliseconds, modulo 2^32 */
    const uint8_t* payload; /* 24: the payload; read during the call only */
} STREAMING_FRAME_INFO;

LIVEFEED_STATIC_ASSERT(sizeof(STREAMING_FRAME_INFO) == 32, "STREAMING_FRAME_INFO is 32 bytes");
LIVEFEED_STATIC_ASSERT(offsetof(STREAMING_FRAME_INFO, time_ms) == 20, "time word at offset 20");
LIVEFEED_STATIC_ASSERT(offsetof(STREAMING_FRAME_INFO, payload) == 24, "payload at offset 24");
LIVEFEED_STATIC_ASSERT(sizeof(STREAMING_SERVER) == sizeof(void*), "server slots are pointers");

/* Builds a server listening on `port` (see Ports) and fills *server. STREAMING_OK, or an error
 * with *server set to NULL. */
ZKV_EXPORT int streaming_server_construct(STREAMING_SERVER* server, int port);
/* Stops the server if it runs, deletes its sessions, frees it and sets *server to NULL. */
ZKV_EXPORT int streaming_server_destruct(STREAMING_SERVER* server);
/* Starts serving: clients can connect from now on. STREAMING_ERR_STATE when it already runs. */
ZKV_EXPORT int streaming_server_start(STREAMING_SERVER* server);
/* A session at /session<index> whose video RTP port is `port` (see Ports). `flags` is reserved
 * and must be 0. *status, when status is not NULL, receives STREAMING_OK or the error. The session
 * carries video when has_video is nonzero and audio when has_audio is nonzero (at least one).
 * NULL on failure. Sessions may be made before or after the server starts. */
ZKV_EXPORT STREAMING_SESSION streaming_new_session(STREAMING_SERVER* server, int index, int port,
                                                   int flags, int* status, int has_video,
                                                   int has_audio);
/* As streaming_new_session, at `path`: "/" followed by letters, digits and "-_./", at most 64
 * characters, no "..". */
ZKV_EXPORT STREAMING_SESSION streaming_new_session2(STREAMING_SERVER* server, const char* path,
                                                    int port, int flags, int* status, int has_video,
                                                    int has_audio);
/* Ends the session: its clients are closed and the handle becomes invalid. */
ZKV_EXPORT int streaming_del_session(STREAMING_SERVER* server, STREAMING_SESSION session);
/* Pushes one frame into the session; callable from any thread. Frames before the first key
 * frame, and frames of a media the session does not carry, are dropped (STREAMING_OK and
 * STREAMING_ERR_FRAME respectively). Never blocks on the network. */
ZKV_EXPORT int streaming_send_data(STREAMING_SESSION session, const STREAMING_FRAME_INFO* frame);
/* Writes the session's URL with its terminator into url (size characters). The length of the
 * URL, or STREAMING_ERR_SPACE (url holds "" then) when it does not fit. */
ZKV_EXPORT int streaming_get_session_url(STREAMING_SESSION session, char* url, int size);
/* Stops serving: the RTSP port closes and every client is disconnected; the sessions stay and
 * the server can be started again. */
ZKV_EXPORT int streaming_server_stop(STREAMING_SERVER* server);

/* The entry points as a program looks them up. */
typedef int (*streaming_server_construct_fn)(STREAMING_SERVER*, int);
typedef int (*streaming_server_destruct_fn)(STREAMING_SERVER*);
typedef int (*streaming_server_start_fn)(STREAMING_SERVER*);
typedef STREAMING_SESSION (*streaming_new_session_fn)(STREAMING_SERVER*, int, int, int, int*, int,
                                                      int);
typedef STREAMING_SESSION (*streaming_new_session2_fn)(STREAMING_SERVER*, const char*, int, int,
                                                       int*, int, int);
typedef int (*streaming_del_session_fn)(STREAMING_SERVER*, STREAMING_SESSION);
typedef int (*streaming_send_data_fn)(STREAMING_SESSION, const STREAMING_FRAME_INFO*);
typedef int (*streaming_get_session_url_fn)(STREAMING_SESSION, char*, int);
typedef int (*streaming_server_stop_fn)(STREAMING_SERVER*);

#endif /* ZKV_LIVEFEED_H */
