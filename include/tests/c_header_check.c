/* The shared records compile as C; the C++ tests compare these sizes. */
#include "zkv/packet_stream.h"

int zkv_c_sizeof_file_header(void) {
    return (int)sizeof(ZKV_FILE_HEADER);
}
int zkv_c_sizeof_frame_header(void) {
    return (int)sizeof(ZKV_FRAME_HEADER);
}

/* The exported C interfaces of the capture engine and the board SDK compile as C too. */
#include "zkv/boardkit.h"
#include "zkv/capture.h"

int zkv_c_sizeof_capture_record(void) {
    return (int)sizeof(ZKV_CAPTURE_RECORD);
}

/* The frame decoder's interface compiles as C. */
#include "zkv/framegate.h"

int zkv_c_sizeof_std_frame(void) {
    return (int)sizeof(ZKV_STD_FRAME);
}

/* The streaming library's ABI has the same layout in C. */
#include "zkv/livefeed.h"

int zkv_c_sizeof_streaming_frame_info(void) {
    return (int)sizeof(STREAMING_FRAME_INFO);
}
int zkv_c_offsetof_streaming_payload(void) {
    return (int)offsetof(STREAMING_FRAME_INFO, payload);
}

/* The playback SDK's interface compiles as C. */
#include "zkv/reelkit.h"

int zkv_c_play_max_ports(void) {
    return ZKV_PLAY_MAX_PORTS;
}
