// The process-wide list of decoder handles, in creation order. Every export that takes a handle
// looks it up here first, so an unlisted or destroyed handle is refused, never used. The list
// owns its decoders; when it goes (at the library's unload) every decoder still listed is
// deleted. Its own lock guards the list only; a handle's calls are the caller's to serialise.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "zkv_decoder.h"

namespace framegate {

class HandleList {
  public:
    HandleList() = default;
    ~HandleList();
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    // Lists the decoder and returns its handle.
    ZKV_STD_HANDLE Add(std::unique_ptr<CZKVDecoder> decoder);
    // The listed decoder of a handle, or nullptr. The value is compared, never dereferenced.
    CZKVDecoder* Find(ZKV_STD_HANDLE handle) const;
    // Unlists and deletes the decoder of a handle; false when it was not listed.
    bool Destroy(ZKV_STD_HANDLE handle);
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<CZKVDecoder>> decoders_;
};

// The library's one list.
HandleList& Handles();

}  // namespace framegate
