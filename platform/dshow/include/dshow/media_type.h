// Media type records and their helpers. AM_MEDIA_TYPE holds its format block in task memory;
// the free functions copy and free such records, and CMediaType owns one (copies are deep,
// equality compares major type, subtype, format type and the format bytes). Every allocation
// can fail: the functions then answer E_OUTOFMEMORY (or NULL) and leave nothing allocated.
#pragma once

#include "dshow/formats.h"
#include "dshow/guids.h"
#include "dshow/types.h"
#include "win32/types.h"

// Frees the format block (and releases pUnk) and clears them; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// FreeMediaType, then frees the record itself (one from CreateMediaType). NULL is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A deep copy in task memory (free with DeleteMediaType); NULL when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep-copies `source` into `target`, whose old contents are not freed; E_OUTOFMEMORY leaves
// `target` with no format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

// A media type that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
  public:
    // No major type, subtype or format; fixed-size samples of size 1.
    CMediaType();
    explicit CMediaType(const GUID* major);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result = nullptr);
    CMediaType(const CMediaType& type, HRESULT* result = nullptr);
    ~CMediaType();

    // On a failed copy the type is left empty (as after InitMediaType).
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);

    // Major type, subtype, format type, format size and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }
    bool IsValid() const;  // a major type is set

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG size);  // 0 makes the samples variable-sized
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of `length` bytes; FALSE when memory runs out.
    BOOL SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();
    // A zeroed format block of `length` bytes (an existing one of that size is kept); NULL when
    // memory runs out, and the old block is then gone.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the block keeping its bytes; NULL (and the old block kept) when memory runs out.
    BYTE* ReallocFormatBuffer(ULONG length);

    // Empties the type to the state of a fresh CMediaType.
    void InitMediaType();
    // The major type or the subtype is GUID_NULL, or the format type is GUID_NULL.
    BOOL IsPartiallySpecified() const;
    // This type matches `partial`, whose GUID_NULL fields match anything.
    BOOL MatchesPartial(const CMediaType* partial) const;
};
