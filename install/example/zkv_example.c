/* zkv_example: a small DVR application on the installed kit, in C.
 *
 * It opens a window of its own with four child windows, brings the boards up, previews channels
 * 0 to 3 in the four windows and records channel 0 into a recording file for a few seconds; then
 * it plays the recording back in the window and ends when the playback SDK's file-end message
 * reaches its window procedure. Without a real card the kit drives its simulated one.
 *
 * Build it against the installed kit (<prefix> is where `cmake --install` put it):
 *   cc -std=c11 zkv_example.c $(pkg-config --cflags --libs zkv-boardkit zkv-reelkit zkv-window) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir zkv-boardkit) -o zkv_example
 * with PKG_CONFIG_PATH=<prefix>/lib/pkgconfig, or with CMake: the CMakeLists.txt beside this
 * file (cmake -S . -B build -DCMAKE_PREFIX_PATH=<prefix>).
 * Before the playback works, register the kit's filters once for the user:
 *   cd <prefix>/lib/zkv/filters && <prefix>/bin/regsvr *.so
 * Run it on an X display (DISPLAY set; Xvfb will do): ./zkv_example [seconds] [recording file]
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zkv/boardkit.h"
#include "zkv/reelkit.h"
#include "zkv/window.h"

#define CELL_W 352 /* a CIF picture: 352 x 288 (PAL) */
#define CELL_H 288
#define WM_FILE_END (WM_APP + 1) /* the message the playback SDK sends at the end of the file */
#define STOP_TIMER 1

/* The recording. The stream callback runs on the board SDK's one delivery thread, for every
 * channel: it must return quickly (a blocked callback holds up every channel) and copy what it
 * keeps, since a packet is valid only during the call. */
static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;
static FILE* record_file = NULL;

static int on_stream(int channel, uint8_t* packet, int length, int type, void* user) {
    (void)user;
    /* A playable recording holds the stream header (type 128) and the video (1, 2, 4) and audio
     * (8) packets of one channel; the motion bitmaps (16) are not packets of the file. */
    if (channel != 0 || type == ZKV_FRAME_TYPE_MOTION || type == ZKV_FRAME_TYPE_UNKNOWN) return 0;
    pthread_mutex_lock(&record_lock);
    if (record_file) fwrite(packet, (size_t)length, 1, record_file);
    pthread_mutex_unlock(&record_lock);
    return 0;
}

static LRESULT window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER: /* the preview time is over */
            KillTimer(window, STOP_TIMER);
            PostQuitMessage(0);
            return 0;
        case WM_FILE_END: /* wParam: the port that reached the end of its file */
            printf("zkv_example: port %d played to the end\n", (int)wParam);
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE: /* the window's close button: end the program */
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

static void message_loop(void) {
    MSG msg;
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 5;
    const char* recording = argc > 2 ? argv[2] : "zkv_example.vexa";

    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = "ZkvExample";
    if (!RegisterClass(&wc)) return 1;
    HWND top = CreateWindowEx(0, "ZkvExample", "zkv example", WS_OVERLAPPEDWINDOW, 40, 40,
                              2 * CELL_W, 2 * CELL_H, NULL, NULL, NULL, NULL);
    RECT client;
    GetClientRect(top, &client); /* the size given was the whole window's: add the frame */
    MoveWindow(top, 40, 40, 4 * CELL_W - client.right, 4 * CELL_H - client.bottom, TRUE);
    HWND cells[4];
    for (int i = 0; i < 4; ++i)
        cells[i] = CreateWindowEx(0, "ZkvExample", "", WS_CHILD | WS_VISIBLE, (i % 2) * CELL_W,
                                  (i / 2) * CELL_H, CELL_W, CELL_H, top, NULL, NULL, NULL);
    ShowWindow(top, SW_SHOW);

    /* Boards up: every setting the boot reads (video standard, preview mode) is set before. */
    const int channels = ZKV_InitDSPs();
    printf("zkv_example: %d channels\n", channels);
    if (channels < 4) return 1;
    ZKV_CHANNEL_HANDLE handles[4];
    record_file = fopen(recording, "wb");
    ZKV_RegisterStreamDirectReadCallback(on_stream, NULL);
    for (int i = 0; i < 4; ++i) {
        const RECT whole_cell = {0, 0, CELL_W, CELL_H}; /* in the cell window's client area */
        handles[i] = ZKV_ChannelOpen((unsigned)i);
        if (ZKV_StartVideoPreview(handles[i], cells[i], &whole_cell, 0, 0, 0) != ZKV_OK)
            fprintf(stderr, "zkv_example: no preview of channel %d\n", i);
        ZKV_StartVideoCapture(handles[i]);
    }
    SetTimer(top, STOP_TIMER, (UINT)seconds * 1000u, NULL);
    message_loop();

    /* Stop everything before the boards go down, and the previews before their windows go. */
    for (int i = 0; i < 4; ++i) {
        ZKV_StopVideoCapture(handles[i]);
        ZKV_StopVideoPreview(handles[i]);
        ZKV_ChannelClose(handles[i]);
    }
    ZKV_RegisterStreamDirectReadCallback(NULL, NULL); /* no call runs once this returns */
    pthread_mutex_lock(&record_lock);
    if (record_file) fclose(record_file);
    record_file = NULL;
    pthread_mutex_unlock(&record_lock);
    ZKV_DeInitDSPs();
    for (int i = 0; i < 4; ++i) DestroyWindow(cells[i]);

    /* Play the recording in the whole window; the file-end message ends the loop. */
    if (!ZKV_Kino_OpenFile(0, recording)) {
        fprintf(stderr, "zkv_example: %s cannot be played (last error %u)\n", recording,
                (unsigned)ZKV_Kino_GetLastError(0));
        return 1;
    }
    ZKV_Kino_SetFileEndMsg(0, top, WM_FILE_END);
    ZKV_Kino_Play(0, top);
    message_loop();
    ZKV_Kino_Stop(0);
    ZKV_Kino_CloseFile(0);
    DestroyWindow(top);
    return 0;
}
