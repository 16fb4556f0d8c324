#include "audio/SampleConverter.h"

#include <cstring>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#endif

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

// ---- the plain loops: every pair, every layout; the reference --------------------

// Interleaved frames, `channels` consecutive samples of each. The last frame
// is decoded with exact-width loads: its last sample may end the caller's
// memory. Every earlier sample is followed by more of the block.
template <class Src, class Dst, bool Mix>
void ScalarBlock(UCHAR* dst, const UCHAR* src, size_t srcStride, size_t dstStride, ULONG channels, ULONG frames) {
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

// Channels each on its own, frame by frame; the same last-frame rule.
template <class Src, class Dst, bool Mix>
void ScalarChannels(UCHAR* const* dst, size_t dstStride, const UCHAR* const* src, size_t srcStride, ULONG channels,
                    ULONG frames, ULONG firstFrame) {
    for (ULONG k = firstFrame; k + 1 < frames; ++k) {
        for (ULONG j = 0; j < channels; ++j) {
            ConvertOne<Src, Dst, Mix, true>(dst[j] + k * dstStride, src[j] + k * srcStride);
        }
    }
    if (firstFrame < frames) {
        const size_t k = frames - 1;
        for (ULONG j = 0; j < channels; ++j) {
            ConvertOne<Src, Dst, Mix, false>(dst[j] + k * dstStride, src[j] + k * srcStride);
        }
    }
}

// ---- the vector loops ------------------------------------------------------------------
// SSE2 integer code, which the 64-bit kernel allows at DISPATCH_LEVEL without
// saving any state. The 32-bit kernel would need the floating-point state
// saved around it, so 32-bit builds keep the plain loops. Samples travel in
// 32-bit lanes aligned to the top (a 16-bit sample shifted up by 16, a
// 24-bit one by 8): every rescale is then a load and a store, and a mix is
// one saturating 32-bit sum whose top bits are the sum saturated at the
// destination's own width.

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#define SELKIE_CONVERTER_VECTORS 1

using Vector = __m128i;

inline Vector Constant(ULONG v) {
    return _mm_set1_epi32(int(v));
}

template <LONG W>
struct Lanes {
    static constexpr bool Loads = false;
    static constexpr bool Stores = false;
};

template <>
struct Lanes<2> {
    static constexpr bool Loads = true;
    static constexpr bool Stores = true;
    static Vector Load(const UCHAR* p) {
        return _mm_unpacklo_epi16(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const Vector*>(p)));
    }
    static void Store(UCHAR* p, Vector v) {
        const Vector top = _mm_srai_epi32(v, 16);
        _mm_storel_epi64(reinterpret_cast<Vector*>(p), _mm_packs_epi32(top, top));
    }
};

// Four packed samples from 12 bytes: samples 0 and 1 in the low half, 2 and 3
// in the high half (two 8-byte loads), then each lane's sample moved above
// its stray byte. Reads bytes [p, p + 14): a group needs two bytes of the
// block behind it.
template <>
struct Lanes<3> {
    static constexpr bool Loads = true;
    static constexpr bool Stores = false;
    static Vector Load(const UCHAR* p) {
        const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const Vector*>(p)));
        const Vector both = _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(p + 6)));
        const Vector even = _mm_and_si128(_mm_slli_epi32(both, 8), _mm_set_epi32(0, -1, 0, -1));
        const Vector odd = _mm_and_si128(_mm_slli_epi64(both, 16), _mm_set_epi32(-256, 0, -256, 0));
        return _mm_or_si128(even, odd);
    }
};

template <>
struct Lanes<4> {
    static constexpr bool Loads = true;
    static constexpr bool Stores = true;
    static Vector Load(const UCHAR* p) { return _mm_loadu_si128(reinterpret_cast<const Vector*>(p)); }
    static void Store(UCHAR* p, Vector v) { _mm_storeu_si128(reinterpret_cast<Vector*>(p), v); }
};

// The AM824 word lies in memory as label, then the sample's bytes from the
// top down. Swapping a lane's 16-bit halves puts the top and the bottom
// sample byte in place; the middle byte already is.
template <>
struct Lanes<-4> {
    static constexpr bool Loads = true;
    static constexpr bool Stores = true;
    static Vector SwapHalves(Vector v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); }
    static Vector Load(const UCHAR* p) {
        const Vector w = _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
        return _mm_or_si128(_mm_and_si128(SwapHalves(w), Constant(0xFF00FF00u)),
                            _mm_and_si128(w, Constant(0x00FF0000u)));
    }
    static void Store(UCHAR* p, Vector v) {
        const Vector w =
            _mm_or_si128(_mm_and_si128(SwapHalves(v), Constant(0xFF00FF00u)), _mm_and_si128(v, Constant(0x00FF0000u)));
        _mm_storeu_si128(reinterpret_cast<Vector*>(p), _mm_or_si128(w, Constant(0x40u)));
    }
};

// The branch-free saturating sum of the plain loops, four lanes at once.
inline Vector SaturatingAdd32(Vector a, Vector b) {
    const Vector sum = _mm_add_epi32(a, b);
    const Vector overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, sum), _mm_xor_si128(b, sum)), 31);
    const Vector limit = _mm_xor_si128(_mm_srai_epi32(a, 31), Constant(0x7FFFFFFFu));
    return _mm_or_si128(_mm_andnot_si128(overflow, sum), _mm_and_si128(overflow, limit));
}

template <LONG S, LONG D, bool Mix>
constexpr bool HasLanes() {
    // A 32-bit sample mixed into -3 is divided, not shifted: plain loop.
    return Lanes<S>::Loads && Lanes<D>::Stores;
}

template <LONG D, bool Mix>
inline void Put(UCHAR* p, Vector v) {
    if constexpr (Mix && D == 2) {
        // The destination's own width has a saturating sum.
        const Vector top = _mm_srai_epi32(v, 16);
        const Vector sum =
            _mm_adds_epi16(_mm_loadl_epi64(reinterpret_cast<const Vector*>(p)), _mm_packs_epi32(top, top));
        _mm_storel_epi64(reinterpret_cast<Vector*>(p), sum);
        return;
    }
    if constexpr (Mix) {
        v = SaturatingAdd32(Lanes<D>::Load(p), v);
    }
    Lanes<D>::Store(p, v);
}

inline void Transpose(Vector& r0, Vector& r1, Vector& r2, Vector& r3) {
    const Vector t0 = _mm_unpacklo_epi32(r0, r1);
    const Vector t1 = _mm_unpacklo_epi32(r2, r3);
    const Vector t2 = _mm_unpackhi_epi32(r0, r1);
    const Vector t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// A run of `count` samples, both sides contiguous. Returns how many it
// converted (whole groups, leaving the plain loop the rest and the last
// sample's exact load).
template <LONG S, LONG D, bool Mix>
size_t VectorRun(UCHAR* dst, const UCHAR* src, size_t count) {
    constexpr size_t SB = Format<S>::Bytes;
    constexpr size_t DB = Format<D>::Bytes;
    size_t i = 0;
    if constexpr (S == 2 && D == 2 && Mix) {
        for (; i + 16 <= count; i += 16) {
            const Vector a0 = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + i * 2));
            const Vector a1 = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + i * 2 + 16));
            const Vector b0 = _mm_loadu_si128(reinterpret_cast<const Vector*>(dst + i * 2));
            const Vector b1 = _mm_loadu_si128(reinterpret_cast<const Vector*>(dst + i * 2 + 16));
            _mm_storeu_si128(reinterpret_cast<Vector*>(dst + i * 2), _mm_adds_epi16(a0, b0));
            _mm_storeu_si128(reinterpret_cast<Vector*>(dst + i * 2 + 16), _mm_adds_epi16(a1, b1));
        }
        for (; i + 8 <= count; i += 8) {
            const Vector a = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + i * 2));
            const Vector b = _mm_loadu_si128(reinterpret_cast<const Vector*>(dst + i * 2));
            _mm_storeu_si128(reinterpret_cast<Vector*>(dst + i * 2), _mm_adds_epi16(a, b));
        }
    } else if constexpr (S == 2 && D == 4 && !Mix) {
        const Vector zero = _mm_setzero_si128();
        for (; i + 8 <= count; i += 8) {
            const Vector v = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + i * 2));
            _mm_storeu_si128(reinterpret_cast<Vector*>(dst + i * 4), _mm_unpacklo_epi16(zero, v));
            _mm_storeu_si128(reinterpret_cast<Vector*>(dst + i * 4 + 16), _mm_unpackhi_epi16(zero, v));
        }
    } else if constexpr (HasLanes<S, D, Mix>()) {
        // A 3-byte group reads two bytes past its own: a sample behind it.
        constexpr size_t reach = S == 3 ? 5 : 4;
        for (; i + 4 + reach <= count; i += 8) {
            const Vector a = Lanes<S>::Load(src + i * SB);
            const Vector b = Lanes<S>::Load(src + (i + 4) * SB);
            Put<D, Mix>(dst + i * DB, a);
            Put<D, Mix>(dst + (i + 4) * DB, b);
        }
        for (; i + reach <= count; i += 4) {
            Put<D, Mix>(dst + i * DB, Lanes<S>::Load(src + i * SB));
        }
    }
    return i;
}

// Interleaved frames of 4 or 2 consecutive channels on one side, one buffer
// per channel on the other: groups of four frames are turned around in
// registers. `dst`/`src` hold the channels' first samples; a stereo pair is
// packed (stride of two samples). Returns the frames converted.
template <LONG S, LONG D, bool Mix>
ULONG VectorSplit(UCHAR* const* channelData, const UCHAR* src, size_t srcStride, ULONG channels, ULONG frames) {
    constexpr size_t DB = Format<D>::Bytes;
    // Held in registers: the stores below could alias the caller's array.
    UCHAR* const dst[4] = {channelData[0], channelData[1], channels == 4 ? channelData[2] : nullptr,
                           channels == 4 ? channelData[3] : nullptr};
    ULONG k = 0;
    if constexpr (S == 2) {
        if (channels == 4 && srcStride == 8) {
            // Four packed 16-bit frames turned around at their own width,
            // then each channel widened into its lanes.
            for (; k + 4 <= frames; k += 4) {
                const Vector x = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + k * 8));
                const Vector y = _mm_loadu_si128(reinterpret_cast<const Vector*>(src + k * 8 + 16));
                const Vector p = _mm_unpacklo_epi16(x, y);
                const Vector q = _mm_unpackhi_epi16(x, y);
                const Vector ab = _mm_unpacklo_epi16(p, q);
                const Vector cd = _mm_unpackhi_epi16(p, q);
                const Vector zero = _mm_setzero_si128();
                Put<D, Mix>(dst[0] + k * DB, _mm_unpacklo_epi16(zero, ab));
                Put<D, Mix>(dst[1] + k * DB, _mm_unpackhi_epi16(zero, ab));
                Put<D, Mix>(dst[2] + k * DB, _mm_unpacklo_epi16(zero, cd));
                Put<D, Mix>(dst[3] + k * DB, _mm_unpackhi_epi16(zero, cd));
            }
            return k;
        }
    }
    if (channels == 4) {
        for (; k + 4 <= frames; k += 4) {
            const UCHAR* f = src + k * srcStride;
            Vector c0 = Lanes<S>::Load(f);
            Vector c1 = Lanes<S>::Load(f + srcStride);
            Vector c2 = Lanes<S>::Load(f + 2 * srcStride);
            Vector c3 = Lanes<S>::Load(f + 3 * srcStride);
            Transpose(c0, c1, c2, c3);
            Put<D, Mix>(dst[0] + k * DB, c0);
            Put<D, Mix>(dst[1] + k * DB, c1);
            Put<D, Mix>(dst[2] + k * DB, c2);
            Put<D, Mix>(dst[3] + k * DB, c3);
        }
    } else if (channels == 2) {
        for (; k + 4 <= frames; k += 4) {
            const UCHAR* f = src + k * srcStride;
            const Vector x = _mm_shuffle_epi32(Lanes<S>::Load(f), 0xD8);
            const Vector y = _mm_shuffle_epi32(Lanes<S>::Load(f + 2 * srcStride), 0xD8);
            Put<D, Mix>(dst[0] + k * DB, _mm_unpacklo_epi64(x, y));
            Put<D, Mix>(dst[1] + k * DB, _mm_unpackhi_epi64(x, y));
        }
    }
    return k;
}

template <LONG S, LONG D, bool Mix>
ULONG VectorJoin(UCHAR* dst, size_t dstStride, const UCHAR* const* channelData, ULONG channels, ULONG frames) {
    constexpr size_t SB = Format<S>::Bytes;
    // Held in registers: the stores below could alias the caller's array.
    const UCHAR* const src[4] = {channelData[0], channelData[1], channels == 4 ? channelData[2] : nullptr,
                                 channels == 4 ? channelData[3] : nullptr};
    ULONG k = 0;
    if constexpr (D == 2) {
        if (channels == 4 && dstStride == 8) {
            // Narrowed to 16 bits first, then turned around at that width:
            // two packed frames a vector, summed at their own width.
            for (; k + 4 <= frames; k += 4) {
                const Vector ab = _mm_packs_epi32(_mm_srai_epi32(Lanes<S>::Load(src[0] + k * SB), 16),
                                                  _mm_srai_epi32(Lanes<S>::Load(src[1] + k * SB), 16));
                const Vector cd = _mm_packs_epi32(_mm_srai_epi32(Lanes<S>::Load(src[2] + k * SB), 16),
                                                  _mm_srai_epi32(Lanes<S>::Load(src[3] + k * SB), 16));
                const Vector ac = _mm_unpacklo_epi16(ab, cd);
                const Vector bd = _mm_unpackhi_epi16(ab, cd);
                Vector first = _mm_unpacklo_epi16(ac, bd);
                Vector second = _mm_unpackhi_epi16(ac, bd);
                Vector* out = reinterpret_cast<Vector*>(dst + k * 8);
                if constexpr (Mix) {
                    first = _mm_adds_epi16(first, _mm_loadu_si128(out));
                    second = _mm_adds_epi16(second, _mm_loadu_si128(out + 1));
                }
                _mm_storeu_si128(out, first);
                _mm_storeu_si128(out + 1, second);
            }
            return k;
        }
    }
    if (channels == 4) {
        for (; k + 4 <= frames; k += 4) {
            Vector f0 = Lanes<S>::Load(src[0] + k * SB);
            Vector f1 = Lanes<S>::Load(src[1] + k * SB);
            Vector f2 = Lanes<S>::Load(src[2] + k * SB);
            Vector f3 = Lanes<S>::Load(src[3] + k * SB);
            Transpose(f0, f1, f2, f3);
            UCHAR* f = dst + k * dstStride;
            Put<D, Mix>(f, f0);
            Put<D, Mix>(f + dstStride, f1);
            Put<D, Mix>(f + 2 * dstStride, f2);
            Put<D, Mix>(f + 3 * dstStride, f3);
        }
    } else if (channels == 2) {
        for (; k + 4 <= frames; k += 4) {
            const Vector a = Lanes<S>::Load(src[0] + k * SB);
            const Vector b = Lanes<S>::Load(src[1] + k * SB);
            UCHAR* f = dst + k * dstStride;
            Put<D, Mix>(f, _mm_unpacklo_epi32(a, b));
            Put<D, Mix>(f + 2 * dstStride, _mm_unpackhi_epi32(a, b));
        }
    }
    return k;
}
#endif

// ---- one pair of formats -----------------------------------------------------------------

// Channels of one block after the checks, null channels taken out.
struct ChannelBlock {
    UCHAR* const* dst;
    size_t dstStride;
    const UCHAR* const* src;
    size_t srcStride;
    ULONG channels;
    ULONG frames;
};

// True when the channels lie side by side in each frame, from the first on.
bool Consecutive(const UCHAR* const* data, ULONG channels, size_t bytes) {
    for (ULONG j = 1; j < channels; ++j) {
        if (data[j] != data[0] + j * bytes)
            return false;
    }
    return true;
}

template <class Src, class Dst, bool Mix>
struct Pair {
    static constexpr size_t SB = Src::Bytes;
    static constexpr size_t DB = Dst::Bytes;

    // Interleaved frames; both sides contiguous when the strides say so.
    static void Block(UCHAR* dst, const UCHAR* src, size_t srcStride, size_t dstStride, ULONG channels, ULONG frames,
                      bool vectors) {
        if constexpr (Src::Width == Dst::Width && !Mix) {
            const size_t run = channels * SB;
            if (srcStride == run && dstStride == run) {
                std::memcpy(dst, src, size_t(frames) * run);
                return;
            }
            for (ULONG k = 0; k < frames; ++k, src += srcStride, dst += dstStride) {
                std::memcpy(dst, src, run);
            }
            return;
        }
#ifdef SELKIE_CONVERTER_VECTORS
        if (vectors && srcStride == channels * SB && dstStride == channels * DB) {
            const size_t count = size_t(frames) * channels;
            const size_t done = VectorRun<Src::Width, Dst::Width, Mix>(dst, src, count);
            if (done == count)
                return;
            // The rest as single-channel frames, so the plain loop's last
            // exact load still falls on the block's last sample.
            ScalarBlock<Src, Dst, Mix>(dst + done * DB, src + done * SB, SB, DB, 1, ULONG(count - done));
            return;
        }
#endif
        ScalarBlock<Src, Dst, Mix>(dst, src, srcStride, dstStride, channels, frames);
    }

    static void Channels(const ChannelBlock& b, bool vectors) {
        if (Consecutive(b.src, b.channels, SB) && Consecutive(b.dst, b.channels, DB)) {
            Block(b.dst[0], b.src[0], b.srcStride, b.dstStride, b.channels, b.frames, vectors);
            return;
        }
        ULONG done = 0;
#ifdef SELKIE_CONVERTER_VECTORS
        if constexpr (HasLanes<Src::Width, Dst::Width, Mix>() && Src::Width != 3) {
            // Four channels of any frame, or a packed stereo pair, against
            // one buffer per channel.
            const bool four = b.channels == 4;
            const bool two = b.channels == 2;
            if (vectors && b.dstStride == DB && (four || (two && b.srcStride == 2 * SB)) &&
                Consecutive(b.src, b.channels, SB)) {
                done = VectorSplit<Src::Width, Dst::Width, Mix>(b.dst, b.src[0], b.srcStride, b.channels, b.frames);
            } else if (vectors && b.srcStride == SB && (four || (two && b.dstStride == 2 * DB)) &&
                       Consecutive(b.dst, b.channels, DB)) {
                done = VectorJoin<Src::Width, Dst::Width, Mix>(b.dst[0], b.dstStride, b.src, b.channels, b.frames);
            }
        }
        if (vectors && done == 0 && b.srcStride == SB && b.dstStride == DB) {
            // One buffer per channel on both sides: each a contiguous run.
            for (ULONG j = 0; j < b.channels; ++j) {
                Block(b.dst[j], b.src[j], SB, DB, 1, b.frames, true);
            }
            return;
        }
#endif
        ScalarChannels<Src, Dst, Mix>(b.dst, b.dstStride, b.src, b.srcStride, b.channels, b.frames, done);
    }
};

struct PairFunctions {
    void (*block)(UCHAR*, const UCHAR*, size_t, size_t, ULONG, ULONG, bool);
    void (*channels)(const ChannelBlock&, bool);
};

constexpr int WidthCount = 6;

constexpr int WidthIndex(LONG width) {
    // Widths -4 … 4 to their place in Widths, -1 for the invalid ones.
    constexpr int kIndex[9] = {5, 4, 3, -1, -1, -1, 0, 1, 2};
    return width >= -4 && width <= 4 ? kIndex[width + 4] : -1;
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
constexpr PairFunctions Entry() {
    if constexpr (!IsPairSupported(S, D)) {
        return {nullptr, nullptr};
    } else {
        using P = Pair<Format<S>, Format<D>, Mix>;
        return {&P::Block, &P::Channels};
    }
}

template <LONG S, bool Mix>
struct Row {
    static constexpr PairFunctions Functions[WidthCount] = {Entry<S, 2, Mix>(),  Entry<S, 3, Mix>(),
                                                            Entry<S, 4, Mix>(),  Entry<S, -2, Mix>(),
                                                            Entry<S, -3, Mix>(), Entry<S, -4, Mix>()};
};

template <bool Mix>
const PairFunctions& Lookup(int s, int d) {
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

size_t BytesOf(LONG width) {
    return size_t(width < 0 ? -width : width);
}

// Equal big-endian formats are moved byte for byte unless they are summed.
const PairFunctions& Functions(LONG sourceWidth, LONG destinationWidth, bool mix) {
    if (sourceWidth == destinationWidth && sourceWidth < 0 && !mix) {
        sourceWidth = destinationWidth = -sourceWidth;
    }
    const int s = WidthIndex(sourceWidth);
    const int d = WidthIndex(destinationWidth);
    return mix ? Lookup<true>(s, d) : Lookup<false>(s, d);
}

HRESULT Convert(const SampleSpan& destination, const ConstSampleSpan& source, ULONG channels, ULONG frames, bool mix,
                bool vectors) {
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

    const size_t sourceBytes = BytesOf(from.Width);
    const size_t destinationBytes = BytesOf(to.Width);
    Functions(from.Width, to.Width, mix)
        .block(static_cast<UCHAR*>(destination.Data) + to.FirstChannel * destinationBytes,
               static_cast<const UCHAR*>(source.Data) + from.FirstChannel * sourceBytes,
               from.FrameChannels * sourceBytes, to.FrameChannels * destinationBytes, channels, frames, vectors);
    return S_OK;
}

HRESULT Convert(const SampleChannels& destination, const ConstSampleChannels& source, ULONG channels, ULONG frames,
                bool mix, bool vectors) {
    if (destination.Data == nullptr || source.Data == nullptr)
        return E_POINTER;
    if (channels == 0 || !IsSampleWidthValid(source.Width) || !IsSampleWidthValid(destination.Width) ||
        source.FrameStride < BytesOf(source.Width) || destination.FrameStride < BytesOf(destination.Width)) {
        return E_INVALIDARG;
    }
    if (!IsPairSupported(source.Width, destination.Width))
        return E_NOTIMPL;
    if (frames == 0)
        return S_OK;

    const PairFunctions& run = Functions(source.Width, destination.Width, mix);
    // The channels present on both sides, a bounded batch at a time.
    constexpr ULONG kBatch = 32;
    UCHAR* dst[kBatch];
    const UCHAR* src[kBatch];
    ULONG j = 0;
    while (j < channels) {
        ULONG n = 0;
        for (; j < channels && n < kBatch; ++j) {
            if (destination.Data[j] != nullptr && source.Data[j] != nullptr) {
                dst[n] = static_cast<UCHAR*>(destination.Data[j]);
                src[n] = static_cast<const UCHAR*>(source.Data[j]);
                ++n;
            }
        }
        if (n != 0) {
            run.channels({dst, destination.FrameStride, src, source.FrameStride, n, frames}, vectors);
        }
    }
    return S_OK;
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
    return Convert(destination, source, channels, frames, mix, true);
}

HRESULT ConvertChannels(const SampleChannels& destination, const ConstSampleChannels& source, ULONG channels,
                        ULONG frames, bool mix) {
    return Convert(destination, source, channels, frames, mix, true);
}

HRESULT ConvertSamplesScalar(const SampleSpan& destination, const ConstSampleSpan& source, ULONG channels, ULONG frames,
                             bool mix) {
    return Convert(destination, source, channels, frames, mix, false);
}

HRESULT ConvertChannelsScalar(const SampleChannels& destination, const ConstSampleChannels& source, ULONG channels,
                              ULONG frames, bool mix) {
    return Convert(destination, source, channels, frames, mix, false);
}
