#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "kb_layout.h"
#include "layout_internal.h"

namespace {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A normalised coordinate times a size, limited to 0..size; NaN counts as 0.
inline float scaled(float v, int size) {
    const float s = v * static_cast<float>(size);
    if (!(s > 0.0f)) return 0.0f;
    return s > static_cast<float>(size) ? static_cast<float>(size) : s;
}

inline uint32_t word(kb_layout l, uint32_t alpha, unsigned r, unsigned g, unsigned b) {
    return alpha | (r << l.red) | (g << l.green) | (b << l.blue);
}

// Pixel rectangle of a normalised box, clipped; false when empty.
bool box_rect(const kd_det& d, int width, int height, kb_rect* out) {
    const int x0 = static_cast<int>(std::floor(scaled(d.x0, width)));
    const int y0 = static_cast<int>(std::floor(scaled(d.y0, height)));
    const int x1 = static_cast<int>(std::ceil(scaled(d.x1, width)));
    const int y1 = static_cast<int>(std::ceil(scaled(d.y1, height)));
    if (x1 <= x0 || y1 <= y0) return false;
    *out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// Column tables of the mosaic: for each pixel column the left and right cell and the right
// cell's weight. Filled for one stretch of at most kTable columns at a time.
constexpr int kTable = 16384;
int xi0[kTable], xi1[kTable], xf[kTable];
uint16_t xf16[kTable];

// n copies of a word; four at a time where SSE2 is there (compilers leave such loops scalar).
inline void fill_words(uint32_t* p, int n, uint32_t value) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), v);
#endif
    for (; x < n; ++x)
        p[x] = value;
}

// Which vector path draws the mosaic: -1 picks the best the CPU has, 0 none, 1 SSE2, 2 AVX2.
int g_mosaic_isa = -1;

#if defined(__SSE2__)
// The pixel rule of a run between cells a and b, per channel with A and B the vertical blends
// of the two cells (0..65280): c = (A (256 - fx) + B fx) >> 16. With A = 256 P + p and
// B = 256 Q + q split into bytes, X = 256 P + (Q - P) fx and Y = 256 p + (q - p) fx both lie in
// 0..65280, so wrapping 16-bit arithmetic gives them exactly, and c = (X + (Y >> 8)) >> 8.
// The darkened value (c 55 + 6000) / 255 is 23 + ((c 55 + 136) 257 >> 16) for every c in
// 0..255; the 23 is added to all three channels of the packed word at once.
struct RunConsts {
    int16_t xh[3], dh[3], xl[3], dl[3];
};

inline RunConsts run_consts(const int* va, const int* vb) {
    RunConsts k;
    for (int c = 0; c < 3; ++c) {
        const int pa = va[c] >> 8, qa = va[c] & 0xff, pb = vb[c] >> 8, qb = vb[c] & 0xff;
        k.xh[c] = static_cast<int16_t>(static_cast<uint16_t>(pa << 8));
        k.dh[c] = static_cast<int16_t>(pb - pa);
        k.xl[c] = static_cast<int16_t>(static_cast<uint16_t>(qa << 8));
        k.dl[c] = static_cast<int16_t>(qb - qa);
    }
    return k;
}

constexpr uint32_t kDarkBase = 0x00171717u;  // 23 in each channel

// The constants of a run as vectors, made once a run: the stores of the pixels may alias
// anything, so constants read from memory would be read and broadcast again after each store
// (four instructions each on SSE2).
struct Vec8 {
    __m128i xh[3], dh[3], xl[3], dl[3];
};

inline __m128i channel8(__m128i fx, __m128i xh, __m128i dh, __m128i xl, __m128i dl) {
    const __m128i x = _mm_add_epi16(xh, _mm_mullo_epi16(dh, fx));
    const __m128i y = _mm_add_epi16(xl, _mm_mullo_epi16(dl, fx));
    const __m128i c = _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(y, 8)), 8);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(55)), _mm_set1_epi16(136));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

inline void draw8(uint32_t* out, const uint16_t* fxs, const Vec8& k, __m128i top) {
    const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fxs));
    const __m128i r = channel8(fx, k.xh[0], k.dh[0], k.xl[0], k.dl[0]);
    const __m128i g = channel8(fx, k.xh[1], k.dh[1], k.xl[1], k.dl[1]);
    const __m128i b = channel8(fx, k.xh[2], k.dh[2], k.xl[2], k.dl[2]);
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    const __m128i ra = _mm_or_si128(r, top);
    const __m128i base = _mm_set1_epi32(static_cast<int>(kDarkBase));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm_unpacklo_epi16(bg, ra), base));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                     _mm_add_epi32(_mm_unpackhi_epi16(bg, ra), base));
}

// Draws pixels x..end of a run (red in bits 16..23, green 8..15, blue 0..7) eight at a time; a
// run of eight or more ends with an overlapping group, a shorter one is left to the caller.
// Answers where it stopped.
int run_sse2(uint32_t* out, int x, int end, const RunConsts& rc, uint32_t alpha) {
    if (end - x < 8) return x;
    const __m128i top = _mm_set1_epi16(static_cast<short>((alpha >> 24) << 8));
    Vec8 k;
    for (int c = 0; c < 3; ++c) {
        k.xh[c] = _mm_set1_epi16(rc.xh[c]);
        k.dh[c] = _mm_set1_epi16(rc.dh[c]);
        k.xl[c] = _mm_set1_epi16(rc.xl[c]);
        k.dl[c] = _mm_set1_epi16(rc.dl[c]);
    }
    for (; x + 8 <= end; x += 8)
        draw8(out + x, xf16 + x, k, top);
    if (x < end) draw8(out + end - 8, xf16 + end - 8, k, top);
    return end;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KB_HAVE_AVX2 1
// With AVX2 a broadcast from memory is a single load, and twelve constants would not stay in
// registers, so this kernel broadcasts them from the run's record.
__attribute__((target("avx2"))) inline __m256i channel16(__m256i fx, int16_t xh, int16_t dh,
                                                         int16_t xl, int16_t dl) {
    const __m256i x =
        _mm256_add_epi16(_mm256_set1_epi16(xh), _mm256_mullo_epi16(_mm256_set1_epi16(dh), fx));
    const __m256i y =
        _mm256_add_epi16(_mm256_set1_epi16(xl), _mm256_mullo_epi16(_mm256_set1_epi16(dl), fx));
    const __m256i c = _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(y, 8)), 8);
    const __m256i t =
        _mm256_add_epi16(_mm256_mullo_epi16(c, _mm256_set1_epi16(55)), _mm256_set1_epi16(136));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) inline void draw16(uint32_t* out, const uint16_t* fxs,
                                                   const RunConsts& k, __m256i top) {
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fxs));
    const __m256i r = channel16(fx, k.xh[0], k.dh[0], k.xl[0], k.dl[0]);
    const __m256i g = channel16(fx, k.xh[1], k.dh[1], k.xl[1], k.dl[1]);
    const __m256i b = channel16(fx, k.xh[2], k.dh[2], k.xl[2], k.dl[2]);
    const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    const __m256i ra = _mm256_or_si256(r, top);
    const __m256i base = _mm256_set1_epi32(static_cast<int>(kDarkBase));
    // The unpacks work within each 128-bit half: lo holds pixels 0..3 and 8..11, hi 4..7 and
    // 12..15.
    const __m256i lo = _mm256_add_epi32(_mm256_unpacklo_epi16(bg, ra), base);
    const __m256i hi = _mm256_add_epi32(_mm256_unpackhi_epi16(bg, ra), base);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

// As run_sse2, sixteen at a time; a run of 8 to 15 pixels is left to run_sse2.
__attribute__((target("avx2"))) int run_avx2(uint32_t* out, int x, int end, const RunConsts& rc,
                                             uint32_t alpha) {
    if (end - x < 16) return run_sse2(out, x, end, rc, alpha);
    const __m256i top = _mm256_set1_epi16(static_cast<short>((alpha >> 24) << 8));
    for (; x + 16 <= end; x += 16)
        draw16(out + x, xf16 + x, rc, top);
    if (x < end) draw16(out + end - 16, xf16 + end - 16, rc, top);
    return end;
}

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
#endif

}  // namespace

extern "C" void kb_scale_size(int w, int h, int max, int* out_w, int* out_h) {
    if (w < 3) w = 2;
    if (h < 3) h = 2;
    const int longer = w > h ? w : h;
    const double factor = longer > max && max > 0 ? static_cast<double>(max) / longer : 1.0;
    auto side = [factor](int v) {
        int s = static_cast<int>(v * factor);
        s &= ~1;
        return s < 2 ? 2 : s;
    };
    if (out_w) *out_w = side(w);
    if (out_h) *out_h = side(h);
}

namespace {

// The downscale of pixels whose channels are whole bytes: the taps are summed two channels at a
// time in 16-bit lanes (at most 16 x 255 each) and the quotients come from a table of every
// possible sum. TA and TD fix the tap counts at compile time (0: the record's).
struct ByteDownscale {
    kb_layout layout;
    int ta, td;
    double ry;
    int width, h, stride;
    const int* cols;  // the source columns of each output column's taps
};

// Adds a row of pixels into per-column sums: bytes 0 and 2 of each pixel into lo, 1 and 3 into
// hi, each in a 16-bit lane. Four pixels at a time where the compiler has vector types.
void add_row(const uint8_t* row, int w, uint32_t* lo, uint32_t* hi) {
    int x = 0;
#if defined(__GNUC__)
    typedef uint32_t v4 __attribute__((vector_size(16)));
    const v4 mask = {0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu};
    for (; x + 4 <= w; x += 4) {
        v4 v, l, h;
        std::memcpy(&v, row + 4 * static_cast<size_t>(x), 16);
        std::memcpy(&l, lo + x, 16);
        std::memcpy(&h, hi + x, 16);
        l += v & mask;
        h += (v >> 8) & mask;
        std::memcpy(lo + x, &l, 16);
        std::memcpy(hi + x, &h, 16);
    }
#endif
    for (; x < w; ++x) {
        const uint32_t v = load32(row + 4 * static_cast<size_t>(x));
        lo[x] += v & 0x00ff00ffu;
        hi[x] += (v >> 8) & 0x00ff00ffu;
    }
}

template <int TA, int TD>
void byte_downscale(const ByteDownscale& d, const uint8_t* src, uint8_t* dst, int tw, int th,
                    int tstride) {
    const int ta = TA ? TA : d.ta, td = TD ? TD : d.td;
    uint8_t quot[16 * 255 + 1];
    const unsigned div = static_cast<unsigned>(ta * td);
    for (unsigned v = 0; v <= 16 * 255; ++v)
        quot[v] = static_cast<uint8_t>(v / div);
    auto pick = [](uint32_t lo, uint32_t hi, int shift) {
        const uint32_t lane = shift & 8 ? hi : lo;
        return (shift & 16 ? lane >> 16 : lane) & 0xffffu;
    };
    // First the rows of each output row are summed per source column (a loop the compiler
    // vectorises), then the columns of each output pixel.
    const int w = d.width;
    std::vector<uint32_t> lo_sum(static_cast<size_t>(w)), hi_sum(static_cast<size_t>(w));
    uint32_t* lo = lo_sum.data();
    uint32_t* hi = hi_sum.data();
    for (int i = 0; i < th; ++i) {
        std::fill(lo, lo + w, 0u);
        std::fill(hi, hi + w, 0u);
        for (int p = 0; p < td; ++p) {
            int r = static_cast<int>(i * d.ry + (p + 0.5) * d.ry / td);
            if (r > d.h - 1) r = d.h - 1;
            const uint8_t* row = src + static_cast<size_t>(r) * d.stride;
            add_row(row, w, lo, hi);
        }
        uint8_t* out = dst + static_cast<size_t>(i) * tstride;
        for (int j = 0; j < tw; ++j) {
            uint32_t l = 0, h = 0;
            const int* cj = d.cols + static_cast<size_t>(j) * ta;
            for (int q = 0; q < ta; ++q) {
                l += lo[cj[q]];
                h += hi[cj[q]];
            }
            out[4 * j] = quot[pick(l, h, d.layout.red)];
            out[4 * j + 1] = quot[pick(l, h, d.layout.green)];
            out[4 * j + 2] = quot[pick(l, h, d.layout.blue)];
            out[4 * j + 3] = 255;
        }
    }
}

}  // namespace

extern "C" void kb_downscale(const uint8_t* src, int w, int h, int stride, kb_layout layout,
                             uint8_t* dst, int tw, int th, int tstride) {
    if (!src || !dst || tw <= 0 || th <= 0 || w <= 0 || h <= 0) return;
    const double rx = static_cast<double>(w) / tw;
    const double ry = static_cast<double>(h) / th;
    const int ta = clampi(w / tw, 1, 4);
    const int td = clampi(h / th, 1, 4);
    std::vector<int> cols(static_cast<size_t>(tw) * ta);
    for (int j = 0; j < tw; ++j) {
        for (int q = 0; q < ta; ++q) {
            const int c = static_cast<int>(j * rx + (q + 0.5) * rx / ta);
            cols[static_cast<size_t>(j) * ta + q] = c < w - 1 ? c : w - 1;
        }
    }
    const unsigned div = static_cast<unsigned>(ta * td);
    const uint8_t* rows[4];
    auto row_starts = [&](int i) {
        for (int p = 0; p < td; ++p) {
            int r = static_cast<int>(i * ry + (p + 0.5) * ry / td);
            if (r > h - 1) r = h - 1;
            rows[p] = src + static_cast<size_t>(r) * stride;
        }
    };
    auto byte_shift = [](int s) { return s >= 0 && s <= 24 && s % 8 == 0; };
    if (byte_shift(layout.red) && byte_shift(layout.green) && byte_shift(layout.blue)) {
        const ByteDownscale d = {layout, ta, td, ry, w, h, stride, cols.data()};
        switch (ta * 8 + td) {
            case 2 * 8 + 2:
                byte_downscale<2, 2>(d, src, dst, tw, th, tstride);
                break;
            case 3 * 8 + 3:
                byte_downscale<3, 3>(d, src, dst, tw, th, tstride);
                break;
            case 4 * 8 + 4:
                byte_downscale<4, 4>(d, src, dst, tw, th, tstride);
                break;
            default:
                byte_downscale<0, 0>(d, src, dst, tw, th, tstride);
                break;
        }
        return;
    }
    for (int i = 0; i < th; ++i) {
        row_starts(i);
        uint8_t* out = dst + static_cast<size_t>(i) * tstride;
        for (int j = 0; j < tw; ++j) {
            unsigned sr = 0, sg = 0, sb = 0;
            const int* cj = &cols[static_cast<size_t>(j) * ta];
            for (int p = 0; p < td; ++p) {
                for (int q = 0; q < ta; ++q) {
                    const uint32_t v = load32(rows[p] + static_cast<size_t>(cj[q]) * 4);
                    sr += (v >> layout.red) & 0xff;
                    sg += (v >> layout.green) & 0xff;
                    sb += (v >> layout.blue) & 0xff;
                }
            }
            out[4 * j] = static_cast<uint8_t>(sr / div);
            out[4 * j + 1] = static_cast<uint8_t>(sg / div);
            out[4 * j + 2] = static_cast<uint8_t>(sb / div);
            out[4 * j + 3] = 255;
        }
    }
}

extern "C" int kb_layout_from_masks(uint32_t red, uint32_t green, uint32_t blue, kb_layout* out) {
    auto shift = [](uint32_t m) {
        switch (m) {
            case 0xffu:
                return 0;
            case 0xff00u:
                return 8;
            case 0xff0000u:
                return 16;
            case 0xff000000u:
                return 24;
            default:
                return -1;
        }
    };
    const int r = shift(red), g = shift(green), b = shift(blue);
    if (r < 0 || g < 0 || b < 0 || r == g || r == b || g == b) return 0;
    if (out) *out = {r, g, b};
    return 1;
}

extern "C" int kb_has_magenta(const uint8_t* frame, int w, int h, int stride, float x, float y) {
    if (!frame || !(x >= 0.0f) || !(y >= 0.0f)) return 0;
    const float fx = x * static_cast<float>(w), fy = y * static_cast<float>(h);
    if (!(fx < static_cast<float>(w)) || !(fy < static_cast<float>(h))) return 0;
    const int c = static_cast<int>(fx), r = static_cast<int>(fy);
    const uint8_t* p = frame + static_cast<size_t>(r) * stride + static_cast<size_t>(c) * 4;
    return p[0] > 200 && p[1] < 60 && p[2] > 200;
}

extern "C" int kb_thumb_init(kb_thumb* t, int w, int h) {
    if (!t) return 0;
    if (w < 2) w = 1;
    int rows = static_cast<int>(static_cast<int64_t>(h) * KB_THUMB_COLUMNS / w);
    if (rows < 1) rows = 1;
    const size_t n = static_cast<size_t>(rows) * KB_THUMB_COLUMNS;
    t->rgb = static_cast<uint8_t*>(std::calloc(n, 3));
    t->valid = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!t->rgb || !t->valid) {
        kb_thumb_free(t);
        return 0;
    }
    t->columns = KB_THUMB_COLUMNS;
    t->rows = rows;
    return 1;
}

extern "C" void kb_thumb_free(kb_thumb* t) {
    if (!t) return;
    std::free(t->rgb);
    std::free(t->valid);
    t->rgb = t->valid = nullptr;
    t->columns = t->rows = 0;
}

extern "C" void kb_thumb_update(kb_thumb* t, const uint8_t* frame, int w, int h, int stride,
                                const kd_det* items, int n) {
    if (!t || !t->rgb || !t->valid || !frame || w <= 0 || h <= 0) return;
    const int C = t->columns, R = t->rows;
    // Cells under an item keep their old colour. The overlap is separable, so each item marks
    // the product of the columns and rows it overlaps.
    std::vector<uint8_t> under(static_cast<size_t>(C) * R, 0);
    std::vector<uint8_t> cx(static_cast<size_t>(C)), ry(static_cast<size_t>(R));
    for (int k = 0; items && k < n; ++k) {
        const kd_det& d = items[k];
        bool any_c = false, any_r = false;
        for (int l = 0; l < C; ++l) {
            const float left = static_cast<float>(l) / C, right = static_cast<float>(l + 1) / C;
            cx[l] = right > d.x0 && left < d.x1;
            any_c |= cx[l] != 0;
        }
        for (int r = 0; r < R; ++r) {
            const float top = static_cast<float>(r) / R, bottom = static_cast<float>(r + 1) / R;
            ry[r] = bottom > d.y0 && top < d.y1;
            any_r |= ry[r] != 0;
        }
        if (!any_c || !any_r) continue;
        for (int r = 0; r < R; ++r) {
            if (!ry[r]) continue;
            for (int l = 0; l < C; ++l)
                under[static_cast<size_t>(r) * C + l] |= cx[l];
        }
    }
    for (int k = 0; k < R; ++k) {
        const int r0 = static_cast<int>(static_cast<int64_t>(h) * k / R);
        int r1 = static_cast<int>(static_cast<int64_t>(h) * (k + 1) / R);
        if (r1 < r0 + 1) r1 = r0 + 1;
        if (r1 > h) r1 = h;
        for (int l = 0; l < C; ++l) {
            const size_t at = static_cast<size_t>(k) * C + l;
            if (under[at]) continue;
            const int c0 = static_cast<int>(static_cast<int64_t>(w) * l / C);
            int c1 = static_cast<int>(static_cast<int64_t>(w) * (l + 1) / C);
            if (c1 < c0 + 1) c1 = c0 + 1;
            if (c1 > w) c1 = w;
            unsigned sr = 0, sg = 0, sb = 0, cnt = 0;
            for (int r = r0; r < r1; ++r) {
                const uint8_t* p =
                    frame + static_cast<size_t>(r) * stride + static_cast<size_t>(c0) * 4;
                for (int c = c0; c < c1; ++c, p += 4) {
                    sr += p[0];
                    sg += p[1];
                    sb += p[2];
                    ++cnt;
                }
            }
            if (!cnt) continue;
            t->rgb[3 * at] = static_cast<uint8_t>(sr / cnt);
            t->rgb[3 * at + 1] = static_cast<uint8_t>(sg / cnt);
            t->rgb[3 * at + 2] = static_cast<uint8_t>(sb / cnt);
            t->valid[at] = 1;
        }
    }
}

extern "C" void kb_cell_count(double width_px, double height_px, double cell_px, int* columns,
                              int* rows) {
    if (!(cell_px >= 1.0)) cell_px = 1.0;
    auto count = [cell_px](double v) {
        const double c = std::floor(v / cell_px + 0.5);
        if (!(c >= 1.0)) return 1;
        return c > 8.0 ? 8 : static_cast<int>(c);
    };
    if (columns) *columns = count(width_px);
    if (rows) *rows = count(height_px);
}

extern "C" void kb_cells(const kb_thumb* t, const kd_det* box, int columns, int rows,
                         uint32_t* colors) {
    if (columns < 1 || rows < 1 || !colors) return;
    if (columns > KB_CELLS_MAX) columns = KB_CELLS_MAX;
    if (rows > KB_CELLS_MAX) rows = KB_CELLS_MAX;
    const uint32_t grey = 0x808080u;
    if (!t || !t->rgb || !t->valid || !box) {
        for (int i = 0; i < columns * rows; ++i)
            colors[i] = grey;
        return;
    }
    const int R = t->rows, C = t->columns;
    auto span = [](float a, float b, int part, int parts, int size, int* lo, int* hi) {
        const float s = a + (b - a) * static_cast<float>(part) / parts;
        const float e = a + (b - a) * static_cast<float>(part + 1) / parts;
        float fs = s * static_cast<float>(size);
        float fe = std::ceil(e * static_cast<float>(size));
        int v0 = fs >= 0.0f ? (fs < static_cast<float>(size) ? static_cast<int>(fs) : size - 1) : 0;
        int v1 = fe > 0.0f ? (fe < static_cast<float>(size) ? static_cast<int>(fe) : size) : 0;
        if (v1 < v0 + 1) v1 = v0 + 1;
        if (v1 > size) v1 = size;
        *lo = v0;
        *hi = v1;
    };
    for (int i = 0; i < rows; ++i) {
        int y0, y1;
        span(box->y0, box->y1, i, rows, R, &y0, &y1);
        for (int j = 0; j < columns; ++j) {
            int x0, x1;
            span(box->x0, box->x1, j, columns, C, &x0, &x1);
            unsigned sr = 0, sg = 0, sb = 0, cnt = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const size_t at = static_cast<size_t>(y) * C + x;
                    if (!t->valid[at]) continue;
                    sr += t->rgb[3 * at];
                    sg += t->rgb[3 * at + 1];
                    sb += t->rgb[3 * at + 2];
                    ++cnt;
                }
            }
            colors[i * columns + j] =
                cnt ? ((sr / cnt) << 16) | ((sg / cnt) << 8) | (sb / cnt) : grey;
        }
    }
}

extern "C" int kb_layout_paint(const kd_det* covers, int n, int width, int height, int fail_mode,
                               int test, int test_size, int band_height, kb_paint* out, int room) {
    if (width <= 0 || height <= 0 || room <= 0 || !out) return 0;
    int count = 0;
    if (fail_mode == 1) {
        out[count++] = {0, 0, width, height, KB_PAINT_SCREEN, -1};
    } else {
        for (int i = 0; covers && i < n && count < room; ++i) {
            kb_rect r;
            if (!box_rect(covers[i], width, height, &r)) continue;
            const int kind = covers[i].kind == KD_NUDITY ? KB_PAINT_NUDITY : KB_PAINT_MOSAIC;
            out[count++] = {r.x, r.y, r.width, r.height, kind, i};
        }
    }
    if (fail_mode == 2 && count < room) {
        const int b = band_height < height ? band_height : height;
        if (b > 0) out[count++] = {0, 0, width, b, KB_PAINT_BAND, -1};
    }
    if (test && count < room) {
        int s = test_size < width ? test_size : width;
        const int half = height / 2;
        if (half + s > height) s = height - half;
        if (s > 0) out[count++] = {0, half, s, s, KB_PAINT_TEST, -1};
    }
    return count;
}

extern "C" void kb_fill(uint32_t* bits, int stride_px, kb_rect r, uint32_t value) {
    if (!bits || r.width <= 0 || r.height <= 0) return;
    for (int y = 0; y < r.height; ++y) {
        fill_words(bits + static_cast<size_t>(r.y + y) * stride_px + r.x, r.width, value);
    }
}

extern "C" void kb_draw_cells(uint32_t* bits, int stride_px, kb_rect r, const uint32_t* colors,
                              int columns, int rows, kb_layout layout, uint32_t alpha) {
    const int w = r.width, h = r.height;
    if (!bits || !colors || w <= 0 || h <= 0 || columns <= 0 || rows <= 0) return;
    if (columns > KB_CELLS_MAX) columns = KB_CELLS_MAX;
    if (rows > KB_CELLS_MAX) rows = KB_CELLS_MAX;
    // Each channel is ((a (256 - fx) + b fx) (256 - fy) + (c (256 - fx) + d fx) fy) >> 16 of the
    // four neighbouring cells, computed as (A (256 - fx) + B fx) >> 16 with A and B the two
    // columns' vertical blends: the same integers, with the vertical part done once a row.
    // The darkened channel values, already in place in the pixel word.
    uint32_t lr[256], lg[256], lb[256];
    for (unsigned v = 0; v < 256; ++v) {
        const uint32_t d = (v * 55 + 6000) / 255;
        lr[v] = d << layout.red;
        lg[v] = d << layout.green;
        lb[v] = d << layout.blue;
    }
    int isa = 0;
#if defined(__SSE2__)
    if (layout.red == 16 && layout.green == 8 && layout.blue == 0 && (alpha & 0x00ffffffu) == 0) {
        isa = 1;
#if defined(KB_HAVE_AVX2)
        if (cpu_has_avx2()) isa = 2;
#endif
        if (g_mosaic_isa >= 0 && g_mosaic_isa < isa) isa = g_mosaic_isa;
    }
#endif
    // Wider rectangles are drawn in stretches of the table's width.
    for (int c0 = 0; c0 < w; c0 += kTable) {
        const int cn = w - c0 < kTable ? w - c0 : kTable;
        for (int k = 0; k < cn; ++k) {
            const int c = c0 + k;
            double g = (c + 0.5) * columns / w - 0.5;
            if (g < 0) g = 0;
            if (g > columns - 1) g = columns - 1;
            xi0[k] = static_cast<int>(g);
            xi1[k] = xi0[k] + 1 < columns ? xi0[k] + 1 : xi0[k];
            xf[k] = static_cast<int>((g - xi0[k]) * 256);
            xf16[k] = static_cast<uint16_t>(xf[k]);
        }
        // Stretches of pixels between the same two cells. Where the right cell has no weight
        // (or is the left one) every pixel of a row has the left cell's blend: such a stretch
        // is flat and filled with one word. The columns run left to right through the cells,
        // and within a cell the weight only grows, so a cell gives at most a flat stretch and a
        // blended one.
        struct Seg {
            int start, a, b;
            bool flat;
        };
        Seg seg[2 * KB_CELLS_MAX];
        int nseg = 0;
        for (int k = 0; k < cn; ++k) {
            const bool flat = xf[k] == 0 || xi1[k] == xi0[k];
            if (nseg == 0 || xi0[k] != seg[nseg - 1].a || flat != seg[nseg - 1].flat)
                seg[nseg++] = {k, xi0[k], xi1[k], flat};
        }
        int prev_yi = -1, prev_fy = -1;
        for (int y = 0; y < h; ++y) {
            double gy = (y + 0.5) * rows / h - 0.5;
            if (gy < 0) gy = 0;
            if (gy > rows - 1) gy = rows - 1;
            const int yi = static_cast<int>(gy);
            const int yj = yi + 1 < rows ? yi + 1 : yi;
            // With no lower cell its weight does not matter.
            const int fy = yj == yi ? 0 : static_cast<int>((gy - yi) * 256);
            uint32_t* out = bits + static_cast<size_t>(r.y + y) * stride_px + r.x + c0;
            // A row with the same cells and weights as the one above is the same row.
            if (yi == prev_yi && fy == prev_fy) {
                std::memcpy(out, out - stride_px, static_cast<size_t>(cn) * 4);
                continue;
            }
            prev_yi = yi;
            prev_fy = fy;
            const uint32_t* top = colors + yi * columns;
            const uint32_t* low = colors + yj * columns;
            int v[KB_CELLS_MAX][3];
            const int wy = 256 - fy;
            for (int k = 0; k < columns; ++k) {
                const uint32_t t = top[k], l = low[k];
                v[k][0] = static_cast<int>((t >> 16) & 0xff) * wy +
                          static_cast<int>((l >> 16) & 0xff) * fy;
                v[k][1] =
                    static_cast<int>((t >> 8) & 0xff) * wy + static_cast<int>((l >> 8) & 0xff) * fy;
                v[k][2] = static_cast<int>(t & 0xff) * wy + static_cast<int>(l & 0xff) * fy;
            }
            for (int k = 0; k < nseg; ++k) {
                const Seg& sg = seg[k];
                const int end = k + 1 < nseg ? seg[k + 1].start : cn;
                const int* va = v[sg.a];
                const int* vb = v[sg.b];
                if (sg.flat) {
                    const uint32_t word = alpha | lr[va[0] >> 8] | lg[va[1] >> 8] | lb[va[2] >> 8];
                    fill_words(out + sg.start, end - sg.start, word);
                    continue;
                }
                int x = sg.start;
#if defined(__SSE2__)
                if (isa > 0) {
                    const RunConsts rc = run_consts(va, vb);
#if defined(KB_HAVE_AVX2)
                    if (isa == 2)
                        x = run_avx2(out, x, end, rc, alpha);
                    else
#endif
                        x = run_sse2(out, x, end, rc, alpha);
                }
#endif
                const int ar = va[0] << 8, ag = va[1] << 8, ab = va[2] << 8;
                const int dr = vb[0] - va[0], dg = vb[1] - va[1], db = vb[2] - va[2];
                for (; x < end; ++x) {
                    const int fx = xf[x];
                    out[x] = alpha | lr[static_cast<unsigned>(ar + dr * fx) >> 16] |
                             lg[static_cast<unsigned>(ag + dg * fx) >> 16] |
                             lb[static_cast<unsigned>(ab + db * fx) >> 16];
                }
            }
        }
    }
}

extern "C" int kb_mosaic_isa(int level) {
    int best = 0;
#if defined(__SSE2__)
    best = 1;
#if defined(KB_HAVE_AVX2)
    if (cpu_has_avx2()) best = 2;
#endif
#endif
    g_mosaic_isa = level;
    return best;
}

extern "C" void kb_render(uint32_t* bits, int stride_px, const kb_paint* paints, int n,
                          const kb_cellset* cells, kb_layout layout, uint32_t alpha) {
    if (!bits || !paints) return;
    const uint32_t grey = word(layout, alpha, KB_GREY_R, KB_GREY_G, KB_GREY_B);
    const uint32_t red = word(layout, alpha, 211, 47, 47);
    const uint32_t magenta = word(layout, alpha, 255, 0, 255);
    for (int i = 0; i < n; ++i) {
        const kb_paint& p = paints[i];
        const kb_rect r = {p.x, p.y, p.width, p.height};
        switch (p.kind) {
            case KB_PAINT_MOSAIC:
                if (cells && p.index >= 0) {
                    const kb_cellset& c = cells[p.index];
                    kb_draw_cells(bits, stride_px, r, c.colors, c.columns, c.rows, layout, alpha);
                } else {
                    kb_fill(bits, stride_px, r, grey);
                }
                break;
            case KB_PAINT_NUDITY:
            case KB_PAINT_SCREEN:
                kb_fill(bits, stride_px, r, grey);
                break;
            case KB_PAINT_BAND:
                kb_fill(bits, stride_px, r, red);
                break;
            case KB_PAINT_TEST:
                kb_fill(bits, stride_px, r, magenta);
                break;
            default:
                break;
        }
    }
}

extern "C" int kb_to_pixels(const kd_det* boxes, int n, int width, int height, kb_rect* out,
                            int room) {
    if (!boxes || !out || width <= 0 || height <= 0) return 0;
    int count = 0;
    for (int i = 0; i < n && count < room; ++i) {
        if (box_rect(boxes[i], width, height, &out[count])) ++count;
    }
    return count;
}

extern "C" int kb_rects_equal(const kb_rect* a, int na, const kb_rect* b, int nb) {
    if (na != nb) return 0;
    if (na <= 0) return 1;
    return std::memcmp(a, b, sizeof(kb_rect) * static_cast<size_t>(na)) == 0;
}

extern "C" void kb_union(kb_rect* out, const kb_rect* rects, int n) {
    if (!out) return;
    *out = {0, 0, 0, 0};
    if (!rects || n <= 0) return;
    int x0 = rects[0].x, y0 = rects[0].y;
    int x1 = rects[0].x + rects[0].width, y1 = rects[0].y + rects[0].height;
    for (int i = 1; i < n; ++i) {
        x0 = rects[i].x < x0 ? rects[i].x : x0;
        y0 = rects[i].y < y0 ? rects[i].y : y0;
        const int r = rects[i].x + rects[i].width, b = rects[i].y + rects[i].height;
        x1 = r > x1 ? r : x1;
        y1 = b > y1 ? b : y1;
    }
    *out = {x0, y0, x1 - x0, y1 - y0};
}

extern "C" float kb_male_clear(int strictness) {
    if (strictness == 1) return 0.99f;
    if (strictness == 2) return 0.98f;
    return 0.999f;
}

extern "C" float kb_scale_from_mm(int width_px, int width_mm) {
    if (width_mm <= 0 || width_px <= 0) return 0.6f;
    return static_cast<float>(width_px / (width_mm / 25.4) / 160.0);
}

extern "C" int kb_test_size(float scale) {
    if (!(scale > 0.0f) || scale > 100.0f) return 24;
    const int m = static_cast<int>(scale * 24.0f + 0.5f);
    return m > 24 ? m : 24;
}

extern "C" int kb_band_height(float scale) {
    if (!(scale > 0.0f) || scale > 100.0f) return 6;
    const int b = static_cast<int>(scale * 10.0f + 0.5f);
    return b > 6 ? b : 6;
}

extern "C" double kb_cell_px(float scale) {
    return scale > 0.0f && scale <= 100.0f ? scale * 140.0 : 84.0;
}
