// Frame shrinking, thumbnail and cells, paint lists and the renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kb_layout.h"
#include "layout_internal.h"

namespace {

// Checks the pixel arithmetic between a captured frame and a drawn cover: shrinking the frame,
// keeping a thumbnail, averaging it into cells, listing what to paint and rendering that list.
// Small cases are worked out by hand, while the two routines with fast paths, kb_downscale and
// kb_draw_cells, are compared with slow references written here. Those comparisons are exact, so a
// change of rounding in a routine needs the same change in its reference. The layout constant
// holds the bit positions of red, green and blue in a 32-bit word.
const kb_layout kRGB = {16, 8, 0};
const uint32_t kAlpha = 0xff000000u;

// The long side is brought down to the limit without enlarging, then both sides are cut to an even
// number of at least 2. For 1366x768 the height is 768 x 640 / 1366 = 359.8, truncated to 359 and
// then made 358.
TEST(ScaleSize, Table) {
    struct Case {
        int w, h, max, ow, oh;
    };
    const Case cases[] = {
        {1920, 1080, 640, 640, 360},
        {1366, 768, 640, 640, 358},
        {3, 1, 640, 2, 2},
        {641, 641, 640, 640, 640},
        {640, 360, 640, 640, 360},
        {1, 1, 640, 2, 2},
        {1080, 1920, 640, 360, 640},
        {101, 57, 640, 100, 56},
        // side x (640 / long) truncates to 639 for this long side, which then makes 638.
        {1077, 500, 640, 638, 296},
    };
    for (const auto& c : cases) {
        int ow = 0, oh = 0;
        kb_scale_size(c.w, c.h, c.max, &ow, &oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
    }
}

// Builds a tightly packed picture, row by row, from a function of column and row. Its stride is
// therefore w words, or 4w bytes.
std::vector<uint32_t> words(int w, int h, uint32_t (*f)(int, int)) {
    std::vector<uint32_t> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<size_t>(y) * w + x] = f(x, y);
    return v;
}

TEST(Downscale, AveragesTapsAndHonoursTheLayout) {
    // 4x2 source, red in bits 16.., into 2x1: each target pixel averages a 2x2 block.
    const uint32_t src[8] = {0x00100000, 0x00300000, 0x00000010, 0x00000030,
                             0x00500000, 0x00700000, 0x00000050, 0x00000070};
    uint8_t dst[8];
    // Strides are in bytes: 16 for four source words, 8 for two target pixels. The left block's
    // reds 0x10, 0x30, 0x50 and 0x70 add up to 256, and a quarter of that is 0x40. The right block
    // has the same values in blue.
    kb_downscale(reinterpret_cast<const uint8_t*>(src), 4, 2, 16, kRGB, dst, 2, 1, 8);
    const uint8_t want[8] = {0x40, 0, 0, 255, 0, 0, 0x40, 255};
    EXPECT_EQ(std::memcmp(dst, want, 8), 0);
    // A blue-first layout reads the same words differently.
    kb_downscale(reinterpret_cast<const uint8_t*>(src), 4, 2, 16, {0, 8, 16}, dst, 2, 1, 8);
    // The output order stays red, green, blue, 255 whatever the source layout. Bits 16 and up now
    // mean blue, so the left block lands in byte 2 and the right block in byte 4, the red of the
    // second pixel.
    EXPECT_EQ(dst[2], 0x40);
    EXPECT_EQ(dst[4], 0x40);
}

TEST(Downscale, MoreThanFourTapsSamplesFourEvenlySpaced) {
    // 16 columns into 1: taps clamped to 4 at columns 2, 6, 10, 14 (ratio 16, offsets 2 + 4q).
    auto f = [](int x, int) -> uint32_t { return static_cast<uint32_t>(x * 10) << 16; };
    const auto src = words(16, 1, f);
    uint8_t dst[4];
    kb_downscale(reinterpret_cast<const uint8_t*>(src.data()), 16, 1, 64, kRGB, dst, 1, 1, 4);
    // A plain average of all 16 columns would give 75; the four sampled ones give 80, which tells
    // the two methods apart.
    EXPECT_EQ(dst[0], (20 + 60 + 100 + 140) / 4);
    EXPECT_EQ(dst[3], 255);
}

// The box average written out per pixel, to hold the fast paths to.
std::vector<uint8_t> box_average(const std::vector<uint8_t>& src, int w, int h, int stride,
                                 kb_layout l, int tw, int th) {
    const double rx = static_cast<double>(w) / tw, ry = static_cast<double>(h) / th;
    // The number of taps is the whole part of the ratio, held between 1 and 4. 1366 to 640 gives 2
    // taps, 3840 to 640 gives 6 and is cut to 4, and 641 to 640 gives 1.
    const int ta = std::min(std::max(w / tw, 1), 4), td = std::min(std::max(h / th, 1), 4);
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 4);
    for (int i = 0; i < th; ++i) {
        for (int j = 0; j < tw; ++j) {
            unsigned sum[3] = {0, 0, 0};
            for (int p = 0; p < td; ++p) {
                const int r = std::min(static_cast<int>(i * ry + (p + 0.5) * ry / td), h - 1);
                for (int q = 0; q < ta; ++q) {
                    const int c = std::min(static_cast<int>(j * rx + (q + 0.5) * rx / ta), w - 1);
                    uint32_t v;
                    // Copied rather than read through a cast pointer, because the buffer holds
                    // bytes and a cast would break the aliasing rules.
                    std::memcpy(&v, &src[static_cast<size_t>(r) * stride + 4 * c], 4);
                    sum[0] += (v >> l.red) & 0xff;
                    sum[1] += (v >> l.green) & 0xff;
                    sum[2] += (v >> l.blue) & 0xff;
                }
            }
            uint8_t* o = &out[(static_cast<size_t>(i) * tw + j) * 4];
            // The division truncates. At most 16 taps of 255 are added, 4080 in all.
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<uint8_t>(sum[k] / static_cast<unsigned>(ta * td));
            o[3] = 255;
        }
    }
    return out;
}

TEST(Downscale, MatchesTheBoxAverageAtScreenSizes) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {{1920, 1080, 640, 360}, {3840, 2160, 640, 360}, {1280, 720, 640, 360},
                          {1366, 768, 640, 358},  {1080, 1920, 360, 640}, {5, 3, 2, 2},
                          {2560, 1080, 640, 270}, {641, 641, 640, 640}};
    // The last layout puts no channel on a byte boundary, so code that merely reorders bytes
    // cannot serve it. In the third one the lowest byte is unused.
    const kb_layout layouts[] = {kRGB, {0, 8, 16}, {8, 16, 24}, {3, 11, 19}};
    std::mt19937 rng(15);
    for (const Case& c : cases) {
        for (const kb_layout& l : layouts) {
            // Twelve spare bytes end each row and are filled like the rest, so a routine that took
            // them for pixels or ignored the stride would give a different picture.
            const int stride = c.w * 4 + 12;
            std::vector<uint8_t> src(static_cast<size_t>(stride) * c.h);
            // Saturated and random bytes: the largest sums and every carry between channels.
            const bool saturated = (rng() & 1) != 0;
            for (uint8_t& b : src)
                b = saturated ? (rng() & 1 ? 255 : 0) : static_cast<uint8_t>(rng());
            std::vector<uint8_t> got(static_cast<size_t>(c.tw) * c.th * 4);
            kb_downscale(src.data(), c.w, c.h, stride, l, got.data(), c.tw, c.th, c.tw * 4);
            EXPECT_EQ(got, box_average(src, c.w, c.h, stride, l, c.tw, c.th))
                << c.w << "x" << c.h << " layout " << l.red << "," << l.green << "," << l.blue;
        }
    }
}

TEST(Masks, Table) {
    kb_layout l{};
    // A mask is turned into the position of its lowest bit. It has to be eight bits wide, which
    // the 16-bit masks below are not, and two channels may not share bits, as in the last case.
    EXPECT_EQ(kb_layout_from_masks(0xff0000, 0xff00, 0xff, &l), 1);
    EXPECT_EQ(l.red, 16);
    EXPECT_EQ(l.green, 8);
    EXPECT_EQ(l.blue, 0);
    EXPECT_EQ(kb_layout_from_masks(0xff, 0xff00, 0xff000000u, &l), 1);
    EXPECT_EQ(l.blue, 24);
    EXPECT_EQ(kb_layout_from_masks(0xf800, 0x7e0, 0x1f, &l), 0);  // 16-bit colour
    EXPECT_EQ(kb_layout_from_masks(0xff, 0xff, 0xff00, &l), 0);
}

TEST(Magenta, FindsTheTestColour) {
    std::vector<uint8_t> f(4 * 4 * 4, 0);
    // Column 1, row 2 of a 4x4 frame. The fourth byte stays 0, so the colour is recognised without
    // regard to alpha.
    uint8_t* p = &f[(2 * 4 + 1) * 4];
    p[0] = 255;
    p[1] = 0;
    p[2] = 255;
    // Positions are fractions of the frame: 0.3 x 4 = 1.2 gives column 1 and 0.6 x 4 = 2.4 gives
    // row 2. A fraction of 1.0 would be column 4, already outside, and it must answer 0 just as
    // negative and NaN positions do.
    EXPECT_EQ(kb_has_magenta(f.data(), 4, 4, 16, 0.3f, 0.6f), 1);
    EXPECT_EQ(kb_has_magenta(f.data(), 4, 4, 16, 0.1f, 0.6f), 0);
    EXPECT_EQ(kb_has_magenta(f.data(), 4, 4, 16, 1.0f, 0.6f), 0);
    EXPECT_EQ(kb_has_magenta(f.data(), 4, 4, 16, -0.1f, 0.6f), 0);
    EXPECT_EQ(kb_has_magenta(f.data(), 4, 4, 16, NAN, 0.6f), 0);
}

// Naive reference of the mosaic: the same rule, one pixel at a time in double precision.
uint32_t ref_cell_pixel(int c, int r, int w, int h, const uint32_t* colors, int columns, int rows) {
    // The pixel's centre is expressed in cells, with whole numbers at the cell centres. Clamping
    // keeps the outer half cell flat instead of extrapolating. With 2 cells over 4 pixels, column
    // 1 gives 1.5 x 2 / 4 - 0.5 = 0.25.
    double g = std::clamp((c + 0.5) * columns / w - 0.5, 0.0, columns - 1.0);
    double gy = std::clamp((r + 0.5) * rows / h - 0.5, 0.0, rows - 1.0);
    const int x0 = static_cast<int>(g), y0 = static_cast<int>(gy);
    const int x1 = std::min(x0 + 1, columns - 1), y1 = std::min(y0 + 1, rows - 1);
    // Weights are truncated to 256ths, so 0.25 becomes 64. The tested code must truncate too,
    // since the results are compared bit for bit.
    const int fx = static_cast<int>((g - x0) * 256), fy = static_cast<int>((gy - y0) * 256);
    uint32_t out = kAlpha;
    for (int s : {16, 8, 0}) {
        auto ch = [&](int x, int y) {
            return static_cast<int>((colors[y * columns + x] >> s) & 0xff);
        };
        // The four weights add up to 65536, which the shift by 16 divides out. The largest sum,
        // 255 x 65536, still fits an int.
        const int v = (ch(x0, y0) * (256 - fx) * (256 - fy) + ch(x1, y0) * fx * (256 - fy) +
                       ch(x0, y1) * (256 - fx) * fy + ch(x1, y1) * fx * fy) >>
                      16;
        // Squeezes the blend into a narrow dark range: 0 becomes 23 and 255 becomes 78.
        out |= static_cast<uint32_t>((v * 55 + 6000) / 255) << s;
    }
    return out;
}

TEST(DrawCells, FlatGreyAndMidpoint) {
    uint32_t grey = 0x808080, bits[9];
    kb_draw_cells(bits, 3, {0, 0, 3, 3}, &grey, 1, 1, kRGB, kAlpha);
    for (uint32_t b : bits)
        EXPECT_EQ(b, 0xff333333u);  // (128 x 55 + 6000) / 255 = 51
    // Two cells, black and white, 4 px wide: columns 1 and 2 sit a quarter either side of the
    // middle, so they get weights 64 and 192 of the white cell.
    const uint32_t two[2] = {0x000000, 0xffffff};
    uint32_t row[4];
    kb_draw_cells(row, 4, {0, 0, 4, 1}, two, 2, 1, kRGB, kAlpha);
    auto red = [](uint32_t v) { return static_cast<int>((v >> 16) & 0xff); };
    EXPECT_EQ(red(row[0]), 6000 / 255);
    // The blend is truncated before it is darkened: 255 x 64 / 256 gives 63, and (63 x 55 + 6000)
    // / 255 gives 37. The weight of 192 gives 191 and then 64. The factor 256 is the full vertical
    // weight, as there is only one row of cells.
    EXPECT_EQ(red(row[1]), ((255 * 64 * 256 >> 16) * 55 + 6000) / 255);
    EXPECT_EQ(red(row[2]), ((255 * 192 * 256 >> 16) * 55 + 6000) / 255);
    EXPECT_EQ(red(row[3]), (255 * 55 + 6000) / 255);
}

TEST(DrawCells, OtherLayoutsAndAlpha) {
    // Blue first and no alpha: the general path gives the same channels in other places.
    uint32_t colors[4] = {0x102030, 0x405060, 0x708090, 0xa0b0c0};
    std::vector<uint32_t> a(37 * 11), b(37 * 11);
    kb_draw_cells(a.data(), 37, {0, 0, 37, 11}, colors, 2, 2, kRGB, kAlpha);
    // The cell colours stay 0xRRGGBB for any target; the layout only decides where the finished
    // channels are written. The last argument is set in every pixel, so 0 leaves the top byte
    // empty.
    kb_draw_cells(b.data(), 37, {0, 0, 37, 11}, colors, 2, 2, {0, 8, 16}, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const uint32_t x = a[i], y = b[i];
        ASSERT_EQ((x >> 16) & 0xff, y & 0xff) << i;
        ASSERT_EQ((x >> 8) & 0xff, (y >> 8) & 0xff) << i;
        ASSERT_EQ(x & 0xff, (y >> 16) & 0xff) << i;
        ASSERT_EQ(y >> 24, 0u);
    }
}

TEST(DrawCells, MatchesTheNaiveReference) {
    std::mt19937 rng(7);
    struct Size {
        int w, h, cols, rows;
    };
    // Includes a rectangle wider than the column tables, runs between two cells of every
    // length around the vector widths (8 and 16 pixels), and rows taller than 256 a cell, where
    // neighbouring rows share their weights.
    const Size sizes[] = {{1, 1, 1, 1},    {7, 5, 3, 2},     {100, 37, 8, 8},  {333, 2, 8, 1},
                          {5, 200, 2, 8},  {16500, 2, 8, 2}, {240, 240, 4, 4}, {37, 3, 3, 1},
                          {61, 4, 4, 2},   {113, 3, 7, 2},   {131, 2, 5, 1},   {47, 3, 2, 1},
                          {3, 1100, 2, 4}, {9, 600, 1, 2}};
    // Passing -1 selects the best level and returns its number. The loop then forces the levels
    // one by one from 0, so the slower paths are compared as well and not just the one normally
    // chosen.
    const int best = kb_mosaic_isa(-1);
    for (int isa = 0; isa <= best; ++isa) {
        kb_mosaic_isa(isa);
        for (const auto& s : sizes) {
            // Random colours, then black and white in turn: the largest blends either way.
            for (int pattern = 0; pattern < 2; ++pattern) {
                uint32_t colors[64];
                // Black and white alternate from entry to entry, and i / 8 shifts the pattern
                // every eight entries, which makes a checkerboard of a grid 8 cells wide.
                for (int i = 0; i < 64; ++i)
                    colors[i] = pattern ? ((i + i / 8) % 2 ? 0xffffffu : 0u) : rng() & 0xffffff;
                // The rectangle starts at (2, 1) in a larger buffer. That leaves two columns on
                // the left, one on the right and a row above and below, all holding a marker value
                // that must survive. A vector store running past the end of a row shows up there.
                const int stride = s.w + 3;
                std::vector<uint32_t> bits(static_cast<size_t>(stride) * (s.h + 2), 0x12345678u);
                kb_draw_cells(bits.data(), stride, {2, 1, s.w, s.h}, colors, s.cols, s.rows, kRGB,
                              kAlpha);
                // Wrong pixels are counted and reported once per case, as a faulty path could
                // otherwise print thousands of failures.
                int bad = 0;
                for (int y = 0; y < s.h + 2; ++y) {
                    for (int x = 0; x < stride; ++x) {
                        const bool inside = x >= 2 && x < 2 + s.w && y >= 1 && y < 1 + s.h;
                        const uint32_t want =
                            inside ? ref_cell_pixel(x - 2, y - 1, s.w, s.h, colors, s.cols, s.rows)
                                   : 0x12345678u;
                        bad += bits[static_cast<size_t>(y) * stride + x] != want;
                    }
                }
                EXPECT_EQ(bad, 0) << s.w << "x" << s.h << " vector level " << isa << " pattern "
                                  << pattern;
            }
        }
    }
    // The level outlives this test, so the best one is selected again for whatever runs next in
    // the process.
    kb_mosaic_isa(-1);
}

// Corners are fractions of the screen and may lie outside 0 to 1 or enclose nothing; the code
// under test has to clip or drop such boxes.
kd_det box(float x0, float y0, float x1, float y1, int kind = KD_WOMAN) {
    return {x0, y0, x1, y1, kind, 0.9f, 0.0f};
}

TEST(LayoutPaint, Table) {
    kb_paint out[8];
    const kd_det covers[] = {box(0.1f, 0.2f, 0.3f, 0.5f), box(-0.5f, 0.9f, 0.25f, 1.5f),
                             box(0.5f, 0.5f, 0.5f, 0.9f), box(0, 0, 1, 1, KD_NUDITY)};
    // Floor and ceil, clipping, an empty box skipped, kind 1 for nudity.
    int n = kb_layout_paint(covers, 4, 1000, 500, 0, 0, 24, 6, out, 8);
    // Four covers give three paints because the third box has no width. The second runs from -0.5
    // to 0.25 across and from 0.9 to 1.5 down, which is clipped to 0..250 and 450..500.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0].x, 100);
    EXPECT_EQ(out[0].y, 100);
    EXPECT_EQ(out[0].width, 200);
    EXPECT_EQ(out[0].height, 150);
    EXPECT_EQ(out[0].kind, KB_PAINT_MOSAIC);
    EXPECT_EQ(out[0].index, 0);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[1].y, 450);
    EXPECT_EQ(out[1].width, 250);
    EXPECT_EQ(out[1].height, 50);
    EXPECT_EQ(out[2].kind, KB_PAINT_NUDITY);
    // The index is the cover's place in the input, not in the output, so the dropped box does not
    // shift it. The renderer uses it to find the cover's cells.
    EXPECT_EQ(out[2].index, 3);
    // Fail mode 1 with the test square: whole screen, then the square at (0, H/2).
    n = kb_layout_paint(covers, 4, 1000, 500, 1, 1, 24, 6, out, 8);
    ASSERT_EQ(n, 2);
    // The covers are left out here, since the whole screen is painted anyway. An index of -1 marks
    // a paint that has no cells.
    EXPECT_EQ(out[0].kind, KB_PAINT_SCREEN);
    EXPECT_EQ(out[0].width, 1000);
    EXPECT_EQ(out[0].index, -1);
    EXPECT_EQ(out[1].kind, KB_PAINT_TEST);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[1].y, 250);
    EXPECT_EQ(out[1].width, 24);
    // Fail mode 2: covers then the band; no room for the band when full.
    n = kb_layout_paint(covers, 1, 1000, 500, 2, 0, 24, 6, out, 8);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[1].kind, KB_PAINT_BAND);
    EXPECT_EQ(out[1].height, 6);
    // With room for one paint the cover is kept and the band dropped, and the result counts what
    // was written.
    EXPECT_EQ(kb_layout_paint(covers, 1, 1000, 500, 2, 0, 24, 6, out, 1), 1);
    // A screen smaller than the square: the square fits the lower half.
    n = kb_layout_paint(nullptr, 0, 10, 15, 0, 1, 24, 6, out, 8);
    ASSERT_EQ(n, 1);
    // Half of 15 rows truncates to 7, leaving 8 rows below, so the side shrinks from 24 to 8.
    EXPECT_EQ(out[0].y, 7);
    EXPECT_EQ(out[0].width, 8);
    EXPECT_EQ(kb_layout_paint(covers, 4, 0, 500, 0, 0, 24, 6, out, 8), 0);
}

TEST(Render, KindsAndOrder) {
    uint32_t bits[6 * 4];
    std::fill(std::begin(bits), std::end(bits), 0u);
    kb_cellset cells[1] = {};
    cells[0].columns = cells[0].rows = 1;
    cells[0].colors[0] = 0x808080;
    // Paints are applied in list order, later ones over earlier ones. The screen fill therefore
    // comes first, and the rest replace parts of it.
    const kb_paint paints[] = {{0, 0, 6, 4, KB_PAINT_SCREEN, -1}, {0, 0, 2, 2, KB_PAINT_MOSAIC, 0},
                               {2, 0, 2, 2, KB_PAINT_MOSAIC, -1}, {4, 0, 2, 1, KB_PAINT_BAND, -1},
                               {0, 3, 1, 1, KB_PAINT_TEST, -1},   {5, 3, 1, 1, 9, -1}};
    kb_render(bits, 6, paints, 6, cells, kRGB, kAlpha);
    EXPECT_EQ(bits[0], 0xff333333u);          // mosaic of grey 128
    EXPECT_EQ(bits[2], 0xff2b2d31u);          // mosaic without cells: grey 43, 45, 49
    EXPECT_EQ(bits[4], 0xffd32f2fu);          // band
    EXPECT_EQ(bits[3 * 6], 0xffff00ffu);      // test square
    // Still the colour of the screen fill: an unknown kind must leave the pixels as they were.
    EXPECT_EQ(bits[3 * 6 + 5], 0xff2b2d31u);  // kind 9 is skipped
}

TEST(Thumb, KeepsColoursUnderItems) {
    const int w = 320, h = 180;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0);
    auto paint = [&](uint8_t v) {
        for (size_t i = 0; i < frame.size(); i += 4)
            frame[i] = frame[i + 1] = frame[i + 2] = v;
    };
    kb_thumb t{};
    // The thumbnail here has half the frame's sides. Init only sets it up, and its pixels count as
    // valid once an update has written them.
    ASSERT_EQ(kb_thumb_init(&t, w, h), 1);
    EXPECT_EQ(t.columns, 160);
    EXPECT_EQ(t.rows, 90);
    paint(100);
    kb_thumb_update(&t, frame.data(), w, h, w * 4, nullptr, 0);
    // The left half is under an item: it keeps 100 while the rest follows the new picture.
    const kd_det item = box(0.0f, 0.0f, 0.5f, 1.0f);
    paint(200);
    kb_thumb_update(&t, frame.data(), w, h, w * 4, &item, 1);
    // The item ends at 0.5 x 160 = column 80, so 79 is the last one held back and 80 the first
    // refreshed. Row 10 was picked freely; there are 3 bytes a pixel.
    EXPECT_EQ(t.rgb[3 * (10 * 160 + 79)], 100);
    EXPECT_EQ(t.rgb[3 * (10 * 160 + 80)], 200);
    // Cells average valid pixels: a box straddling both halves gets the two colours.
    const kd_det b = box(0.25f, 0.0f, 0.75f, 1.0f);
    uint32_t colors[2];
    kb_cells(&t, &b, 2, 1, colors);
    // The box spans columns 40 to 119, split at 80 into two cells. The left cell sees only the
    // kept 100 (0x64), the right one only the new 200 (0xc8).
    EXPECT_EQ(colors[0], 0x646464u);
    EXPECT_EQ(colors[1], 0xc8c8c8u);
    kb_thumb_free(&t);
    // Without valid pixels or a thumbnail the cells are grey 128.
    kb_thumb fresh{};
    ASSERT_EQ(kb_thumb_init(&fresh, w, h), 1);
    kb_cells(&fresh, &b, 2, 1, colors);
    EXPECT_EQ(colors[0], 0x808080u);
    kb_cells(nullptr, &b, 1, 1, colors);
    EXPECT_EQ(colors[0], 0x808080u);
    kb_thumb_free(&fresh);
    kb_thumb_free(&fresh);  // twice is harmless
}

TEST(CellCount, Table) {
    struct Case {
        double w, h, cell;
        int cols, rows;
    };
    // Each side is divided by the cell size, rounded and held between 1 and 8. 1000 / 84 = 11.9 is
    // cut to 8, 300 / 140 = 2.14 gives 2, and 210 / 140 = 1.5 goes up to 2. A cell size of 0 gives
    // the maximum instead of failing.
    const Case cases[] = {{1000, 50, 84, 8, 1},
                          {300, 300, 140, 2, 2},
                          {10, 10, 0, 8, 8},
                          {20, 20, 84, 1, 1},
                          {210, 70, 140, 2, 1}};
    for (const auto& c : cases) {
        int cols = 0, rows = 0;
        kb_cell_count(c.w, c.h, c.cell, &cols, &rows);
        EXPECT_EQ(cols, c.cols) << c.w;
        EXPECT_EQ(rows, c.rows) << c.h;
    }
}

TEST(DpiScale, SizesFollowTheScale) {
    // 1280 px over 339 mm is 95.9 DPI: 0.6; unknown width: 0.6; a 4K panel of 600 mm: 1.016.
    EXPECT_NEAR(kb_scale_from_mm(1280, 339), 0.5994, 1e-4);
    EXPECT_FLOAT_EQ(kb_scale_from_mm(1280, 0), 0.6f);
    EXPECT_NEAR(kb_scale_from_mm(3840, 600), 1.016, 1e-3);
    struct Case {
        float scale;
        int test, band;
        double cell;
    };
    // The test square is 24 px times the scale but never below 24, so 0.6 does not shrink it to
    // 14. The band is 10 px and a cell 140 px at scale 1, both without such a floor. A scale of 0
    // counts as 0.6.
    const Case cases[] = {{0.6f, 24, 6, 84.0},
                          {1.0f, 24, 10, 140.0},
                          {1.5f, 36, 15, 210.0},
                          {2.0f, 48, 20, 280.0},
                          {0.0f, 24, 6, 84.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(kb_test_size(c.scale), c.test) << c.scale;
        EXPECT_EQ(kb_band_height(c.scale), c.band) << c.scale;
        EXPECT_NEAR(kb_cell_px(c.scale), c.cell, 1e-4) << c.scale;
    }
}

TEST(Rects, PixelsEqualityUnion) {
    const kd_det boxes[] = {box(0.1f, 0.1f, 0.2f, 0.2f), box(0.5f, 0.5f, 0.5f, 0.6f),
                            box(0.7f, 0.2f, 0.9f, 0.4f)};
    kb_rect r[3];
    // The middle box has no width and is dropped, so the third box moves up to r[1].
    ASSERT_EQ(kb_to_pixels(boxes, 3, 100, 100, r, 3), 2);
    EXPECT_EQ(r[1].x, 70);
    EXPECT_EQ(kb_rects_equal(r, 2, r, 2), 1);
    EXPECT_EQ(kb_rects_equal(r, 2, r, 1), 0);
    // Two empty lists are equal even when both pointers are null.
    EXPECT_EQ(kb_rects_equal(nullptr, 0, nullptr, 0), 1);
    kb_rect u;
    kb_union(&u, r, 2);
    EXPECT_EQ(u.x, 10);
    EXPECT_EQ(u.y, 10);
    // The rectangles span 10 to 90 across and 10 to 40 down, gap included, hence 80 by 30.
    EXPECT_EQ(u.width, 80);
    EXPECT_EQ(u.height, 30);
    // The old result must be overwritten: with no rectangles the width becomes 0 rather than
    // staying 80.
    kb_union(&u, r, 0);
    EXPECT_EQ(u.width, 0);
    EXPECT_FLOAT_EQ(kb_male_clear(0), 0.999f);
    EXPECT_FLOAT_EQ(kb_male_clear(1), 0.99f);
    EXPECT_FLOAT_EQ(kb_male_clear(2), 0.98f);
    // An argument outside 0 to 2 gets the value for 0, the highest of the three.
    EXPECT_FLOAT_EQ(kb_male_clear(7), 0.999f);
}

}  // namespace
