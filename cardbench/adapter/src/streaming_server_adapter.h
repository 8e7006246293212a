// The demo program's streaming adapter: it loads the streaming server library liblivefeed.so
// by its full path beside the program, or in the installed kit's library folder (never searched
// for), looks its nine entry points up by
// name, and while started serves channel 0 through one server with one session: each video and
// audio packet the stream callback gets becomes a STREAMING_FRAME_INFO for the session. Without
// the library, or without one of the entry points it calls, it stays unloaded and every call
// answers false; the program runs on without streaming.
//
// Start, Stop and Release run on the dialog's thread; SendFrame on the capture engine's delivery
// thread. A lock keeps them apart: a packet that comes while Start or Stop runs is dropped
// rather than waiting for the server, and no packet is sent into a server being taken down.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "win32/types.h"
#include "zkv/livefeed.h"

class StreamingServerAdapter {
  public:
    static constexpr int kRtspPort = 554;
    static constexpr int kFirstSessionPort = 900;  // session i: 900 + 2 x i
    static constexpr int kSessionCount = 1;
    static constexpr int kUrlSize = 256;
    static constexpr const char* kLibraryName = "liblivefeed.so";

    // Loads liblivefeed.so from the program's folder.
    StreamingServerAdapter();
    // Loads the library at `library`, which must be an absolute path (a bare name would be
    // searched for).
    explicit StreamingServerAdapter(std::filesystem::path library);
    // Releases what Release would (stop, unload) if the owner did not.
    virtual ~StreamingServerAdapter();
    StreamingServerAdapter(const StreamingServerAdapter&) = delete;
    StreamingServerAdapter& operator=(const StreamingServerAdapter&) = delete;

    // Looks the nine entry points up; true (1) when every one that the adapter calls was found
    // (streaming_new_session2 is looked up but never called).
    int ResolveEntryPoints();
    // Builds the server on port 554 with session i on port 900 + 2 x i and starts it. False when
    // the library is missing, it already runs, or the server could not be built or started (the
    // library serves an address other than the loopback one only with credentials, and says on
    // standard error what to set).
    bool Start();
    // Sends one packet (ZKV_FRAME_HEADER and payload) of type `type` to session `index`. False
    // for an index out of range, a type other than I, P, B or audio, a packet shorter than its
    // header, and while Start or Stop runs; true when sent, or when the session is missing.
    bool SendFrame(const BYTE* packet, int index, int type, int length);
    // Stops and takes the server down when it was started; true.
    bool Stop();
    // Stop, then unloads the library.
    void Release();

    bool Loaded() const;
    bool Started() const;
    // The URL session `index` serves at while started, as the library gives it (the listening
    // address, or the machine's name on every interface; never the credentials); empty
    // otherwise.
    std::string SessionUrl(int index) const;
    // The library the default construction loads: LibraryPathIn the program's folder, or empty
    // when the program's path cannot be had.
    static std::filesystem::path DefaultLibraryPath();
    // The folder of the program file (any length), or empty when its path cannot be had.
    static std::filesystem::path ProgramFolder();
    // liblivefeed.so in `program_folder`; where it is not there but the installed kit's is (the
    // program in bin/, the library in lib/zkv/), that one. Always a full path, never searched.
    static std::filesystem::path LibraryPathIn(const std::filesystem::path& program_folder);

    // The record for one packet: false (nothing built) for a type that is not sent or a packet
    // shorter than its header. The time word is the header's timestamp in milliseconds, modulo
    // 2^32; the payload points into the packet.
    static bool BuildFrameInfo(const BYTE* packet, int length, int type, int index,
                               STREAMING_FRAME_INFO* info);

  private:
    void Load();  // loads and resolves; unloads again when an entry point is missing
    void Unload();
    bool StopLocked();

    // The nine entry points, in the order they are looked up.
    struct EntryPoints {
        streaming_server_construct_fn server_construct = nullptr;
        streaming_server_destruct_fn server_destruct = nullptr;
        streaming_server_start_fn server_start = nullptr;
        streaming_new_session_fn new_session = nullptr;
        streaming_new_session2_fn new_session2 = nullptr;
        streaming_del_session_fn del_session = nullptr;
        streaming_send_data_fn send_data = nullptr;
        streaming_get_session_url_fn get_session_url = nullptr;
        streaming_server_stop_fn server_stop = nullptr;
    };
    EntryPoints entry_;

    bool resolved_ = false;  // every called entry point was found
    HMODULE library_ = nullptr;
    STREAMING_SERVER server_ = nullptr;        // the library's server slot
    std::vector<STREAMING_SESSION> sessions_;  // one per session while started
    int session_count_ = 0;                    // set once the server was built
    bool loaded_ = false;
    bool started_ = false;  // the server was built and not yet destructed

    const std::filesystem::path library_path_;
    std::vector<std::string> urls_;
    mutable std::mutex lock_;
};
