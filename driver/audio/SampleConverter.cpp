#include "audio/SampleConverter.h"

#include <cstring>

// Samples are moved through host integers with plain loads and stores.
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");
#endif

namespace {

inline ULONG Load32(const UCHAR* p) {
    ULONG v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline USHORT Load16(const UCHAR* p) {
    USHORT v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store32(UCHAR* p, ULONG v) {
    std::memcpy(p, &v, sizeof v);
}
inline void Store16(UCHAR* p, USHORT v) {
    std::memcpy(p, &v, sizeof v);
}

inline ULONG Swap32(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline USHORT Swap16(USHORT v) {
    return USHORT((v >> 8) | (v << 8));
}

inline LONG SignExtend24(ULONG v) {
    return LONG(v << 8) >> 8;
}

// Each format decodes to a signed integer of its own bit width and encodes
// from one. `Wide` decodes of 3-byte samples load 4 bytes: callers pass it
// only where the byte after the sample still belongs to the block.
template <LONG W>
struct Format;

template <>
struct Format<2> {
    static constexpr LONG Width = 2;
    static constexpr size_t Bytes = 2;
    static constexpr int Bits = 16;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        return SHORT(Load16(p));
    }
    static void Encode(UCHAR* p, LONG v) { Store16(p, USHORT(v)); }
};

template <>
struct Format<3> {
    static constexpr LONG Width = 3;
    static constexpr size_t Bytes = 3;
    static constexpr int Bits = 24;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        if constexpr (Wide) {
            return SignExtend24(Load32(p));
        } else {
            return SignExtend24(p[0] | ULONG(p[1]) << 8 | ULONG(p[2]) << 16);
        }
    }
    static void Encode(UCHAR* p, LONG v) {
        p[0] = UCHAR(v);
        p[1] = UCHAR(v >> 8);
        p[2] = UCHAR(v >> 16);
    }
};

template <>
struct Format<4> {
    static constexpr LONG Width = 4;
    static constexpr size_t Bytes = 4;
    static constexpr int Bits = 32;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        return LONG(Load32(p));
    }
    static void Encode(UCHAR* p, LONG v) { Store32(p, ULONG(v)); }
};

template <>
struct Format<-2> {
    static constexpr LONG Width = -2;
    static constexpr size_t Bytes = 2;
    static constexpr int Bits = 16;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        return SHORT(Swap16(Load16(p)));
    }
    static void Encode(UCHAR* p, LONG v) { Store16(p, Swap16(USHORT(v))); }
};

template <>
struct Format<-3> {
    static constexpr LONG Width = -3;
    static constexpr size_t Bytes = 3;
    static constexpr int Bits = 24;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        if constexpr (Wide) {
            return LONG(Swap32(Load32(p))) >> 8;
        } else {
            return SignExtend24(ULONG(p[0]) << 16 | ULONG(p[1]) << 8 | p[2]);
        }
    }
    static void Encode(UCHAR* p, LONG v) {
        p[0] = UCHAR(v >> 16);
        p[1] = UCHAR(v >> 8);
        p[2] = UCHAR(v);
    }
};

// The AM824 word: label byte, then the sample big-endian. The label is ignored
// on input and always 0x40 on output.
template <>
struct Format<-4> {
    static constexpr LONG Width = -4;
    static constexpr size_t Bytes = 4;
    static constexpr int Bits = 24;
    template <bool Wide>
    static LONG Decode(const UCHAR* p) {
        return SignExtend24(Swap32(Load32(p)));
    }
    static void Encode(UCHAR* p, LONG v) { Store32(p, 0x40u | Swap32(ULONG(v) & 0xFFFFFFu)); }
};

template <int From, int To>
inline LONG Rescale(LONG v) {
    if constexpr (To > From) {
        return v * (LONG(1) << (To - From));
    } else if constexpr (To < From) {
        return v >> (From - To);
    } else {
        return v;
    }
}

// Sums clip at the destination's range. Written without branches: loud
// material clips often and unpredictably. At the machine's own widths the
// sum wraps and an overflow (both signs agree, the sum's differs) selects the
// limit on the side of the operands' sign; this keeps vector lanes narrow.
template <class U, int Bits>
inline U WrappingSaturatingAdd(U a, U b) {
    const U sum = U(a + b);
    const U overflow = U(U((a ^ sum) & (b ^ sum)) >> (Bits - 1));
    const U limit = U((a >> (Bits - 1)) + (U(~U(0)) >> 1));
    const U mask = U(0u - overflow);
    return U((sum & U(~mask)) | (limit & mask));
}

template <int Bits>
inline LONG SaturatingAdd(LONG a, LONG b) {
    if constexpr (Bits == 32) {
        return LONG(WrappingSaturatingAdd<ULONG, 32>(ULONG(a), ULONG(b)));
    } else if constexpr (Bits == 16) {
        return SHORT(WrappingSaturatingAdd<USHORT, 16>(USHORT(a), USHORT(b)));
    } else {
        constexpr LONG Max = (LONG(1) << (Bits - 1)) - 1;
        constexpr LONG Min = -Max - 1;
        LONG v = a + b;
        v = v > Max ? Max : v;
        v = v < Min ? Min : v;
        return v;
    }
}

template <class Src, class Dst, bool Mix, bool Wide>
inline void ConvertOne(UCHAR* d, const UCHAR* s) {
    const LONG v = Src::template Decode<Wide>(s);
    LONG c;
    if constexpr (Mix && Src::Width == 4 && Dst::Width == -3) {
        c = v / 256;  // rounds toward zero, unlike the shift of every other narrowing
    } else {
        c = Rescale<Src::Bits, Dst::Bits>(v);
    }
    if constexpr (Mix) {
        // Two's-complement wrap would turn loud overlapping streams into a
        // full-scale sign flip.
        c = SaturatingAdd<Dst::Bits>(Dst::template Decode<Wide>(d), c);
    }
    Dst::Encode(d, c);
}

typedef void (*BlockFunction)(UCHAR* dst, const UCHAR* src, size_t srcStride, size_t dstStride, ULONG channels,
                              ULONG frames);

// The last frame is decoded with exact-width loads: its last sample may end
// the caller's memory. Every earlier sample is followed by more of the block.
template <class Src, class Dst, bool Mix>
void ConvertBlock(UCHAR* dst, const UCHAR* src, size_t srcStride, size_t dstStride, ULONG channels, ULONG frames) {
    if (srcStride == channels * Src::Bytes && dstStride == channels * Dst::Bytes) {
        const size_t last = size_t(frames) * channels - 1;
        for (size_t i = 0; i < last; ++i) {
            ConvertOne<Src, Dst, Mix, true>(dst + i * Dst::Bytes, src + i * Src::Bytes);
        }
        ConvertOne<Src, Dst, Mix, false>(dst + last * Dst::Bytes, src + last * Src::Bytes);
        return;
    }
    for (ULONG k = 1; k < frames; ++k, src += srcStride, dst += dstStride) {
        for (ULONG j = 0; j < channels; ++j) {
            ConvertOne<Src, Dst, Mix, true>(dst + j * Dst::Bytes, src + j * Src::Bytes);
        }
    }
    for (ULONG j = 0; j < channels; ++j) {
        ConvertOne<Src, Dst, Mix, false>(dst + j * Dst::Bytes, src + j * Src::Bytes);
    }
}

// Same format, no mixing: each frame's channels are one run of bytes.
template <size_t Bytes>
void CopyBlock(UCHAR* dst, const UCHAR* src, size_t srcStride, size_t dstStride, ULONG channels, ULONG frames) {
    const size_t run = channels * Bytes;
    for (ULONG k = 0; k < frames; ++k, src += srcStride, dst += dstStride) {
        std::memcpy(dst, src, run);
    }
}

constexpr LONG Widths[] = {2, 3, 4, -2, -3, -4};
constexpr int WidthCount = 6;

constexpr int WidthIndex(LONG width) {
    for (int i = 0; i < WidthCount; ++i) {
        if (Widths[i] == width)
            return i;
    }
    return -1;
}

constexpr bool IsPairSupported(LONG s, LONG d) {
    switch (s) {
        case 2:
        case 3:
        case 4:
            return d != -2;
        case -2:
            return d == -2;
        case -3:
            return d == 2 || d == 3 || d == 4 || d == -3;
        case -4:
            return d == 2 || d == 3 || d == 4 || d == -4;
        default:
            return false;
    }
}

template <LONG S, LONG D, bool Mix>
constexpr BlockFunction Entry() {
    if constexpr (!IsPairSupported(S, D)) {
        return nullptr;
    } else if constexpr (S == D && !Mix) {
        return &CopyBlock<Format<S>::Bytes>;
    } else {
        return &ConvertBlock<Format<S>, Format<D>, Mix>;
    }
}

template <LONG S, bool Mix>
struct Row {
    static constexpr BlockFunction Functions[WidthCount] = {Entry<S, 2, Mix>(),  Entry<S, 3, Mix>(),
                                                            Entry<S, 4, Mix>(),  Entry<S, -2, Mix>(),
                                                            Entry<S, -3, Mix>(), Entry<S, -4, Mix>()};
};

template <bool Mix>
BlockFunction Lookup(int s, int d) {
    switch (s) {
        case 0:
            return Row<2, Mix>::Functions[d];
        case 1:
            return Row<3, Mix>::Functions[d];
        case 2:
            return Row<4, Mix>::Functions[d];
        case 3:
            return Row<-2, Mix>::Functions[d];
        case 4:
            return Row<-3, Mix>::Functions[d];
        default:
            return Row<-4, Mix>::Functions[d];
    }
}

bool ChannelsFit(ULONG first, ULONG channels, ULONG total) {
    return channels <= total && first <= total - channels;
}

}  // namespace

bool IsSampleWidthValid(LONG width) {
    return WidthIndex(width) >= 0;
}

bool IsSampleConversionSupported(LONG sourceWidth, LONG destinationWidth) {
    return IsPairSupported(sourceWidth, destinationWidth);
}

HRESULT ConvertSamples(const SampleSpan& destination, const ConstSampleSpan& source, ULONG channels, ULONG frames,
                       bool mix) {
    const SampleLayout& from = source.Layout;
    const SampleLayout& to = destination.Layout;
    if (destination.Data == nullptr || source.Data == nullptr)
        return E_POINTER;
    if (channels == 0 || !ChannelsFit(from.FirstChannel, channels, from.FrameChannels) ||
        !ChannelsFit(to.FirstChannel, channels, to.FrameChannels) || !IsSampleWidthValid(from.Width) ||
        !IsSampleWidthValid(to.Width)) {
        return E_INVALIDARG;
    }
    if (!IsPairSupported(from.Width, to.Width))
        return E_NOTIMPL;
    if (frames == 0)
        return S_OK;

    // Equal big-endian formats are moved byte for byte unless they are summed.
    LONG sourceWidth = from.Width;
    LONG destinationWidth = to.Width;
    if (sourceWidth == destinationWidth && sourceWidth < 0 && !mix) {
        sourceWidth = destinationWidth = -sourceWidth;
    }
    const size_t sourceBytes = size_t(sourceWidth < 0 ? -sourceWidth : sourceWidth);
    const size_t destinationBytes = size_t(destinationWidth < 0 ? -destinationWidth : destinationWidth);
    auto* dst = static_cast<UCHAR*>(destination.Data);
    auto* src = static_cast<const UCHAR*>(source.Data);

    if (sourceWidth == destinationWidth && !mix && from.FrameChannels == channels && to.FrameChannels == channels) {
        std::memcpy(dst, src, size_t(frames) * channels * sourceBytes);
        return S_OK;
    }

    const int s = WidthIndex(sourceWidth);
    const int d = WidthIndex(destinationWidth);
    const BlockFunction run = mix ? Lookup<true>(s, d) : Lookup<false>(s, d);
    run(dst + to.FirstChannel * destinationBytes, src + from.FirstChannel * sourceBytes,
        from.FrameChannels * sourceBytes, to.FrameChannels * destinationBytes, channels, frames);
    return S_OK;
}
