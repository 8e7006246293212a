/* A program of the kit's users, in C, linked against the installed libraries alone: it asks the
 * board SDK and the playback SDK for their versions, brings the simulated boards up (so the
 * installed kit finds the card's driver library and the firmware folder by itself), records
 * two seconds of channel 0 into a recording file as the demo does, plays that file back through
 * the playback SDK to its end, saves a BMP snapshot of a picture it showed, and has the frame
 * decoder refuse a stream header that is none.
 * Usage: kit_client <expected channel count> <recording file> <snapshot BMP>. Exit status 0 when
 * every answer is the expected one; each failure is one line on standard error. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zkv/boardkit.h"
#include "zkv/framegate.h"
#include "zkv/reelkit.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "kit_client: %s\n", what);
        ++failures;
    }
}

static void sleep_ms(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* The recording: channel 0's stream header and whole video and audio packets, written by the
 * board SDK's stream callback on its delivery thread. */
static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;
static FILE* record_file = NULL;
static long recorded_packets = 0;

static int on_stream(int channel, uint8_t* packet, int length, int type, void* user) {
    (void)user;
    if (channel != 0 || !packet || length <= 0) return 0;
    if (type != ZKV_FRAME_TYPE_FILE_HEADER && type != ZKV_FRAME_TYPE_I &&
        type != ZKV_FRAME_TYPE_P && type != ZKV_FRAME_TYPE_B && type != ZKV_FRAME_TYPE_AUDIO)
        return 0;
    pthread_mutex_lock(&record_lock);
    if (record_file && fwrite(packet, (size_t)length, 1, record_file) == 1) ++recorded_packets;
    pthread_mutex_unlock(&record_lock);
    return 0;
}

static void record(const char* path) {
    ZKV_CHANNEL_HANDLE channel = ZKV_ChannelOpen(0);
    expect(channel != ZKV_NO_CHANNEL, "ZKV_ChannelOpen(0) refused the channel");
    if (channel == ZKV_NO_CHANNEL) return;
    record_file = fopen(path, "wb");
    expect(record_file != NULL, "the recording file cannot be created");
    ZKV_RegisterStreamDirectReadCallback(on_stream, NULL);
    expect(ZKV_StartVideoCapture(channel) == ZKV_OK, "ZKV_StartVideoCapture failed");
    sleep_ms(2000);
    ZKV_StopVideoCapture(channel);
    ZKV_RegisterStreamDirectReadCallback(NULL, NULL);
    pthread_mutex_lock(&record_lock); /* a callback still running finishes first */
    if (record_file) fclose(record_file);
    record_file = NULL;
    pthread_mutex_unlock(&record_lock);
    ZKV_ChannelClose(channel);
    printf("kit_client: recorded %ld packets of channel 0 into %s\n", recorded_packets, path);
    expect(recorded_packets > 10, "too few packets were recorded");
}

/* Plays the recording on port 0 until the file reader has delivered its last frame, then saves
 * the picture shown as a BMP file. The end is read from the frame numbers and the position: the
 * file-end message needs a window, which the kit's C headers give a program no way to make. */
static void play(const char* path, const char* bmp_path) {
    const int32_t port = 0;
    if (!ZKV_Kino_OpenFile(port, path)) {
        fprintf(stderr, "kit_client: ZKV_Kino_OpenFile failed, last error %u\n",
                (unsigned)ZKV_Kino_GetLastError(port));
        ++failures;
        return;
    }
    expect(ZKV_Kino_Play(port, NULL) == 1, "ZKV_Kino_Play failed");
    const uint32_t total = ZKV_Kino_GetFileTotalFrames(port);
    uint32_t current = 0;
    /* The end of the file: the last frame delivered and the position at the duration. */
    for (int waited = 0; waited < 200; ++waited) {
        current = ZKV_Kino_GetCurrentFrameNum(port);
        if (total > 0 && current + 1 >= total && ZKV_Kino_GetPlayPos(port) >= 0.99f) break;
        sleep_ms(100);
    }
    printf("kit_client: played to frame %u of %u, %u s\n", (unsigned)current, (unsigned)total,
           (unsigned)ZKV_Kino_GetFileTime(port));
    expect(total > 10 && current + 1 >= total, "the recording did not play to its end");

    int32_t width = 0, height = 0;
    expect(ZKV_Kino_GetPictureSize(port, &width, &height) == 1 && width > 0 && height > 0,
           "the playback has no picture size");
    const uint32_t capacity =
        54u + 4u * (uint32_t)(width > 0 ? width : 1) * (uint32_t)(height > 0 ? height : 1);
    uint8_t* bmp = malloc(capacity);
    uint32_t size = 0;
    if (bmp && ZKV_Kino_GetBMP(port, bmp, capacity, &size) == 1 && size > 54 && bmp[0] == 'B' &&
        bmp[1] == 'M') {
        expect(
            ZKV_Kino_ConvertToBmpFile(bmp, size, width, height, ZKV_PLAY_IMAGE_BMP, bmp_path) == 1,
            "the snapshot cannot be written");
        printf("kit_client: snapshot %dx%d, %u bytes, in %s\n", (int)width, (int)height,
               (unsigned)size, bmp_path);
    } else {
        expect(0, "ZKV_Kino_GetBMP gave no BMP image");
    }
    free(bmp);
    ZKV_Kino_Stop(port);
    ZKV_Kino_CloseFile(port);
}

int main(int argc, char** argv) {
    const int expected_channels = argc > 1 ? atoi(argv[1]) : 4;
    const char* recording = argc > 2 ? argv[2] : "kit_client.vexa";
    const char* snapshot = argc > 3 ? argv[3] : "kit_client.bmp";

    ZKV_VERSION_INFO version;
    memset(&version, 0, sizeof version);
    expect(ZKV_GetSDKVersion(&version) == 0, "ZKV_GetSDKVersion failed");
    expect(version.sdk_version == ZKV_SDK_VERSION, "ZKV_GetSDKVersion gave another version");
    expect(ZKV_Kino_GetSdkVersion() == ZKV_PLAY_SDK_VERSION,
           "ZKV_Kino_GetSdkVersion gave another version");
    printf("kit_client: playback SDK version 0x%08X\n", (unsigned)ZKV_Kino_GetSdkVersion());

    const int channels = ZKV_InitDSPs();
    expect(channels == expected_channels, "ZKV_InitDSPs did not bring every board up");
    if (channels > 0) record(recording);
    ZKV_DeInitDSPs();
    if (channels > 0) play(recording, snapshot);

    static const uint8_t not_a_header[78] = {0};
    ZKV_STD_HANDLE decoder = NULL;
    int error = ZKV_STD_ERR_NONE;
    ZKV_STD_CreateHandle(not_a_header, (int)sizeof not_a_header, 65536, &decoder);
    expect(decoder != NULL, "ZKV_STD_CreateHandle kept no handle");
    if (decoder) {
        ZKV_STD_GetLastError(decoder, &error);
        ZKV_STD_DestroyHandle(decoder);
    }
    expect(error == ZKV_STD_ERR_BAD_HEADER, "the frame decoder took a header that is none");

    printf("kit_client: SDK version 0x%08X, %d channels, decoder refused the header (%d)\n",
           (unsigned)version.sdk_version, channels, error);
    return failures == 0 ? 0 : 1;
}
