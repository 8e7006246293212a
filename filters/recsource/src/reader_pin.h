// CReaderPin: what the reader's two output pins share. Each pin opens the recording file on its
// own (a RecordingCursor) at Load, reads the stream head, the last packet it delivers up to and
// the first key frame; on its streaming thread it walks the packets from there, one sample per
// packet with the frame header stripped and times relative to the first packet delivered since
// the last reposition (a damaged time replaced from its neighbours'). The walks step from header to
// header, strictly forward, and stop at the pin's last packet; bytes that are no packet between
// two packets numbered one after the other are stepped over; any other place where no valid header
// stands where one is due throws ReaderException, which the pins catch and answer by scanning
// forward for the next valid header. The pin's lock (m_Lock) guards the file and every position;
// the video pin's is taken before the audio pin's, and the filter's state lock (the seeking values,
// the media type) is taken after a pin's lock, never before it.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>

#include "dshow/base_classes.h"
#include "recording_cursor.h"
#include "time_repair.h"

namespace zkv::recsource {

class CZKVFileReader;

// A packet header was due at a computed position and none stands there. Carries the offset from
// which a scan for the next valid header starts (the offset the step was made from, plus 1).
class ReaderException {
  public:
    explicit ReaderException(std::int64_t offset) : offset_(offset) {}
    std::int64_t offset() const { return offset_; }

  private:
    std::int64_t offset_;
};

class CReaderPin : public CSourceStream, public CSourceSeeking {
  public:
    // The step a damaged time is replaced with before the stream shows its own: one frame at
    // 25 frames a second.
    static constexpr std::int64_t kDefaultStep = 400000;

    CReaderPin(const char* object_name, HRESULT* result, CZKVFileReader* filter, LPCWSTR pin_name);
    ~CReaderPin() override;

    // IMediaSeeking through the seeking part; the rest through the output pin.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    // The pin's name, so that the identifiers a graph stores match FindPin.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    // Quality messages are ignored.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

    // The one type built at Load; E_FAIL for another position or before a Load.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;

    // Opens `name` (ANSI code page) and reads what delivery starts from; on failure the pin
    // holds no file. Resets the delivery state either way.
    bool LoadFile(const char* name);
    void CloseFile();
    std::string FileName();

  protected:
    // The packets the pin delivers up to: the last complete one that `LastPacketType` takes.
    virtual FrameTypeFilter LastPacketType() const = 0;
    // The pin's media type and its sample buffer size, from the stream header just read; false
    // when the type cannot be had.
    virtual bool BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type,
                                LONG* buffer_size) = 0;
    // Called under m_Lock when a Load succeeded, after the common state is set.
    virtual void OnLoaded() {}

    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    // Stops the thread; never while a reposition stops or restarts it.
    HRESULT Inactive() override;
    // One buffer of the size taken from the stream header (the allocator's failure, or E_FAIL
    // when less is granted); `align_one` asks for byte alignment.
    HRESULT DecideOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                            bool align_one);
    HRESULT ChangeStop() override { return S_OK; }
    // A rate that is not a positive number is refused and the rate set back to 1.
    HRESULT ChangeRate() override;

    // The seeking values, which the filter's state lock guards: read together, and the start
    // written. The state lock is taken after the pin's own lock where both are held.
    struct SeekingValues {
        REFERENCE_TIME start, stop, duration;
        double rate;
    };
    SeekingValues Seeking();
    void StoreStart(REFERENCE_TIME start);

    // Steps from `packet` to the packet behind it, over bytes that are no packet when the next
    // valid header carries the next packet number. False at the pin's last packet (nothing
    // changes); throws ReaderException when the next packet cannot be had so (a damaged header,
    // a packet missing behind the bytes passed over).
    bool StepForward(PacketAt& packet);
    // Steps until a packet that `filter` takes; false at the end (`packet` is then the last
    // packet reached). Throws as StepForward.
    bool WalkTo(PacketAt& packet, FrameTypeFilter filter);
    // As WalkTo, but a damaged header is passed over: the walk goes on at the next valid header
    // behind it.
    bool WalkOver(PacketAt& packet, FrameTypeFilter filter);
    // The first valid header at `from` or behind it, up to the pin's last packet.
    std::optional<PacketAt> NextValidPacket(std::int64_t from);
    // The first packet at `from` or behind it that `filter` takes, damaged headers passed over.
    std::optional<PacketAt> FindForward(std::int64_t from, FrameTypeFilter filter);

    // Fills `sample` with the payload of `packet`, cut to the sample's size. The pins read it
    // before they walk on to the next packet, so that the cursor reads the file in order.
    HRESULT ReadPayload(IMediaSample* sample, const PacketAt& packet);
    // Sets the times of the sample that holds `packet`, stop at the time of `next` (the packet
    // itself when it is the last one), a time that breaks the stream's pace replaced from its
    // neighbours (TimeRepair); `packet` becomes the current packet.
    void StampSample(IMediaSample* sample, const PacketAt& packet, const PacketAt& next);
    // The time of `packet` relative to the first key frame, for seeking; never below 0.
    REFERENCE_TIME TimeFromFirst(const PacketAt& packet) const;
    // A new position: the next packet delivered is `packet`, and times start again from it.
    void Reposition(const PacketAt& packet);

    // For a reposition from a seek: stops the streaming thread with a flush downstream (unless
    // called on that thread); true when it did. ResumeStreaming ends the flush and restarts it.
    bool PauseStreaming();
    void ResumeStreaming(bool paused);
    bool OnStreamingThread() const;

    CZKVFileReader* const m_pReader;
    CCritSec m_Lock;
    RecordingCursor m_File;
    std::string m_szFileName;
    CMediaType m_mtStream;   // guarded by the filter's state lock, as the connection reads it
    LONG m_lBufferSize = 0;  // likewise
    ZKV_FILE_HEADER m_FileHeader{};
    std::int64_t m_nHeadSize = 0;  // 78, or 118 with the prefix: where the first packet starts
    PacketAt m_First;              // the first key frame
    PacketAt m_Last;               // the last packet the pin delivers
    PacketAt m_Cur;                // the packet delivered last
    PacketAt m_Next;               // the packet delivered next
    bool m_bLoaded = false;
    bool m_bFinished = false;  // the stream ended; a reposition starts it again
    bool m_bBaseSet = false;   // m_rtBase holds the time of the first packet since a reposition
    std::uint64_t m_rtBase = 0;
    TimeRepair m_Times{kDefaultStep};  // the delivered packets' times, damaged ones replaced
    std::atomic<std::thread::id> m_StreamingThread{};
    std::mutex m_StreamControl;  // a reposition's stop or restart of the thread, and Inactive
};

}  // namespace zkv::recsource
