// Filter libraries and whole graphs for the tests of the kit's filters. RegisteredLibrary
// registers a filter library (an in-process server) into the process's registry through its own
// DllRegisterServer, as the registration tool does, and unregisters it again at the end of its
// scope; CoCreateInstance and intelligent connect then find its classes. GraphManager holds a
// graph manager made through COM with its control interface. Create a TempRegistry first.
#pragma once

#include <string>
#include <vector>

#include "dshow/dshow.h"

namespace testing_support::dshow {

class RegisteredLibrary {
  public:
    explicit RegisteredLibrary(const std::string& path);
    ~RegisteredLibrary();
    RegisteredLibrary(const RegisteredLibrary&) = delete;
    RegisteredLibrary& operator=(const RegisteredLibrary&) = delete;

    // What DllRegisterServer answered (E_FAIL when the library or the entry could not be found).
    HRESULT result() const { return result_; }
    // One of the library's exports, NULL when it has none of that name.
    void* Export(const char* name) const;

  private:
    HMODULE module_ = nullptr;
    HRESULT result_ = E_FAIL;
};

class GraphManager {
  public:
    GraphManager();  // check graph() before use: NULL when the class could not be made
    ~GraphManager();
    GraphManager(const GraphManager&) = delete;
    GraphManager& operator=(const GraphManager&) = delete;

    IGraphBuilder* graph() const { return graph_; }
    HRESULT Run();
    HRESULT Stop();
    // The names of the filters in the graph, in its enumeration order.
    std::vector<std::u16string> FilterNames();

  private:
    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
};

// The name of the filter that `pin` is connected to ("" when it is not connected).
std::u16string PeerFilterName(IPin* pin);

}  // namespace testing_support::dshow
