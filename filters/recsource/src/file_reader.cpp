// The recording reader filter object.
#include "file_reader.h"

#include <new>
#include <string>

#include "audio_out_pin.h"
#include "video_out_pin.h"
#include "win32/strings.h"

namespace zkv::recsource {

namespace {

// The longest name in the ANSI code page, with its terminator.
constexpr int kMaxName = 260;

}  // namespace

CUnknown* CZKVFileReader::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CZKVFileReader(outer, result);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CZKVFileReader::CZKVFileReader(LPUNKNOWN outer, HRESULT* result)
    : CSource(nullptr, outer, CLSID_ZKVFileReader, result) {
    m_pVideoPin = new (std::nothrow) CVideoOutPin(result, this);
    m_pAudioPin = new (std::nothrow) CAudioOutPin(result, this);
    if ((!m_pVideoPin || !m_pAudioPin) && result) *result = E_OUTOFMEMORY;
}

CZKVFileReader::~CZKVFileReader() {
    // A pin's thread calls into the pin: it ends before the pins go.
    Stop();
    delete m_pVideoPin;
    delete m_pAudioPin;
}

HRESULT CZKVFileReader::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    if (riid == IID_IVEXAFileReader)
        return GetInterface(static_cast<IVEXAFileReader*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
}

int CZKVFileReader::GetPinCount() {
    return m_pVideoPin && m_pAudioPin ? kPinCount : 0;
}

CBasePin* CZKVFileReader::GetPin(int index) {
    if (!m_pVideoPin || !m_pAudioPin) return nullptr;
    if (index == 0) return m_pVideoPin;
    if (index == 1) return m_pAudioPin;
    return nullptr;
}

HRESULT CZKVFileReader::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    const std::u16string_view name(id);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && name == candidate->Name())
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CZKVFileReader::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE*) {
    if (!file_name) return E_POINTER;
    if (!m_pVideoPin || !m_pAudioPin) return E_UNEXPECTED;
    std::lock_guard loading(m_LoadLock);
    // The pins' files and types change: not while they stream.
    if (IsActive()) return VFW_E_WRONG_STATE;
    // Every failure below leaves the filter with no file, as before its first Load.
    char name[kMaxName];
    if (WideCharToMultiByte(CP_ACP, 0, file_name, -1, name, kMaxName, nullptr, nullptr) > 0 &&
        m_pVideoPin->LoadFile(name) && m_pAudioPin->LoadFile(name))
        return S_OK;
    m_pVideoPin->CloseFile();
    m_pAudioPin->CloseFile();
    return E_FAIL;
}

HRESULT CZKVFileReader::GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE*) {
    if (!file_name) return E_POINTER;
    const std::string name = m_pVideoPin ? m_pVideoPin->FileName() : std::string();
    // A byte of the ANSI code page gives at most one UTF-16 unit.
    const int capacity = static_cast<int>(name.size()) + 1;
    *file_name = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<std::size_t>(capacity) * 2));
    if (!*file_name) return E_OUTOFMEMORY;
    if (MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, *file_name, capacity) <= 0)
        (*file_name)[0] = 0;
    return S_OK;
}

int CZKVFileReader::GetFileTotalFrames() {
    return m_pVideoPin ? m_pVideoPin->TotalFrames() : 0;
}

int CZKVFileReader::GetCurrentFrameNum() {
    return m_pVideoPin ? m_pVideoPin->CurrentFrameNumber() : 0;
}

}  // namespace zkv::recsource
