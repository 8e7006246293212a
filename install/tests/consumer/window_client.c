/* A program of the kit's users, in C, linked against the installed libraries alone (and Xlib):
 * it shows the kit's pictures in windows of its own, as a DVR application does.
 *  1. A window of the kit's window calls (RegisterClass, CreateWindowEx, ShowWindow, child
 *     windows), shown on the X display, previews the four channels of a simulated board, one in
 *     each child window, while the program records channel 0; its message loop is
 *     GetMessage/DispatchMessage with a SetTimer timer, whose ticks read the X window's pixels
 *     until every quarter shows a picture.
 *  2. A plain Xlib window with a child window: ZKV_CreateWindowInX11 gives a window handle for
 *     the child, the recording plays into it, and the file-end message reaches the first window's
 *     procedure.
 *  3. Handles that name no window (an X window id cast to a handle, a destroyed window) are
 *     refused by the preview and the playback exports.
 * The X windows' pixels are saved as PPM files for a person to look at (the test turns them into
 * PNGs). Usage: window_client <recording file> <picture prefix>. Without DISPLAY it starts a
 * virtual X server (Xvfb) of its own. Exit status 0 when every answer is the expected one; each
 * failure is one line on standard error. */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "zkv/boardkit.h"
#include "zkv/reelkit.h"
#include "zkv/version.h"
#include "zkv/window.h"

#define CELL_W 352
#define CELL_H 288
#define TIMER_ID 1
#define WM_FILE_END (WM_APP + 1)

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "window_client: %s\n", what);
        ++failures;
    }
}

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A virtual X server of the program's own when no display is given: Xvfb picks a free display
 * number and writes it to the descriptor it is handed. */
static pid_t xvfb = 0;

static int start_virtual_display(void) {
    const char* display = getenv("DISPLAY");
    if (display && *display) return 1;
    int fds[2];
    if (pipe(fds) != 0) return 0;
    xvfb = fork();
    if (xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); /* the server ends with the program */
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {0};
    size_t used = 0;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (used + 1 < sizeof number && poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number[used++] = c;
    }
    close(fds[0]);
    if (used == 0) return 0;
    char name[24];
    snprintf(name, sizeof name, ":%s", number);
    setenv("DISPLAY", name, 1);
    return 1;
}

/* Pixels of an X window as the server shows them. */
typedef struct Picture {
    int width, height;
    unsigned char* rgb;
} Picture;

static int grab(Display* x, Window window, Picture* out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, window, &a)) return 0;
    XImage* image =
        XGetImage(x, window, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    free(out->rgb);
    out->width = a.width;
    out->height = a.height;
    out->rgb = malloc((size_t)a.width * (size_t)a.height * 3);
    for (int yy = 0; yy < a.height; ++yy)
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(image, xx, yy);
            unsigned char* d = out->rgb + ((size_t)yy * (size_t)a.width + (size_t)xx) * 3;
            d[0] = (unsigned char)(p >> 16);
            d[1] = (unsigned char)(p >> 8);
            d[2] = (unsigned char)p;
        }
    XDestroyImage(image);
    return 1;
}

/* A camera picture in the rectangle: mostly lit pixels of many colours (the simulated card's
 * moving pattern), not a black or single-coloured area. */
static int shows_picture(const Picture* p, int left, int top, int width, int height) {
    if (!p->rgb || left < 0 || top < 0 || left + width > p->width || top + height > p->height)
        return 0;
    long lit = 0;
    int seen[64] = {0};
    int colours = 0;
    for (int yy = top; yy < top + height; ++yy)
        for (int xx = left; xx < left + width; ++xx) {
            const unsigned char* c = p->rgb + ((size_t)yy * (size_t)p->width + (size_t)xx) * 3;
            if (c[0] + c[1] + c[2] > 90) ++lit;
            const int bucket = (c[0] >> 6) * 16 + (c[1] >> 6) * 4 + (c[2] >> 6);
            if (!seen[bucket]) {
                seen[bucket] = 1;
                ++colours;
            }
        }
    return lit * 2 > (long)width * height && colours >= 6;
}

static void save_ppm(const Picture* p, const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        expect(0, "a picture file cannot be written");
        return;
    }
    fprintf(f, "P6\n%d %d\n255\n", p->width, p->height);
    fwrite(p->rgb, 3, (size_t)p->width * (size_t)p->height, f);
    fclose(f);
    printf("window_client: picture %dx%d in %s\n", p->width, p->height, path);
}

/* The recording of channel 0, written by the stream callback on the board SDK's delivery
 * thread: the stream header and whole video and audio packets. */
static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;
static FILE* record_file = NULL;
static long recorded = 0;

static int on_stream(int channel, uint8_t* packet, int length, int type, void* user) {
    (void)user;
    if (channel != 0 || !packet || length <= 0) return 0;
    if (type == ZKV_FRAME_TYPE_MOTION || type == ZKV_FRAME_TYPE_UNKNOWN) return 0;
    pthread_mutex_lock(&record_lock);
    if (record_file && fwrite(packet, (size_t)length, 1, record_file) == 1) ++recorded;
    pthread_mutex_unlock(&record_lock);
    return 0;
}

/* What the window procedure and the timer see. */
static Display* x = NULL;
static HWND top = NULL;
static int phase = 0; /* 1: previewing, 2: playing */
static double phase_start = 0;
static Picture picture = {0, 0, NULL};
static const char* prefix = "window_client";
static Window x_top = 0;
static int played_shown = 0;
static int file_end_port = -1;

/* The picture inside the Xlib child window, at (40, 40) of the Xlib top-level window, saved the
 * first time it shows once `now` holds. */
static void look_at_playback(int now) {
    char path[512];
    if (played_shown || !now || !grab(x, x_top, &picture) ||
        !shows_picture(&picture, 48, 48, 2 * CELL_W - 16, 2 * CELL_H - 16))
        return;
    played_shown = 1;
    snprintf(path, sizeof path, "%s_played_in_xlib_child.ppm", prefix);
    save_ppm(&picture, path);
}

static void on_timer(void) {
    char path[512];
    if (phase == 1) {
        const Window shown = (Window)ZKV_GetX11Window(top);
        RECT client;
        RECT whole;
        GetClientRect(top, &client);
        GetWindowRect(top, &whole);
        /* The client area's place in the whole window: below the title bar, inside the frame. */
        const int frame = ((whole.right - whole.left) - client.right) / 2;
        const int caption = (whole.bottom - whole.top) - client.bottom - frame;
        int all = 0;
        if (shown && grab(x, shown, &picture)) {
            all = 1;
            for (int i = 0; i < 4; ++i)
                all =
                    all && shows_picture(&picture, frame + (i % 2) * CELL_W + 8,
                                         caption + (i / 2) * CELL_H + 8, CELL_W - 16, CELL_H - 16);
        }
        long packets;
        pthread_mutex_lock(&record_lock);
        packets = recorded;
        pthread_mutex_unlock(&record_lock);
        const double elapsed = now_s() - phase_start;
        if ((all && packets > 40 && elapsed > 2.5) || elapsed > 60) {
            expect(all, "the four previews did not all show in the application's window");
            snprintf(path, sizeof path, "%s_four_previews.ppm", prefix);
            if (picture.rgb) save_ppm(&picture, path);
            KillTimer(top, TIMER_ID);
            PostQuitMessage(0);
        }
    } else if (phase == 2) {
        look_at_playback(ZKV_Kino_GetCurrentFrameNum(0) > 5);
        if (now_s() - phase_start > 60) {
            expect(0, "the playback did not end within a minute");
            PostQuitMessage(1);
        }
    }
}

static LRESULT window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == TIMER_ID) on_timer();
            return 0;
        case WM_FILE_END:
            /* Sent by the playback SDK's notification thread; runs here, on this thread. */
            printf("window_client: file-end message for port %d\n", (int)wParam);
            file_end_port = (int)wParam;
            if (phase == 2) {
                look_at_playback(1); /* the last picture stays shown */
                PostQuitMessage(0);
            }
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

static void run_loop(void) {
    MSG msg;
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

static void refuse_bogus_handles(ZKV_CHANNEL_HANDLE channel) {
    /* An X window id cast to a handle, and a window that was destroyed. */
    HWND cast = (HWND)(uintptr_t)ZKV_GetX11Window(top);
    HWND gone =
        CreateWindowEx(0, "WindowClient", "gone", WS_CHILD, 0, 0, 8, 8, top, NULL, NULL, NULL);
    DestroyWindow(gone);
    expect(cast != NULL, "the application's window is not on the X display");
    HWND bogus[2] = {cast, gone};
    for (int i = 0; i < 2; ++i) {
        const RECT rect = {0, 0, CELL_W, CELL_H};
        SetLastError(0);
        expect(ZKV_StartVideoPreview(channel, bogus[i], &rect, 0, 0, 0) == ZKV_ERR_FAILED,
               "ZKV_StartVideoPreview took a handle that names no window");
        expect(GetLastError() == ERROR_INVALID_WINDOW_HANDLE,
               "ZKV_StartVideoPreview left no last error for a bad window");
        expect(ZKV_Kino_Play(1, bogus[i]) == 0, "ZKV_Kino_Play took a handle that names no window");
        expect(ZKV_Kino_GetLastError(1) == ZKV_PLAY_ERR_INVALID_WINDOW,
               "ZKV_Kino_Play left no last error for a bad window");
        expect(ZKV_Kino_SetFileEndMsg(1, bogus[i], WM_FILE_END) == 0,
               "ZKV_Kino_SetFileEndMsg took a handle that names no window");
        expect(ZKV_Kino_GetLastError(1) == ZKV_PLAY_ERR_INVALID_WINDOW,
               "ZKV_Kino_SetFileEndMsg left no last error for a bad window");
        expect(!IsWindow(bogus[i]), "IsWindow took a handle that names no window");
    }
    ZKV_Kino_CloseFile(1);
    SetLastError(0);
    expect(ZKV_CreateWindowInX11(0x7FFFFFF0ul) == NULL &&
               GetLastError() == ERROR_INVALID_WINDOW_HANDLE,
           "ZKV_CreateWindowInX11 took an id that is no X window");
}

static void preview_four(const char* recording) {
    const int channels = ZKV_InitDSPs();
    expect(channels == 4, "ZKV_InitDSPs did not bring one board up");
    if (channels < 4) return;
    ZKV_CHANNEL_HANDLE handles[4];
    HWND cells[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = ZKV_ChannelOpen((unsigned)i);
        cells[i] = CreateWindowEx(0, "WindowClient", "", WS_CHILD | WS_VISIBLE, (i % 2) * CELL_W,
                                  (i / 2) * CELL_H, CELL_W, CELL_H, top, (HMENU)(uintptr_t)(i + 1),
                                  NULL, NULL);
        expect(cells[i] != NULL, "a child window cannot be created");
    }
    refuse_bogus_handles(handles[0]);
    record_file = fopen(recording, "wb");
    expect(record_file != NULL, "the recording file cannot be created");
    ZKV_RegisterStreamDirectReadCallback(on_stream, NULL);
    for (int i = 0; i < 4; ++i) {
        const RECT rect = {0, 0, CELL_W, CELL_H};
        expect(ZKV_StartVideoPreview(handles[i], cells[i], &rect, 0, 0, 0) == ZKV_OK,
               "ZKV_StartVideoPreview refused a child window");
        expect(ZKV_StartVideoCapture(handles[i]) == ZKV_OK, "ZKV_StartVideoCapture failed");
    }
    phase = 1;
    phase_start = now_s();
    SetTimer(top, TIMER_ID, 200, NULL);
    run_loop();
    for (int i = 0; i < 4; ++i) {
        ZKV_StopVideoCapture(handles[i]);
        ZKV_StopVideoPreview(handles[i]);
        ZKV_ChannelClose(handles[i]);
    }
    ZKV_RegisterStreamDirectReadCallback(NULL, NULL);
    pthread_mutex_lock(&record_lock);
    if (record_file) fclose(record_file);
    record_file = NULL;
    pthread_mutex_unlock(&record_lock);
    ZKV_DeInitDSPs();
    for (int i = 0; i < 4; ++i) DestroyWindow(cells[i]);
    printf("window_client: previewed four channels, recorded %ld packets of channel 0\n", recorded);
}

static void play_into_xlib_child(const char* recording) {
    /* The first window only receives the file-end message now: hidden, it covers nothing. */
    ShowWindow(top, SW_HIDE);
    /* A plain Xlib window, grey, with a black child window where the recording plays. */
    const int screen = DefaultScreen(x);
    x_top = XCreateSimpleWindow(x, RootWindow(x, screen), 100, 80, 2 * CELL_W + 80, 2 * CELL_H + 80,
                                0, BlackPixel(x, screen), 0x808080);
    Window child = XCreateSimpleWindow(x, x_top, 40, 40, 2 * CELL_W, 2 * CELL_H, 0,
                                       BlackPixel(x, screen), BlackPixel(x, screen));
    XStoreName(x, x_top, "Xlib window with a child");
    XMapWindow(x, child);
    XMapWindow(x, x_top);
    XSync(x, False);

    HWND in_child = ZKV_CreateWindowInX11(child);
    expect(in_child != NULL, "ZKV_CreateWindowInX11 refused the Xlib child window");
    if (!in_child) return;
    RECT size;
    expect(GetClientRect(in_child, &size) && size.right == 2 * CELL_W && size.bottom == 2 * CELL_H,
           "the kit's window is not as large as the Xlib child window");
    if (!ZKV_Kino_OpenFile(0, recording)) {
        fprintf(stderr, "window_client: ZKV_Kino_OpenFile failed, last error %u\n",
                (unsigned)ZKV_Kino_GetLastError(0));
        ++failures;
        DestroyWindow(in_child);
        return;
    }
    expect(ZKV_Kino_SetFileEndMsg(0, top, WM_FILE_END) == 1, "ZKV_Kino_SetFileEndMsg failed");
    phase = 2;
    phase_start = now_s();
    SetTimer(top, TIMER_ID, 200, NULL);
    expect(ZKV_Kino_Play(0, in_child) == 1, "ZKV_Kino_Play refused the kit's window");
    run_loop();
    KillTimer(top, TIMER_ID);
    expect(file_end_port == 0, "the file-end message did not reach the window procedure");
    expect(played_shown, "the recording did not show in the Xlib child window");
    if (!played_shown && grab(x, x_top, &picture)) {
        char path[512];
        snprintf(path, sizeof path, "%s_played_in_xlib_child.ppm", prefix);
        save_ppm(&picture, path); /* what it showed instead */
    }
    ZKV_Kino_Stop(0);
    ZKV_Kino_CloseFile(0);
    DestroyWindow(in_child);
    XDestroyWindow(x, x_top);
    XSync(x, False);
}

int main(int argc, char** argv) {
    const char* recording = argc > 1 ? argv[1] : "window_client.vexa";
    prefix = argc > 2 ? argv[2] : "window_client";
    printf("window_client: kit %s\n", ZKV_KIT_VERSION_STRING);
    expect(start_virtual_display(), "no X display, and Xvfb cannot be started");
    x = XOpenDisplay(NULL);
    expect(x != NULL, "the X display cannot be opened");
    if (!x) return 1;

    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = "WindowClient";
    expect(RegisterClass(&wc) != 0, "RegisterClass failed");
    top = CreateWindowEx(0, "WindowClient", "zkv: four channels", WS_OVERLAPPEDWINDOW, 40, 40,
                         2 * CELL_W, 2 * CELL_H, NULL, NULL, NULL, NULL);
    expect(top != NULL, "CreateWindowEx failed");
    if (!top) return 1;
    /* Grow the window so that its client area holds the 2 x 2 cells exactly. */
    RECT client, whole;
    GetClientRect(top, &client);
    GetWindowRect(top, &whole);
    MoveWindow(top, 40, 40, 4 * CELL_W - client.right, 4 * CELL_H - client.bottom, TRUE);
    ShowWindow(top, SW_SHOW);
    const struct timespec tick = {0, 20000000L};
    for (double until = now_s() + 20; !ZKV_GetX11Window(top) && now_s() < until;)
        nanosleep(&tick, NULL);

    preview_four(recording);
    play_into_xlib_child(recording);

    DestroyWindow(top);
    free(picture.rgb);
    XCloseDisplay(x);
    printf("window_client: %s\n", failures == 0 ? "every answer as expected" : "failed");
    return failures == 0 ? 0 : 1;
}
