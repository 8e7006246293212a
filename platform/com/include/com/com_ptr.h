// A counted reference to a COM interface: AddRef on copy, Release on destruction. Used by the
// graph manager for every reference it keeps or passes between its parts, and by the libraries
// that hold interfaces of the platform.
#pragma once

#include <cstddef>
#include <utility>

#include "com/unknown.h"

namespace platform::com {

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            if (other.p_) other.p_->AddRef();
            Reset();
            p_ = other.p_;
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    // Takes a reference of its own on `p`.
    static ComPtr Retain(T* p) {
        ComPtr result;
        result.p_ = p;
        if (p) p->AddRef();
        return result;
    }
    // Takes over the reference the caller holds on `p`.
    static ComPtr Adopt(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases the held reference and answers the slot for an out-parameter.
    T** put() {
        Reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }

    // QueryInterface for `iid` (the identifier of U); empty when the object lacks it.
    template <typename U>
    ComPtr<U> As(REFIID iid) const {
        void* raw = nullptr;
        if (!p_ || FAILED(p_->QueryInterface(iid, &raw)) || !raw) return {};
        return ComPtr<U>::Adopt(static_cast<U*>(raw));
    }

  private:
    T* p_ = nullptr;
};

}  // namespace platform::com
