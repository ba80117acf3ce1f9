// The cover tracker. All state lives in the one record made at creation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kd_cover.h"

namespace {

constexpr int kMaxTracks = 48;
constexpr int kRows = 48, kCols = 32, kCells = kRows * kCols;
constexpr int kHistory = 256;
// About 30 percent of the 1536 cells. The same floor applies to the whole-grid comparison and to
// each trial shift in the scroll search, so a mean over a handful of cells can't decide either.
constexpr int kMinSeen = 461;  // least unmasked cells for a comparison
// Caps the doubling exponents of the blindness and nudity holds, so neither level grows without
// bound.
constexpr int kMaxLevel = 16;
// "Never": far enough back that no hold or gap computed from it is short.
constexpr double kNever = -1e18;

// One followed person. Boxes are fractions of the frame and speeds are fractions per millisecond,
// measured in mode 0 and zero in mode 1. matched is cleared at the start of each update; confirmed
// lasts until a changed frame fails to match the track; vknown says a speed has been measured. An
// outline with 0 bands means the plain box is used.
struct Track {
    kd_det d;
    double last_seen;
    float vx, vy;
    bool matched, vknown, confirmed;
    kd_shape outline;
};

struct Piece {
    kd_det d;
};

}  // namespace

// mode and the parameters outlive a reset; the tracks, holds and history do not. grid and prev
// start uninitialised, so prev must not be read until has_prev is set.
struct kd_cover {
    int mode = 0;
    kd_cover_params p{};
    Track tracks[kMaxTracks];
    int ntracks = 0;
    float grid[kCells], prev[kCells];
    bool has_prev = false;
    bool mask[kCells];
    bool still = false;
    // The covers written by the last call and by the one before it. Mode 1 masks both sets,
    // because the two grids being compared may each contain covers instead of content.
    kd_det last[kHistory], before[kHistory];
    int nlast = 0, nbefore = 0;
    // nudity_until ends the visible cover and a scene change may cut it short. nudity_latest keeps
    // the latest end ever planned, so a detection soon after such a cut still counts as a repeat.
    double nudity_until = kNever, nudity_latest = kNever;
    int nudity_level = 0;
    bool blind = false;
    double blind_start = kNever, blind_end = kNever;
    int blind_level = 0;
    // Outline pieces of the current call, per track.
    Piece pieces[kMaxTracks][KD_SHAPE_BANDS];
    int npieces[kMaxTracks];
    kd_det grown[kMaxTracks];
    bool outlined[kMaxTracks];
    double last_call = kNever;
};

namespace {

// Times are in milliseconds and the other values are fractions of the frame, of a box side or of
// brightness. Zero or less in merge_gap, bridge_gap, still, blind_ms or nudity_max_ms switches
// that behaviour off.
kd_cover_params defaults() {
    kd_cover_params p;
    p.margin = 0.2f;
    p.margin_min = 0.015f;
    p.lead_ms = 120.0f;
    p.lost_ms = 500.0f;
    p.nudity_ms = 1500.0f;
    p.scene_change = 0.12f;
    p.merge_gap = 0.3f;
    p.shape_margin = 0.1f;
    p.bridge_gap = 0.3f;
    p.open_extend = 0.8f;
    p.jitter = 0.08f;
    p.shrink = 0.15f;
    p.still = 0.03f;
    p.nudity_max_ms = 60000.0f;
    p.blind_ms = 3000.0f;
    p.blind_max_ms = 24000.0f;
    return p;
}

// Setting the counts and flags is enough, since stale array contents are not read past them. With
// the times at kNever, the next blindness or nudity hold starts at level 0.
void forget(kd_cover* c) {
    c->ntracks = 0;
    c->has_prev = false;
    c->still = false;
    c->nlast = c->nbefore = 0;
    c->nudity_until = c->nudity_latest = kNever;
    c->nudity_level = 0;
    c->blind = false;
    c->blind_start = c->blind_end = kNever;
    c->blind_level = 0;
    c->last_call = kNever;
}

double box_area(const kd_det& a) {
    return (static_cast<double>(a.x1) - a.x0) * (static_cast<double>(a.y1) - a.y0);
}

// Overlap area divided by the joint area, 0 to 1 for ordered boxes. The negated test also sends
// boxes that merely touch, and NaN edges, to 0.
double iou(const kd_det& a, const kd_det& b) {
    const double w = std::min<double>(a.x1, b.x1) - std::max<double>(a.x0, b.x0);
    const double h = std::min<double>(a.y1, b.y1) - std::max<double>(a.y0, b.y0);
    if (!(w > 0 && h > 0)) return 0.0;
    const double inter = w * h;
    const double uni = box_area(a) + box_area(b) - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// KD_WOMAN outranks 3, which outranks everything else. Since a track's kind goes through here at
// every mode-0 match, it can rise but not fall back while the track lives.
int combine(int a, int b) {
    if (a == KD_WOMAN || b == KD_WOMAN) return KD_WOMAN;
    if (a == 3 || b == 3) return 3;
    return KD_UNSURE;
}

// Moves the last track into the hole, so the order changes. Callers that remove while looping must
// run from the end down; then the moved track has already been visited.
void remove_track(kd_cover* c, int i) {
    c->tracks[i] = c->tracks[c->ntracks - 1];
    --c->ntracks;
}

// Averages nine pixels per cell, at 1/6, 1/2 and 5/6 of its width and height, instead of reading
// the whole frame. For w = 320 a cell is 10 pixels wide and the first one samples columns 1, 5 and
// 8. Pixels are four bytes, with red first by the weights.
void brightness_grid(const uint8_t* px, int w, int h, int stride, float* grid) {
    static const float f[3] = {1.0f / 6.0f, 0.5f, 5.0f / 6.0f};
    int cols[kCols][3], rows[kRows][3];
    for (int c = 0; c < kCols; ++c) {
        for (int k = 0; k < 3; ++k) {
            cols[c][k] = std::min(static_cast<int>((c + f[k]) / kCols * w), w - 1);
        }
    }
    for (int r = 0; r < kRows; ++r) {
        for (int k = 0; k < 3; ++k) {
            rows[r][k] = std::min(static_cast<int>((r + f[k]) / kRows * h), h - 1);
        }
    }
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            float sum = 0.0f;
            for (int a = 0; a < 3; ++a) {
                const uint8_t* row = px + static_cast<size_t>(rows[r][a]) * stride;
                for (int b = 0; b < 3; ++b) {
                    const uint8_t* q = row + 4 * cols[c][b];
                    sum += 0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2];
                }
            }
            // The weights add up to 1, so nine samples sum to at most 9 * 255 = 2295 and the cell
            // lies between 0 and 1.
            grid[r * kCols + c] = sum / 2295.0f;
        }
    }
}

// Rounds outwards, so a cell that a cover touches even partly is masked. With y0 = 0.1 and y1 =
// 0.5 the rows run from floor(4.8) = 4 up to 23. Clamping keeps boxes that reach past the frame
// inside the array.
void mask_covers(bool* mask, const kd_det* covers, int n) {
    for (int i = 0; i < n; ++i) {
        const kd_det& d = covers[i];
        const int r0 = std::max(static_cast<int>(std::floor(d.y0 * kRows)), 0);
        const int r1 = std::min(static_cast<int>(std::ceil(d.y1 * kRows)), kRows);
        const int c0 = std::max(static_cast<int>(std::floor(d.x0 * kCols)), 0);
        const int c1 = std::min(static_cast<int>(std::ceil(d.x1 * kCols)), kCols);
        for (int r = r0; r < r1; ++r) {
            for (int col = c0; col < c1; ++col)
                mask[r * kCols + col] = true;
        }
    }
}

// Doubles per level up to the cap: with the defaults 3000, 6000, 12000, then 24000 ms. The cap is
// never below blind_ms, so a small blind_max_ms can't shorten the first hold.
double blind_hold(const kd_cover_params& p, int level) {
    double hold = p.blind_ms * std::ldexp(1.0, level);
    const double cap = std::max(p.blind_ms, p.blind_max_ms);
    return hold > cap ? cap : hold;
}

// Mode 1: blindness, scene changes and scrolling from the brightness grids.
void follow_content(kd_cover* c, double now) {
    std::memset(c->mask, 0, sizeof c->mask);
    mask_covers(c->mask, c->last, c->nlast);
    mask_covers(c->mask, c->before, c->nbefore);
    int seen = 0;
    double sum = 0.0;
    for (int i = 0; i < kCells; ++i) {
        if (c->mask[i]) continue;
        ++seen;
        sum += std::fabs(c->grid[i] - c->prev[i]);
    }
    // Too little content shows between the covers to tell whether it changed. The tracks are held
    // for a limited time and then dropped, which uncovers the content for a fresh look.
    if (seen < kMinSeen) {
        // Blindness only counts while there are covers to hold; without them it starts afresh.
        if (c->ntracks == 0 || !(c->p.blind_ms > 0)) c->blind = false;
        if (c->ntracks > 0 && c->p.blind_ms > 0) {
            if (!c->blind) {
                const double old_hold = blind_hold(c->p, c->blind_level);
                // Blindness that returns within twice the previous hold raises the level. With the
                // defaults the first hold is 3000 ms; going blind again less than 6000 ms after it
                // ran out gives a hold of 6000 ms. A later return starts at level 0.
                c->blind_level =
                    now - c->blind_end < 2 * old_hold ? std::min(c->blind_level + 1, kMaxLevel) : 0;
                c->blind = true;
                c->blind_start = now;
            }
            if (now - c->blind_start >= blind_hold(c->p, c->blind_level)) {
                c->ntracks = 0;
                c->blind = false;
                c->blind_end = now;
            }
        }
        return;
    }
    c->blind = false;
    const double d0 = sum / seen;
    // A mean change of 1 percent or less counts as unchanged content, so the shift search is
    // skipped and the tracks stay where they are.
    if (!(d0 > 0.01)) return;
    double best = d0;
    int bdx = 0, bdy = 0;
    // Tries shifts of up to 6 rows and 3 columns, which is 12.5 percent of the height and about
    // 9.4 percent of the width. Positive dy means the content moved down: row r now is compared
    // with row r - dy before. Both cells of a pair must be unmasked.
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            int n = 0;
            double s = 0.0;
            for (int r = std::max(0, dy); r < std::min(kRows, kRows + dy); ++r) {
                const int pr = r - dy;
                for (int col = std::max(0, dx); col < std::min(kCols, kCols + dx); ++col) {
                    const int pc = col - dx;
                    if (c->mask[r * kCols + col] || c->mask[pr * kCols + pc]) continue;
                    ++n;
                    s += std::fabs(c->grid[r * kCols + col] - c->prev[pr * kCols + pc]);
                }
            }
            if (n < kMinSeen) continue;
            const double mean = s / n;
            // The small required gain stops rounding noise from replacing the unshifted result or
            // an equally good earlier shift.
            if (mean >= 0 && mean < best - 0.0001) {
                best = mean;
                bdx = dx;
                bdy = dy;
            }
        }
    }
    // Even the best shift leaves a large difference, so this is new content and the old boxes mean
    // nothing. The nudity hold ends now, but detections later in the same update can start a new
    // one.
    if (best > c->p.scene_change) {
        c->ntracks = 0;
        if (c->nudity_until > now) c->nudity_until = now;
        return;
    }
    // A shift must explain at least 30 percent of the change before the boxes move. With d0 = 0.10
    // and a mean of 0.05 at dy = -3, each box moves up by 3/48 = 0.0625; boxes that leave the
    // frame entirely are removed.
    if ((bdx || bdy) && best < 0.7 * d0 && c->ntracks > 0) {
        const float mx = static_cast<float>(bdx) / kCols, my = static_cast<float>(bdy) / kRows;
        for (int i = c->ntracks - 1; i >= 0; --i) {
            kd_det& d = c->tracks[i].d;
            d.x0 += mx;
            d.x1 += mx;
            d.y0 += my;
            d.y1 += my;
            if (d.x1 <= 0 || d.x0 >= 1 || d.y1 <= 0 || d.y0 >= 1) remove_track(c, i);
        }
    }
}

// Mode 0 holds for nudity_ms after the latest detection. Mode 1 holds at least twice that, and
// longer when detections keep coming back after the cover has ended.
void extend_nudity(kd_cover* c, double now) {
    const kd_cover_params& p = c->p;
    if (c->mode == 0) {
        c->nudity_until = std::max(c->nudity_until, now + p.nudity_ms);
        c->nudity_latest = std::max(c->nudity_latest, c->nudity_until);
        return;
    }
    const double base = 2.0 * p.nudity_ms;
    double hold = base;
    if (p.nudity_max_ms > 0) {
        // The level changes only once the cover has ended, so repeated detections during a hold
        // don't raise it. By default, returns within 3000 ms of the planned end give holds of
        // 3000, 6000, 12000, 24000, 48000 and then 60000 ms.
        if (now >= c->nudity_until) {
            c->nudity_level =
                now - c->nudity_latest < base ? std::min(c->nudity_level + 1, kMaxLevel) : 0;
        }
        hold = base * std::ldexp(1.0, c->nudity_level);
        if (hold > p.nudity_max_ms) hold = std::max(base, static_cast<double>(p.nudity_max_ms));
    }
    c->nudity_until = std::max(c->nudity_until, now + hold);
    c->nudity_latest = std::max(c->nudity_latest, c->nudity_until);
}

// A left edge beyond the right edge marks a band without an outline; equal edges still count as a
// band.
bool band_empty(const kd_shape& s, int i) {
    return s.left[i] > s.right[i];
}

// Blends a detection's outline into a track's; factor 0 takes growth only.
void blend_outline(kd_shape& t, const kd_shape& d, float factor) {
    if (d.bands <= 0) return;
    // Bands can be compared one by one only when both outlines divide nearly the same stretch of
    // the box. Otherwise the new outline replaces the old one, even with factor 0.
    if (d.bands != t.bands || std::fabs(d.top - t.top) > 0.1f ||
        std::fabs(d.bottom - t.bottom) > 0.1f) {
        t = d;
        return;
    }
    const int n = std::min(t.bands, KD_SHAPE_BANDS);
    for (int i = 0; i < n; ++i) {
        // A band missing from the detection keeps the track's edges, so one poor outline can't
        // open a hole in the cover.
        if (band_empty(d, i)) continue;
        if (band_empty(t, i)) {
            t.left[i] = d.left[i];
            t.right[i] = d.right[i];
            continue;
        }
        // Outward edges are taken at once and inward ones by factor. With factor 0.15 a left edge
        // at 0.20 goes straight to 0.10, but towards 0.30 it moves only to 0.215.
        t.left[i] =
            d.left[i] < t.left[i] ? d.left[i] : t.left[i] + (d.left[i] - t.left[i]) * factor;
        t.right[i] =
            d.right[i] > t.right[i] ? d.right[i] : t.right[i] + (d.right[i] - t.right[i]) * factor;
    }
    t.top = std::min(t.top, d.top);
    t.bottom = std::max(t.bottom, d.bottom);
    t.flags |= d.flags;
}

// Mode 0: a matched track follows its detection.
void follow_detection(kd_cover* c, Track& t, const kd_det& d, const kd_shape* shape, double now) {
    const kd_cover_params& p = c->p;
    kd_det& b = t.d;
    const float tw = b.x1 - b.x0, th = b.y1 - b.y0;
    const float dw = d.x1 - d.x0, dh = d.y1 - d.y0;
    const float tcx = (b.x0 + b.x1) / 2, tcy = (b.y0 + b.y1) / 2;
    const float dcx = (d.x0 + d.x1) / 2, dcy = (d.y0 + d.y1) / 2;
    // Worked out before the box is overwritten, since the jump branch copies the detection's kind
    // too; the last line puts the combined kind back.
    const int kind = combine(b.kind, d.kind);
    const float side = std::max(std::max(tw, th), 0.0001f);
    // Small changes are treated as detector noise. With jitter 0.08, a box 0.2 wide and 0.5 high
    // may move its centre by less than 0.04 and change by less than 0.032 in width and 0.08 in
    // height.
    const bool jitter = std::hypot(dcx - tcx, dcy - tcy) < p.jitter * side &&
                        std::fabs(dw - tw) < std::max(2 * p.jitter * tw, 0.0001f) &&
                        std::fabs(dh - th) < std::max(2 * p.jitter * th, 0.0001f);
    if (c->still || jitter) {
        // On a still frame the box may grow but not shrink. With mere jitter it closes in slowly:
        // at shrink 0.15, a left edge at 0.30 with the detection at 0.34 moves to 0.306.
        const float f = c->still ? 0.0f : p.shrink;
        auto edge = [f](float cur, float want, bool grows) {
            return grows ? want : cur + (want - cur) * f;
        };
        b.x0 = edge(b.x0, d.x0, d.x0 < b.x0);
        b.y0 = edge(b.y0, d.y0, d.y0 < b.y0);
        b.x1 = edge(b.x1, d.x1, d.x1 > b.x1);
        b.y1 = edge(b.y1, d.y1, d.y1 > b.y1);
        b.score = d.score;
        t.vx *= 0.5f;
        t.vy *= 0.5f;
        if (shape) blend_outline(t.outline, *shape, f);
    } else {
        const double dt = now - t.last_seen;
        // Intervals of 1 ms or less would blow up the speed and those of a second or more say
        // little about it, so the old speed stays. A first measurement counts fully, later ones
        // are averaged half and half with the previous speed.
        if (dt > 1.0 && dt < 1000.0) {
            const float a = t.vknown ? 0.5f : 1.0f;
            t.vx = a * static_cast<float>((dcx - tcx) / dt) + (1 - a) * t.vx;
            t.vy = a * static_cast<float>((dcy - tcy) / dt) + (1 - a) * t.vy;
            t.vknown = true;
        }
        b = d;
        if (shape) {
            t.outline = *shape;
        } else {
            // The old outline belonged to the old position and size, so after a real move without
            // a new outline the track falls back to its plain box.
            t.outline.bands = 0;
        }
    }
    b.kind = kind;
}

void add_track(kd_cover* c, const kd_det& d, const kd_shape* shape, double now) {
    int at = c->ntracks;
    // With the table full, the track unseen for longest gives up its place, so a new person is
    // still covered.
    if (at == kMaxTracks) {
        at = 0;
        for (int i = 1; i < c->ntracks; ++i) {
            if (c->tracks[i].last_seen < c->tracks[at].last_seen) at = i;
        }
    } else {
        ++c->ntracks;
    }
    Track& t = c->tracks[at];
    t.d = d;
    t.last_seen = now;
    t.vx = t.vy = 0.0f;
    // Marking the new track as matched keeps a second detection of the same call from taking it
    // over in mode 0.
    t.matched = t.confirmed = true;
    t.vknown = false;
    std::memset(&t.outline, 0, sizeof t.outline);
    if (shape && c->mode == 0) t.outline = *shape;
}

// Looks for a track in order of certainty: the best overlap above 0.2, then the first box
// containing the detection's centre, then in mode 0 the nearest box of similar size. In mode 0 a
// track takes one detection per call; in mode 1 several detections may widen the same track.
void match_person(kd_cover* c, const kd_det& d, const kd_shape* shape, double now) {
    const float cx = (d.x0 + d.x1) / 2, cy = (d.y0 + d.y1) / 2;
    int best = -1, inside = -1;
    double best_iou = 0.2;
    for (int i = 0; i < c->ntracks; ++i) {
        const Track& t = c->tracks[i];
        if (c->mode == 0 && t.matched) continue;
        const double o = iou(d, t.d);
        if (o > best_iou) {
            best_iou = o;
            best = i;
        } else if (inside < 0 && cx >= t.d.x0 && cx <= t.d.x1 && cy >= t.d.y0 && cy <= t.d.y1) {
            inside = i;
        }
    }
    if (best < 0) best = inside;
    if (best < 0 && c->mode == 0) {
        const float dw = d.x1 - d.x0, dh = d.y1 - d.y0;
        double nearest = 0;
        for (int i = 0; i < c->ntracks; ++i) {
            const Track& t = c->tracks[i];
            if (t.matched) continue;
            const float tw = t.d.x1 - t.d.x0, th = t.d.y1 - t.d.y0;
            // Catches someone who moved too fast for the boxes to overlap. Each side must be 0.6
            // to 1.6 times the detection's, and the centres closer than 1.2 times the larger
            // width: with both 0.1 wide, under 0.12.
            if (!(tw >= 0.6f * dw && tw <= 1.6f * dw && th >= 0.6f * dh && th <= 1.6f * dh))
                continue;
            const double dist = std::hypot((t.d.x0 + t.d.x1) / 2 - cx, (t.d.y0 + t.d.y1) / 2 - cy);
            if (dist < 1.2 * std::max(tw, dw) && (best < 0 || dist < nearest)) {
                best = i;
                nearest = dist;
            }
        }
    }
    if (best < 0) {
        add_track(c, d, shape, now);
        return;
    }
    Track& t = c->tracks[best];
    if (c->mode == 1) {
        // In mode 1 a matched box only grows. Its track isn't expired by time either, because the
        // cover itself may hide the person from the detector; it goes with a scene change,
        // scrolling away, blindness, a policy change, a reset or a full table.
        t.d.x0 = std::min(t.d.x0, d.x0);
        t.d.y0 = std::min(t.d.y0, d.y0);
        t.d.x1 = std::max(t.d.x1, d.x1);
        t.d.y1 = std::max(t.d.y1, d.y1);
        t.outline.bands = 0;
    } else {
        follow_detection(c, t, d, shape, now);
    }
    // Must come after follow_detection, which measures the speed from the previous last_seen.
    t.last_seen = now;
    t.matched = t.confirmed = true;
}

// The grown cover box of a track (margins, the mode-0 lead), before clamping.
kd_det grow(const kd_cover* c, const Track& t, double now, float* lx, float* ly) {
    const kd_cover_params& p = c->p;
    kd_det g = t.d;
    // The margin is added on each side. With the defaults a box 0.1 wide gains 0.02 left and
    // right, while one 0.05 wide gets the minimum of 0.015 instead of 0.01.
    const float mx = std::max(p.margin * (g.x1 - g.x0), p.margin_min);
    const float my = std::max(p.margin * (g.y1 - g.y0), p.margin_min);
    g.x0 -= mx;
    g.x1 += mx;
    g.y0 -= my;
    g.y1 += my;
    *lx = *ly = 0.0f;
    if (c->mode == 0) {
        // Predicts the movement since the last sighting plus lead_ms, and stretches only the
        // leading edge so the last seen place stays covered. At 0.0005 per ms and a sighting just
        // now, the right edge gains 120 * 0.0005 = 0.06.
        const double ahead = now - t.last_seen + p.lead_ms;
        *lx = std::clamp(static_cast<float>(ahead * t.vx), -0.3f, 0.3f);
        *ly = std::clamp(static_cast<float>(ahead * t.vy), -0.3f, 0.3f);
        if (!(*lx == *lx)) *lx = 0.0f;  // NaN
        if (!(*ly == *ly)) *ly = 0.0f;
        if (*lx < 0)
            g.x0 += *lx;
        else
            g.x1 += *lx;
        if (*ly < 0)
            g.y0 += *ly;
        else
            g.y1 += *ly;
    }
    return g;
}

void clamp_box(kd_det& g) {
    g.x0 = std::max(g.x0, 0.0f);
    g.y0 = std::max(g.y0, 0.0f);
    g.x1 = std::min(g.x1, 1.0f);
    g.y1 = std::min(g.y1, 1.0f);
}

bool valid(const kd_det& g) {
    return g.x0 < g.x1 && g.y0 < g.y1;
}

// The outline pieces of track i into c->pieces[i]; false when it has no usable band.
bool make_pieces(kd_cover* c, int i, const kd_det& cover, float lx, float ly) {
    const Track& t = c->tracks[i];
    const kd_shape& s = t.outline;
    const kd_cover_params& p = c->p;
    const int bands = std::min<int>(s.bands, KD_SHAPE_BANDS);
    int first = -1, last = -1;
    for (int b = 0; b < bands; ++b) {
        if (band_empty(s, b)) continue;
        if (first < 0) first = b;
        last = b;
    }
    if (first < 0) return false;
    const float w = t.d.x1 - t.d.x0, h = t.d.y1 - t.d.y0;
    const float bh = (s.bottom - s.top) / static_cast<float>(bands) * h;
    const float overlap = std::min(0.25f * bh, 0.003f);
    const float sm = std::max(0.5f * p.margin_min, p.shape_margin * w);
    const float tm = std::max(0.5f * p.margin_min, p.shape_margin * h);
    float left[KD_SHAPE_BANDS], right[KD_SHAPE_BANDS];
    for (int b = 0; b < bands; ++b) {
        left[b] = s.left[b];
        right[b] = s.right[b];
        if (band_empty(s, b)) continue;
        // Widens each band to its direct neighbours, so movement between bands doesn't expose an
        // edge. It reads the unchanged outline; reading the widened arrays would carry a wide band
        // all the way down.
        for (int k : {b - 1, b + 1}) {
            if (k < 0 || k >= bands || band_empty(s, k)) continue;
            left[b] = std::min(left[b], s.left[k]);
            right[b] = std::max(right[b], s.right[k]);
        }
    }
    float top_limit = cover.y0, bottom_limit = cover.y1;
    const bool open_top = first == 0 && (s.flags & 1);
    const bool open_bottom = last == bands - 1 && (s.flags & 2);
    // A person cut off at an open end is covered further than the box. With the top at 0.5, a
    // height of 0.25 and open_extend 0.8, the limit becomes 0.3; it never lies inside the cover
    // box or above the screen.
    if (open_top) top_limit = std::max(std::min(t.d.y0 - p.open_extend * h, cover.y0), 0.0f);
    if (open_bottom) bottom_limit = std::min(std::max(t.d.y1 + p.open_extend * h, cover.y1), 1.0f);
    int n = 0;
    for (int b = first; b <= last; ++b) {
        if (band_empty(s, b)) continue;
        kd_det q = t.d;
        // The offset marks the box as a piece and still carries the person's kind, which bridge
        // recovers with the remainder.
        q.kind = KD_COVER_PIECE + t.d.kind;
        q.x0 = left[b] * w + t.d.x0 - sm;
        q.x1 = right[b] * w + t.d.x0 + sm;
        const float band_top = t.d.y0 + s.top * h + static_cast<float>(b) * bh;
        q.y0 = band_top - (b == first ? tm : overlap);
        q.y1 = band_top + bh + (b == last ? tm : overlap);
        if (b == first && open_top) q.y0 = top_limit;
        if (b == last && open_bottom) q.y1 = bottom_limit;
        if (lx < 0)
            q.x0 += lx;
        else
            q.x1 += lx;
        if (ly < 0)
            q.y0 += ly;
        else
            q.y1 += ly;
        q.x0 = std::max(q.x0, cover.x0);
        q.x1 = std::min(q.x1, cover.x1);
        q.y0 = std::max(q.y0, top_limit);
        q.y1 = std::min(q.y1, bottom_limit);
        if (!valid(q)) continue;
        // Joins pieces that touch and have almost equal edges, which saves room in the caller's
        // limited output array.
        if (n > 0) {
            kd_det& prev = c->pieces[i][n - 1].d;
            if (std::fabs(q.x0 - prev.x0) < 0.004f && std::fabs(q.x1 - prev.x1) < 0.004f &&
                q.y0 <= prev.y1) {
                prev.x0 = std::min(prev.x0, q.x0);
                prev.x1 = std::max(prev.x1, q.x1);
                prev.y1 = std::max(prev.y1, q.y1);
                continue;
            }
        }
        c->pieces[i][n++].d = q;
    }
    c->npieces[i] = n;
    return n > 0;
}

// Distance between two intervals; negative when they overlap, so overlapping covers pass the
// nearness tests.
float gap(float a0, float a1, float b0, float b1) {
    return std::max(a0, b0) - std::min(a1, b1);
}

void merge_covers(const kd_cover_params& p, kd_det* out, int* count) {
    if (!(p.merge_gap > 0)) return;
    bool again = true;
    while (again) {
        // Starts over after each merge, because the larger box may now reach covers already
        // compared. Each merge lowers the count, so the loop ends.
        again = false;
        for (int i = 0; i < *count && !again; ++i) {
            if (out[i].kind == KD_NUDITY) continue;
            for (int j = i + 1; j < *count; ++j) {
                if (out[j].kind == KD_NUDITY) continue;
                // The lower of the two covers sets the reach on both axes: with heights 0.4 and
                // 0.2 and merge_gap 0.3, gaps up to 0.06 are closed.
                const float lim =
                    p.merge_gap * std::min(out[i].y1 - out[i].y0, out[j].y1 - out[j].y0);
                if (gap(out[i].x0, out[i].x1, out[j].x0, out[j].x1) > lim ||
                    gap(out[i].y0, out[i].y1, out[j].y0, out[j].y1) > lim) {
                    continue;
                }
                kd_det& a = out[i];
                const kd_det& b = out[j];
                a.x0 = std::min(a.x0, b.x0);
                a.y0 = std::min(a.y0, b.y0);
                a.x1 = std::max(a.x1, b.x1);
                a.y1 = std::max(a.y1, b.y1);
                a.kind = combine(a.kind, b.kind);
                a.score = std::max(a.score, b.score);
                a.male = -1.0f;
                out[j] = out[*count - 1];
                --*count;
                again = true;
                break;
            }
        }
    }
}

// A bridge between two covers (outer boxes a and b) with the plain boxes pa and pb.
bool bridge(const kd_cover_params& p, const kd_det& pa, const kd_det& pb, const kd_det& a,
            const kd_det& b, kd_det* out) {
    // Nearness is judged on the plain grown boxes, while the bridge is laid between the outer
    // boxes of what was really written.
    const float lim = p.bridge_gap * std::min(pa.y1 - pa.y0, pb.y1 - pb.y0);
    if (gap(pa.x0, pa.x1, pb.x0, pb.x1) > lim || gap(pa.y0, pa.y1, pb.y0, pb.y1) > lim)
        return false;
    const float acx = (a.x0 + a.x1) / 2, acy = (a.y0 + a.y1) / 2;
    const float bcx = (b.x0 + b.x1) / 2, bcy = (b.y0 + b.y1) / 2;
    const float hw = (a.x1 - a.x0) / 2 + (b.x1 - b.x0) / 2;
    const float hh = (a.y1 - a.y0) / 2 + (b.y1 - b.y0) / 2;
    const bool vertical =
        (hh > 0 ? std::fabs(acy - bcy) / hh : 0) > (hw > 0 ? std::fabs(acx - bcx) / hw : 0);
    kd_det g{};
    auto span = [](float a0, float a1, float b0, float b1, float ac, float bc, float* lo,
                   float* hi) {
        const float o0 = std::max(a0, b0), o1 = std::min(a1, b1);
        if (o0 < o1) {
            *lo = o0;
            *hi = o1;
        } else {
            *lo = std::min(ac, bc);
            *hi = std::max(ac, bc);
        }
    };
    // The bridge runs from centre to centre along the main axis and spans the overlap across it.
    // Boxes at x 0.1..0.3, y 0.2..0.8 and x 0.35..0.55, y 0.4..0.9 get a bridge of x 0.2..0.45, y
    // 0.4..0.8. Without an overlap it spans the distance between the centres.
    if (vertical) {
        g.y0 = std::min(acy, bcy);
        g.y1 = std::max(acy, bcy);
        span(a.x0, a.x1, b.x0, b.x1, acx, bcx, &g.x0, &g.x1);
    } else {
        g.x0 = std::min(acx, bcx);
        g.x1 = std::max(acx, bcx);
        span(a.y0, a.y1, b.y0, b.y1, acy, bcy, &g.y0, &g.y1);
    }
    if (!valid(g)) return false;
    g.kind = KD_COVER_PIECE + combine(a.kind % KD_COVER_PIECE, b.kind % KD_COVER_PIECE);
    g.score = std::max(a.score, b.score);
    g.male = -1.0f;
    *out = g;
    return true;
}

}  // namespace

// Answers null when memory runs out. The mode is fixed here for the life of the record, which the
// caller frees with kd_cover_destroy.
extern "C" kd_cover* kd_cover_create(int32_t covers_visible) {
    kd_cover* c = new (std::nothrow) kd_cover;
    if (!c) return nullptr;
    c->mode = covers_visible ? 1 : 0;
    c->p = defaults();
    forget(c);
    return c;
}

extern "C" void kd_cover_destroy(kd_cover* c) {
    delete c;
}

extern "C" void kd_cover_get_params(const kd_cover* c, kd_cover_params* out) {
    if (c && out) *out = c->p;
}

// Replaces the whole set, so to change one value read the set with kd_cover_get_params first. A
// nudity end already planned keeps its time.
extern "C" void kd_cover_set_params(kd_cover* c, const kd_cover_params* params) {
    if (c && params) c->p = *params;
}

extern "C" void kd_cover_reset(kd_cover* c) {
    if (c) forget(c);
}

// Bit 1 keeps people and bit 2 keeps nudity. The policy isn't stored: this clears what exists, and
// a later detection of a dropped kind would bring its cover back, so the caller must leave such
// detections out.
extern "C" void kd_cover_set_policy(kd_cover* c, int32_t policy) {
    if (!c) return;
    if (!(policy & 1)) c->ntracks = 0;
    if (!(policy & 2)) {
        c->nudity_until = c->nudity_latest = kNever;
        c->nudity_level = 0;
    }
    // The covers of those kinds leave the history too, so they no longer hide the content.
    auto keep = [policy](const kd_det& d) {
        return d.kind == KD_NUDITY ? (policy & 2) != 0 : (policy & 1) != 0;
    };
    int n = 0;
    for (int i = 0; i < c->nlast; ++i) {
        if (keep(c->last[i])) c->last[n++] = c->last[i];
    }
    c->nlast = n;
    n = 0;
    for (int i = 0; i < c->nbefore; ++i) {
        if (keep(c->before[i])) c->before[n++] = c->before[i];
    }
    c->nbefore = n;
}

extern "C" int32_t kd_cover_update(kd_cover* c, double now, const uint8_t* px, int32_t w, int32_t h,
                                   int32_t stride, const kd_det* dets, int32_t n, kd_det* out,
                                   int32_t cap) {
    return kd_cover_update_shapes(c, now, px, w, h, stride, dets, nullptr, n, out, cap);
}

extern "C" int32_t kd_cover_update_shapes(kd_cover* c, double now, const uint8_t* px, int32_t w,
                                          int32_t h, int32_t stride, const kd_det* dets,
                                          const kd_shape* shapes, int32_t n, kd_det* out,
                                          int32_t cap) {
    if (!c || !out || cap < 1) return 0;
    const kd_cover_params& p = c->p;
    c->last_call = now;

    // 1-3. The frame's brightness grid, compared with the previous one.
    const bool usable =
        px && w >= 8 && h >= 8 && static_cast<int64_t>(stride) >= 4 * static_cast<int64_t>(w);
    if (usable) {
        brightness_grid(px, w, h, stride, c->grid);
        // Runs before the detections are matched, so scrolled tracks already lie where the new
        // frame's detections are.
        if (c->mode == 1 && c->has_prev) follow_content(c, now);
        c->still = false;
        if (c->mode == 0 && c->has_prev && p.still > 0) {
            float most = 0.0f;
            for (int i = 0; i < kCells; ++i)
                most = std::max(most, std::fabs(c->grid[i] - c->prev[i]));
            // A single cell changing by still or more makes the frame count as moving; an average
            // would hide a small moving figure.
            c->still = most < p.still;
        }
        // Copied after the comparisons. An unusable frame skips this, so the next usable one is
        // compared with the last usable one.
        std::memcpy(c->prev, c->grid, sizeof c->grid);
        c->has_prev = true;
    } else {
        c->still = false;
    }

    // 4. Detections.
    for (int i = 0; i < c->ntracks; ++i)
        c->tracks[i].matched = false;
    for (int k = 0; dets && k < n; ++k) {
        const kd_det& d = dets[k];
        if (d.kind == KD_MAN) continue;
        if (d.kind == KD_NUDITY) {
            // The detection's box is ignored, since the nudity cover fills the screen.
            extend_nudity(c, now);
            continue;
        }
        if (!(d.x0 < d.x1 && d.y0 < d.y1)) continue;
        const kd_shape* s = shapes && c->mode == 0 && shapes[k].bands > 0 ? &shapes[k] : nullptr;
        match_person(c, d, s, now);
    }

    // 5. Mode 0: still frames keep confirmed tracks; the rest expire.
    if (c->mode == 0) {
        for (int i = 0; i < c->ntracks; ++i) {
            Track& t = c->tracks[i];
            // On a still frame a person can't have left, so a missed detection doesn't age the
            // track. A miss on a changed frame clears confirmed, and later still frames no longer
            // save it: last seen at 1000 ms, it goes once now passes 1500 with the default
            // lost_ms.
            if (c->still && t.confirmed) {
                t.last_seen = now;
                t.vx = t.vy = 0.0f;
            } else if (!c->still && !t.matched) {
                t.confirmed = false;
            }
        }
        for (int i = c->ntracks - 1; i >= 0; --i) {
            if (now - c->tracks[i].last_seen > p.lost_ms) remove_track(c, i);
        }
    }

    // 6. Output: the nudity cover, then one cover per track.
    int count = 0;
    // Written first, so a small cap can't crowd it out; cap is at least 1 here.
    if (c->nudity_until > now) out[count++] = {0.0f, 0.0f, 1.0f, 1.0f, KD_NUDITY, 1.0f, -1.0f};
    int outlines = 0;
    for (int i = 0; i < c->ntracks; ++i) {
        c->outlined[i] = false;
        c->npieces[i] = 0;
        const Track& t = c->tracks[i];
        float lx, ly;
        kd_det g = grow(c, t, now, &lx, &ly);
        clamp_box(g);
        if (!valid(g)) continue;
        if (c->mode == 0 && t.outline.bands >= 1 && t.outline.bands <= KD_SHAPE_BANDS &&
            t.outline.bottom > t.outline.top && make_pieces(c, i, g, lx, ly)) {
            c->outlined[i] = true;
            c->grown[i] = g;
            ++outlines;
            continue;
        }
        if (count < cap) out[count++] = g;
    }

    // 7. Merge covers that nearly touch.
    merge_covers(p, out, &count);

    // 8. Outline pieces where they fit, else the grown box; then the bridges.
    if (outlines) {
        // Fixes the number of plain covers before pieces are appended, so the bridge loop below
        // doesn't take pieces or earlier bridges for plain covers.
        const int plain = count;
        bool written[kMaxTracks] = {};
        kd_det outer[kMaxTracks];
        for (int i = 0; i < c->ntracks; ++i) {
            if (!c->outlined[i]) continue;
            // Pieces are written all or none, since half an outline would leave part of the person
            // open. With cap 10, 8 covers written and 3 pieces, the single grown box is used
            // instead. make_pieces guarantees at least one piece, so index 0 exists.
            if (count + c->npieces[i] <= cap) {
                outer[i] = c->pieces[i][0].d;
                for (int k = 0; k < c->npieces[i]; ++k) {
                    const kd_det& q = c->pieces[i][k].d;
                    out[count++] = q;
                    outer[i].x0 = std::min(outer[i].x0, q.x0);
                    outer[i].y0 = std::min(outer[i].y0, q.y0);
                    outer[i].x1 = std::max(outer[i].x1, q.x1);
                    outer[i].y1 = std::max(outer[i].y1, q.y1);
                }
                written[i] = true;
            } else if (count < cap) {
                out[count++] = c->grown[i];
            }
        }
        if (p.bridge_gap > 0) {
            auto outer_of = [&](int i) -> const kd_det& {
                return written[i] ? outer[i] : c->grown[i];
            };
            for (int i = 0; i < c->ntracks; ++i) {
                if (!c->outlined[i]) continue;
                // An outline track whose pieces were written, with the plain covers.
                for (int k = 0; written[i] && k < plain && count < cap; ++k) {
                    if (out[k].kind == KD_NUDITY) continue;
                    kd_det b;
                    if (bridge(p, c->grown[i], out[k], outer[i], out[k], &b)) out[count++] = b;
                }
                // Two outline tracks, at least one written as pieces.
                for (int j = i + 1; j < c->ntracks && count < cap; ++j) {
                    // Two tracks that both fell back need no bridge here, as neither was narrowed
                    // to an outline.
                    if (!c->outlined[j] || !(written[i] || written[j])) continue;
                    kd_det b;
                    if (bridge(p, c->grown[i], c->grown[j], outer_of(i), outer_of(j), &b)) {
                        out[count++] = b;
                    }
                }
            }
        }
    }

    // 9. History for the next calls.
    c->nbefore = c->nlast;
    // Must run before last is overwritten, or both history sets would hold the current covers.
    // Pieces and bridges are remembered as written.
    std::memcpy(c->before, c->last, sizeof(kd_det) * static_cast<size_t>(c->nlast));
    c->nlast = std::min(count, kHistory);
    std::memcpy(c->last, out, sizeof(kd_det) * static_cast<size_t>(c->nlast));
    return count;
}
