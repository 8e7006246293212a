// The board SDK's stream callback and the application's callback pair.
#include "stream_forwarder.h"

#include <mutex>
#include <shared_mutex>

#include "board_sdk.h"
#include "zkv/boardkit.h"
#include "zkv/packet_reader.h"

namespace boardkit {

namespace {

struct CallbackPair {
    StreamDirectReadCallback fn = nullptr;
    void* user = nullptr;
};

std::recursive_mutex& PairLock() {
    static std::recursive_mutex lock;
    return lock;
}

CallbackPair& Pair() {
    static CallbackPair pair;
    return pair;
}

}  // namespace

int RegisterStreamCallback(StreamDirectReadCallback fn, void* user) {
    std::lock_guard lock(PairLock());
    Pair() = CallbackPair{fn, user};
    return 0;
}

extern "C" int OnStreamDirectRead(int channel, std::uint8_t* packet, int length, int packetType,
                                  void*) {
    {
        std::lock_guard lock(PairLock());
        const CallbackPair pair = Pair();
        if (pair.fn) pair.fn(channel, packet, length, packetType, pair.user);
    }
    // The capture engine has one callback for the process: it serves the process's boards.
    const CBoardSdk& sdk = ProcessSdk();
    if (sdk.PreviewMode() != ZKV_PREVIEW_DECODED ||
        !zkv::IsVideoFrameType(static_cast<std::uint32_t>(packetType)))
        return 0;
    // The board list may be emptied by ZKV_DeInitDSPs meanwhile: the shared hold keeps every
    // board alive until the decode has returned.
    std::shared_lock boards(sdk.BoardsLock());
    if (CChannel* c = sdk.FindOpenChannel(channel))
        c->DecodePreviewFrame(packet, length, packetType);
    return 0;
}

}  // namespace boardkit
