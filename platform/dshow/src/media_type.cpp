// Media type records: deep copies in task memory, freeing, and CMediaType.
#include "dshow/media_type.h"

#include <cstring>

#include "com/taskmem.h"

// Frees the format block and releases pUnk, leaving the GUIDs and sample fields as they are. Both
// pointers are cleared, so a second call frees nothing more.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0 || type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The record itself must be in task memory, as CreateMediaType makes it.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// Copies every field, then gives the target its own format block and its own pUnk reference. The
// target's old format and pUnk are overwritten without being freed, so a target holding them is
// freed first, as Set does. On allocation failure the target keeps the source's GUIDs but has no
// format and no pUnk, so freeing it leaves the source untouched.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return E_POINTER;
    // Copying onto itself would swap in a duplicate block and add a second pUnk reference while
    // the originals stay unreleased.
    if (target == source) return S_OK;
    *target = *source;
    // A size with a null block, or a block with size zero, becomes an empty format in the copy.
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

// Returns a record in task memory for DeleteMediaType. On a null source or a failed allocation it
// returns null and leaves no partial record.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    if (!source) return nullptr;
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

namespace {

// The empty state: null GUIDs, no format, no pUnk, and fixed-size samples of one byte.
void Empty(AM_MEDIA_TYPE& type) {
    std::memset(&type, 0, sizeof type);
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 1;
}

}  // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    Empty(*this);
}

CMediaType::CMediaType(const GUID* major) : CMediaType() {
    if (major) majortype = *major;
}

// `result` is written only on failure, so the caller presets it. A failed copy leaves the object
// empty.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result) : CMediaType() {
    const HRESULT hr = Set(type);
    if (result && FAILED(hr)) *result = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* result) : CMediaType() {
    const HRESULT hr = Set(type);
    if (result && FAILED(hr)) *result = hr;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

HRESULT CMediaType::Set(const CMediaType& type) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Without this check, a self-assignment would free the very format it then copies. On failure
    // the type is reset to empty; operator= drops the result.
    if (&type == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr)) {
        Empty(*this);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Format bytes are compared only when the GUIDs and sizes agree, and a size of zero matches
// whatever the pointers are. pUnk and the sample fields are not compared.
bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype ||
        formattype != other.formattype || cbFormat != other.cbFormat)
        return false;
    if (cbFormat == 0) return true;
    // With a nonzero size, a missing block equals only another missing block.
    if (!pbFormat || !other.pbFormat) return pbFormat == other.pbFormat;
    return std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

bool CMediaType::IsValid() const {
    return majortype != GUID_NULL;
}

// Variable-size samples report 0, which SetSampleSize maps back to variable size.
ULONG CMediaType::GetSampleSize() const {
    return bFixedSizeSamples ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG size) {
    // Zero only clears bFixedSizeSamples, and lSampleSize keeps its old value.
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL compressed) {
    bTemporalCompression = compressed;
}

// The new block is filled before the old one is freed, so a `format` pointing into the current
// block still copies correctly, and a failed allocation keeps the old format. A length of 0 clears
// the format.
BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (!format) return FALSE;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return FALSE;
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    // An existing block of exactly this length is reused and zeroed. Any other block is freed
    // before the allocation, so on failure the type has no format at all.
    if (pbFormat && cbFormat == length) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    ResetFormatBuffer();
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Keeps the smaller of the old and new sizes and zero-fills the rest: growing 8 bytes to 12 keeps
// the 8 and adds 4 zeros. On failure, or for length 0, the old block stays as it was.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    Empty(*this);
}

// The subtype plays no part in this test.
BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

// A null partial matches anything, and a GUID_NULL field in it matches any value. The format is
// compared only when the partial names a formattype, and then its length and bytes must match
// exactly.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!partial) return TRUE;
    if (partial->majortype != GUID_NULL && majortype != partial->majortype) return FALSE;
    if (partial->subtype != GUID_NULL && subtype != partial->subtype) return FALSE;
    if (partial->formattype != GUID_NULL) {
        if (formattype != partial->formattype || cbFormat != partial->cbFormat) return FALSE;
        if (cbFormat != 0 && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}
