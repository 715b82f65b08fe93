// SHA-256 compression with the x86 SHA extensions (four rounds per pair of
// sha256rnds2, message schedule by sha256msg1/msg2), used only when the
// processor reports them.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/sha256.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

// Lets these functions use SHA, SSE4.1 and SSSE3 instructions without building the rest of the
// program for them; cpu_has_shani checks all three first.
#define MLR_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace mlr::sha256_detail {
namespace {

// The state packed as sha256rnds2 takes it, A,B,E,F in one register and C,D,G,H in the other, and
// sixteen message words in four registers used in rotation.
struct ShaniState {
    __m128i abef, cdgh;
    __m128i msg[4];
};

// Rounds 4g to 4g+3; from group 1 on it also prepares the message words of
// later groups, as the instructions want them interleaved with the rounds.
template <int G>
MLR_SHANI_TARGET inline void four_rounds(ShaniState& s) {
    __m128i& cur = s.msg[G % 4];
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * G));
    // Each sha256rnds2 runs two rounds on the low two words of m; the shuffle below brings the
    // upper two down for the next call.
    __m128i m = _mm_add_epi32(cur, k);
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, m);
    // From group 3 to 14 this finishes the next four words: at group 3, msg[0] gets words 16 to
    // 19, the alignr adding words 9 to 12; group 14 finishes words 60 to 63, the last needed.
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = s.msg[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, s.msg[(G + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
    }
    m = _mm_shuffle_epi32(m, 0x0E);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, m);
    // Prepares the terms fifteen words back ahead of time; group 12 serves the last register still
    // to finish.
    if constexpr (G >= 1 && G <= 12) s.msg[(G + 3) % 4] = _mm_sha256msg1_epu32(s.msg[(G + 3) % 4], cur);
}

template <int... G>
MLR_SHANI_TARGET inline void all_rounds(ShaniState& s, std::integer_sequence<int, G...>) {
    (four_rounds<G>(s), ...);
}

}  // namespace

MLR_SHANI_TARGET void compress_shani(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
    const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);    // CDAB
    efgh = _mm_shuffle_epi32(efgh, 0x1B);  // EFGH
    ShaniState s;
    s.abef = _mm_alignr_epi8(tmp, efgh, 8);
    s.cdgh = _mm_blend_epi16(efgh, tmp, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        // The state before the block is added back after its 64 rounds, as in the portable code.
        const __m128i abef_save = s.abef, cdgh_save = s.cdgh;
        for (int i = 0; i < 4; ++i)
            s.msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kByteSwap);
        all_rounds(s, std::make_integer_sequence<int, 16>{});
        s.abef = _mm_add_epi32(s.abef, abef_save);
        s.cdgh = _mm_add_epi32(s.cdgh, cdgh_save);
    }

    // Undoes the entry packing, so h leaves in the plain A to H order.
    tmp = _mm_shuffle_epi32(s.abef, 0x1B);      // FEBA
    s.cdgh = _mm_shuffle_epi32(s.cdgh, 0xB1);   // DCHG
    const __m128i abcd = _mm_blend_epi16(tmp, s.cdgh, 0xF0);
    efgh = _mm_alignr_epi8(s.cdgh, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), efgh);
}

bool cpu_has_shani() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 gives SSSE3 and SSE4.1 in ECX, leaf 7 gives SHA in EBX; a leaf missing counts as no
    // support.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

}  // namespace mlr::sha256_detail

#else

namespace mlr::sha256_detail {
void compress_shani(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
    compress_portable(h, data, blocks);
}
bool cpu_has_shani() { return false; }
}  // namespace mlr::sha256_detail

#endif
