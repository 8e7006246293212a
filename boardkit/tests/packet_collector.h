// A stream callback for tests: keeps a copy of every packet it is given, per channel, for the
// test thread to look at. Register `Collect` with the collector as its user value.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "zkv/packet_stream.h"

namespace boardkit_test {

struct Packet {
    int type;
    std::vector<std::uint8_t> bytes;
    ZKV_FRAME_HEADER header() const {
        ZKV_FRAME_HEADER h{};
        if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
};

struct Collector {
    std::mutex lock;
    std::map<int, std::vector<Packet>> channels;
    std::size_t Count(int channel) {
        std::lock_guard guard(lock);
        return channels[channel].size();
    }
    int VideoCount(int channel) {
        std::lock_guard guard(lock);
        int n = 0;
        for (const Packet& p : channels[channel])
            if (p.type == ZKV_FRAME_TYPE_I || p.type == ZKV_FRAME_TYPE_P ||
                p.type == ZKV_FRAME_TYPE_B)
                ++n;
        return n;
    }
};

inline int Collect(int channel, std::uint8_t* packet, int length, int type, void* user) {
    auto* c = static_cast<Collector*>(user);
    std::lock_guard guard(c->lock);
    c->channels[channel].push_back({type, std::vector<std::uint8_t>(packet, packet + length)});
    return 0;
}

}  // namespace boardkit_test
