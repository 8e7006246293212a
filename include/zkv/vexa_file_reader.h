// The recording reader filter ("ZKV File Reader", recsource): its class identifier, and
// IVEXAFileReader, the interface through which a player reads the frame count of the file loaded
// and the number of the frame being delivered. C++ only (a COM interface of the media platform).
#pragma once

#include "com/unknown.h"

// {98C2967A-A6BE-4E78-AB0D-B8144FB0D533}
inline constexpr CLSID CLSID_ZKVFileReader = {
    0x98C2967A, 0xA6BE, 0x4E78, {0xAB, 0x0D, 0xB8, 0x14, 0x4F, 0xB0, 0xD5, 0x33}};

// {CA36AC52-6762-45CD-A72B-551F430775B1}
inline constexpr IID IID_IVEXAFileReader = {
    0xCA36AC52, 0x6762, 0x45CD, {0xA7, 0x2B, 0x55, 0x1F, 0x43, 0x07, 0x75, 0xB1}};

// Both counts use the low 32 bits of the packets' `sequence` numbers and wrap in 32 bits; in
// recording files every packet, video and audio, takes a number, so both count packets of both
// kinds. Neither call takes a lock.
struct IVEXAFileReader : public IUnknown {
    // The `sequence` of the last complete video packet minus that of the first key frame, plus 1.
    virtual int STDMETHODCALLTYPE GetFileTotalFrames() = 0;
    // The `sequence` of the video packet delivered last (0 before the first) minus that of the
    // first key frame, plus 1.
    virtual int STDMETHODCALLTYPE GetCurrentFrameNum() = 0;

  protected:
    ~IVEXAFileReader() = default;
};
