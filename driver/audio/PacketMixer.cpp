/*
 * Keeps audio in a ring of one or more separately allocated planes that share one write index and
 * one read index. An optional guard after the ring's end mirrors its first elements, so a reader
 * can take a wrapped region in one run. AllocateStrided sizes the planes, reusing them when they
 * are large enough, and zeroes them. Writers move the write index through WriteBytes, SetWrite or
 * WriteConverted, which reshapes and converts samples through ConvertPart. Readers move the read
 * index with Read, or with Consume, which also overwrites the consumed span with silence.
 * FreeSpace leaves one element unused, so equal indices read as empty.
 */
#include "audio/PacketMixer.h"

#include <cstring>
#include <utility>

#include "core/PoolTags.h"

namespace {

// Contiguous planes are rounded up to whole pages of this size.
constexpr ULONG kPageSize = 4096;
// Indices come back in an HRESULT beside the error codes: keep them positive.
constexpr ULONGLONG kMaxRingElements = 0x7FFFFFFF;

ULONG Min(ULONG a, ULONG b) {
    return a < b ? a : b;
}

// Only the magnitude of a width counts for its byte size: -4 and 4 both give 4.
ULONG SampleBytes(LONG width) {
    return ULONG(width < 0 ? -width : width);
}

// Contiguous planes must lie below the 4 GiB physical boundary given as the highest acceptable
// address. Other planes come from nonpaged pool under the mixer's tag.
PUCHAR AllocatePlane(ULONG bytes, bool contiguous) {
    if (contiguous) {
        PHYSICAL_ADDRESS highest;
        highest.QuadPart = 0xFFFFFFFF;
        return static_cast<PUCHAR>(MmAllocateContiguousMemory(bytes, highest));
    }
    return static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kMixerPoolTag));
}

// The flag must match how the plane was allocated. FreePlanes passes m_Contiguous, which
// AllocateStrided changes only when it reallocates every plane.
void FreePlane(PUCHAR plane, bool contiguous) {
    if (contiguous) {
        MmFreeContiguousMemory(plane);
    } else {
        ExFreePoolWithTag(plane, kMixerPoolTag);
    }
}

}  // namespace

// Element sizes start at 1, so a new mixer is byte granular and holds no planes until
// AllocateStrided.
PacketMixer::PacketMixer()
    : m_WriteIndex(0),
      m_ReadIndex(0),
      m_PlaneCount(0),
      m_Planes(),
      m_ByteGranular(TRUE),
      m_ElementSizes(),
      m_Patterns(),
      m_PatternSize(0),
      m_Length(0),
      m_PlaneSizes(),
      m_Contiguous(FALSE),
      m_Guard(0) {
    for (ULONG& size : m_ElementSizes)
        size = 1;
}

PacketMixer::~PacketMixer() {
    FreePlanes(0);
}

// Releases planes from index `from` on and lowers the count to `from`, leaving lower planes in
// place. A `from` at or above the count does nothing.
void PacketMixer::FreePlanes(ULONG from) {
    for (ULONG p = from; p < m_PlaneCount; ++p) {
        FreePlane(m_Planes[p], m_Contiguous != FALSE);
        m_Planes[p] = nullptr;
        m_PlaneSizes[p] = 0;
    }
    if (m_PlaneCount > from)
        m_PlaneCount = from;
}

// A zero length makes Filled and FreeSpace return 0, so any later write of one or more elements is
// refused.
void PacketMixer::MakeEmpty() {
    FreePlanes(0);
    m_Length = 0;
    m_Guard = 0;
    m_ByteGranular = TRUE;
    for (ULONG& size : m_ElementSizes)
        size = 1;
}

// Every plane gets an element size of 1, which keeps the ring byte granular for Read and Consume.
HRESULT PacketMixer::Allocate(ULONG length, ULONG planes, ULONG guard, bool contiguous) {
    static const ULONG ones[kMaxPlanes] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return AllocateStrided(length, planes, ones, guard, contiguous);
}

// Exchanges every field, including ownership of the planes, so two mixers trade storage without
// copying or freeing any of it.
void PacketMixer::Swap(PacketMixer& other) {
    std::swap(m_WriteIndex, other.m_WriteIndex);
    std::swap(m_ReadIndex, other.m_ReadIndex);
    std::swap(m_PlaneCount, other.m_PlaneCount);
    std::swap(m_Planes, other.m_Planes);
    std::swap(m_ByteGranular, other.m_ByteGranular);
    std::swap(m_ElementSizes, other.m_ElementSizes);
    std::swap(m_Patterns, other.m_Patterns);
    std::swap(m_PatternSize, other.m_PatternSize);
    std::swap(m_Length, other.m_Length);
    std::swap(m_PlaneSizes, other.m_PlaneSizes);
    std::swap(m_Contiguous, other.m_Contiguous);
    std::swap(m_Guard, other.m_Guard);
}

// Passive level, or dispatch level for pool planes (the client stream
// reallocates under its spin lock).
HRESULT PacketMixer::AllocateStrided(ULONG length, ULONG planes, const ULONG* elementSizes, ULONG guard,
                                     bool contiguous) {
    if (planes > kMaxPlanes || elementSizes == nullptr)
        return E_FAIL;

    // Indices and silence patterns are reset even if the allocation later fails, so a pattern must
    // be set again after every allocation.
    m_WriteIndex = 0;
    m_ReadIndex = 0;
    for (const UCHAR*& pattern : m_Patterns)
        pattern = nullptr;
    m_PatternSize = 0;
    // Zero planes is taken as one, and a zero element size as 1.
    if (planes == 0)
        planes = 1;
    ULONG sizes[kMaxPlanes];
    for (ULONG p = 0; p < planes; ++p)
        sizes[p] = elementSizes[p] != 0 ? elementSizes[p] : 1;

    // A length of 0 or 1 leaves no planes and returns S_OK, because a one-element ring could never
    // have a free element.
    if (length <= 1) {
        MakeEmpty();
        return S_OK;
    }

    // Planes beyond the new count are released first, so the reuse check below only sees planes
    // that will still be used.
    FreePlanes(planes);
    // A guard below 2 is dropped, and any other is capped at the length: a guard of 100 on a
    // length of 64 becomes 64, and a guard of 1 becomes 0.
    guard = guard >= 2 ? Min(guard, length) : 0;
    ULONG needed[kMaxPlanes];
    bool granular = true;
    for (ULONG p = 0; p < planes; ++p) {
        // Example: length 1000, guard 64 and 4-byte elements need 4256 bytes, or 8192 once rounded
        // to pages for contiguous memory.
        const ULONGLONG elements = ULONGLONG(length) + guard;
        ULONGLONG bytes = elements * sizes[p];
        if (contiguous)
            bytes = (bytes + kPageSize - 1) / kPageSize * kPageSize;
        // The element limit keeps indices returned as an HRESULT positive, and the byte limit
        // keeps a plane size within a ULONG. Either failure empties the mixer.
        if (elements > kMaxRingElements || bytes > 0xFFFFFFFFull) {
            MakeEmpty();
            return E_OUTOFMEMORY;
        }
        needed[p] = ULONG(bytes);
        granular = granular && sizes[p] == 1;
    }

    // Existing planes are reused only if the plane count does not grow, the memory kind is
    // unchanged and each plane is already large enough. Otherwise all of them are replaced.
    bool reallocate = planes > m_PlaneCount || contiguous != (m_Contiguous != FALSE);
    for (ULONG p = 0; p < m_PlaneCount; ++p) {
        if (needed[p] > m_PlaneSizes[p])
            reallocate = true;
    }
    if (reallocate) {
        FreePlanes(0);
        m_Contiguous = contiguous ? TRUE : FALSE;
        for (ULONG p = 0; p < planes; ++p) {
            m_Planes[p] = AllocatePlane(needed[p], contiguous);
            // A failed allocation frees the planes already allocated in this call as well, and
            // leaves the mixer empty.
            if (m_Planes[p] == nullptr) {
                MakeEmpty();
                return E_OUTOFMEMORY;
            }
            m_PlaneSizes[p] = needed[p];
            m_PlaneCount = p + 1;
        }
    }

    // Reused planes keep their older, possibly larger, sizes in m_PlaneSizes. The memset below
    // clears each plane in full, guard included.
    m_PlaneCount = planes;
    m_Length = length;
    m_Guard = guard;
    m_ByteGranular = granular ? TRUE : FALSE;
    for (ULONG p = 0; p < kMaxPlanes; ++p)
        m_ElementSizes[p] = p < planes ? sizes[p] : 1;
    for (ULONG p = 0; p < m_PlaneCount; ++p)
        std::memset(m_Planes[p], 0, m_PlaneSizes[p]);
    return S_OK;
}

// The pointer is stored, not copied, so the pattern must outlive its use. One size applies to the
// patterns of all planes.
void PacketMixer::SetSilencePattern(ULONG plane, const VOID* pattern, ULONG size) {
    if (plane >= kMaxPlanes)
        return;
    m_Patterns[plane] = static_cast<const UCHAR*>(pattern);
    m_PatternSize = size;
}

// Takes the nearest pattern at or below `plane`: with patterns only on planes 0 and 2, plane 3
// uses plane 2's. Testing p-- > 0 reaches plane 0 without the unsigned index wrapping.
const UCHAR* PacketMixer::SilenceOf(ULONG plane) const {
    for (ULONG p = plane + 1; p-- > 0;) {
        if (m_Patterns[p] != nullptr)
            return m_Patterns[p];
    }
    return nullptr;
}

// Whole patterns only: a partial unit at the end is left as it was.
void PacketMixer::FillSilence(PUCHAR at, ULONG bytes, const UCHAR* pattern) const {
    // With no pattern or a zero pattern size, the span is zeroed in full instead.
    if (pattern == nullptr || m_PatternSize == 0) {
        std::memset(at, 0, bytes);
        return;
    }
    for (ULONG n = bytes / m_PatternSize; n > 0; --n, at += m_PatternSize) {
        std::memcpy(at, pattern, m_PatternSize);
    }
}

// Every plane, guard included, is refilled with plane 0's pattern, not the per-plane choice that
// SilenceOf makes.
void PacketMixer::Clear() {
    m_WriteIndex = 0;
    m_ReadIndex = 0;
    for (ULONG p = 0; p < m_PlaneCount; ++p)
        FillSilence(m_Planes[p], m_PlaneSizes[p], m_Patterns[0]);
}

// Example: length 64, write 10, read 60 gives (10 + 64 - 60) % 64 = 14 filled.
ULONG PacketMixer::Filled() const {
    return m_Length == 0 ? 0 : (m_WriteIndex + m_Length - m_ReadIndex) % m_Length;
}

// A position past the ring means the current write index. Example: length 64, read 60, position 10
// gives (60 + 64 - 10 - 1) % 64 = 49, which is 64 less the 14 filled less the one element kept
// free.
ULONG PacketMixer::FreeSpace(ULONG position) const {
    if (m_Length == 0)
        return 0;
    if (position >= m_Length)
        position = m_WriteIndex;
    return (m_ReadIndex + m_Length - position - 1) % m_Length / m_ElementSizes[0];
}

// Copies elements [from, from + count) of every plane to the same offset past the ring's end.
// Callers pass only ranges inside the guard.
void PacketMixer::MirrorToGuard(ULONG from, ULONG count) {
    for (ULONG p = 0; p < m_PlaneCount; ++p) {
        const ULONG size = m_ElementSizes[p];
        std::memcpy(m_Planes[p] + size_t(m_Length + from) * size, m_Planes[p] + size_t(from) * size,
                    size_t(count) * size);
    }
}

// Advances the write index over data already in place, refreshing the guard copy of whatever falls
// in the first m_Guard elements. It returns the new index, or E_INVALIDARG when count exceeds the
// free space.
HRESULT PacketMixer::SetWrite(ULONG position, ULONG count) {
    if (position >= m_Length)
        position = m_WriteIndex;
    if (count > FreeSpace(position))
        return E_INVALIDARG;
    if (m_Length == 0)
        return HRESULT(m_WriteIndex);

    // Example: length 64, guard 8, position 60, count 10 gives end 70 and next 6. The wrapped part
    // mirrors elements 0 to 5 only, since the start lies past the guard.
    const ULONG end = position + count;
    const bool wrapped = end >= m_Length;
    const ULONG next = wrapped ? end - m_Length : end;
    if (position < m_Guard)
        MirrorToGuard(position, Min(end, m_Guard) - position);
    if (wrapped)
        MirrorToGuard(0, Min(m_Guard, next));
    m_WriteIndex = next;
    return HRESULT(next);
}

// Count and sourceOffset are in elements. A null source skips its plane, which keeps its old
// contents, but the write index still moves for all planes. A zero count succeeds even when
// sources is null.
HRESULT PacketMixer::WriteBytes(const VOID* const* sources, ULONG sourceOffset, ULONG count) {
    if (count > FreeSpace(m_WriteIndex))
        return E_INVALIDARG;
    if (count == 0)
        return S_OK;
    if (sources == nullptr)
        return E_POINTER;

    // The first copy runs up to the ring's end, and the rest continues at plane offset 0.
    const ULONG first = Min(count, m_Length - m_WriteIndex);
    for (ULONG p = 0; p < m_PlaneCount; ++p) {
        if (sources[p] == nullptr)
            continue;
        const size_t size = m_ElementSizes[p];
        const UCHAR* from = static_cast<const UCHAR*>(sources[p]) + sourceOffset * size;
        std::memcpy(m_Planes[p] + m_WriteIndex * size, from, first * size);
        std::memcpy(m_Planes[p], from + first * size, (count - first) * size);
    }
    SetWrite(m_WriteIndex, count);
    return S_OK;
}

// When raw is false, the first run may extend into the guard's mirrored copy by up to m_Guard
// elements. Example: length 64, guard 8, read 60 and 10 filled gives runs of 4 and 6 raw, or one
// run of 10 otherwise.
void PacketMixer::GetReadRegion(bool raw, ULONG* readIndex, ULONG* first, ULONG* second) const {
    const ULONG filled = Filled();
    ULONG one = Min(filled, m_Length - m_ReadIndex);
    ULONG two = filled - one;
    if (!raw) {
        const ULONG extra = Min(m_Guard, two);
        one += extra;
        two -= extra;
    }
    *readIndex = m_ReadIndex;
    *first = one;
    *second = two;
}

// Called by the audio engine for the frames the OUT transfers have sent; the
// write index may lag behind them, so count is not bounded by the fill.
HRESULT PacketMixer::Consume(ULONG position, ULONG count) {
    // Index and count are used as byte offsets here, so element sizes above 1 are refused.
    if (m_ByteGranular == FALSE)
        return E_NOTIMPL;
    if (position != m_ReadIndex)
        return E_FAIL;
    if (m_Length == 0)
        return HRESULT(m_ReadIndex);

    // At most one ring length is silenced, but the read index still moves by the full count, taken
    // modulo the length in 64 bits. Example: length 64, read 60, count 10 silences 4 bytes at the
    // end and 6 at the start, and read becomes 6.
    const ULONG silenced = Min(count, m_Length);
    const ULONG first = Min(silenced, m_Length - m_ReadIndex);
    const ULONG second = silenced - first;
    for (ULONG p = 0; p < m_PlaneCount; ++p) {
        const UCHAR* pattern = SilenceOf(p);
        FillSilence(m_Planes[p] + m_ReadIndex, first, pattern);
        FillSilence(m_Planes[p], second, pattern);
    }
    if (m_ReadIndex < m_Guard)
        MirrorToGuard(m_ReadIndex, Min(m_ReadIndex + first, m_Guard) - m_ReadIndex);
    MirrorToGuard(0, Min(second, m_Guard));
    m_ReadIndex = ULONG((ULONGLONG(m_ReadIndex) + count) % m_Length);
    return HRESULT(m_ReadIndex);
}

// The count must be below the length and no more than the fill. A null destination skips its
// plane, but the read index still advances.
HRESULT PacketMixer::Read(VOID* const* destinations, ULONG count) {
    if (m_ByteGranular == FALSE)
        return E_NOTIMPL;
    if (count >= m_Length || count > Filled() / m_ElementSizes[0])
        return E_INVALIDARG;
    if (count == 0)
        return HRESULT(m_ReadIndex);
    if (destinations == nullptr)
        return E_POINTER;

    const ULONG first = Min(count, m_Length - m_ReadIndex);
    for (ULONG p = 0; p < m_PlaneCount; ++p) {
        if (destinations[p] == nullptr)
            continue;
        auto* to = static_cast<PUCHAR>(destinations[p]);
        std::memcpy(to, m_Planes[p] + m_ReadIndex, first);
        std::memcpy(to + first, m_Planes[p], count - first);
    }
    m_ReadIndex = (m_ReadIndex + count) % m_Length;
    return HRESULT(m_ReadIndex);
}

HRESULT PacketMixer::WriteConverted(const SampleBuffers& source, const SampleLayout& ring, ULONG channels, ULONG frames,
                                    bool mix) {
    const SampleLayout& from = source.Layout;
    if (source.BufferCount == 0)
        return S_FALSE;
    // Channels 0 means every source channel from the first one on.
    if (channels == 0 && from.FirstChannel < from.FrameChannels) {
        channels = from.FrameChannels - from.FirstChannel;
    }
    const ULONG perBuffer = from.FrameChannels / source.BufferCount;
    const bool severalBuffers = source.BufferCount > 1;
    // Rejected layouts include: channels not split evenly over the source buffers; several
    // multi-channel buffers whose first channel or channel count falls off a buffer boundary; a
    // ring whose channels do not split evenly over the planes; several buffers into several planes
    // with differing frame widths; and a channel range running past either side.
    if (from.FrameChannels % source.BufferCount != 0 ||
        (severalBuffers && perBuffer > 1 && (from.FirstChannel % perBuffer != 0 || channels % perBuffer != 0)) ||
        channels == 0 || channels > from.FrameChannels || from.FirstChannel > from.FrameChannels - channels ||
        m_PlaneCount == 0 || ring.FrameChannels % m_PlaneCount != 0 ||
        (severalBuffers && m_PlaneCount > 1 && ring.FrameChannels != from.FrameChannels) ||
        !IsSampleWidthValid(from.Width) || !IsSampleWidthValid(ring.Width) || channels > ring.FrameChannels ||
        ring.FirstChannel > ring.FrameChannels - channels) {
        return E_INVALIDARG;
    }
    // Unsupported width pairs, and rings with element sizes other than 1, give E_NOTIMPL before
    // the buffer pointers are checked.
    if (!IsSampleConversionSupported(from.Width, ring.Width) || m_ByteGranular == FALSE) {
        return E_NOTIMPL;
    }
    if (source.Buffers == nullptr)
        return E_POINTER;

    // Same layout on both sides: plain copies, plane by plane.
    if (source.BufferCount == m_PlaneCount && from.Width == ring.Width && ring.FrameChannels == from.FrameChannels &&
        from.FrameChannels == channels && !mix) {
        // Same layout both sides: frames are cut to what fits and copied as plain bytes. A write
        // that does not fit is shortened with S_OK, not reported.
        const ULONGLONG wideFrameBytes = ULONGLONG(SampleBytes(from.Width)) * perBuffer;
        if (wideFrameBytes > FreeSpace(m_WriteIndex))
            return S_OK;  // not one frame fits
        const ULONG frameBytes = ULONG(wideFrameBytes);
        frames = Min(frames, FreeSpace(m_WriteIndex) / frameBytes);
        const VOID* planes[kMaxPlanes];
        for (ULONG p = 0; p < m_PlaneCount; ++p) {
            planes[p] = source.Buffers[p] == nullptr
                            ? nullptr
                            : static_cast<const UCHAR*>(source.Buffers[p]) + size_t(source.FirstFrame) * frameBytes;
        }
        return WriteBytes(planes, 0, frames * frameBytes);
    }

    // Several multi-channel buffers: each one on its own, from the same start.
    if (severalBuffers && perBuffer > 1) {
        // Each buffer is converted on its own from the same start index, so all of them fill the
        // same frames. The last call's SetWrite leaves the final write index. Example: four
        // channels in two stereo buffers go to ring channels first..first+1 and first+2..first+3.
        const ULONG start = m_WriteIndex;
        for (ULONG n = 0; n < channels / perBuffer; ++n) {
            m_WriteIndex = start;
            const SampleBuffers one = {
                source.Buffers + from.FirstChannel / perBuffer + n, 1, source.FirstFrame, {perBuffer, 0, from.Width}};
            const HRESULT hr = WriteConverted(one, {ring.FrameChannels, ring.FirstChannel + n * perBuffer, ring.Width},
                                              perBuffer, frames, mix);
            if (hr < 0)
                return hr;
        }
        return S_OK;
    }

    // One interleaved plane, one plane per stereo pair, or one per channel.
    const SampleLayout plane = {ring.FrameChannels / m_PlaneCount, ring.FirstChannel, ring.Width};
    // Beyond one interleaved plane, only planes of one or two channels are handled.
    if (m_PlaneCount != 1 && plane.FrameChannels != 2 && plane.FrameChannels != 1)
        return E_INVALIDARG;

    // The channel count is the caller's: a frame size past 32 bits must not wrap
    // to a small one.
    const ULONGLONG wideFrameBytes = ULONGLONG(SampleBytes(ring.Width)) * plane.FrameChannels;
    // Frame bytes here are those of one plane's frame: two 4-byte channels give 8.
    if (wideFrameBytes > FreeSpace(m_WriteIndex))
        return S_OK;  // not one frame fits
    const ULONG frameBytes = ULONG(wideFrameBytes);
    frames = Min(frames, FreeSpace(m_WriteIndex) / frameBytes);
    const ULONG toEnd = m_Length - m_WriteIndex;
    // Example: 8-byte frames with 20 bytes to the end give 2 frames there. Since 20 % 8 is 4,
    // nothing is written after the wrap, and only 2 frames are kept.
    ULONG firstFrames = Min(frames, toEnd / frameBytes);
    // A frame cannot straddle the ring's end: if the end is not on a frame
    // boundary from here, the frames after it are dropped.
    const ULONG secondFrames = toEnd % frameBytes == 0 ? frames - firstFrames : 0;

    // The second part starts at ring offset 0 with the source frame after those already written;
    // the single SetWrite then advances and mirrors the guard for both parts.
    ConvertPart(m_WriteIndex, source.FirstFrame, source, plane, channels, firstFrames, mix);
    ConvertPart(0, source.FirstFrame + firstFrames, source, plane, channels, secondFrames, mix);
    SetWrite(m_WriteIndex, (firstFrames + secondFrames) * frameBytes);
    return S_OK;
}

// One contiguous run of whole frames at `ringOffset` of every plane involved,
// from frame `sourceFrame` of the source on; `plane` is the layout of one
// plane's frame, with the ring's first channel. Arguments were checked by
// WriteConverted; a null source leaves its channels as they were.
void PacketMixer::ConvertPart(ULONG ringOffset, ULONG sourceFrame, const SampleBuffers& source,
                              const SampleLayout& plane, ULONG channels, ULONG frames, bool mix) {
    // Pointers into the source are built per frame offset, so an empty run must not touch them.
    if (frames == 0)
        return;
    const SampleLayout& layout = source.Layout;
    const size_t sourceBytes = SampleBytes(layout.Width);
    const bool interleavedSource = source.BufferCount == 1;
    const UCHAR* interleaved =
        interleavedSource && source.Buffers[0] != nullptr
            ? static_cast<const UCHAR*>(source.Buffers[0]) + size_t(sourceFrame) * layout.FrameChannels * sourceBytes
            : nullptr;

    // Interleaved into one interleaved plane needs one ConvertSamples call over the whole run.
    if (m_PlaneCount == 1 && interleavedSource) {
        ConvertSamples({m_Planes[0] + ringOffset, plane}, {interleaved, layout}, channels, frames, mix);
        return;
    }
    // Source channel j (from the source's first channel on): its first sample.
    auto sourceChannel = [&](ULONG j) -> const VOID* {
        // An interleaved source steps to channel FirstChannel + j inside each frame. A per-channel
        // source picks buffer FirstChannel + j and moves to the run's first frame.
        if (interleavedSource) {
            return interleaved == nullptr ? nullptr : interleaved + (layout.FirstChannel + j) * sourceBytes;
        }
        const VOID* buffer = source.Buffers[layout.FirstChannel + j];
        return buffer == nullptr ? nullptr : static_cast<const UCHAR*>(buffer) + size_t(sourceFrame) * sourceBytes;
    };
    // Every other layout pairs its channels one by one: a batch of them at
    // a time, in one pass over the frames.
    constexpr ULONG kBatch = 32;
    // Strides are the byte distances between consecutive frames of one channel, in the plane and
    // in the source.
    const size_t ringBytes = SampleBytes(plane.Width);
    const ULONG ringStride = ULONG(plane.FrameChannels * ringBytes);
    const ULONG sourceStride = ULONG(interleavedSource ? layout.FrameChannels * sourceBytes : sourceBytes);
    // Channels go 32 at a time, so the pointer arrays stay fixed-size on the stack.
    for (ULONG j = 0; j < channels; j += kBatch) {
        const ULONG n = Min(kBatch, channels - j);
        VOID* into[kBatch];
        const VOID* from[kBatch];
        for (ULONG i = 0; i < n; ++i) {
            const ULONG channel = plane.FirstChannel + j + i;
            // Ring channel c lies in plane c / channels-per-plane at slot c % channels-per-plane:
            // with stereo planes, channel 3 is plane 1, slot 1. A single plane holds every channel
            // interleaved, so its slot is the channel itself.
            const ULONG index = m_PlaneCount != 1 ? channel / plane.FrameChannels : 0;
            const ULONG slot = m_PlaneCount != 1 ? channel % plane.FrameChannels : channel;
            into[i] = m_Planes[index] + ringOffset + slot * ringBytes;
            from[i] = sourceChannel(j + i);
        }
        ConvertChannels({into, ringStride, plane.Width}, {from, sourceStride, layout.Width}, n, frames, mix);
    }
}
