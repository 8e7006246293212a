/* The shared records compile as C; the C++ tests compare these sizes. */
#include "zkv/packet_stream.h"

int zkv_c_sizeof_file_header(void) { return (int)sizeof(ZKV_FILE_HEADER); }
int zkv_c_sizeof_frame_header(void) { return (int)sizeof(ZKV_FRAME_HEADER); }
