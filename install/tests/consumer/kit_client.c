/* A program of the kit's users, in C, linked against the installed libraries alone: it asks the
 * board SDK (and the playback SDK, where the kit installs its header) for its version, brings the
 * simulated boards up (so the installed kit finds the card's driver library and the firmware
 * folder by itself), and has the frame decoder refuse a stream header that is none.
 * Usage: kit_client <expected channel count>. Exit status 0 when every answer is the expected
 * one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zkv/boardkit.h"
#include "zkv/framegate.h"
#if defined(__has_include)
#if __has_include("zkv/reelkit.h")
#include "zkv/reelkit.h"
#define KIT_CLIENT_PLAYBACK 1
#endif
#endif

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "kit_client: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    const int expected_channels = argc > 1 ? atoi(argv[1]) : 4;

    ZKV_VERSION_INFO version;
    memset(&version, 0, sizeof version);
    expect(ZKV_GetSDKVersion(&version) == 0, "ZKV_GetSDKVersion failed");
    expect(version.sdk_version == ZKV_SDK_VERSION, "ZKV_GetSDKVersion gave another version");

#ifdef KIT_CLIENT_PLAYBACK
    expect(ZKV_Kino_GetSdkVersion() == ZKV_PLAY_SDK_VERSION,
           "ZKV_Kino_GetSdkVersion gave another version");
    printf("kit_client: playback SDK version 0x%08X\n", (unsigned)ZKV_Kino_GetSdkVersion());
#endif

    const int channels = ZKV_InitDSPs();
    expect(channels == expected_channels, "ZKV_InitDSPs did not bring every board up");
    ZKV_DeInitDSPs();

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
