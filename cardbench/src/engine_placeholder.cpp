// The program's test engine until the real one arrives: it brings no boards up, starts nothing
// (every start answers 0) and has no channel open, so the program shows its dialogs and does
// nothing else.
#include "test_engine.h"

namespace cardbench {

namespace {

class PlaceholderEngine final : public ITestEngine {
  public:
    void SetVideoWindow(CVideoWin*) override {}
    void SetProgramFolder(const std::u16string&) override {}
    int StartPreviewCapture(int, int, bool, bool, HWND) override { return 0; }
    int StopAll() override { return 0; }
    int PlayRecordFile(HWND) override { return 0; }
    int SetOsdAll(int) override { return 1; }
    int SetMaskAll(int) override { return 1; }
    int SetMotionDetectionAll(int) override { return 1; }
    int SetLiveAudio(int, int) override { return 1; }
    int PlayPort() const override { return 0; }
    int KinoStop(int) override { return 0; }
    int KinoCloseFile(int) override { return 0; }
    ZKV_CHANNEL_HANDLE ChannelHandle(int) const override { return ZKV_NO_CHANNEL; }
    int TotalChannels() override { return 0; }
    int StartVideoPreview(ZKV_CHANNEL_HANDLE, HWND, const RECT&) override { return 0; }
    int StopVideoPreview(ZKV_CHANNEL_HANDLE) override { return 0; }
};

}  // namespace

std::unique_ptr<ITestEngine> CreateTestEngine() {
    return std::make_unique<PlaceholderEngine>();
}

}  // namespace cardbench
