// The recording writer filter ("ZKV File Writer", recsink): its class identifier, its failure
// event and the setting that moves its recording folder. C++ only.
#pragma once

#include "com/unknown.h"

// {510472A7-4D90-4DA5-A321-F8439337175B}
inline constexpr CLSID CLSID_ZKVFileWriter = {
    0x510472A7, 0x4D90, 0x4DA5, {0xA3, 0x21, 0xF8, 0x43, 0x93, 0x37, 0x17, 0x5B}};

// Graph event: a channel's recording file could not be created, written or flushed.
// param1 = channel, param2 = the HRESULT. The channel starts a new file at its next key frame.
#define EC_RECORDING_FAILED 0x8065
// Graph event: a channel's recording file lost its name on the disk (it or its folder was
// removed while recording). param1 = channel, param2 = the HRESULT. The channel goes on at once
// in a new file, its folder made again.
#define EC_RECORDING_FILE_GONE 0x8066

// Environment variable naming the recording folder (default: "Media" beside the host program).
inline constexpr char kRecordingFolderVariable[] = "ZKV_RECORDING_DIR";
