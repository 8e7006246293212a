// The demo's own session without a person: the main dialog (unseen without a display) on the
// program's engine, driven as a person would drive it: Play in "Preview Capture" on every
// channel for a few seconds (previews, capture, recording, streaming), Stop, "Play File", Play,
// Stop, close. It saves PNGs of the dialog along the way and prints what it did, a line at a
// time, each flushed as it is printed; a step that fails prints why (the call that failed, with
// its answer and last error), and the text of every message box met, which it answers itself.
// Runs on the calling thread, which it makes the dialog's.
#pragma once

#include <cstdio>
#include <filesystem>

namespace cardbench {

struct UnattendedOptions {
    double capture_seconds = 4.0;   // how long Preview Capture runs
    double play_seconds = 3.0;      // how long Play File runs
    std::filesystem::path png_dir;  // where the PNGs go (created); empty: none saved
    std::FILE* out = stdout;        // where the summary goes
};

// 0 when every step did what it should: capture started, channel 0 was recorded for as long as
// it was captured, and the record file played back; 1 otherwise.
int RunUnattended(const UnattendedOptions& options);

class CTestEngine;
// The session's lines about the recording after a stop: packets, each channel's loss, the record
// file and its size, and why the recording failed or stopped early. True when channel 0 was
// recorded for as long as it was captured.
bool ReportRecording(std::FILE* out, const CTestEngine& engine);

}  // namespace cardbench
