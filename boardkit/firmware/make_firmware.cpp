// Writes the four DSP firmware images of the simulated card into the folder given as the only
// argument: each a header naming its load address and a deterministic payload (a line that
// names the image, then pseudo-random words seeded by the address). Exit status 0 on success.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zkv/driver_interface.h"
#include "zkv/dsp_firmware.h"

namespace {

struct ImageEntry {
    const char* file;
    std::uint32_t address;
    std::size_t payload_length;  // some lengths are odd on purpose: the loader pads them
    const char* title;
};

constexpr ImageEntry kImages[] = {
    {"ddr_config_128_sync_16bit.data.bin", MOXQEL_EVB_DSP, 2048, "DDR configuration data"},
    {"ddr_config_128_sync_16bit.text.bin", MOXQEL_EVB_ESRAM, 3073, "DDR configuration program"},
    {"VX4720_TABLE.bin", ZKV_DSP_TABLE_IMAGE, 16384, "encoder tables"},
    {"dsp_stub_main.text.bin", ZKV_DSP_STUB_IMAGE, 8190, "encoder stub program"},
};

std::vector<std::uint8_t> BuildImage(const ImageEntry& entry) {
    std::vector<std::uint8_t> payload(entry.payload_length, 0);
    const std::string line = std::string("zkv simulated DSP image: ") + entry.title + "\n";
    std::memcpy(payload.data(), line.data(), std::min(line.size(), payload.size()));
    std::uint32_t state = entry.address ^ 0x9E3779B9u;
    for (std::size_t i = line.size(); i < payload.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        payload[i] = static_cast<std::uint8_t>(state >> 24);
    }
    ZKV_DSP_IMAGE_HEADER header{ZKV_DSP_IMAGE_MAGIC, entry.address,
                                static_cast<std::uint32_t>(payload.size()),
                                zkv_dsp_image_checksum(payload.data(), payload.size())};
    std::vector<std::uint8_t> image(sizeof header + payload.size());
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, payload.data(), payload.size());
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <firmware folder>\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    const std::string folder = std::string(argv[1]) + "/";
    for (const ImageEntry& entry : kImages) {
        const std::vector<std::uint8_t> image = BuildImage(entry);
        const std::string path = folder + entry.file;
        std::FILE* probe = std::fopen(path.c_str(), "wb");
        if (!probe) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const bool ok = std::fwrite(image.data(), 1, image.size(), probe) == image.size();
        if (std::fclose(probe) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
