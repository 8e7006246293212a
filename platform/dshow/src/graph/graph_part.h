// A group of the graph manager's interfaces that lives inside the graph object and shares its
// identity: its IUnknown methods go to the graph's, so every interface reaches every other by
// QueryInterface and the graph's reference count covers them all.
#pragma once

#include "com/unknown.h"

namespace platform::dshow::graph {

template <typename... Interfaces>
class GraphPart : public Interfaces... {
  public:
    explicit GraphPart(IUnknown& outer) : outer_(outer) {}
    GraphPart(const GraphPart&) = delete;
    GraphPart& operator=(const GraphPart&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return outer_.QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_.Release(); }

  protected:
    ~GraphPart() = default;
    IUnknown& outer() { return outer_; }

  private:
    IUnknown& outer_;
};

}  // namespace platform::dshow::graph
