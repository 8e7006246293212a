// The exported ZKV_STD_* functions: each looks its handle up in the handle list (NULL, unlisted
// and destroyed handles answer 0 and are never used) and calls the decoder. Nothing throws
// across the C boundary: a failed allocation is reported as ZKV_STD_ERR_NO_MEMORY.
#include <memory>
#include <new>

#include "base_decoder.h"
#include "handle_list.h"
#include "zkv/framegate.h"

namespace {

using framegate::CZKVDecoder;
using framegate::Handles;

// Runs `call` on the listed decoder of `handle`; 0 for any other handle.
template <typename Call>
int WithDecoder(ZKV_STD_HANDLE handle, Call call) {
    CZKVDecoder* decoder = Handles().Find(handle);
    if (!decoder) return 0;
    try {
        return call(*decoder);
    } catch (const std::bad_alloc&) {
        decoder->set_last_error(ZKV_STD_ERR_NO_MEMORY);
        return 0;
    }
}

}  // namespace

int ZKV_STD_CreateHandle(const uint8_t* header, int length, int bufferSize,
                         ZKV_STD_HANDLE* handle) {
    if (!handle) return 0;
    std::unique_ptr<CZKVDecoder> decoder(new (std::nothrow) framegate::CZKVBaseDecoder);
    if (!decoder) return 0;
    try {
        // Listed before it opens: a handle whose Open fails still tells why, and is released.
        *handle = Handles().Add(std::move(decoder));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return WithDecoder(*handle, [&](CZKVDecoder& d) { return d.Open(header, length, bufferSize); });
}

int ZKV_STD_InputData(ZKV_STD_HANDLE handle, const uint8_t* data, int length) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.InputData(data, length); });
}

int ZKV_STD_GetOneFrame(ZKV_STD_HANDLE handle, ZKV_STD_FRAME* frame) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.GetOneFrame(frame); });
}

int ZKV_STD_DestroyHandle(ZKV_STD_HANDLE handle) {
    if (!handle) return 0;
    Handles().Destroy(handle);
    return 1;
}

int ZKV_STD_GetLastError(ZKV_STD_HANDLE handle, int* error) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.GetLastError(error); });
}

int ZKV_STD_SetThrowBFrameNum(ZKV_STD_HANDLE handle, int count) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.SetThrowBFrameNum(count); });
}

int ZKV_STD_SetSkipAudio(ZKV_STD_HANDLE handle, int skip) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.SetSkipAudio(skip); });
}

int ZKV_STD_SetSecretKey(ZKV_STD_HANDLE handle, uint32_t key1, uint32_t key2, uint32_t key3) {
    return WithDecoder(handle, [&](CZKVDecoder& d) { return d.SetSecretKey(key1, key2, key3); });
}
