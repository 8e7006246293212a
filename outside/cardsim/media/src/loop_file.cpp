// The loop file: a fixed header, the identity text, the unit table and the bytes, little-endian.
//   "ZKVLOOP\n", u32 format, u32 identity length, u32 gop, u32 unit count, u64 byte count,
//   identity, per unit (u64 offset, u64 size, u8 key), bytes
// The picture kinds are not stored: they are read again from the units' slice headers.
#include "loop_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace cardsim::media {
namespace {

// Every loop file starts with these eight bytes; a file without them is rejected.
constexpr char kMagic[8] = {'Z', 'K', 'V', 'L', 'O', 'O', 'P', '\n'};
constexpr uint32_t kFormat = 1;
// 8 magic bytes, four u32 and one u64 make 32 bytes, the least a file can hold.
constexpr size_t kHeaderBytes = sizeof kMagic + 4 * 4 + 8;
// Per unit a u64 offset, a u64 size and a u8 key flag: 17 bytes.
constexpr size_t kUnitBytes = 8 + 8 + 1;
// A 512 MiB bound on a file, checked before anything is read or allocated.
constexpr uint64_t kMaxFileBytes = uint64_t{512} << 20;
constexpr uint32_t kMaxIdentityBytes = 1 << 16;

// Everything that decides the bytes: the settings and the encoder library.
std::string Identity(const VideoLoopParams& params) {
    // The libavcodec version is part of the identity, so a loop made by another libavcodec is not
    // taken.
    return "loop " + std::to_string(kLoopRevision) + " avcodec " +
           std::to_string(avcodec_version()) + "\n" + params.Key();
}

// 64-bit FNV-1a of the identity, printed as 16 hex digits plus ".loop": 21 characters, within the
// 32-byte buffer. Two identities with the same hash share a name, but ParseLoopFile compares the
// whole stored identity, so such a file only counts as a miss.
std::string FileName(const std::string& identity) {
    // FNV-1a: stable across builds and processes, unlike std::hash.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : identity) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.loop", static_cast<unsigned long long>(hash));
    return name;
}

// Little-endian: lowest byte first.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads little-endian fields in order; any read past the end fails the whole reader.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    // Zero after a failure, so every later read fails too.
    size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }
    uint64_t Get(int width) {
        if (!ok_ || left() < static_cast<size_t>(width)) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        // Example: the bytes 01 02 read with width 2 give 0x0201.
        for (int i = 0; i < width; ++i) v |= uint64_t{bytes_[at_ + i]} << (8 * i);
        at_ += static_cast<size_t>(width);
        return v;
    }
    const uint8_t* Take(size_t n) {
        if (!ok_ || left() < n) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The size is checked before the buffer is sized; a file that yields fewer bytes than its size
// fails.
bool ReadWhole(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size < kHeaderBytes || size > kMaxFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace

std::shared_ptr<const VideoLoop> ParseLoopFile(std::span<const uint8_t> file,
                                               const VideoLoopParams& params) {
    if (file.size() < kHeaderBytes || file.size() > kMaxFileBytes) return nullptr;
    const std::string identity = Identity(params);
    Reader r(file);
    const uint8_t* magic = r.Take(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return nullptr;
    if (r.Get(4) != kFormat) return nullptr;
    const auto identity_bytes = static_cast<uint32_t>(r.Get(4));
    const auto gop = static_cast<int>(r.Get(4));
    const auto units = static_cast<uint32_t>(r.Get(4));
    const uint64_t byte_count = r.Get(8);
    // The identity length must match before the identity is taken, so a wrong length fails without
    // a compare.
    if (!r.ok() || identity_bytes != identity.size() || identity_bytes > kMaxIdentityBytes)
        return nullptr;
    const uint8_t* stored = r.Take(identity_bytes);
    // The whole identity is compared, not just the name, so a hash collision or a renamed file is
    // never taken.
    if (!stored || std::memcmp(stored, identity.data(), identity_bytes) != 0) return nullptr;
    // The rest must be exactly the unit table and the bytes.
    if (units > r.left() / kUnitBytes || byte_count != r.left() - units * kUnitBytes)
        return nullptr;

    auto loop = std::make_shared<VideoLoop>();
    loop->gop = gop;
    loop->units.resize(units);
    // The table is known to fit, so these reads cannot fail.
    for (AccessUnit& unit : loop->units) {
        unit.offset = static_cast<size_t>(r.Get(8));
        unit.size = static_cast<size_t>(r.Get(8));
        unit.key = r.Get(1) != 0;
    }
    const uint8_t* bytes = r.Take(static_cast<size_t>(byte_count));
    if (!bytes) return nullptr;
    loop->bytes.assign(bytes, bytes + byte_count);
    // Unit() does not check bounds, so each range is checked before the kind is read from it.
    for (size_t i = 0; i < loop->units.size(); ++i) {
        const AccessUnit& unit = loop->units[i];
        if (unit.offset > loop->bytes.size() || unit.size > loop->bytes.size() - unit.offset)
            return nullptr;
        loop->units[i].kind = AccessUnitKind(loop->Unit(i));
    }
    std::string error;
    // The reason is discarded: a file that fails is treated as absent.
    if (!CheckLoop(*loop, params, error)) return nullptr;
    return loop;
}

std::shared_ptr<const VideoLoop> ReadLoopFile(const std::string& folder,
                                              const VideoLoopParams& params) {
    // An empty folder name turns the file store off.
    if (folder.empty()) return nullptr;
    std::vector<uint8_t> file;
    if (!ReadWhole(std::filesystem::path(folder) / FileName(Identity(params)), file))
        return nullptr;
    return ParseLoopFile(file, params);
}

// Writes the fields in the order ParseLoopFile reads them; the kinds are not written.
std::vector<uint8_t> LoopFileBytes(const VideoLoopParams& params, const VideoLoop& loop) {
    const std::string identity = Identity(params);
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    PutU32(out, kFormat);
    PutU32(out, static_cast<uint32_t>(identity.size()));
    PutU32(out, static_cast<uint32_t>(loop.gop));
    PutU32(out, static_cast<uint32_t>(loop.units.size()));
    PutU64(out, loop.bytes.size());
    out.insert(out.end(), identity.begin(), identity.end());
    for (const AccessUnit& unit : loop.units) {
        PutU64(out, unit.offset);
        PutU64(out, unit.size);
        out.push_back(unit.key ? 1 : 0);
    }
    out.insert(out.end(), loop.bytes.begin(), loop.bytes.end());
    return out;
}

void WriteLoopFile(const std::string& folder, const VideoLoopParams& params,
                   const VideoLoop& loop) {
    if (folder.empty()) return;
    const std::vector<uint8_t> out = LoopFileBytes(params, loop);
    const std::string name = FileName(Identity(params));
    std::error_code ec;
    const std::filesystem::path dir(folder);
    // Errors here are ignored: the write below then fails and nothing is kept.
    std::filesystem::create_directories(dir, ec);
    // The process id plus a per-process counter give each write its own temporary name, so
    // concurrent writers in threads or processes never share one.
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path final_path = dir / name;
    const std::filesystem::path temp_path = dir / (name + "." + std::to_string(getpid()) + "." +
                                                   std::to_string(serial.fetch_add(1)) + ".tmp");
    {
        std::ofstream file(temp_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size()));
        file.close();
        // close() flushes; a failed write or close leaves the stream failed, and the partial
        // temporary file is removed.
        if (!file) {
            std::filesystem::remove(temp_path, ec);
            return;
        }
    }
    // rename replaces any file already under that name, so a damaged file is overwritten by a
    // sound one; if it fails, the temporary file is removed.
    std::filesystem::rename(temp_path, final_path, ec);
    if (ec) std::filesystem::remove(temp_path, ec);
}

}  // namespace cardsim::media
