// Decoder handles through the exports: creation and its refusals, handles checked against the
// list, the last error, the unsupported calls, input that does not fit, and the release of every
// handle when the library is unloaded.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "base_decoder.h"
#include "framegate_fixture.h"
#include "moxdecode/moxdecode.h"
#include "testing/debug_capture.h"
#include "testing/packet_builder.h"
#include "testing/temp_dir.h"
#include "win32/module.h"
#include "win32/strings.h"
#include "zkv/packet_reader.h"

namespace framegate_test {
namespace {

using testing_support::CardStreamInfo;
using testing_support::MakeStreamHead;

// The card stream's header block at a given size, 78 bytes, or 118 with the prefix.
Bytes Head(std::uint32_t width = 352, std::uint32_t height = 288, bool prefix = false) {
    return MakeStreamHead(CardStreamInfo(width, height), true, true, prefix);
}

// A length that no case uses on purpose, marking that the block's own size is passed.
constexpr int kWhole = INT_MIN;

// A creation block that Open refuses, and the code it gives.
struct OpenCase {
    const char* name;
    Bytes block;
    int length;  // kWhole: the block's size
    int buffer_size;
    int error;
};

TEST(FramegateHandles, OpenRefusals) {
    Bytes vexa_short = Head();
    // One byte short of the 78-byte header.
    vexa_short.resize(77);
    Bytes no_magic = Head();
    // Only the first byte is changed, so nothing but the magic is wrong.
    no_magic[0] = 'X';
    // The prefixed form is found only with the whole 118 bytes.
    Bytes prefix_short = Head(352, 288, true);
    prefix_short.resize(117);
    // Faults in the header give BAD_HEADER, while a length or buffer size of zero or below gives
    // BAD_ARGUMENT; the 0x10000 by 0x10000 case is sized so that width times height does not fit
    // in 32 bits.
    const std::vector<OpenCase> cases = {
        {"a 77-byte header", vexa_short, kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"no magic", no_magic, kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"a 117-byte prefixed head", prefix_short, kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"two bytes", Bytes{'V', 'E'}, kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"zero width", Head(0, 288), kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"zero height", Head(352, 0), kWhole, 65536, ZKV_STD_ERR_BAD_HEADER},
        {"a width that overflows 32 bits", Head(0x10000, 0x10000), kWhole, 65536,
         ZKV_STD_ERR_BAD_HEADER},
        {"a width past the largest picture", Head(8192, 288), kWhole, 65536,
         ZKV_STD_ERR_BAD_HEADER},
        {"length 0", Head(), 0, 65536, ZKV_STD_ERR_BAD_ARGUMENT},
        {"a negative length", Head(), -78, 65536, ZKV_STD_ERR_BAD_ARGUMENT},
        {"buffer size 0", Head(), kWhole, 0, ZKV_STD_ERR_BAD_ARGUMENT},
        {"a negative buffer size", Head(), kWhole, -1, ZKV_STD_ERR_BAD_ARGUMENT},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ZKV_STD_HANDLE handle = nullptr;
        const int length =
            test.length == kWhole ? static_cast<int>(test.block.size()) : test.length;
        EXPECT_EQ(ZKV_STD_CreateHandle(test.block.data(), length, test.buffer_size, &handle), 0);
        ASSERT_NE(handle, nullptr);  // listed anyway, so the reason can be read
        int error = -1;
        // Read twice: the first read gives the reason and clears it, so the second gives 0.
        EXPECT_EQ(ZKV_STD_GetLastError(handle, &error), 1);
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(ZKV_STD_GetLastError(handle, &error), 1);
        EXPECT_EQ(error, 0);
        // A handle that did not open stores nothing and gives nothing.
        const Bytes packet = testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_I, 10, 1);
        // An unopened handle refuses input with BUFFER_FULL and has no frame to give, yet it can
        // still be destroyed.
        EXPECT_EQ(ZKV_STD_InputData(handle, packet.data(), static_cast<int>(packet.size())), 0);
        EXPECT_EQ(ZKV_STD_GetLastError(handle, &error), 1);
        EXPECT_EQ(error, ZKV_STD_ERR_BUFFER_FULL);
        ZKV_STD_FRAME frame{};
        EXPECT_EQ(ZKV_STD_GetOneFrame(handle, &frame), 0);
        EXPECT_EQ(ZKV_STD_GetLastError(handle, &error), 1);
        EXPECT_EQ(error, ZKV_STD_ERR_NO_FRAME);
        EXPECT_EQ(ZKV_STD_DestroyHandle(handle), 1);
    }
    // A null block is refused as a bad argument, and the handle is still listed so that the reason
    // can be read.
    ZKV_STD_HANDLE handle = nullptr;
    EXPECT_EQ(ZKV_STD_CreateHandle(nullptr, 78, 65536, &handle), 0);
    int error = 0;
    ZKV_STD_GetLastError(handle, &error);
    EXPECT_EQ(error, ZKV_STD_ERR_BAD_ARGUMENT);
    ZKV_STD_DestroyHandle(handle);
    const Bytes head = Head();
    // With nowhere to store the handle, the call answers 0 and leaves nothing to read or destroy.
    EXPECT_EQ(ZKV_STD_CreateHandle(head.data(), 78, 65536, nullptr), 0);
}

TEST(FramegateHandles, OpensBothHeadForms) {
    for (bool prefix : {false, true}) {
        SCOPED_TRACE(prefix);
        // Each form must open and leave no error behind.
        Handle handle(Head(352, 288, prefix));
        EXPECT_EQ(handle.created(), 1);
        EXPECT_EQ(handle.LastError(), 0);
    }
}

// In the prefixed form the stream description is read behind the prefix: a prefix whose bytes
// would give a zero width at offset 16 does not matter.
TEST(FramegateHandles, PrefixedHeadIsReadBehindThePrefix) {
    // A 176x144 picture decoded through this handle shows that the width and height were taken
    // from behind the prefix.
    Bytes block = MakeStreamHead(CardStreamInfo(176, 144), true, true, true, 0x00);
    Handle handle(block);
    ASSERT_EQ(handle.created(), 1);
    const EncodedStream stream = CardStream(176, 144, 1);
    ASSERT_FALSE(stream.video.empty());
    const Bytes packets = Packets(stream, false);
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), packets.data(), static_cast<int>(packets.size())), 1);
    ZKV_STD_FRAME frame{};
    ASSERT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 1);
    EXPECT_EQ(frame.width, 176u);
    EXPECT_EQ(frame.height, 144u);
    // An I420 picture: 176*144 luma bytes plus two quarter-size chroma planes, 38016 bytes in all.
    EXPECT_EQ(frame.data_size, 176u * 144 * 3 / 2);
}

TEST(FramegateHandles, UnlistedAndDestroyedHandlesAreRefused) {
    Handle live(Head());
    ASSERT_EQ(live.created(), 1);
    int not_a_handle = 0;
    // A real address that was never listed; its int is checked afterwards to show that the exports
    // only compared the value.
    ZKV_STD_HANDLE stranger = &not_a_handle;
    ZKV_STD_HANDLE destroyed = nullptr;
    const Bytes head = Head();
    ASSERT_EQ(ZKV_STD_CreateHandle(head.data(), 78, 65536, &destroyed), 1);
    ASSERT_EQ(ZKV_STD_DestroyHandle(destroyed), 1);
    const std::uint8_t byte = 0;
    ZKV_STD_FRAME frame{};
    int error = 0;
    // Null, unlisted and destroyed handles get 0 from every call, GetLastError included, since no
    // decoder is there to hold a code.
    for (ZKV_STD_HANDLE handle : {ZKV_STD_HANDLE{nullptr}, stranger, destroyed}) {
        EXPECT_EQ(ZKV_STD_InputData(handle, &byte, 1), 0);
        EXPECT_EQ(ZKV_STD_GetOneFrame(handle, &frame), 0);
        EXPECT_EQ(ZKV_STD_GetLastError(handle, &error), 0);
        EXPECT_EQ(ZKV_STD_SetSkipAudio(handle, 0), 0);
        EXPECT_EQ(ZKV_STD_SetThrowBFrameNum(handle, 1), 0);
        EXPECT_EQ(ZKV_STD_SetSecretKey(handle, 1, 2, 3), 0);
    }
    EXPECT_EQ(not_a_handle, 0);
    // Destroying a NULL handle answers 0; any other value 1, listed or not.
    EXPECT_EQ(ZKV_STD_DestroyHandle(nullptr), 0);
    // A non-null handle that is not listed, even one already destroyed, still answers 1.
    EXPECT_EQ(ZKV_STD_DestroyHandle(stranger), 1);
    EXPECT_EQ(ZKV_STD_DestroyHandle(destroyed), 1);
    EXPECT_EQ(ZKV_STD_InputData(live.get(), &byte, 1), 1);  // the live one is untouched
}

TEST(FramegateHandles, LastErrorAndTheUnsupportedCalls) {
    Handle handle(Head());
    ASSERT_EQ(handle.created(), 1);
    // The unsupported calls differ: the B-frame count answers 0 without setting a code, while the
    // secret key sets NOT_SUPPORTED.
    EXPECT_EQ(ZKV_STD_SetThrowBFrameNum(handle.get(), 2), 0);
    EXPECT_EQ(handle.LastError(), 0);
    EXPECT_EQ(ZKV_STD_SetSecretKey(handle.get(), 1, 2, 3), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_NOT_SUPPORTED);
    EXPECT_EQ(handle.LastError(), 0);
    // A null out pointer answers 0 and leaves the code in place.
    EXPECT_EQ(ZKV_STD_GetLastError(handle.get(), nullptr), 0);
    // A code stays through successful calls until it is read.
    ZKV_STD_SetSecretKey(handle.get(), 0, 0, 0);
    // Neither the audio switch nor a stored byte clears the NOT_SUPPORTED set just before.
    EXPECT_EQ(ZKV_STD_SetSkipAudio(handle.get(), 1), 1);
    const std::uint8_t byte = 0;
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), &byte, 1), 1);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_NOT_SUPPORTED);
    ZKV_STD_FRAME* no_frame = nullptr;
    // A null frame record is a bad argument, not a missing frame.
    EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), no_frame), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_BAD_ARGUMENT);
}

TEST(FramegateHandles, InputArguments) {
    Handle handle(Head());
    ASSERT_EQ(handle.created(), 1);
    const std::uint8_t byte = 0;
    // Zero bytes is an empty push that succeeds even with null data; only a negative length, or
    // null data with bytes to read, is refused.
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), &byte, 0), 1);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), nullptr, 0), 1);
    EXPECT_EQ(handle.LastError(), 0);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), &byte, -1), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), nullptr, 16), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_BAD_ARGUMENT);
}

// A chunk larger than the free space is refused whole; a smaller one then fits.
TEST(FramegateHandles, AChunkThatDoesNotFitIsRefusedWhole) {
    Handle handle(Head(), 65536);
    ASSERT_EQ(handle.created(), 1);
    const Bytes bytes(65536, 0x11);
    // Storing 60000 of 65536 bytes leaves 5536 free: 6000 is refused without any part being
    // stored, 5536 fills the ring exactly, and after that even 1 byte is refused.
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), bytes.data(), 60000), 1);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), bytes.data(), 6000), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_BUFFER_FULL);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), bytes.data(), 5536), 1);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), bytes.data(), 1), 0);
}

// Packets that came with the header and do not fit the buffer size asked for grow the ring.
TEST(FramegateHandles, ACreationBlockLargerThanTheBufferGrowsIt) {
    const EncodedStream stream = CardStream(352, 288, 30);
    ASSERT_FALSE(stream.video.empty());
    Bytes block = StreamHead(stream);
    const Bytes packets = Packets(stream, true);
    // Over 64 KiB of packets with a requested size of 1 byte: creation must grow the ring to hold
    // the whole block, and every video frame must still come out.
    ASSERT_GT(packets.size(), 65536u);
    block.insert(block.end(), packets.begin(), packets.end());
    Handle handle(block, 1);
    ASSERT_EQ(handle.created(), 1);
    const auto frames = Drain(handle.get());
    EXPECT_EQ(frames.size(), stream.video.size());
}

TEST(FramegateHandles, BufferSizesAreCapped) {
    framegate::CZKVBaseDecoder decoder;
    const Bytes head = Head();
    // 0x7FFFFFFF is accepted but capped at ZKV_RING_MAX_CAPACITY; a second Open is refused with
    // ALREADY_OPEN and does not resize the ring.
    ASSERT_EQ(decoder.Open(head.data(), 78, 0x7FFFFFFF), 1);
    EXPECT_EQ(decoder.InputCapacity(), ZKV_RING_MAX_CAPACITY);
    EXPECT_EQ(decoder.Open(head.data(), 78, 65536), 0);
    EXPECT_EQ(decoder.last_error(), static_cast<std::uint32_t>(ZKV_STD_ERR_ALREADY_OPEN));
    EXPECT_EQ(decoder.InputCapacity(), ZKV_RING_MAX_CAPACITY);  // the open one unchanged
}

TEST(FramegateHandles, AFailedInputBufferFailsTheOpenAndLeavesNothing) {
    const int instances = moxInstanceCount();
    framegate::CZKVBaseDecoder decoder;
    const Bytes head = Head();
    // Allocation failure is switched on only around Open and off again before any check, so no
    // later allocation in the run is made to fail.
    CFrameRingBuffer::FailAllocationsForTesting(true);
    const int opened = decoder.Open(head.data(), 78, 65536);
    CFrameRingBuffer::FailAllocationsForTesting(false);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(decoder.last_error(), static_cast<std::uint32_t>(ZKV_STD_ERR_NO_MEMORY));
    // After the failed Open, no decoder instance is held or counted, and input is refused.
    EXPECT_FALSE(decoder.HoldsDecoder());
    EXPECT_EQ(moxInstanceCount(), instances);
    const std::uint8_t byte = 0;
    EXPECT_EQ(decoder.InputData(&byte, 1), 0);
}

TEST(FramegateHandles, DestroyingReleasesTheDecoderInstance) {
    const int instances = moxInstanceCount();
    ZKV_STD_HANDLE handles[3] = {};
    const Bytes head = Head();
    for (auto& h : handles) ASSERT_EQ(ZKV_STD_CreateHandle(head.data(), 78, 65536, &h), 1);
    // Each created handle holds one decoder instance, and destroying the handle releases it.
    EXPECT_EQ(moxInstanceCount(), instances + 3);
    for (auto& h : handles) ZKV_STD_DestroyHandle(h);
    EXPECT_EQ(moxInstanceCount(), instances);
}

// A second copy of the library, loaded and unloaded with handles still open: the unload
// releases every one of them.
TEST(FramegateHandles, UnloadingReleasesEveryHandle) {
    testing_support::TempDir dir;
    // A copy under a new name loads as a second module with its own handle list, apart from the
    // one this test binary uses.
    const auto copy = dir.path() / "libframegate_copy.so";
    std::filesystem::copy_file(ZKV_FRAMEGATE_LIBRARY, copy);
    const int instances = moxInstanceCount();
    HMODULE library = LoadLibraryW(platform::Utf8ToUtf16(copy.string()).c_str());
    ASSERT_NE(library, nullptr);
    using Create = int (*)(const std::uint8_t*, int, int, ZKV_STD_HANDLE*);
    // The exported address is cast through a plain function pointer type before it becomes the
    // typed one.
    auto create = reinterpret_cast<Create>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "ZKV_STD_CreateHandle")));
    ASSERT_NE(create, nullptr);
    const Bytes head = Head();
    for (int i = 0; i < 4; ++i) {
        ZKV_STD_HANDLE handle = nullptr;
        // These handles are left open on purpose; only the unload may release them.
        ASSERT_EQ(create(head.data(), 78, 65536, &handle), 1);
    }
    EXPECT_EQ(moxInstanceCount(), instances + 4);
    // Unloading destroys the copy's static handle list, and that list's destructor deletes each
    // decoder still listed.
    FreeLibrary(library);
    EXPECT_EQ(moxInstanceCount(), instances);
}

}  // namespace
}  // namespace framegate_test
