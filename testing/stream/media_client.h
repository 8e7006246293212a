// Ordinary media clients for streaming tests: ffprobe and ffmpeg run as child processes with a
// time limit, their answers parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct CommandResult {
    int exit_code = -1;  // -1 when it could not run or was ended at the time limit
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with its arguments; ends it after timeout_s seconds.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s);

struct ProbedStream {
    std::string type;   // "video", "audio"
    std::string codec;  // "h264", "adpcm_g726", ...
    int width = 0;
    int height = 0;
    int sample_rate = 0;
};

// The streams ffprobe reports for url ("udp" or "tcp" transport); result.exit_code tells
// whether it could read them.
std::vector<ProbedStream> ProbeRtsp(const std::string& ffprobe, const std::string& url,
                                    const std::string& transport, int timeout_s,
                                    CommandResult* result = nullptr);

// `seconds` of the url's audio decoded by ffmpeg to 8 kHz mono 16-bit PCM.
std::vector<std::int16_t> DecodeRtspAudio(const std::string& ffmpeg, const std::string& url,
                                          int seconds, int timeout_s,
                                          CommandResult* result = nullptr);

// The number of video frames ffmpeg decodes from `seconds` of the url's video.
int CountRtspVideoFrames(const std::string& ffmpeg, const std::string& url, int seconds,
                         int timeout_s, CommandResult* result = nullptr);

}  // namespace testing_support
