// Shared by the graph object's tests: a registry of their own with the playback graphs' filter
// libraries registered in it (the "H264 Decoder", the recording reader, the net receiver, the
// ADPCM decode filter and the YUV adapter), every message box answered by a hook that records
// it, the exit hook replaced, the failure count reset, and recordings of real H.264 and ADPCM.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "dx_graph.h"
#include "testing/debug_capture.h"
#include "testing/dshow/filter_library.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "ui/message_box.h"

namespace reelkit_test {

// Every box asked, answered with `answer` (IDOK for an OK box).
class BoxRecorder {
  public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<platform::ui::MessageBoxRequest> Boxes();
    void Clear();
    void AnswerQuestionsWith(int answer) { question_answer_ = answer; }

  private:
    std::mutex mutex_;
    std::vector<platform::ui::MessageBoxRequest> boxes_;
    std::atomic<int> question_answer_{IDNO};
    platform::ui::MessageBoxHook previous_;
};

// The caption of the framework's boxes: the host program's full path.
std::u16string HostProgramPath();

// Exit codes that the exit hook received since the fixture started.
std::vector<int> ExitCodes();

class GraphFixture : public ::testing::Test {
  protected:
    // Registers every library but those whose flags are cleared.
    void RegisterLibraries(bool decoder = true, bool reader = true, bool receiver = true,
                           bool audio_decoder = true);
    void SetUp() override;
    void TearDown() override;

    // A recording of `frames` real H.264 pictures (352 x 288, a key frame every 10), each
    // followed by one audio packet of 120 ADPCM bytes (40 ms) unless `audio` is false.
    std::filesystem::path WriteRecording(const std::string& name, int frames, bool audio = true);

    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_;
    testing_support::DebugCapture debug_;
    BoxRecorder boxes_;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> libraries_;
    reelkit::ExitHook previous_exit_ = nullptr;
};

// The graph manager the running object table holds (one per test), or none when it holds
// no graph or more than one.
platform::com::ComPtr<IFilterGraph> RotGraph();

}  // namespace reelkit_test
