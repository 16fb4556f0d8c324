// The multi-plane sample ring: the audio engine's output ring, into which
// render streams mix and from which the isochronous OUT transfers read, and
// the overflow ring of every client stream buffer.
//
// Up to 32 planes advance together under one write and one read index
// (elements; bytes in the byte-granular rings the driver uses). One element
// always stays free: the ring is empty when write = read. The first `guard`
// elements of every plane are mirrored behind its end so that a read or a DMA
// transfer that starts near the end stays contiguous.
//
// No lock of its own: the owner serialises every call (the engine's
// configuration lock, the client stream's lock). Everything but allocation
// and freeing runs at DISPATCH_LEVEL without allocating. Contiguous planes
// are freed at PASSIVE_LEVEL only: an owner that replaces a contiguous ring
// under a spin lock allocates the new one first and swaps it in.
#pragma once

#include <wdm.h>

#include "audio/SampleConverter.h"

class PacketMixer {
public:
    static constexpr ULONG kMaxPlanes = 32;

    PacketMixer();
    ~PacketMixer();
    PacketMixer(const PacketMixer&) = delete;
    PacketMixer& operator=(const PacketMixer&) = delete;

    // Sizes the ring; a length of 0 or 1 frees it (teardown). Every plane is
    // zeroed, both indices reset and the silence patterns forgotten. Returns
    // S_OK, E_FAIL (more than 32 planes, no element sizes: nothing changed) or
    // E_OUTOFMEMORY (the ring is then empty). Contiguous planes are physically
    // contiguous below 4 GB and page-rounded so parts can go to the USB stack.
    HRESULT Allocate(ULONG length, ULONG planes, ULONG guard, bool contiguous);
    HRESULT AllocateStrided(ULONG length, ULONG planes, const ULONG* elementSizes, ULONG guard, bool contiguous);

    // Exchanges the rings, indices and silence patterns of the two mixers;
    // DISPATCH_LEVEL, allocates and frees nothing.
    void Swap(PacketMixer& other);

    // The plane's silence, repeated in whole units by Clear and Consume; a
    // plane without one uses the previous plane's. The memory stays the
    // caller's and must outlive the next allocation.
    void SetSilencePattern(ULONG plane, const VOID* pattern, ULONG size);

    // Both indices to 0, every plane filled with silence.
    void Clear();

    // Free elements from `position` (the write index when at or past the
    // length) up to one before the read index, over plane 0's element size.
    ULONG FreeSpace(ULONG position) const;

    // Marks [position, position + count) written: returns the new write index,
    // or E_INVALIDARG (index unchanged) when that would overtake the read index.
    // A position at or past the length means the write index.
    HRESULT SetWrite(ULONG position, ULONG count);

    // Copies `count` elements from each plane's source (from `sourceOffset`
    // on; null sources are skipped) to the write index. S_OK or E_INVALIDARG
    // when they do not fit.
    HRESULT WriteBytes(const VOID* const* sources, ULONG sourceOffset, ULONG count);

    // The filled elements from the read index: `first` up to the ring's end,
    // `second` wrapped to its start. Unless `raw`, `first` reaches into the
    // guard mirror as far as it holds valid data.
    void GetReadRegion(bool raw, ULONG* readIndex, ULONG* first, ULONG* second) const;

    // Silences `count` bytes from the read index (which `position` must be:
    // else E_FAIL) and advances it; returns the new read index. Byte-granular
    // rings only (else E_NOTIMPL).
    HRESULT Consume(ULONG position, ULONG count);

    // Copies `count` filled bytes of each plane to its destination (null ones
    // skipped) and advances the read index, which it returns. E_INVALIDARG when
    // count is not below the length or more than is filled; E_NOTIMPL when not
    // byte-granular.
    HRESULT Read(VOID* const* destinations, ULONG count);

    // Converts `frames` frames from the source buffers into the ring at the
    // write index (adding to its samples with `mix`) and advances it.
    // `channels` source channels (0: all from the source's first channel on)
    // go to the ring's channels from ring.FirstChannel on; the ring's frame
    // has ring.FrameChannels samples of ring.Width, kept in one interleaved
    // plane, one plane per stereo pair or one plane per channel. Only whole
    // frames that fit are written; the rest is dropped. A null source buffer
    // contributes nothing.
    // Returns S_OK, S_FALSE without source buffers, E_INVALIDARG for a layout
    // it cannot serve, E_NOTIMPL for an unsupported sample pair.
    HRESULT WriteConverted(const SampleBuffers& source, const SampleLayout& ring, ULONG channels, ULONG frames,
                           bool mix);

    ULONG WriteIndex() const { return m_WriteIndex; }
    ULONG ReadIndex() const { return m_ReadIndex; }
    ULONG PlaneCount() const { return m_PlaneCount; }
    PUCHAR Plane(ULONG plane) const { return plane < m_PlaneCount ? m_Planes[plane] : nullptr; }
    ULONG ElementSize(ULONG plane) const { return m_ElementSizes[plane < kMaxPlanes ? plane : 0]; }
    ULONG PlaneSize(ULONG plane) const { return plane < m_PlaneCount ? m_PlaneSizes[plane] : 0; }
    ULONG Length() const { return m_Length; }
    ULONG Guard() const { return m_Guard; }
    bool IsByteGranular() const { return m_ByteGranular != FALSE; }
    bool IsContiguous() const { return m_Contiguous != FALSE; }

private:
    void FreePlanes(ULONG from);
    void MakeEmpty();
    ULONG Filled() const;
    void MirrorToGuard(ULONG from, ULONG count);
    const UCHAR* SilenceOf(ULONG plane) const;
    void FillSilence(PUCHAR at, ULONG bytes, const UCHAR* pattern) const;
    void ConvertPart(ULONG ringOffset, ULONG sourceFrame, const SampleBuffers& source, const SampleLayout& plane,
                     ULONG channels, ULONG frames, bool mix);

    ULONG m_WriteIndex;
    ULONG m_ReadIndex;
    ULONG m_PlaneCount;
    PUCHAR m_Planes[kMaxPlanes];
    BOOLEAN m_ByteGranular;
    ULONG m_ElementSizes[kMaxPlanes];
    const UCHAR* m_Patterns[kMaxPlanes];
    ULONG m_PatternSize;
    ULONG m_Length;
    ULONG m_PlaneSizes[kMaxPlanes];  // bytes allocated
    BOOLEAN m_Contiguous;
    ULONG m_Guard;
};
