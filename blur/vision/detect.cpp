// Per-frame work of the vision engine: letterboxing and resampling into the models, the person
// detector over the whole frame and square tiles, suppression, gender, nudity and outlines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vision_internal.h"

namespace {

// A view over the caller's pixels that owns nothing. Pixels take 4 bytes each and stride counts
// bytes per row, so rows may carry padding. The first three bytes of a pixel feed the three input
// planes; the fourth is read but never written out.
struct Frame {
    const uint8_t* px;
    int w, h, stride;
};

// Per-column and per-row sample positions, kept between calls.
struct Taps {
    // First and last frame column or row of each output position, both inclusive. In bilinear
    // resampling they are the two neighbours to blend instead of a window.
    std::vector<int> c0, c1, r0, r1;
    // Tile k owns the ow entries that start at k * ow.
    std::vector<int> tile_c0, tile_c1;  // the column windows of tiles resampled together
    // fx and fy are bilinear blend weights; factor turns a window sum into a mean already divided
    // by 255.
    std::vector<float> fx, fy, factor;
    // Four values per pixel; totals has one more pixel in front, holding zeros.
    std::vector<uint16_t> sums;
    std::vector<uint32_t> totals;
};
// One set per thread, so threads that resample at the same time do not overwrite each other's
// windows. Within a thread each resampling overwrites the last one's contents, so nothing may be
// kept here between calls but capacity.
thread_local Taps taps;

// Sums n bytes at the same place of each of the rows into 16-bit column sums (at most 257
// rows). The sums of 64 bytes are kept in registers while the rows are walked, so each frame
// byte is loaded once and each sum stored once.
void column_sums(const uint8_t* const* rows, int nrows, size_t n, uint16_t* sums) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // A block of 64 bytes is 16 pixels, and its 64 sums fill eight registers of eight 16-bit
    // lanes.
    for (; k + 64 <= n; k += 64) {
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        __m128i s4 = zero, s5 = zero, s6 = zero, s7 = zero;
        for (int r = 0; r < nrows; ++r) {
            const __m128i* p = reinterpret_cast<const __m128i*>(rows[r] + k);
            const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
            const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
            // Interleaving with zero widens the bytes to 16 bits. The lanes cannot wrap within the
            // row limit: 257 rows of 255 make 65535, the largest 16-bit value.
            s0 = _mm_add_epi16(s0, _mm_unpacklo_epi8(a, zero));
            s1 = _mm_add_epi16(s1, _mm_unpackhi_epi8(a, zero));
            s2 = _mm_add_epi16(s2, _mm_unpacklo_epi8(b, zero));
            s3 = _mm_add_epi16(s3, _mm_unpackhi_epi8(b, zero));
            s4 = _mm_add_epi16(s4, _mm_unpacklo_epi8(c, zero));
            s5 = _mm_add_epi16(s5, _mm_unpackhi_epi8(c, zero));
            s6 = _mm_add_epi16(s6, _mm_unpacklo_epi8(d, zero));
            s7 = _mm_add_epi16(s7, _mm_unpackhi_epi8(d, zero));
        }
        __m128i* o = reinterpret_cast<__m128i*>(sums + k);
        _mm_storeu_si128(o, s0);
        _mm_storeu_si128(o + 1, s1);
        _mm_storeu_si128(o + 2, s2);
        _mm_storeu_si128(o + 3, s3);
        _mm_storeu_si128(o + 4, s4);
        _mm_storeu_si128(o + 5, s5);
        _mm_storeu_si128(o + 6, s6);
        _mm_storeu_si128(o + 7, s7);
    }
#endif
    // Takes the bytes left after the last full block, or all of them when SSE2 is not available.
    for (; k < n; ++k) {
        unsigned v = 0;
        for (int r = 0; r < nrows; ++r)
            v += rows[r][k];
        sums[k] = static_cast<uint16_t>(v);
    }
}

// Running totals of pixels' four 16-bit sums: tot[4 (x + 1) + c] = sums of pixels 0..x, channel
// c (tot[0..3] = 0). Wrapping 32-bit arithmetic: the differences of two totals stay exact.
void running_totals(const uint16_t* sums, size_t pixels, uint32_t* tot) {
    size_t x = 0;
    // The leading zero pixel lets a window that starts at pixel 0 be subtracted like any other,
    // with no special case.
    tot[0] = tot[1] = tot[2] = tot[3] = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; x + 2 <= pixels; x += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * x));
        // The low half of v is the first of two pixels. Its total must be stored before the second
        // pixel is added, because both totals are needed.
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tot + 4 * (x + 1)), acc);
        acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tot + 4 * (x + 2)), acc);
    }
#endif
    // Carries on from the last total stored above, which is why x is shared by both loops.
    for (; x < pixels; ++x) {
        for (int c = 0; c < 4; ++c)
            tot[4 * (x + 1) + c] = tot[4 * x + c] + sums[4 * x + c];
    }
}

// One output of a box pass: the column windows of its ow pixels and its three planes.
struct BoxOut {
    // Inclusive frame columns, not offsets into the summed span; box_rows subtracts the span's
    // start itself.
    const int *c0, *c1;
    float *p0, *p1, *p2;
};

// Box means over the row windows r0..r1 (at most 257 rows) of oh output rows into one or more
// outputs that share them (plane rows plane_w apart): for each output row the window's rows are
// summed per frame column once for all outputs, then running totals along the row give each
// output pixel's window sum by one subtraction; the same integer sums as adding the pixels.
void box_rows(const Frame& f, int ow, int oh, int plane_w, const int* r0, const int* r1,
              const BoxOut* outs, int nouts) {
    Taps& t = taps;
    const float inv = 1.0f / 255.0f;
    // Window edges never move left as the output column grows, so the first window's start and the
    // last window's end bound an output. The span lo..hi covers the windows of every output, so
    // one set of sums serves them all.
    int lo = outs[0].c0[0], hi = outs[0].c1[ow - 1];
    for (int q = 1; q < nouts; ++q) {
        lo = std::min(lo, outs[q].c0[0]);
        hi = std::max(hi, outs[q].c1[ow - 1]);
    }
    const size_t pixels = static_cast<size_t>(hi - lo + 1);
    const size_t n = pixels * 4;
    t.sums.resize(n);
    t.totals.resize(n + 4);
    uint16_t* sums = t.sums.data();
    uint32_t* tot = t.totals.data();
    // Sized for the row limit that both callers check before they come here; a taller window would
    // overrun this array as well as the 16-bit sums.
    const uint8_t* rows[257];
    t.factor.resize(static_cast<size_t>(ow) * nouts);
    // No window has -1 rows, so the first output row fills the factors. Windows clipped at the top
    // or bottom of the frame are shorter and trigger a refill.
    int factor_rows = -1;
    for (int i = 0; i < oh; ++i) {
        const int nrows = r1[i] - r0[i] + 1;
        // The row pointers start at column lo, so index 0 of the sums belongs to that column and
        // not to column 0 of the frame.
        for (int r = 0; r < nrows; ++r) {
            rows[r] =
                f.px + static_cast<size_t>(r0[i] + r) * f.stride + static_cast<size_t>(lo) * 4;
        }
        column_sums(rows, nrows, n, sums);
        running_totals(sums, pixels, tot);
        // Each output pixel's factor 1 / (255 x pixels), kept while the window height stays.
        if (nrows != factor_rows) {
            for (int q = 0; q < nouts; ++q) {
                float* factor = t.factor.data() + static_cast<size_t>(q) * ow;
                for (int j = 0; j < ow; ++j)
                    factor[j] =
                        inv / static_cast<float>(nrows * (outs[q].c1[j] - outs[q].c0[j] + 1));
            }
            factor_rows = nrows;
        }
        // Output rows are a full plane row apart, even where the resampled picture is narrower
        // than the plane.
        const size_t o = static_cast<size_t>(i) * plane_w;
        for (int q = 0; q < nouts; ++q) {
            const BoxOut& d = outs[q];
            const float* factor = t.factor.data() + static_cast<size_t>(q) * ow;
            for (int j = 0; j < ow; ++j) {
                // Offsets of the totals before the window and after its last pixel. With lo = 10
                // and a window of 12..14, a is 8 and b is 20, and their difference holds exactly
                // pixels 2, 3 and 4 of the span.
                const size_t a = static_cast<size_t>(d.c0[j] - lo) * 4;
                const size_t b = static_cast<size_t>(d.c1[j] - lo + 1) * 4;
                const float k = factor[j];
                d.p0[o + j] = static_cast<float>(tot[b] - tot[a]) * k;
                d.p1[o + j] = static_cast<float>(tot[b + 1] - tot[a + 1]) * k;
                d.p2[o + j] = static_cast<float>(tot[b + 2] - tot[a + 2]) * k;
            }
        }
    }
}

// The source coordinate of output pixel i along one axis, clamped to the frame.
float sample_pos(int i, float step, float origin, int size) {
    // Maps pixel centres to pixel centres: with step 2 and origin 0, output pixel 0 lands at 0.5,
    // halfway between frame pixels 0 and 1.
    float v = (static_cast<float>(i) + 0.5f) * step + origin - 0.5f;
    // Written as a negation so that a NaN also becomes 0 and the later cast to int stays in range.
    if (!(v > 0.0f)) v = 0.0f;
    if (v > static_cast<float>(size - 1)) v = static_cast<float>(size - 1);
    return v;
}

// The box windows of ow output columns from x0 in steps of sx (half-width hx).
void box_columns(const Frame& f, int ow, float sx, float x0, int hx, int* c0, int* c1) {
    for (int j = 0; j < ow; ++j) {
        // The window is 2 * hx + 1 columns around the truncated centre, cut at the frame's edges.
        // A step of 5 gives hx 2 and five columns; a step of 4 also gives five, so neighbouring
        // windows share one column.
        const int cx = static_cast<int>(sample_pos(j, sx, x0, f.w));
        c0[j] = std::max(cx - hx, 0);
        c1[j] = std::min(cx + hx, f.w - 1);
    }
}

// Resamples the frame rectangle x0..x1 by y0..y1 (pixels) into the top-left ow x oh of the
// model's three input planes, each byte / 255: bilinear up to a step of 2, a box mean above.
void sample(const Frame& f, float x0, float y0, float x1, float y1, int ow, int oh, kd_model& m) {
    // Frame pixels per output pixel. The two axes are independent, so a caller that passes a
    // rectangle of another aspect gets a stretched picture.
    const float sx = (x1 - x0) / static_cast<float>(ow);
    const float sy = (y1 - y0) / static_cast<float>(oh);
    const size_t plane = static_cast<size_t>(m.w) * m.h;
    // The planes lie one after another, each the model's full w x h even when only part of it is
    // written.
    float* p0 = m.input.data();
    float* p1 = p0 + plane;
    float* p2 = p1 + plane;
    const float inv = 1.0f / 255.0f;
    const auto pos = sample_pos;
    Taps& t = taps;
    t.c0.resize(static_cast<size_t>(ow));
    t.c1.resize(static_cast<size_t>(ow));
    t.fx.resize(static_cast<size_t>(ow));
    t.r0.resize(static_cast<size_t>(oh));
    t.r1.resize(static_cast<size_t>(oh));
    t.fy.resize(static_cast<size_t>(oh));
    // Both axes must qualify. If either step is above 2, the box path handles both, and the finer
    // axis gets a half-width of 0, which means one sampled row or column.
    if (sx <= 2.0f && sy <= 2.0f) {
        for (int j = 0; j < ow; ++j) {
            const float x = pos(j, sx, x0, f.w);
            const int xi = static_cast<int>(x);
            // The position is never negative, so truncation is the floor and the weight stays
            // within 0 and 1.
            t.c0[j] = xi;
            // On the last column the neighbour is the pixel itself, so nothing past the row is
            // read.
            t.c1[j] = xi + 1 < f.w ? xi + 1 : xi;
            t.fx[j] = x - static_cast<float>(xi);
        }
        for (int i = 0; i < oh; ++i) {
            const float y = pos(i, sy, y0, f.h);
            const int yi = static_cast<int>(y);
            t.r0[i] = yi;
            t.r1[i] = yi + 1 < f.h ? yi + 1 : yi;
            t.fy[i] = y - static_cast<float>(yi);
        }
        for (int i = 0; i < oh; ++i) {
            const uint8_t* ra = f.px + static_cast<size_t>(t.r0[i]) * f.stride;
            const uint8_t* rb = f.px + static_cast<size_t>(t.r1[i]) * f.stride;
            const float wy = t.fy[i];
            const size_t o = static_cast<size_t>(i) * m.w;
            for (int j = 0; j < ow; ++j) {
                const uint8_t* a = ra + 4 * t.c0[j];
                const uint8_t* b = ra + 4 * t.c1[j];
                const uint8_t* c = rb + 4 * t.c0[j];
                const uint8_t* d = rb + 4 * t.c1[j];
                const float wx = t.fx[j];
                float ch[3];
                for (int k = 0; k < 3; ++k) {
                    // Blends along the row first, then between the two rows: 100 and 200 with a
                    // weight of 0.25 give 125.
                    const float top = a[k] + (b[k] - a[k]) * wx;
                    const float low = c[k] + (d[k] - c[k]) * wx;
                    ch[k] = (top + (low - top) * wy) * inv;
                }
                p0[o + j] = ch[0];
                p1[o + j] = ch[1];
                p2[o + j] = ch[2];
            }
        }
        return;
    }
    const int hx = sx > 2.0f ? static_cast<int>(sx / 2.0f) : 0;
    const int hy = sy > 2.0f ? static_cast<int>(sy / 2.0f) : 0;
    box_columns(f, ow, sx, x0, hx, t.c0.data(), t.c1.data());
    for (int i = 0; i < oh; ++i) {
        const int cy = static_cast<int>(pos(i, sy, y0, f.h));
        t.r0[i] = std::max(cy - hy, 0);
        t.r1[i] = std::min(cy + hy, f.h - 1);
    }
    // Holds up to hy = 128, which is a vertical step below 258. Taller windows are added pixel by
    // pixel below into 32-bit sums.
    if (2 * hy + 1 <= 257) {
        const BoxOut o = {t.c0.data(), t.c1.data(), p0, p1, p2};
        box_rows(f, ow, oh, m.w, t.r0.data(), t.r1.data(), &o, 1);
        return;
    }
    for (int i = 0; i < oh; ++i) {
        const size_t o = static_cast<size_t>(i) * m.w;
        const int ra = t.r0[i], rb = t.r1[i];
        for (int j = 0; j < ow; ++j) {
            const int ca = t.c0[j], cb = t.c1[j];
            unsigned s0 = 0, s1 = 0, s2 = 0;
            for (int r = ra; r <= rb; ++r) {
                const uint8_t* p = f.px + static_cast<size_t>(r) * f.stride + 4 * ca;
                for (int c = ca; c <= cb; ++c, p += 4) {
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                }
            }
            // Divides by the pixels really in the window, so clipped windows at the frame's edges
            // are not darkened.
            const float k = inv / static_cast<float>((rb - ra + 1) * (cb - ca + 1));
            p0[o + j] = static_cast<float>(s0) * k;
            p1[o + j] = static_cast<float>(s1) * k;
            p2[o + j] = static_cast<float>(s2) * k;
        }
    }
}

// The letterbox geometry of a region: the scale s and the output size.
float letterbox_size(const kd_model& m, int rw, int rh, int* ow, int* oh) {
    // The tighter axis sets the scale: a 1920 x 1080 region in a 640 x 640 model gets s = 1/3 and
    // an output of 640 x 360. The clamp keeps at least one pixel for very thin regions and stops
    // rounding from exceeding the model's size.
    const float s = std::min(static_cast<float>(m.w) / static_cast<float>(rw),
                             static_cast<float>(m.h) / static_cast<float>(rh));
    *ow = std::clamp(static_cast<int>(std::lround(rw * s)), 1, m.w);
    *oh = std::clamp(static_cast<int>(std::lround(rh * s)), 1, m.h);
    return s;
}

// Sets every input value outside the top-left ow x oh of each plane to the pad value; the
// resampling writes all values inside.
void pad_outside(float* input, const kd_model& m, int ow, int oh) {
    for (int c = 0; c < 3; ++c) {
        float* plane = input + static_cast<size_t>(c) * m.w * m.h;
        // First the strip to the right of each picture row, then in one fill all the rows below
        // the picture.
        for (int i = 0; i < oh; ++i)
            std::fill(plane + static_cast<size_t>(i) * m.w + ow,
                      plane + static_cast<size_t>(i + 1) * m.w, m.pad);
        std::fill(plane + static_cast<size_t>(oh) * m.w, plane + static_cast<size_t>(m.h) * m.w,
                  m.pad);
    }
}

// Fills the model's input with its pad value and resamples the region into the top-left,
// keeping its aspect. Answers the scale s (input pixels per frame pixel).
float letterbox(const Frame& f, kd_model& m, int rx, int ry, int rw, int rh) {
    int ow, oh;
    const float s = letterbox_size(m, rw, rh, &ow, &oh);
    // Needed on each call: the buffer may still hold a region of another shape, whose pixels would
    // otherwise remain beside the new one. Padding and resampling write separate values, so
    // together they cover the whole input.
    pad_outside(m.input.data(), m, ow, oh);
    sample(f, static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(rx + rw),
           static_cast<float>(ry + rh), ow, oh, m);
    return s;
}

// The square tiles of a wide frame lie on the same rows: when they are resampled by box means,
// letterboxes them all, tile k into inputs[k], in one pass over those rows, and answers their
// scale. Answers 0 (nothing done) when the tiles do not share their rows that way.
float letterbox_tiles(const Frame& f, const kd_model& m, const std::vector<kdv::Tile>& tiles,
                      std::vector<std::vector<float>>& inputs) {
    const size_t n = tiles.size();
    // Also covers an empty list, before tiles[0] is read.
    if (n < 2) return 0.0f;
    // The tiles of a tall frame differ in y and leave here, so their caller letterboxes them one
    // at a time.
    for (const kdv::Tile& t : tiles) {
        if (t.y != tiles[0].y || t.side != tiles[0].side) return 0.0f;
    }
    const int side = tiles[0].side, ry = tiles[0].y;
    int ow, oh;
    const float s = letterbox_size(m, side, side, &ow, &oh);
    // The steps exactly as the resampling of each tile alone computes them.
    const float sx = (static_cast<float>(tiles[0].x + side) - static_cast<float>(tiles[0].x)) /
                     static_cast<float>(ow);
    const float sy =
        (static_cast<float>(ry + side) - static_cast<float>(ry)) / static_cast<float>(oh);
    // The same choice as in sample: small steps are bilinear, which box_rows cannot produce, so
    // they are left to the single-tile path.
    if (sx <= 2.0f && sy <= 2.0f) return 0.0f;
    const int hx = sx > 2.0f ? static_cast<int>(sx / 2.0f) : 0;
    const int hy = sy > 2.0f ? static_cast<int>(sy / 2.0f) : 0;
    if (2 * hy + 1 > 257) return 0.0f;
    // One sx serves all the tiles below. Float subtraction at a different x may round to another
    // step, and then this pass would not match resampling that tile alone.
    for (const kdv::Tile& t : tiles) {
        const float tsx =
            (static_cast<float>(t.x + side) - static_cast<float>(t.x)) / static_cast<float>(ow);
        if (tsx != sx) return 0.0f;
    }
    Taps& tp = taps;
    tp.r0.resize(static_cast<size_t>(oh));
    tp.r1.resize(static_cast<size_t>(oh));
    for (int i = 0; i < oh; ++i) {
        const int cy = static_cast<int>(sample_pos(i, sy, static_cast<float>(ry), f.h));
        tp.r0[i] = std::max(cy - hy, 0);
        tp.r1[i] = std::min(cy + hy, f.h - 1);
    }
    const size_t ow_n = static_cast<size_t>(ow);
    // The tiles need separate column windows at the same time, since box_rows reads all of them
    // for each output row.
    tp.tile_c0.resize(ow_n * n);
    tp.tile_c1.resize(ow_n * n);
    inputs.resize(n);
    std::vector<BoxOut> outs(n);
    const size_t plane = static_cast<size_t>(m.w) * m.h;
    for (size_t k = 0; k < n; ++k) {
        int* c0 = tp.tile_c0.data() + k * ow_n;
        int* c1 = tp.tile_c1.data() + k * ow_n;
        box_columns(f, ow, sx, static_cast<float>(tiles[k].x), hx, c0, c1);
        // Done before the data pointer is taken, as growing the buffer may move it. The old
        // contents need no clearing, because the padding and the box pass together write every
        // value.
        inputs[k].resize(m.input.size());
        float* in = inputs[k].data();
        pad_outside(in, m, ow, oh);
        outs[k] = {c0, c1, in, in + plane, in + 2 * plane};
    }
    box_rows(f, ow, oh, m.w, tp.r0.data(), tp.r1.data(), outs.data(), static_cast<int>(n));
    return s;
}

// Boxes are in fractions of the frame, so this is a share of the frame's area and not a pixel
// count.
double area(const kd_det& a) {
    return (static_cast<double>(a.x1) - a.x0) * (static_cast<double>(a.y1) - a.y0);
}

double intersection(const kd_det& a, const kd_det& b) {
    // A negative width or height means the boxes are apart. Both must be positive, or two
    // negatives would multiply into a false overlap.
    const double w = std::min<double>(a.x1, b.x1) - std::max<double>(a.x0, b.x0);
    const double h = std::min<double>(a.y1, b.y1) - std::max<double>(a.y0, b.y0);
    return w > 0 && h > 0 ? w * h : 0.0;
}

double iou(const kd_det& a, const kd_det& b) {
    const double inter = intersection(a, b);
    if (inter <= 0) return 0.0;
    // The shared part is counted in both areas, so it is taken off once. Boxes of area 0.10 and
    // 0.15 that share 0.09 have a union of 0.16 and an overlap of about 0.56.
    const double uni = area(a) + area(b) - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// Keeps the 512 best scores in no particular order. Once full, a new box replaces the weakest one,
// and only with a strictly higher score.
void add_candidate(kd_vision* v, const kd_det& d) {
    if (v->ncand < 512) {
        v->scratch[v->ncand++] = d;
        return;
    }
    int low = 0;
    for (int i = 1; i < 512; ++i) {
        if (v->scratch[i].score < v->scratch[low].score) low = i;
    }
    if (d.score > v->scratch[low].score) v->scratch[low] = d;
}

// Runs the detector over one region of the frame and adds its boxes as candidates.
// With a scale above 0 the detector's input already holds the letterboxed region at that scale.
bool detect_region(kd_vision* v, const Frame& f, int rx, int ry, int rw, int rh, int flags,
                   float prepared = 0.0f) {
    kd_model& m = v->det;
    // Either way the detector's input holds the region before the run. The scale is needed later
    // to map the boxes back.
    const float s = prepared > 0.0f ? prepared : letterbox(f, m, rx, ry, rw, rh);
    OrtValue* out = nullptr;
    const float* r = nullptr;
    size_t n = 0;
    if (!kdv::run_model(v, m, &out, &r, &n)) return false;
    // Flags are 0 for the whole frame and nonzero for a tile, since each planned tile has at least
    // one neighbour. Tiles must therefore also pass their own minimum score.
    const float thr =
        flags ? std::max(v->params.score_min, v->params.tile_score_min) : v->params.score_min;
    // Each detection is five floats: the corners in input pixels, then the score. An incomplete
    // group at the end is ignored.
    for (size_t i = 0; i + 5 <= n; i += 5) {
        const float score = r[i + 4];
        // The negated test also drops a NaN score, which would break the ordering of the later
        // sort.
        if (!(score >= thr)) continue;
        // Undoes the letterbox. The picture sits at the input's top left, so no padding offset is
        // needed: 100 at s = 1/3 in a region starting at 840 is frame column 300 + 840 = 1140.
        const float fx0 = r[i] / s + static_cast<float>(rx);
        const float fy0 = r[i + 1] / s + static_cast<float>(ry);
        const float fx1 = r[i + 2] / s + static_cast<float>(rx);
        const float fy1 = r[i + 3] / s + static_cast<float>(ry);
        // Bits 1, 2, 4 and 8 mark the top, bottom, left and right edges that adjoin another tile.
        // A box within 2 pixels of such an edge may be a person cut in half, so it is dropped
        // here. Edges on the frame's border carry no bit, and boxes there stay.
        if ((flags & 1) && fy0 <= static_cast<float>(ry + 2)) continue;
        if ((flags & 2) && fy1 >= static_cast<float>(ry + rh - 2)) continue;
        if ((flags & 4) && fx0 <= static_cast<float>(rx + 2)) continue;
        if ((flags & 8) && fx1 >= static_cast<float>(rx + rw - 2)) continue;
        kd_det d;
        d.x0 = std::max(fx0 / static_cast<float>(f.w), 0.0f);
        d.y0 = std::max(fy0 / static_cast<float>(f.h), 0.0f);
        d.x1 = std::min(fx1 / static_cast<float>(f.w), 1.0f);
        d.y1 = std::min(fy1 / static_cast<float>(f.h), 1.0f);
        // After clamping, a box wholly outside the frame has no width or height left and is
        // dropped; so is one with NaN corners that survive the clamp.
        if (!(d.x0 < d.x1 && d.y0 < d.y1)) continue;
        d.kind = KD_UNSURE;
        d.score = score;
        d.male = -1.0f;
        add_candidate(v, d);
    }
    // Released only after the loop has read the last value through r.
    v->api->ReleaseValue(out);
    return true;
}

// The male probability of a person box from the gender classifier; false when the run failed.
bool classify(kd_vision* v, const Frame& f, const kd_det& b, float* p) {
    kd_model& m = v->gender;
    // The crop is the box grown by a tenth of its size on each side and cut to the frame: columns
    // 100..200 become 90..210.
    const float bw = (b.x1 - b.x0) * static_cast<float>(f.w);
    const float bh = (b.y1 - b.y0) * static_cast<float>(f.h);
    const float x0 = std::max(b.x0 * static_cast<float>(f.w) - 0.1f * bw, 0.0f);
    const float y0 = std::max(b.y0 * static_cast<float>(f.h) - 0.1f * bh, 0.0f);
    const float x1 = std::min(b.x1 * static_cast<float>(f.w) + 0.1f * bw, static_cast<float>(f.w));
    const float y1 = std::min(b.y1 * static_cast<float>(f.h) + 0.1f * bh, static_cast<float>(f.h));
    // A crop under 2 pixels is not run. The caller receives 0 as an ordinary probability, not as a
    // failure.
    if (!(x1 - x0 >= 2.0f) || !(y1 - y0 >= 2.0f)) {
        *p = 0.0f;
        return true;
    }
    // Fills the whole input, stretching the crop instead of keeping its aspect, so there is
    // nothing to pad.
    sample(f, x0, y0, x1, y1, m.w, m.h, m);
    OrtValue* out = nullptr;
    const float* r = nullptr;
    size_t n = 0;
    if (!kdv::run_model(v, m, &out, &r, &n)) return false;
    float sum = 0.0f;
    for (int i = 0; i < v->male_count; ++i) {
        // Several classes can count as male and their outputs are added. An index outside the
        // output is skipped; the cast turns a negative one into a huge value, so this test catches
        // it too.
        if (static_cast<size_t>(v->male_idx[i]) < n) sum += r[v->male_idx[i]];
    }
    v->api->ReleaseValue(out);
    *p = sum;
    return true;
}

// The outline of a person from the segmenter; false (bands 0) when none is made.
bool segment(kd_vision* v, const Frame& f, const kd_det& b, kd_shape* shape) {
    kd_model& m = v->seg;
    const kd_vision_params& pr = v->params;
    const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    // The crop is the box plus a margin of m.context box sizes per side, cut to the frame. All
    // these coordinates are fractions of the frame until they are scaled for sampling.
    const float cx0 = std::max(b.x0 - m.context * bw, 0.0f);
    const float cy0 = std::max(b.y0 - m.context * bh, 0.0f);
    const float cx1 = std::min(b.x1 + m.context * bw, 1.0f);
    const float cy1 = std::min(b.y1 + m.context * bh, 1.0f);
    const float fw = static_cast<float>(f.w), fh = static_cast<float>(f.h);
    if (!((cx1 - cx0) * fw >= 2.0f) || !((cy1 - cy0) * fh >= 2.0f)) return false;
    sample(f, cx0 * fw, cy0 * fh, cx1 * fw, cy1 * fh, m.w, m.h, m);
    OrtValue* out = nullptr;
    const float* mask = nullptr;
    size_t n = 0;
    std::vector<int64_t> dims;
    if (!kdv::run_model(v, m, &out, &mask, &n, &dims)) return false;
    // The lookups below index the mask by these dimensions, so they must match the number of
    // values returned. The output is released on this path too.
    if (dims.size() != 4 || dims[0] != 1 || dims[1] != 1 || dims[2] < 2 || dims[3] < 2 ||
        static_cast<size_t>(dims[2] * dims[3]) != n) {
        v->api->ReleaseValue(out);
        kdv::append_error(v, "segmenter", "output is not [1,1,H,W]");
        return false;
    }
    const int H = static_cast<int>(dims[2]), W = static_cast<int>(dims[3]);
    // Bilinear mask value at a position given as a fraction of the crop. It reads the model's
    // output directly, so the output must not be released before the last lookup.
    auto at = [&](float fx, float fy) {
        float x = std::clamp(fx * static_cast<float>(W) - 0.5f, 0.0f, static_cast<float>(W - 1));
        float y = std::clamp(fy * static_cast<float>(H) - 0.5f, 0.0f, static_cast<float>(H - 1));
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const int xj = std::min(xi + 1, W - 1), yj = std::min(yi + 1, H - 1);
        const float ax = x - static_cast<float>(xi), ay = y - static_cast<float>(yi);
        const float top = mask[yi * W + xi] + (mask[yi * W + xj] - mask[yi * W + xi]) * ax;
        const float low = mask[yj * W + xi] + (mask[yj * W + xj] - mask[yj * W + xi]) * ax;
        return top + (low - top) * ay;
    };
    // Samples the mask about four times as finely as its own pixels. R is H / 4 rounded up, for
    // one band: H = 160 gives 40 rows, and H = 5 gives 2.
    const int R = (4 * H + 12) / 16, C = 4 * W;
    float left[KD_SHAPE_BANDS], right[KD_SHAPE_BANDS];
    bool any = false;
    int inside = 0, inside_person = 0;
    const float cw = cx1 - cx0, ch = cy1 - cy0;
    for (int band = 0; band < KD_SHAPE_BANDS; ++band) {
        int first = -1, last = -1;
        for (int r = 0; r < R; ++r) {
            // Band 3, for example, covers 3/16 to 4/16 of the crop's height, not of the box's
            // height.
            const float fy =
                ((static_cast<float>(r) + 0.5f) / static_cast<float>(R) + band) / 16.0f;
            const float y = cy0 + fy * ch;
            for (int c = 0; c < C; ++c) {
                const float fx = (static_cast<float>(c) + 0.5f) / static_cast<float>(C);
                const bool person = at(fx, fy) >= pr.mask_min;
                const float x = cx0 + fx * cw;
                // Counts only samples inside the person's box, without the margin, for the
                // coverage test after the loop.
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) {
                    ++inside;
                    inside_person += person;
                }
                if (!person) continue;
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) {
            // Left greater than right marks a band with no person; the code below relies on this
            // order.
            left[band] = 1.0f;
            right[band] = 0.0f;
            continue;
        }
        any = true;
        // The span runs from the first sample's left edge to the last sample's right edge, hence
        // last + 1. Samples between them that are not person are included.
        const float lx = cx0 + cw * static_cast<float>(first) / static_cast<float>(C);
        const float rx = cx0 + cw * static_cast<float>(last + 1) / static_cast<float>(C);
        // A person touching the crop's side may continue beyond it, so the span is opened to 100
        // box widths. At the frame's own border there is nothing further, and the measured edge is
        // kept. Otherwise edges are in box widths from the box's left side.
        left[band] = first == 0 && cx0 > 0.0f ? -100.0f : (lx - b.x0) / bw;
        right[band] = last == C - 1 && cx1 < 1.0f ? 100.0f : (rx - b.x0) / bw;
    }
    v->api->ReleaseValue(out);
    if (!any) return false;
    // Rejects a mask that covers too little of the box. The max keeps the threshold above zero
    // when no sample fell inside the box, provided the setting is positive.
    if (static_cast<float>(inside_person) <
        pr.mask_cover_min * static_cast<float>(std::max(inside, 1)))
        return false;
    auto empty = [&](int i) { return left[i] > right[i]; };
    // Gaps between bands with a person take the union of the nearest bands above and below.
    for (int i = 0; i < KD_SHAPE_BANDS; ++i) {
        if (!empty(i)) continue;
        int up = i - 1, down = i + 1;
        while (up >= 0 && empty(up))
            --up;
        while (down < KD_SHAPE_BANDS && empty(down))
            ++down;
        // Empty bands before the first or after the last person band have only one neighbour side
        // and stay empty. A band filled here serves as the upper neighbour of the next, which
        // still yields the same union across the gap.
        if (up < 0 || down >= KD_SHAPE_BANDS) continue;
        left[i] = std::min(left[up], left[down]);
        right[i] = std::max(right[up], right[down]);
    }
    // Widens each band to include its direct neighbours. The results go into separate arrays;
    // writing in place would let one wide band spread down through all the following ones.
    float l2[KD_SHAPE_BANDS], r2[KD_SHAPE_BANDS];
    for (int i = 0; i < KD_SHAPE_BANDS; ++i) {
        l2[i] = left[i];
        r2[i] = right[i];
        for (int k : {i - 1, i + 1}) {
            if (k < 0 || k >= KD_SHAPE_BANDS || empty(k)) continue;
            // A band still empty takes the neighbour's span as it is. Merging with the 1 and 0
            // markers could distort it: a neighbour of 1.1..1.3 would become 1.0..1.3.
            if (left[i] > right[i] && l2[i] > r2[i]) {
                l2[i] = left[k];
                r2[i] = right[k];
            } else {
                l2[i] = std::min(l2[i], left[k]);
                r2[i] = std::max(r2[i], right[k]);
            }
        }
    }
    shape->bands = KD_SHAPE_BANDS;
    // Crop edges in box heights from the box's top: with a margin of 0.1 and no cut at the frame
    // they are -0.1 and 1.1.
    shape->top = (cy0 - b.y0) / bh;
    shape->bottom = (cy1 - b.y0) / bh;
    std::memcpy(shape->left, l2, sizeof l2);
    std::memcpy(shape->right, r2, sizeof r2);
    shape->flags = 0;
    // Bits 1 and 2 say that the outline reaches the crop's top or bottom while the frame goes on
    // beyond it.
    if (l2[0] <= r2[0] && cy0 > 0.0f) shape->flags |= 1;
    if (l2[KD_SHAPE_BANDS - 1] <= r2[KD_SHAPE_BANDS - 1] && cy1 < 1.0f) shape->flags |= 2;
    return true;
}

// The square tiles of a wide or tall frame: their count, and whether tile i touches others.
int tile_count(int tiles, int longer, int shorter) {
    if (tiles < 2 || static_cast<double>(longer) < 1.4 * shorter) return 0;
    if (tiles == 2) return 2;
    // Picks the fewest tiles whose starts are at most 0.7 of a side apart, so neighbours overlap
    // by at least 30 percent. For 1920 x 1080, two tiles are 840 apart, over the limit of 756,
    // while three are 420 apart. If no count fits, the maximum is used with less overlap.
    for (int d = 2; d <= tiles; ++d) {
        if (static_cast<double>(longer - shorter) / (d - 1) <= 0.7 * shorter) return d;
    }
    return tiles;
}

}  // namespace

namespace kdv {

void sample_region(const uint8_t* px, int w, int h, int stride, float x0, float y0, float x1,
                   float y1, int ow, int oh, kd_model& m) {
    // The view lives only for this call, so the pixels need to stay valid no longer than that.
    sample(Frame{px, w, h, stride}, x0, y0, x1, y1, ow, oh, m);
}

float letterbox_region(const uint8_t* px, int w, int h, int stride, kd_model& m, int rx, int ry,
                       int rw, int rh) {
    return letterbox(Frame{px, w, h, stride}, m, rx, ry, rw, rh);
}

// On 0 the inputs must not be used: the caller has to letterbox each tile separately.
float letterbox_shared(const uint8_t* px, int w, int h, int stride, const kd_model& m,
                       const std::vector<Tile>& tiles, std::vector<std::vector<float>>& inputs) {
    return letterbox_tiles(Frame{px, w, h, stride}, m, tiles, inputs);
}

// The side of each tile is the frame's shorter side. When fewer tiles are wanted per frame than
// exist, successive calls walk through them by way of rotation, which the caller must keep between
// frames. Frames that need no tiles leave it unchanged.
std::vector<Tile> plan_tiles(const kd_vision_params& p, unsigned* rotation, int w, int h) {
    std::vector<Tile> out;
    const int shorter = std::min(w, h), longer = std::max(w, h);
    const int d = tile_count(p.tiles, longer, shorter);
    if (d < 2) return out;
    // A setting outside 1..d - 1 means all tiles on each frame.
    const int n = p.tiles_per_frame >= 1 && p.tiles_per_frame <= d - 1 ? p.tiles_per_frame : d;
    // With d = 3 and n = 2 the calls yield tiles 0 and 1, then 2 and 0, then 1 and 2.
    const int first = n < d ? static_cast<int>(*rotation % static_cast<unsigned>(d)) : 0;
    *rotation = static_cast<unsigned>((first + n) % d);
    const bool tall = h > w;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % d;
        // Spreads the starts evenly so that the last tile ends exactly at the frame's end: 0, 420
        // and 840 for three tiles of 1920 x 1080. The 64-bit product avoids overflow before the
        // division.
        const int start = static_cast<int>(static_cast<int64_t>(i) * (longer - shorter) / (d - 1));
        if (tall) {
            out.push_back({0, start, shorter, (i > 0 ? 1 : 0) | (i < d - 1 ? 2 : 0)});
        } else {
            out.push_back({start, 0, shorter, (i > 0 ? 4 : 0) | (i < d - 1 ? 8 : 0)});
        }
    }
    return out;
}

}  // namespace kdv

// Answers the number of boxes written to out, or -1 for bad arguments or a failed model run.
// Persons come first, larger boxes before smaller, then possibly one entry for the whole frame.
// When shapes is given it needs room for cap entries, as it runs parallel to out.
extern "C" int32_t kd_vision_detect_shapes(kd_vision* v, const uint8_t* px, int32_t w, int32_t h,
                                           int32_t stride, int32_t nsfw, kd_det* out,
                                           kd_shape* shapes, int32_t cap) {
    if (!v || !px || w < 8 || h < 8 || static_cast<int64_t>(stride) < 4 * static_cast<int64_t>(w) ||
        !out || cap < 1) {
        return -1;
    }
    v->error[0] = '\0';
    const Frame f = {px, w, h, stride};
    const kd_vision_params& pr = v->params;
    bool failed = false;
    int written = 0;
    // The previous frame's entries are read while this frame's are gathered on the stack; the
    // cache is replaced only after the last box.
    const kd_gender_entry* old_cache = v->cache;
    const int old_count = v->cache_count;
    kd_gender_entry new_cache[64];
    int new_count = 0;
    // Marks entries already matched, so that one cached result cannot serve two persons.
    bool used[64] = {};

    if ((v->policy & 1) && v->det.loaded) {
        v->ncand = 0;
        // The whole frame runs first, and its candidates and those of the tiles collect in the
        // same list.
        bool ok = detect_region(v, f, 0, 0, w, h, 0);
        if (ok) {
            const std::vector<kdv::Tile> tiles = kdv::plan_tiles(pr, &v->rotation, w, h);
            const float ts = letterbox_tiles(f, v->det, tiles, v->tile_inputs);
            for (size_t k = 0; k < tiles.size() && ok; ++k) {
                const kdv::Tile& t = tiles[k];
                // Hands the prepared tile to the detector without copying. The second swap returns
                // both buffers to their owners, also when the run failed, so the sizes and
                // contents stay paired for the next frame.
                if (ts > 0.0f) std::swap(v->det.input, v->tile_inputs[k]);
                ok = detect_region(v, f, t.x, t.y, t.side, t.side, t.flags, ts);
                if (ts > 0.0f) std::swap(v->det.input, v->tile_inputs[k]);
            }
        }
        if (!ok) {
            failed = true;
            // Without boxes from this frame the old entries could no longer be matched to the
            // frame just before, so they are discarded. The nudity check below still runs, though
            // the answer will be -1.
            v->cache_count = 0;
        } else {
            kd_det* c = v->scratch;
            // Suppression is greedy: a box is compared only with kept boxes of equal or higher
            // score, so the list must be in descending order.
            std::stable_sort(c, c + v->ncand,
                             [](const kd_det& a, const kd_det& b) { return a.score > b.score; });
            kd_det kept[64];
            int nk = 0;
            for (int i = 0; i < v->ncand && nk < 64; ++i) {
                bool drop = false;
                const double ai = area(c[i]);
                for (int k = 0; k < nk && !drop; ++k) {
                    if (iou(c[i], kept[k]) > pr.nms_iou) drop = true;
                    // Catches duplicates that the overlap ratio misses, such as a partial box of
                    // the same person. With areas 0.10 and 0.15, a shared 0.09 and contain at 0.8,
                    // 0.09 reaches 0.08 and the box goes. Areas must be within a factor of two, so
                    // a small person in front of a large one is kept.
                    if (!drop && pr.contain > 0.0f) {
                        const double ak = area(kept[k]);
                        if (ai <= 2 * ak && ak <= 2 * ai &&
                            intersection(c[i], kept[k]) >= pr.contain * ai) {
                            drop = true;
                        }
                    }
                }
                if (!drop) kept[nk++] = c[i];
            }
            // Larger boxes come first because the limits on classification, outlines and output
            // are spent in this order.
            std::stable_sort(kept, kept + nk,
                             [](const kd_det& a, const kd_det& b) { return area(a) > area(b); });
            int tries = 0;
            for (int m = 0; m < nk; ++m) {
                kd_det& k = kept[m];
                k.kind = KD_UNSURE;
                k.male = -1.0f;
                bool classified = false;
                float p = -1.0f;
                if (v->gender.loaded && m < pr.max_classify) {
                    int age = 0;
                    int hit = -1;
                    if (pr.cache_frames > 0) {
                        double best = 0.0;
                        for (int e = 0; e < old_count; ++e) {
                            const kd_gender_entry& ce = old_cache[e];
                            // Entries are reusable only while young and below the male threshold.
                            if (used[e] || ce.age >= pr.cache_frames || !(ce.male < pr.male_clear))
                                continue;
                            const kd_det cb = {ce.box[0], ce.box[1], ce.box[2], ce.box[3], 0, 0, 0};
                            const double o = iou(k, cb);
                            // Takes the entry with the greatest overlap of at least 0.6; among
                            // equals the later one wins.
                            if (o >= 0.6 && o >= best) {
                                best = o;
                                hit = e;
                            }
                        }
                    }
                    bool ok_p = true;
                    if (hit >= 0) {
                        used[hit] = true;
                        p = old_cache[hit].male;
                        // Age counts reuses since the last real classification. With cache_frames
                        // at 3, a result is used on three further frames and the classifier runs
                        // again on the next.
                        age = old_cache[hit].age + 1;
                    } else {
                        ok_p = classify(v, f, k, &p);
                    }
                    if (!ok_p) {
                        // The loop goes on with this box unsure, but the call will answer -1.
                        failed = true;
                    } else {
                        classified = true;
                        // With male_clear at 0.8, 0.8 and above is a man, 0.2 and below a woman,
                        // and anything between stays unsure.
                        k.kind = p >= pr.male_clear          ? KD_MAN
                                 : p <= 1.0f - pr.male_clear ? KD_WOMAN
                                                             : KD_UNSURE;
                        k.male = p;
                        // Results at or above the threshold are not stored, so those boxes are
                        // classified anew on each frame. The entry takes the current box, which
                        // lets matching follow a person who moves gradually.
                        if (p >= 0.0f && p < pr.male_clear && pr.cache_frames > 0 &&
                            new_count < 64) {
                            new_cache[new_count++] = {{k.x0, k.y0, k.x1, k.y1}, p, age};
                        }
                    }
                }
                // Continues instead of stopping, so boxes beyond the caller's capacity are still
                // classified and cached for the next frame.
                if (written >= cap) continue;
                out[written] = k;
                if (shapes) {
                    shapes[written].bands = 0;
                    // Outlines are made for everyone not clearly male, which includes boxes that
                    // were never classified.
                    const bool not_man = !classified || p < pr.male_clear;
                    if (v->seg.loaded && pr.segment_on && not_man && m < pr.max_classify &&
                        tries < pr.max_segments &&
                        (k.y1 - k.y0) * static_cast<float>(h) >=
                            static_cast<float>(pr.segment_min_px)) {
                        // Counts attempts, not successes, so failed outlines also use up the limit
                        // per frame.
                        ++tries;
                        if (!segment(v, f, k, &shapes[written])) shapes[written].bands = 0;
                    }
                }
                ++written;
            }
            // A frame with any failed classification leaves an empty cache, so nothing from it is
            // reused.
            if (failed) new_count = 0;
            std::memcpy(v->cache, new_cache,
                        sizeof(kd_gender_entry) * static_cast<size_t>(new_count));
            v->cache_count = new_count;
        }
    } else {
        // Entries from before person detection was off must not be matched when it is on again.
        v->cache_count = 0;
    }

    if ((v->policy & 2) && nsfw && v->nsfw.loaded) {
        kd_model& m = v->nsfw;
        letterbox(f, m, 0, 0, w, h);
        OrtValue* o = nullptr;
        const float* r = nullptr;
        size_t n = 0;
        if (!kdv::run_model(v, m, &o, &r, &n)) {
            failed = true;
        } else {
            // An index outside the output counts as a score of 0.
            const float score = static_cast<size_t>(v->nsfw_index) < n ? r[v->nsfw_index] : 0.0f;
            v->api->ReleaseValue(o);
            // Recorded even when it is below the threshold or out is full; a failed run leaves the
            // earlier value.
            v->last_nsfw = score;
            if (score >= pr.nsfw_min && written < cap) {
                // The finding applies to the picture as a whole, so its box is the full frame. If
                // persons have already filled out, it is not reported here.
                out[written] = {0.0f, 0.0f, 1.0f, 1.0f, KD_NUDITY, score, -1.0f};
                if (shapes) shapes[written].bands = 0;
                ++written;
            }
        }
    }
    // A failure in either part hides the count, even if some entries of out were already filled.
    return failed ? -1 : written;
}

extern "C" int32_t kd_vision_detect(kd_vision* v, const uint8_t* px, int32_t w, int32_t h,
                                    int32_t stride, int32_t nsfw, kd_det* out, int32_t cap) {
    // With no shapes array the outline step is skipped and the segmenter is never run.
    return kd_vision_detect_shapes(v, px, w, h, stride, nsfw, out, nullptr, cap);
}
