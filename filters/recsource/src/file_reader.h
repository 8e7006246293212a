// CZKVFileReader, "ZKV File Reader": the source filter that plays one recording file through two
// output pins, "VideoOutput" (H.264) and "AudioOutput" (24 kbit/s ADPCM). It is opened through
// IFileSourceFilter::Load, which each pin answers by opening the file on its own, and it answers
// the frame counts of IVEXAFileReader from the video pin. Calls come from application threads
// (building, Load, the counts) and the pins' streaming threads; the filter's state lock guards
// the pin lookup and the pins' seeking values, each pin's own lock its file.
#pragma once

#include <mutex>

#include "dshow/base_classes.h"
#include "zkv/vexa_file_reader.h"

namespace zkv::recsource {

class CVideoOutPin;
class CAudioOutPin;

class CZKVFileReader : public CSource, public IFileSourceFilter, public IVEXAFileReader {
  public:
    // The class factory's creation function: NULL and E_OUTOFMEMORY when it cannot be made.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    CZKVFileReader(LPUNKNOWN outer, HRESULT* result);
    ~CZKVFileReader() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // The video pin is 0, the audio pin 1.
    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    // By pin name ("VideoOutput", "AudioOutput").
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

    // IFileSourceFilter. Load refuses a filter that is not stopped (VFW_E_WRONG_STATE, nothing
    // changes); any other failure (E_FAIL: a name of more than 259 bytes in the ANSI code page, a
    // file that is no recording) leaves the filter with no file. The media type is ignored.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) override;

    // IVEXAFileReader.
    int STDMETHODCALLTYPE GetFileTotalFrames() override;
    int STDMETHODCALLTYPE GetCurrentFrameNum() override;

    CVideoOutPin* VideoPin() const { return m_pVideoPin; }
    CAudioOutPin* AudioPin() const { return m_pAudioPin; }

  private:
    static constexpr int kPinCount = 2;  // the video pin and the audio pin

    CVideoOutPin* m_pVideoPin = nullptr;
    CAudioOutPin* m_pAudioPin = nullptr;
    std::mutex m_LoadLock;  // one Load at a time
};

}  // namespace zkv::recsource
