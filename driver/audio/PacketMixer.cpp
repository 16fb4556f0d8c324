#include "audio/PacketMixer.h"

#include "audio/SampleConverter.h"

#include <cstring>
#include <utility>

namespace {

// "XiMw" as it lies in memory.
constexpr ULONG MixerPoolTag = ULONG('X') | ULONG('i') << 8 | ULONG('M') << 16 | ULONG('w') << 24;
constexpr ULONG PageSize = 4096;
// Indices come back in an HRESULT beside the error codes: keep them positive.
constexpr ULONGLONG MaxRingElements = 0x7FFFFFFF;

ULONG Min(ULONG a, ULONG b) {
    return a < b ? a : b;
}

ULONG SampleBytes(LONG width) {
    return ULONG(width < 0 ? -width : width);
}

PUCHAR AllocatePlane(ULONG bytes, bool contiguous) {
    if (contiguous) {
        PHYSICAL_ADDRESS highest;
        highest.QuadPart = 0xFFFFFFFF;
        return static_cast<PUCHAR>(MmAllocateContiguousMemory(bytes, highest));
    }
    return static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, MixerPoolTag));
}

void FreePlane(PUCHAR plane, bool contiguous) {
    if (contiguous) {
        MmFreeContiguousMemory(plane);
    } else {
        ExFreePoolWithTag(plane, MixerPoolTag);
    }
}

}  // namespace

PacketMixer::PacketMixer()
    : writeIndex_(0),
      readIndex_(0),
      planeCount_(0),
      planes_(),
      byteGranular_(TRUE),
      elementSizes_(),
      patterns_(),
      patternSize_(0),
      length_(0),
      planeSizes_(),
      contiguous_(FALSE),
      guard_(0) {
    for (ULONG& size : elementSizes_)
        size = 1;
}

PacketMixer::~PacketMixer() {
    FreePlanes(0);
}

void PacketMixer::FreePlanes(ULONG from) {
    for (ULONG p = from; p < planeCount_; ++p) {
        FreePlane(planes_[p], contiguous_ != FALSE);
        planes_[p] = nullptr;
        planeSizes_[p] = 0;
    }
    if (planeCount_ > from)
        planeCount_ = from;
}

void PacketMixer::MakeEmpty() {
    FreePlanes(0);
    length_ = 0;
    guard_ = 0;
    byteGranular_ = TRUE;
    for (ULONG& size : elementSizes_)
        size = 1;
}

HRESULT PacketMixer::Allocate(ULONG length, ULONG planes, ULONG guard, bool contiguous) {
    static const ULONG ones[MaxPlanes] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return AllocateStrided(length, planes, ones, guard, contiguous);
}

void PacketMixer::Swap(PacketMixer& other) {
    std::swap(writeIndex_, other.writeIndex_);
    std::swap(readIndex_, other.readIndex_);
    std::swap(planeCount_, other.planeCount_);
    std::swap(planes_, other.planes_);
    std::swap(byteGranular_, other.byteGranular_);
    std::swap(elementSizes_, other.elementSizes_);
    std::swap(patterns_, other.patterns_);
    std::swap(patternSize_, other.patternSize_);
    std::swap(length_, other.length_);
    std::swap(planeSizes_, other.planeSizes_);
    std::swap(contiguous_, other.contiguous_);
    std::swap(guard_, other.guard_);
}

// Passive level, or dispatch level for pool planes (the client stream
// reallocates under its spin lock).
HRESULT PacketMixer::AllocateStrided(ULONG length, ULONG planes, const ULONG* elementSizes, ULONG guard,
                                     bool contiguous) {
    if (planes > MaxPlanes || elementSizes == nullptr)
        return E_FAIL;

    writeIndex_ = 0;
    readIndex_ = 0;
    for (const UCHAR*& pattern : patterns_)
        pattern = nullptr;
    patternSize_ = 0;
    if (planes == 0)
        planes = 1;
    ULONG sizes[MaxPlanes];
    for (ULONG p = 0; p < planes; ++p)
        sizes[p] = elementSizes[p] != 0 ? elementSizes[p] : 1;

    if (length <= 1) {
        MakeEmpty();
        return S_OK;
    }

    FreePlanes(planes);
    guard = guard >= 2 ? Min(guard, length) : 0;
    ULONG needed[MaxPlanes];
    bool granular = true;
    for (ULONG p = 0; p < planes; ++p) {
        const ULONGLONG elements = ULONGLONG(length) + guard;
        ULONGLONG bytes = elements * sizes[p];
        if (contiguous)
            bytes = (bytes + PageSize - 1) / PageSize * PageSize;
        if (elements > MaxRingElements || bytes > 0xFFFFFFFFull) {
            MakeEmpty();
            return E_OUTOFMEMORY;
        }
        needed[p] = ULONG(bytes);
        granular = granular && sizes[p] == 1;
    }

    bool reallocate = planes > planeCount_ || contiguous != (contiguous_ != FALSE);
    for (ULONG p = 0; p < planeCount_; ++p) {
        if (needed[p] > planeSizes_[p])
            reallocate = true;
    }
    if (reallocate) {
        FreePlanes(0);
        contiguous_ = contiguous ? TRUE : FALSE;
        for (ULONG p = 0; p < planes; ++p) {
            planes_[p] = AllocatePlane(needed[p], contiguous);
            if (planes_[p] == nullptr) {
                MakeEmpty();
                return E_OUTOFMEMORY;
            }
            planeSizes_[p] = needed[p];
            planeCount_ = p + 1;
        }
    }

    planeCount_ = planes;
    length_ = length;
    guard_ = guard;
    byteGranular_ = granular ? TRUE : FALSE;
    for (ULONG p = 0; p < MaxPlanes; ++p)
        elementSizes_[p] = p < planes ? sizes[p] : 1;
    for (ULONG p = 0; p < planeCount_; ++p)
        std::memset(planes_[p], 0, planeSizes_[p]);
    return S_OK;
}

void PacketMixer::SetSilencePattern(ULONG plane, const VOID* pattern, ULONG size) {
    if (plane >= MaxPlanes)
        return;
    patterns_[plane] = static_cast<const UCHAR*>(pattern);
    patternSize_ = size;
}

const UCHAR* PacketMixer::SilenceOf(ULONG plane) const {
    for (ULONG p = plane + 1; p-- > 0;) {
        if (patterns_[p] != nullptr)
            return patterns_[p];
    }
    return nullptr;
}

// Whole patterns only: a partial unit at the end is left as it was.
void PacketMixer::FillSilence(PUCHAR at, ULONG bytes, const UCHAR* pattern) const {
    if (pattern == nullptr || patternSize_ == 0) {
        std::memset(at, 0, bytes);
        return;
    }
    for (ULONG n = bytes / patternSize_; n > 0; --n, at += patternSize_) {
        std::memcpy(at, pattern, patternSize_);
    }
}

void PacketMixer::Clear() {
    writeIndex_ = 0;
    readIndex_ = 0;
    for (ULONG p = 0; p < planeCount_; ++p)
        FillSilence(planes_[p], planeSizes_[p], patterns_[0]);
}

ULONG PacketMixer::Filled() const {
    return length_ == 0 ? 0 : (writeIndex_ + length_ - readIndex_) % length_;
}

ULONG PacketMixer::FreeSpace(ULONG position) const {
    if (length_ == 0)
        return 0;
    if (position >= length_)
        position = writeIndex_;
    return (readIndex_ + length_ - position - 1) % length_ / elementSizes_[0];
}

void PacketMixer::MirrorToGuard(ULONG from, ULONG count) {
    for (ULONG p = 0; p < planeCount_; ++p) {
        const ULONG size = elementSizes_[p];
        std::memcpy(planes_[p] + size_t(length_ + from) * size, planes_[p] + size_t(from) * size, size_t(count) * size);
    }
}

HRESULT PacketMixer::SetWrite(ULONG position, ULONG count) {
    if (position >= length_)
        position = writeIndex_;
    if (count > FreeSpace(position))
        return E_INVALIDARG;
    if (length_ == 0)
        return HRESULT(writeIndex_);

    const ULONG end = position + count;
    const bool wrapped = end >= length_;
    const ULONG next = wrapped ? end - length_ : end;
    if (position < guard_)
        MirrorToGuard(position, Min(end, guard_) - position);
    if (wrapped)
        MirrorToGuard(0, Min(guard_, next));
    writeIndex_ = next;
    return HRESULT(next);
}

HRESULT PacketMixer::WriteBytes(const VOID* const* sources, ULONG sourceOffset, ULONG count) {
    if (count > FreeSpace(writeIndex_))
        return E_INVALIDARG;
    if (count == 0)
        return S_OK;
    if (sources == nullptr)
        return E_POINTER;

    const ULONG first = Min(count, length_ - writeIndex_);
    for (ULONG p = 0; p < planeCount_; ++p) {
        if (sources[p] == nullptr)
            continue;
        const size_t size = elementSizes_[p];
        const UCHAR* from = static_cast<const UCHAR*>(sources[p]) + sourceOffset * size;
        std::memcpy(planes_[p] + writeIndex_ * size, from, first * size);
        std::memcpy(planes_[p], from + first * size, (count - first) * size);
    }
    SetWrite(writeIndex_, count);
    return S_OK;
}

void PacketMixer::GetReadRegion(bool raw, ULONG* readIndex, ULONG* first, ULONG* second) const {
    const ULONG filled = Filled();
    ULONG one = Min(filled, length_ - readIndex_);
    ULONG two = filled - one;
    if (!raw) {
        const ULONG extra = Min(guard_, two);
        one += extra;
        two -= extra;
    }
    *readIndex = readIndex_;
    *first = one;
    *second = two;
}

// Called by the audio engine for the frames the OUT transfers have sent; the
// write index may lag behind them, so count is not bounded by the fill.
HRESULT PacketMixer::Consume(ULONG position, ULONG count) {
    if (byteGranular_ == FALSE)
        return E_NOTIMPL;
    if (position != readIndex_)
        return E_FAIL;
    if (length_ == 0)
        return HRESULT(readIndex_);

    const ULONG silenced = Min(count, length_);
    const ULONG first = Min(silenced, length_ - readIndex_);
    const ULONG second = silenced - first;
    for (ULONG p = 0; p < planeCount_; ++p) {
        const UCHAR* pattern = SilenceOf(p);
        FillSilence(planes_[p] + readIndex_, first, pattern);
        FillSilence(planes_[p], second, pattern);
    }
    if (readIndex_ < guard_)
        MirrorToGuard(readIndex_, Min(readIndex_ + first, guard_) - readIndex_);
    MirrorToGuard(0, Min(second, guard_));
    readIndex_ = ULONG((ULONGLONG(readIndex_) + count) % length_);
    return HRESULT(readIndex_);
}

HRESULT PacketMixer::Read(VOID* const* destinations, ULONG count) {
    if (byteGranular_ == FALSE)
        return E_NOTIMPL;
    if (count >= length_ || count > Filled() / elementSizes_[0])
        return E_INVALIDARG;
    if (count == 0)
        return HRESULT(readIndex_);
    if (destinations == nullptr)
        return E_POINTER;

    const ULONG first = Min(count, length_ - readIndex_);
    for (ULONG p = 0; p < planeCount_; ++p) {
        if (destinations[p] == nullptr)
            continue;
        auto* to = static_cast<PUCHAR>(destinations[p]);
        std::memcpy(to, planes_[p] + readIndex_, first);
        std::memcpy(to + first, planes_[p], count - first);
    }
    readIndex_ = (readIndex_ + count) % length_;
    return HRESULT(readIndex_);
}

HRESULT PacketMixer::WriteConverted(ULONG frames, bool mix, ULONG destinationChannel, LONG destinationWidth,
                                    ULONG destinationChannels, const VOID* const* sources, ULONG sourceFrameOffset,
                                    LONG sourceWidth, ULONG sourceChannels, ULONG sourceBufferCount,
                                    ULONG firstSourceChannel, ULONG channels) {
    if (sourceBufferCount == 0)
        return S_FALSE;
    if (channels == 0 && firstSourceChannel < sourceChannels) {
        channels = sourceChannels - firstSourceChannel;
    }
    const ULONG perBuffer = sourceChannels / sourceBufferCount;
    const bool severalBuffers = sourceBufferCount > 1;
    if (sourceChannels % sourceBufferCount != 0 ||
        (severalBuffers && perBuffer > 1 && (firstSourceChannel % perBuffer != 0 || channels % perBuffer != 0)) ||
        channels == 0 || channels > sourceChannels || firstSourceChannel > sourceChannels - channels ||
        planeCount_ == 0 || destinationChannels % planeCount_ != 0 ||
        (severalBuffers && planeCount_ > 1 && destinationChannels != sourceChannels) ||
        !IsSampleWidthValid(sourceWidth) || !IsSampleWidthValid(destinationWidth) || channels > destinationChannels ||
        destinationChannel > destinationChannels - channels) {
        return E_INVALIDARG;
    }
    if (!IsSampleConversionSupported(sourceWidth, destinationWidth) || byteGranular_ == FALSE) {
        return E_NOTIMPL;
    }
    if (sources == nullptr)
        return E_POINTER;

    // Same layout on both sides: plain copies, plane by plane.
    if (sourceBufferCount == planeCount_ && sourceWidth == destinationWidth && destinationChannels == sourceChannels &&
        sourceChannels == channels && !mix) {
        const ULONGLONG wideFrameBytes = ULONGLONG(SampleBytes(sourceWidth)) * perBuffer;
        if (wideFrameBytes > FreeSpace(writeIndex_))
            return S_OK;  // not one frame fits
        const ULONG frameBytes = ULONG(wideFrameBytes);
        frames = Min(frames, FreeSpace(writeIndex_) / frameBytes);
        const VOID* from[MaxPlanes];
        for (ULONG p = 0; p < planeCount_; ++p) {
            from[p] = sources[p] == nullptr
                          ? nullptr
                          : static_cast<const UCHAR*>(sources[p]) + size_t(sourceFrameOffset) * frameBytes;
        }
        return WriteBytes(from, 0, frames * frameBytes);
    }

    // Several multi-channel buffers: each one on its own, from the same start.
    if (severalBuffers && perBuffer > 1) {
        const ULONG start = writeIndex_;
        for (ULONG n = 0; n < channels / perBuffer; ++n) {
            writeIndex_ = start;
            const HRESULT hr = WriteConverted(frames, mix, destinationChannel + n * perBuffer, destinationWidth,
                                              destinationChannels, sources + firstSourceChannel / perBuffer + n,
                                              sourceFrameOffset, sourceWidth, perBuffer, 1, 0, perBuffer);
            if (hr < 0)
                return hr;
        }
        return S_OK;
    }

    // One interleaved plane, one plane per stereo pair, or one per channel.
    const ULONG channelsPerPlane = destinationChannels / planeCount_;
    if (planeCount_ != 1 && channelsPerPlane != 2 && channelsPerPlane != 1)
        return E_INVALIDARG;

    // The channel count is the caller's: a frame size past 32 bits must not wrap
    // to a small one.
    const ULONGLONG wideFrameBytes = ULONGLONG(SampleBytes(destinationWidth)) * channelsPerPlane;
    if (wideFrameBytes > FreeSpace(writeIndex_))
        return S_OK;  // not one frame fits
    const ULONG frameBytes = ULONG(wideFrameBytes);
    frames = Min(frames, FreeSpace(writeIndex_) / frameBytes);
    const ULONG toEnd = length_ - writeIndex_;
    ULONG firstFrames = Min(frames, toEnd / frameBytes);
    // A frame cannot straddle the ring's end: if the end is not on a frame
    // boundary from here, the frames after it are dropped.
    const ULONG secondFrames = toEnd % frameBytes == 0 ? frames - firstFrames : 0;

    ConvertPart(writeIndex_, firstFrames, sourceFrameOffset, mix, destinationChannel, destinationWidth,
                channelsPerPlane, sources, sourceWidth, sourceChannels, sourceBufferCount, firstSourceChannel,
                channels);
    ConvertPart(0, secondFrames, sourceFrameOffset + firstFrames, mix, destinationChannel, destinationWidth,
                channelsPerPlane, sources, sourceWidth, sourceChannels, sourceBufferCount, firstSourceChannel,
                channels);
    SetWrite(writeIndex_, (firstFrames + secondFrames) * frameBytes);
    return S_OK;
}

// One contiguous run of whole frames at `ringOffset` of every plane involved.
// Arguments were checked by WriteConverted; a null source fails inside the
// converter and leaves its channels as they were.
void PacketMixer::ConvertPart(ULONG ringOffset, ULONG frames, ULONG sourceFrame, bool mix, ULONG destinationChannel,
                              LONG destinationWidth, ULONG channelsPerPlane, const VOID* const* sources,
                              LONG sourceWidth, ULONG sourceChannels, ULONG sourceBufferCount, ULONG firstSourceChannel,
                              ULONG channels) {
    if (frames == 0)
        return;
    const size_t sourceBytes = SampleBytes(sourceWidth);
    const bool interleavedSource = sourceBufferCount == 1;
    const UCHAR* interleaved =
        interleavedSource && sources[0] != nullptr
            ? static_cast<const UCHAR*>(sources[0]) + size_t(sourceFrame) * sourceChannels * sourceBytes
            : nullptr;
    // Source channel j (from the first source channel on) as a converter source.
    auto source = [&](ULONG j, ULONG* stride, ULONG* first) -> const VOID* {
        if (interleavedSource) {
            *stride = sourceChannels;
            *first = firstSourceChannel + j;
            return interleaved;
        }
        *stride = 1;
        *first = 0;
        const VOID* buffer = sources[firstSourceChannel + j];
        return buffer == nullptr ? nullptr : static_cast<const UCHAR*>(buffer) + size_t(sourceFrame) * sourceBytes;
    };

    ULONG stride;
    ULONG first;
    if (planeCount_ == 1 && interleavedSource) {
        const VOID* from = source(0, &stride, &first);
        ConvertSamples(planes_[0] + ringOffset, from, stride, first, sourceWidth, channelsPerPlane, destinationChannel,
                       destinationWidth, channels, frames, mix);
        return;
    }
    for (ULONG j = 0; j < channels;) {
        const ULONG channel = destinationChannel + j;
        ULONG plane = 0;
        ULONG slot = channel;
        if (planeCount_ != 1) {
            plane = channel / channelsPerPlane;
            slot = channel % channelsPerPlane;
        }
        // An interleaved source fills a whole pair plane in one pass.
        const ULONG take = interleavedSource && channelsPerPlane == 2 && slot == 0 && j + 1 < channels ? 2 : 1;
        const VOID* from = source(j, &stride, &first);
        ConvertSamples(planes_[plane] + ringOffset, from, stride, first, sourceWidth, channelsPerPlane, slot,
                       destinationWidth, take, frames, mix);
        j += take;
    }
}
