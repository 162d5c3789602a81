#include "baseline.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// The fastest SSE2 widen found: bytes to words, then high * 256 + low per
// pair with one multiply-add; beats a shift-or swap followed by unpacking.
void Widen(const unsigned char *bytes, int count, int *data) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(0x00010100);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(bytes + 2 * i));
        __m128i b = _mm_loadu_si128((const __m128i *)(bytes + 2 * i + 16));
        _mm_storeu_si128((__m128i *)(data + i),
                         _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), weights));
        _mm_storeu_si128((__m128i *)(data + i + 4),
                         _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), weights));
        _mm_storeu_si128((__m128i *)(data + i + 8),
                         _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weights));
        _mm_storeu_si128((__m128i *)(data + i + 12),
                         _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weights));
    }
    for (; i < count; ++i)
        data[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
}

} // namespace

void Baseline_Get_Datas(const unsigned char *response, int count, int *data) {
    unsigned char buffer[131072];
    memcpy(buffer, response, 2 * (size_t)count);
    // The copy must happen: the widen may not read the source in its place.
    asm volatile("" : : "r"(buffer) : "memory");
    Widen(buffer, count, data);
}
