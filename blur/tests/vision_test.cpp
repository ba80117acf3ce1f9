// The vision engine on the generated colour-keyed models: the model contract with its exact
// texts, then detection (mapping, suppression, tiles, gender, nudity, outlines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kd_vision.h"
#include "vision_internal.h"

namespace {

// The folder comes from SORVIL_TEST_MODELS_DIR. Without it the relative path test-models is used,
// so the result then depends on the directory the tests are started from.
std::string model(const std::string& name) {
    const char* d = std::getenv("SORVIL_TEST_MODELS_DIR");
    return std::string(d ? d : "test-models") + "/vision/" + name;
}

// Owns one engine handle for the length of a test. An empty model name means that no such model is
// given.
struct Engine {
    explicit Engine(const std::string& det = "", const std::string& gender = "",
                    const std::string& nsfw = "", int policy = 3, const std::string& seg = "") {
        // An empty name has to stay an empty path. Passed through model() it would become the path
        // of the vision folder, and a model left out would turn into one that fails to load.
        d = det.empty() ? "" : model(det);
        g = gender.empty() ? "" : model(gender);
        n = nsfw.empty() ? "" : model(nsfw);
        s = seg.empty() ? "" : model(seg);
        // The config holds bare pointers into the member strings. The strings outlive the handle,
        // because members are destroyed after the destructor body has called kd_vision_destroy.
        kd_vision_config c = {d.c_str(), g.c_str(), n.c_str(), 1, policy, s.c_str()};
        v = kd_vision_create(&c, err, sizeof err);
    }
    ~Engine() { kd_vision_destroy(v); }
    kd_vision_params params() const {
        kd_vision_params p;
        kd_vision_get_params(v, &p);
        return p;
    }
    // Reads the current parameters, changes them and writes them back, so earlier changes and
    // untouched defaults stay. It takes a plain function pointer, so a lambda passed here cannot
    // capture anything.
    void set(void (*change)(kd_vision_params&)) {
        kd_vision_params p = params();
        change(p);
        kd_vision_set_params(v, &p);
    }
    std::string d, g, n, s;
    // Starts with a text no engine reports, so a test that expects an empty message also proves
    // that create wrote to the buffer.
    char err[512] = "unset";
    kd_vision* v = nullptr;
};

// Each row builds an engine from up to three models and checks the full message, the status and
// which models were loaded.
TEST(VisionContract, Table) {
    struct Case {
        const char* det;
        const char* gender;
        const char* nsfw;
        // False covers both a model that was not given and one that was refused; the text column
        // tells the two apart.
        bool det_loaded, gender_loaded, nsfw_loaded;
        // The values read as the policy bits left without a working model: bit 0 for the detector,
        // bit 1 for nudity. With det_w2048.onnx the detector loads and nudity is absent, so 3
        // becomes 2. A missing gender model does not show here.
        int status;        // at policy 3
        std::string text;  // %D, %G, %N stand for the paths given
    };
    const Case cases[] = {
        {"person_yolox_nano.onnx", "gender_v3.onnx", "nsfw_marqo_int8.onnx", 1, 1, 1, 0, ""},
        {"det_no_vision.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_vision2.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_kind_classifier.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_no_kind.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_w0.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_w2049.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_h_missing.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_ctx15.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_ctx_nan.onnx", "", "", 0, 0, 0, 3, "%D: not an kd.vision detector model"},
        {"det_w2048.onnx", "", "", 1, 0, 0, 2, ""},
        {"det_meta_mismatch.onnx", "", "", 1, 0, 0, 2, ""},
        {"det_longnames.onnx", "", "", 1, 0, 0, 2, ""},
        // A classifier given as the detector, and the detector given as a classifier.
        {"", "person_yolox_nano.onnx", "", 0, 0, 0, 3, "%G: not an kd.vision classifier model"},
        {"", "gender_one_label.onnx", "", 0, 0, 0, 3, "%G: not an kd.vision classifier model"},
        {"", "gender_no_male.onnx", "", 0, 0, 0, 3, "gender model has no 'man' label"},
        // Ten labels keep the first eight, which hold no male label.
        {"", "gender_labels_ten.onnx", "", 0, 0, 0, 3, "gender model has no 'man' label"},
        {"", "", "nsfw_no_label.onnx", 0, 0, 0, 3, "nudity model has no 'nsfw' label"},
        // Two failures give one text.
        {"det_no_vision.onnx", "", "nsfw_no_label.onnx", 0, 0, 0, 3,
         "%D: not an kd.vision detector model; nudity model has no 'nsfw' label"},
    };
    for (const auto& c : cases) {
        Engine e(c.det, c.gender, c.nsfw);
        ASSERT_NE(e.v, nullptr);
        std::string want = c.text;
        // The first pair spells out the element type and the other two are converted to it. Each
        // key is replaced once, which is enough because no expected text names the same path
        // twice.
        for (auto [key, path] : {std::pair{"%D", e.d}, {"%G", e.g}, {"%N", e.n}}) {
            const size_t at = want.find(key);
            if (at != std::string::npos) want.replace(at, 2, path);
        }
        const std::string label = std::string(c.det) + "|" + c.gender + "|" + c.nsfw;
        // The stored text and the copy in the caller's buffer must both match exactly, including
        // the "; " between two failures and their order, detector before nudity.
        EXPECT_EQ(kd_vision_error(e.v), want) << label;
        EXPECT_EQ(std::string(e.err), want) << label;
        EXPECT_EQ(kd_vision_status(e.v), c.status) << label;
        EXPECT_EQ(e.v->det.loaded, c.det_loaded) << label;
        EXPECT_EQ(e.v->gender.loaded, c.gender_loaded) << label;
        EXPECT_EQ(e.v->nsfw.loaded, c.nsfw_loaded) << label;
    }
}

// Reads the engine's internal fields to check what was taken from the model files, which the
// public calls do not show.
TEST(VisionContract, MetadataIsRead) {
    Engine e("person_yolox_nano.onnx", "gender_three.onnx", "nsfw_marqo_int8.onnx");
    EXPECT_EQ(e.v->det.w, 256);
    EXPECT_EQ(e.v->det.h, 256);
    EXPECT_FLOAT_EQ(e.v->det.pad, 0.5f);
    EXPECT_FLOAT_EQ(e.v->det.context, 0.1f);
    // Two of the three labels count as male here, the ones at 1 and 2, so male_idx can hold more
    // than one position.
    ASSERT_EQ(e.v->male_count, 2);  // female, male, other
    EXPECT_EQ(e.v->male_idx[0], 1);
    EXPECT_EQ(e.v->male_idx[1], 2);
    EXPECT_EQ(e.v->nsfw_index, 1);
    // No picture has been scored yet; -1 lies outside the score range and stands for that.
    EXPECT_FLOAT_EQ(kd_vision_last_nsfw(e.v), -1.0f);
    Engine seg("", "", "", 3, "seg.onnx");
    EXPECT_TRUE(seg.v->seg.loaded);
    EXPECT_EQ(seg.v->seg.w, 64);
    Engine ten("", "gender_long_label.onnx");
    ASSERT_TRUE(ten.v->gender.loaded);
    // The label reads back as exactly 23 characters, and the male label after it is still found at
    // position 2.
    EXPECT_EQ(ten.v->gender.labels[1], std::string(23, 'x'));
    EXPECT_EQ(ten.v->male_idx[0], 2);
}

TEST(VisionContract, PathsAndNullHandles) {
    // A null config: no models, policy 0, status 0, empty text.
    char err[64] = "unset";
    kd_vision* v = kd_vision_create(nullptr, err, sizeof err);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kd_vision_status(v), 0);
    EXPECT_STREQ(kd_vision_error(v), "");
    EXPECT_STREQ(err, "");
    // A new policy changes the status at once on the same handle, without another create: no
    // detector is loaded, so bit 0 now counts as missing.
    kd_vision_set_policy(v, 1);
    EXPECT_EQ(kd_vision_status(v), 1);
    kd_vision_destroy(v);
    // An empty detector path at policy 1: status 1, no message; policy 3 without nudity: 3.
    Engine none("", "", "", 1);
    // A model that is absent but wanted by the policy shows in the status alone. Messages are kept
    // for models that were given and could not be used.
    EXPECT_EQ(kd_vision_status(none.v), 1);
    EXPECT_STREQ(kd_vision_error(none.v), "");
    kd_vision_set_policy(none.v, 3);
    EXPECT_EQ(kd_vision_status(none.v), 3);
    kd_vision_set_policy(none.v, 0);
    EXPECT_EQ(kd_vision_status(none.v), 0);
    // Missing files and paths that are not UTF-8 say which path.
    Engine missing("no_such_model.onnx");
    // rfind with position 0 is a starts-with test. The reason after the colon is left open and
    // only the path in front of it is fixed.
    EXPECT_EQ(std::string(kd_vision_error(missing.v)).rfind(missing.d + ": ", 0), 0u);
    // Byte E9 opens a three-byte UTF-8 sequence, but a dot follows it, so the path is malformed
    // whatever the folder is.
    const std::string bad_path = model("caf\xe9.onnx");
    // Null paths are accepted as models that are not given, and the next call shows that a null
    // buffer of size 0 is accepted too.
    kd_vision_config c = {bad_path.c_str(), nullptr, nullptr, 0, 1, nullptr};
    kd_vision* b = kd_vision_create(&c, nullptr, 0);
    EXPECT_EQ(std::string(kd_vision_error(b)), bad_path + ": model path is not valid UTF-8");
    // The caller's buffer gets the text cut to its size.
    char small[12];
    // Twelve bytes hold 11 characters and the terminator. The part of the path after the folder is
    // already 17 bytes long, so the first 11 bytes of the message always lie within the path.
    kd_vision* s = kd_vision_create(&c, small, sizeof small);
    EXPECT_EQ(std::string(small), bad_path.substr(0, 11));
    kd_vision_destroy(b);
    kd_vision_destroy(s);
    // Null handles answer neutral values.
    EXPECT_EQ(kd_vision_status(nullptr), 3);
    EXPECT_STREQ(kd_vision_error(nullptr), "no vision");
    EXPECT_FLOAT_EQ(kd_vision_last_nsfw(nullptr), -1.0f);
    // The calls from here on have no result to check; the test passes if they return without
    // touching the null handle.
    kd_vision_params p{};
    kd_vision_get_params(nullptr, &p);
    kd_vision_set_params(nullptr, &p);
    kd_vision_set_policy(nullptr, 3);
    kd_vision_destroy(nullptr);
}

// Pins the defaults, which an engine without models reports too. Other tests lean on them, for
// instance on three tiles and a cache that is off.
TEST(VisionContract, DefaultParameters) {
    Engine e;
    const kd_vision_params p = e.params();
    EXPECT_FLOAT_EQ(p.score_min, 0.1f);
    EXPECT_FLOAT_EQ(p.nms_iou, 0.5f);
    EXPECT_FLOAT_EQ(p.male_clear, 0.999f);
    EXPECT_FLOAT_EQ(p.nsfw_min, 0.6f);
    EXPECT_EQ(p.max_classify, 12);
    EXPECT_EQ(p.tiles, 3);
    EXPECT_EQ(p.tiles_per_frame, 0);
    EXPECT_FLOAT_EQ(p.contain, 0.0f);
    EXPECT_FLOAT_EQ(p.tile_score_min, 0.0f);
    EXPECT_EQ(p.segment_on, 1);
    EXPECT_FLOAT_EQ(p.mask_min, 0.15f);
    EXPECT_FLOAT_EQ(p.mask_cover_min, 0.25f);
    EXPECT_EQ(p.max_segments, 6);
    EXPECT_EQ(p.segment_min_px, 48);
    EXPECT_EQ(p.cache_frames, 0);
    // Fifteen four-byte fields make 60 bytes and the seven of kd_det make 28. A field added to
    // either struct fails here, so the size cannot change unnoticed.
    EXPECT_EQ(sizeof(kd_vision_params), 60u);
    EXPECT_EQ(sizeof(kd_det), 28u);
}

// A 32-bit frame of grey 128 with coloured rectangles.
struct Picture {
    // Fills every byte with 128 and then sets each fourth one, the alpha, to 255. Rows follow each
    // other without padding, which is why the tests pass a stride of w * 4.
    Picture(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4, 128) {
        for (size_t i = 3; i < px.size(); i += 4)
            px[i] = 255;
    }
    // Paints columns x0 to x1 - 1 and rows y0 to y1 - 1, and leaves alpha alone. Nothing is
    // clipped, so the rectangle must lie inside the picture. Returning the picture lets calls be
    // chained.
    Picture& rect(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
        return *this;
    }
    // With the colour-keyed models a red rectangle is a woman and a blue one a man; equal parts of
    // both come out as unsure.
    Picture& red(int x0, int y0, int x1, int y1) { return rect(x0, y0, x1, y1, 255, 0, 0); }
    Picture& blue(int x0, int y0, int x1, int y1) { return rect(x0, y0, x1, y1, 0, 0, 255); }
    int w, h;
    std::vector<uint8_t> px;
};

// Returns just the entries the call reported. A failed call gives an empty list, the same as
// finding nobody, so tests that must tell them apart read the raw return value through result.
std::vector<kd_det> detect(kd_vision* v, const Picture& p, int nsfw = 0, int cap = 512,
                           int* result = nullptr) {
    // At least one element is allocated, so data() stays a usable pointer even for a cap of 0.
    std::vector<kd_det> out(static_cast<size_t>(cap > 0 ? cap : 1));
    const int n = kd_vision_detect(v, p.px.data(), p.w, p.h, p.w * 4, nsfw, out.data(), cap);
    if (result) *result = n;
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Leaves the whole-frame run as the sole source of boxes.
void no_tiles(kd_vision_params& p) {
    p.tiles = 0;
}

TEST(VisionDetect, BadArgumentsLeaveTheErrorText) {
    // This model loads but fails when it is run, which gives the engine an error text for the
    // refused calls below to leave in place.
    Engine e("det_meta_mismatch.onnx");
    Picture pic(64, 64);
    int n = 0;
    detect(e.v, pic, 0, 8, &n);
    EXPECT_EQ(n, -1);
    const std::string text = kd_vision_error(e.v);
    EXPECT_EQ(text.rfind("run: ", 0), 0u) << text;
    kd_det out[4];
    // Each call breaks one rule: width under 8, height under 8, a stride one byte short of a row,
    // no room for results, then a null output, picture and handle.
    EXPECT_EQ(kd_vision_detect(e.v, pic.px.data(), 7, 64, 64 * 4, 0, out, 4), -1);
    EXPECT_EQ(kd_vision_detect(e.v, pic.px.data(), 64, 7, 64 * 4, 0, out, 4), -1);
    EXPECT_EQ(kd_vision_detect(e.v, pic.px.data(), 64, 64, 64 * 4 - 1, 0, out, 4), -1);
    EXPECT_EQ(kd_vision_detect(e.v, pic.px.data(), 64, 64, 64 * 4, 0, out, 0), -1);
    EXPECT_EQ(kd_vision_detect(e.v, pic.px.data(), 64, 64, 64 * 4, 0, nullptr, 4), -1);
    EXPECT_EQ(kd_vision_detect(e.v, nullptr, 64, 64, 64 * 4, 0, out, 4), -1);
    EXPECT_EQ(kd_vision_detect(nullptr, pic.px.data(), 64, 64, 64 * 4, 0, out, 4), -1);
    // Refused arguments must not clear or extend the text of the last real run.
    EXPECT_EQ(kd_vision_error(e.v), text);
}

TEST(VisionDetect, BoxesMapFromInputPixelsToTheFrame) {
    // 640 x 360 into 256 x 256: s = 0.4, so input pixel 40 is frame pixel 100.
    Engine e("cdet_box.onnx");
    // At this size the default of three tiles would add runs with their own scale and offset, and
    // the test is about the whole-frame mapping.
    e.set(no_tiles);
    const auto d = detect(e.v, Picture(640, 360));
    ASSERT_EQ(d.size(), 1u);
    // Boxes are returned as fractions of the frame. Model coordinates 40, 20, 90, 120 divided by
    // 0.4 give 100, 50, 225, 300, which are then divided by the frame's width or height.
    EXPECT_FLOAT_EQ(d[0].x0, 100.0f / 640);
    EXPECT_FLOAT_EQ(d[0].y0, 50.0f / 360);
    EXPECT_FLOAT_EQ(d[0].x1, 225.0f / 640);
    EXPECT_FLOAT_EQ(d[0].y1, 300.0f / 360);
    // Without a gender model a person stays unsure, and -1 marks that no male score was computed.
    EXPECT_EQ(d[0].kind, KD_UNSURE);
    EXPECT_FLOAT_EQ(d[0].score, 0.9f);
    EXPECT_FLOAT_EQ(d[0].male, -1.0f);
}

TEST(VisionDetect, Suppression) {
    // On a 256 x 256 frame s = 1. Overlap exactly 0.5 keeps both boxes.
    Engine half("cdet_iou05.onnx");
    // The overlap has to exceed nms_iou before a box is dropped; being equal to it is not enough.
    EXPECT_EQ(detect(half.v, Picture(256, 256)).size(), 2u);
    // Overlap 1/3: kept at 0.5, the weaker dropped at 0.3.
    Engine third("cdet_iou.onnx");
    EXPECT_EQ(detect(third.v, Picture(256, 256)).size(), 2u);
    // One third is above 0.3, so the box with the lower score goes and the 0.9 one remains.
    third.set([](kd_vision_params& p) { p.nms_iou = 0.3f; });
    const auto one = detect(third.v, Picture(256, 256));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].score, 0.9f);
    // Containment: the half box lies wholly inside the whole one and is half its size.
    half.set([](kd_vision_params& p) { p.contain = 0.9f; });
    EXPECT_EQ(detect(half.v, Picture(256, 256)).size(), 1u);
    // A score threshold above the weaker box's score.
    third.set([](kd_vision_params& p) {
        // The overlap limit goes back to 0.5, where both boxes survived, so the score threshold
        // alone accounts for the missing box.
        p.nms_iou = 0.5f;
        p.score_min = 0.85f;
    });
    EXPECT_EQ(detect(third.v, Picture(256, 256)).size(), 1u);
}

TEST(VisionDetect, CapacityShortOutputsAndOrder) {
    // Two persons, largest first; with room for one only the larger is written.
    Engine two("cdet_two.onnx");
    const auto both = detect(two.v, Picture(256, 256));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FLOAT_EQ(both[0].x0, 100.0f / 256);
    EXPECT_FLOAT_EQ(both[1].x0, 10.0f / 256);
    int n = 0;
    const auto first = detect(two.v, Picture(256, 256), 0, 1, &n);
    // The return value counts the boxes written, not the persons found.
    EXPECT_EQ(n, 1);
    EXPECT_FLOAT_EQ(first[0].x0, 100.0f / 256);
    // Fewer than 5 values: no box and no error.
    Engine shortout("cdet_short.onnx");
    detect(shortout.v, Picture(256, 256), 0, 8, &n);
    EXPECT_EQ(n, 0);
    // An empty text tells this result apart from a failed run.
    EXPECT_STREQ(kd_vision_error(shortout.v), "");
    // Policy without bit 0 runs no detector.
    kd_vision_set_policy(two.v, 2);
    EXPECT_EQ(detect(two.v, Picture(256, 256)).size(), 0u);
    // A score that is not a number never makes a candidate; the others keep their order.
    Engine nan("cdet_nan.onnx");
    const auto good = detect(nan.v, Picture(256, 256));
    ASSERT_EQ(good.size(), 2u);
    // The weaker box comes first, so callers must not take the result to be sorted by score.
    EXPECT_FLOAT_EQ(good[0].score, 0.5f);
    EXPECT_FLOAT_EQ(good[1].score, 0.9f);
    // An output of another element type is not read as floats: the call fails and says why.
    Engine ints("cdet_int8.onnx");
    detect(ints.v, Picture(256, 256), 0, 8, &n);
    // The raw value matters here, because an empty list alone would also fit a run that found
    // nobody.
    EXPECT_EQ(n, -1);
    EXPECT_STREQ(kd_vision_error(ints.v), "output: not float");
}

// Calls the planner directly, without an engine. Tiles are squares with the frame's short side,
// spread evenly along the long side.
TEST(VisionDetect, TilePlans) {
    struct Case {
        int w, h, tiles;
        // The last number of a tile marks its sides that lie inside the frame: 8 right, 4 left, 2
        // bottom, 1 top. A middle tile in a wide frame has both 8 and 4, hence 12.
        std::vector<kdv::Tile> want;
    };
    // For 1920 x 1080 the tiles must cover 840 px beyond the first. Two tiles would be 840 apart,
    // more than 0.7 x 1080 = 756; three are 420 apart, which fits. At 640 x 100 even three are 270
    // apart, above 70, and the limit of three is used anyway.
    const Case cases[] = {
        {1920, 1080, 3, {{0, 0, 1080, 8}, {420, 0, 1080, 12}, {840, 0, 1080, 4}}},
        {640, 360, 3, {{0, 0, 360, 8}, {140, 0, 360, 12}, {280, 0, 360, 4}}},
        {360, 640, 3, {{0, 0, 360, 2}, {0, 140, 360, 3}, {0, 280, 360, 1}}},
        {1280, 1024, 3, {}},
        {1920, 1080, 2, {{0, 0, 1080, 8}, {840, 0, 1080, 4}}},
        {1920, 1080, 1, {}},
        // Nothing within 0.7 x short up to `tiles`: `tiles` tiles.
        {640, 100, 3, {{0, 0, 100, 8}, {270, 0, 100, 12}, {540, 0, 100, 4}}},
    };
    for (const auto& c : cases) {
        // Zeroed parameters leave tiles_per_frame at 0, which returns the whole plan in one call.
        kd_vision_params p{};
        p.tiles = c.tiles;
        unsigned rot = 0;
        const auto got = kdv::plan_tiles(p, &rot, c.w, c.h);
        ASSERT_EQ(got.size(), c.want.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.want[i].x) << c.w << "x" << c.h << " #" << i;
            EXPECT_EQ(got[i].y, c.want[i].y) << c.w << "x" << c.h << " #" << i;
            EXPECT_EQ(got[i].side, c.want[i].side);
            EXPECT_EQ(got[i].flags, c.want[i].flags) << c.w << "x" << c.h << " #" << i;
        }
    }
    // One tile a call turns 0, 1, 2, 0; two a call 0+1, 2+0.
    kd_vision_params p{};
    p.tiles = 3;
    p.tiles_per_frame = 1;
    // The caller keeps this counter between calls; it is what makes the next call go on with the
    // next tile.
    unsigned rot = 0;
    for (int want : {0, 420, 840, 0}) {
        const auto got = kdv::plan_tiles(p, &rot, 1920, 1080);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].x, want);
    }
    p.tiles_per_frame = 2;
    rot = 0;
    auto got = kdv::plan_tiles(p, &rot, 1920, 1080);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].x, 420);
    // The second call starts at tile 2 and wraps round to tile 0.
    got = kdv::plan_tiles(p, &rot, 1920, 1080);
    EXPECT_EQ(got[0].x, 840);
    EXPECT_EQ(got[1].x, 0);
    p.tiles_per_frame = 3;  // not below the count: all, from tile 0
    got = kdv::plan_tiles(p, &rot, 1920, 1080);
    EXPECT_EQ(got.size(), 3u);
    // The counter left by the two calls before points at tile 1, yet the full plan starts at tile
    // 0, so it is ignored when all tiles are returned.
    EXPECT_EQ(got[0].x, 0);
}

// The constant models give a fixed male score, so the decision can be tested apart from the
// picture.
TEST(VisionDetect, GenderDecisions) {
    struct Case {
        const char* model;
        int kind;
        float male;
    };
    const Case cases[] = {{"gender_const_0995.onnx", KD_MAN, 0.995f},
                          {"gender_const_0005.onnx", KD_WOMAN, 0.005f},
                          {"gender_const_05.onnx", KD_UNSURE, 0.5f}};
    for (const auto& c : cases) {
        Engine e("cdet_box.onnx", c.model);
        e.set([](kd_vision_params& p) {
            p.tiles = 0;
            // Lowered from the default of 0.999, under which a score of 0.995 would not be enough
            // for a man.
            p.male_clear = 0.99f;
        });
        const auto d = detect(e.v, Picture(640, 360));
        ASSERT_EQ(d.size(), 1u) << c.model;
        EXPECT_EQ(d[0].kind, c.kind) << c.model;
        EXPECT_FLOAT_EQ(d[0].male, c.male) << c.model;
    }
    // Only the first max_classify persons are classified.
    Engine capped("cdet_two.onnx", "gender_const_0995.onnx");
    capped.set([](kd_vision_params& p) {
        // Persons are handled largest first, so with a limit of one the larger is classified and
        // the smaller stays unsure with no score.
        p.max_classify = 1;
        p.male_clear = 0.99f;
    });
    const auto d = detect(capped.v, Picture(256, 256));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, KD_MAN);
    EXPECT_EQ(d[1].kind, KD_UNSURE);
    EXPECT_FLOAT_EQ(d[1].male, -1.0f);
    // A box under 2 px wide after its margins is a woman without running the model.
    Engine thin("cdet_thin.onnx", "gender_const_0995.onnx");
    const auto t = detect(thin.v, Picture(256, 256));
    ASSERT_EQ(t.size(), 1u);
    // The model would answer 0.995, a man, so this result proves that it was not asked.
    EXPECT_EQ(t[0].kind, KD_WOMAN);
    EXPECT_FLOAT_EQ(t[0].male, 0.0f);
    // A failing classification keeps the person as unsure and fails the call.
    Engine broken("cdet_box.onnx", "gender_meta_mismatch.onnx");
    int n = 0;
    std::vector<kd_det> out(4);
    Picture pic(640, 360);
    // Called directly because detect() drops the output of a failed call, and here the person
    // written before the failure is what counts.
    n = kd_vision_detect(broken.v, pic.px.data(), 640, 360, 640 * 4, 0, out.data(), 4);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(out[0].kind, KD_UNSURE);
    EXPECT_EQ(std::string(kd_vision_error(broken.v)).rfind("run: ", 0), 0u);
}

TEST(VisionDetect, Nudity) {
    // Policy 2 has just bit 1 set, so the nudity check is wanted and no detector is needed.
    Engine e("", "", "nsfw_const_06.onnx", 2);
    Picture pic(64, 64);
    // Without the flag no model runs and the last score stays.
    EXPECT_EQ(detect(e.v, pic, 0).size(), 0u);
    EXPECT_FLOAT_EQ(kd_vision_last_nsfw(e.v), -1.0f);
    // A score equal to nsfw_min counts.
    auto d = detect(e.v, pic, 1);
    // The finding is one box over the whole frame with the classifier's score; it has no male
    // score.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, KD_NUDITY);
    EXPECT_FLOAT_EQ(d[0].x0, 0.0f);
    EXPECT_FLOAT_EQ(d[0].y1, 1.0f);
    EXPECT_FLOAT_EQ(d[0].score, 0.6f);
    EXPECT_FLOAT_EQ(d[0].male, -1.0f);
    EXPECT_FLOAT_EQ(kd_vision_last_nsfw(e.v), 0.6f);
    // A little above the constant score of 0.6, so the same picture no longer counts.
    e.set([](kd_vision_params& p) { p.nsfw_min = 0.61f; });
    EXPECT_EQ(detect(e.v, pic, 1).size(), 0u);
    // Policy 1 leaves the nudity classifier alone.
    kd_vision_set_policy(e.v, 1);
    EXPECT_EQ(detect(e.v, pic, 1).size(), 0u);
    // A failing run fails the call and keeps the last score.
    Engine broken("", "", "nsfw_meta_mismatch.onnx", 2);
    int n = 0;
    detect(broken.v, pic, 1, 4, &n);
    EXPECT_EQ(n, -1);
    // No run has succeeded on this engine, so the starting value of -1 must still be there.
    EXPECT_FLOAT_EQ(kd_vision_last_nsfw(broken.v), -1.0f);
}

TEST(VisionDetect, ColourPeopleAndTiles) {
    Engine e("person_yolox_nano.onnx", "gender_v3.onnx", "nsfw_marqo_int8.onnx");
    // A 60 px woman, a 60 px man and a 60 px person of unsure gender: all found whole-frame.
    Picture pic(640, 360);
    pic.red(40, 100, 70, 160).blue(300, 100, 330, 160).rect(500, 100, 530, 160, 128, 0, 128);
    auto d = detect(e.v, pic);
    ASSERT_EQ(d.size(), 3u);
    int kinds[3] = {-1, -1, -1};
    for (const auto& k : d) {
        // The three persons are equally large, so their order in the list says nothing. They are
        // told apart by left edges near 0.06, 0.47 and 0.78 of the width.
        const int at = k.x0 < 0.2f ? 0 : k.x0 < 0.6f ? 1 : 2;
        kinds[at] = k.kind;
        // Four frame pixels are allowed because one input pixel of the whole-frame run covers 2.5
        // of them.
        EXPECT_NEAR(k.y0, 100.0f / 360, 4.0f / 360);
        EXPECT_NEAR(k.y1, 160.0f / 360, 4.0f / 360);
    }
    EXPECT_EQ(kinds[0], KD_WOMAN);
    EXPECT_EQ(kinds[1], KD_MAN);
    EXPECT_EQ(kinds[2], KD_UNSURE);
    // A 30 px woman is found only in the tiles.
    Picture small(640, 360);
    // In the whole-frame run, scaled by 0.4, this person is 12 input pixels tall; in a 360 px tile
    // scaled by 256 / 360 she is about 21.
    small.red(100, 100, 112, 130);
    EXPECT_EQ(detect(e.v, small).size(), 1u);
    e.set(no_tiles);
    EXPECT_EQ(detect(e.v, small).size(), 0u);
    e.set([](kd_vision_params& p) { p.tiles = 3; });
    // One straddling the edge of the first tile (360) gives one box, from the other tiles.
    Picture straddle(640, 360);
    // The first tile sees just columns 350 to 359. The tiles starting at 140 and 280 both hold the
    // whole person, so the cut piece must be discarded and the two full boxes merged into one.
    straddle.red(350, 100, 366, 130);
    d = detect(e.v, straddle);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NEAR(d[0].x0, 350.0f / 640, 3.0f / 640);
    EXPECT_NEAR(d[0].x1, 366.0f / 640, 3.0f / 640);
    // Nudity: 40 % yellow is covered, 10 % is not; the person pass is not asked for it.
    Picture yellow(640, 360);
    // 256 of 640 columns are yellow, which is the 40 %.
    yellow.rect(0, 0, 256, 360, 255, 230, 0);
    d = detect(e.v, yellow, 1);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, KD_NUDITY);
    EXPECT_GT(kd_vision_last_nsfw(e.v), 0.99f);
    Picture little(640, 360);
    little.rect(0, 0, 64, 360, 255, 230, 0);
    EXPECT_EQ(detect(e.v, little, 1).size(), 0u);
    EXPECT_LT(kd_vision_last_nsfw(e.v), 0.6f);
    // The cover colours themselves are nobody.
    Picture covers(640, 360);
    // Both passes run on this picture, so neither a person nor nudity may be reported for these
    // colours.
    covers.rect(0, 0, 200, 360, 43, 45, 49)
        .rect(200, 0, 400, 20, 211, 47, 47)
        .rect(400, 0, 640, 360, 78, 23, 70)
        .rect(0, 180, 24, 204, 255, 0, 255);
    EXPECT_EQ(detect(e.v, covers, 1).size(), 0u);
}

TEST(VisionDetect, LongTensorNamesRun) {
    Engine e("det_longnames.onnx");
    // Guards the test itself: with a shorter name the run below would no longer show that long
    // names work.
    EXPECT_GT(e.v->det.input_name.size(), 31u);
    Picture pic(640, 360);
    pic.red(40, 100, 70, 160);
    int n = 0;
    const auto d = detect(e.v, pic, 0, 8, &n);
    EXPECT_EQ(n, 1) << kd_vision_error(e.v);
}

TEST(VisionDetect, GenderCache) {
    // A cached woman stays a woman for cache_frames reuses even when the picture turns blue.
    Engine e("person_yolox_nano.onnx", "gender_v3.onnx");
    // The default is 0, which turns the cache off, so the other tests classify afresh on every
    // call.
    e.set([](kd_vision_params& p) { p.cache_frames = 3; });
    Picture red(640, 360), blue(640, 360);
    red.red(300, 100, 340, 180);
    blue.blue(300, 100, 340, 180);
    // This call classifies the woman and stores her. at(0) throws if nobody was found, so a missed
    // detection cannot pass.
    ASSERT_EQ(detect(e.v, red).at(0).kind, KD_WOMAN);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(detect(e.v, blue).at(0).kind, KD_WOMAN) << i;
    // The three reuses are spent, so the model runs again and sees blue.
    EXPECT_EQ(detect(e.v, blue).at(0).kind, KD_MAN);
    // Men are never cached.
    EXPECT_EQ(detect(e.v, red).at(0).kind, KD_WOMAN);
}

// Entry i of the shapes describes entry i of the detections, so both arrays need room for the same
// number.
TEST(VisionDetect, Outlines) {
    Engine e("person_yolox_nano.onnx", "", "", 1, "seg.onnx");
    Picture pic(640, 360);
    pic.red(300, 100, 340, 200);
    std::vector<kd_det> out(8);
    std::vector<kd_shape> shapes(8);
    int n = kd_vision_detect_shapes(e.v, pic.px.data(), 640, 360, 640 * 4, 0, out.data(),
                                    shapes.data(), 8);
    ASSERT_EQ(n, 1) << kd_vision_error(e.v);
    EXPECT_EQ(shapes[0].bands, 16);
    // Outline coordinates are relative to the person's box, 0 at its top or left and 1 at its
    // bottom or right. Values beyond that range mean that the outline extends past the box.
    EXPECT_LT(shapes[0].top, 0.0f);
    EXPECT_GT(shapes[0].bottom, 1.0f);
    // The person fills the box: every band reaches about its edges.
    for (int b = 2; b < 14; ++b) {
        // The two bands at each end are left out, since the outline runs beyond the box there.
        EXPECT_NEAR(shapes[0].left[b], 0.0f, 0.1f) << b;
        EXPECT_NEAR(shapes[0].right[b], 1.0f, 0.1f) << b;
    }
    // A segmenter with the wrong output shape: a message, no outline, and the call succeeds.
    Engine bad("person_yolox_nano.onnx", "", "", 1, "seg_bad.onnx");
    n = kd_vision_detect_shapes(bad.v, pic.px.data(), 640, 360, 640 * 4, 0, out.data(),
                                shapes.data(), 8);
    // A failing gender model makes the call return -1, but a failing segmenter costs just the
    // outline and the person is still returned.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(shapes[0].bands, 0);
    EXPECT_STREQ(kd_vision_error(bad.v), "segmenter: output is not [1,1,H,W]");
    // Too short for the segmenter: no try.
    bad.set([](kd_vision_params& p) { p.segment_min_px = 200; });
    n = kd_vision_detect_shapes(bad.v, pic.px.data(), 640, 360, 640 * 4, 0, out.data(),
                                shapes.data(), 8);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(kd_vision_error(bad.v), "");
}

// The resampling rule one output pixel at a time.
float naive_sample(const std::vector<uint8_t>& px, int w, int h, float x0, float y0, float x1,
                   float y1, int ow, int oh, int i, int j, int ch) {
    // Source pixels per output pixel; these two steps decide which rule applies.
    const float sx = (x1 - x0) / static_cast<float>(ow), sy = (y1 - y0) / static_cast<float>(oh);
    auto clampf = [](float v, int size) {
        return std::min(std::max(v, 0.0f), static_cast<float>(size - 1));
    };
    // Maps pixel centres onto each other. At a step of 7.5 with x0 = 0, output column 0 lies at
    // 0.5 x 7.5 - 0.5 = 3.25. Clamping keeps the point inside the frame.
    const float x = clampf((static_cast<float>(j) + 0.5f) * sx + x0 - 0.5f, w);
    const float y = clampf((static_cast<float>(i) + 0.5f) * sy + y0 - 0.5f, h);
    auto at = [&](int r, int c) {
        return static_cast<float>(px[(static_cast<size_t>(r) * w + c) * 4 + ch]);
    };
    // One axis above 2 is enough to switch both to the box mean.
    if (sx <= 2.0f && sy <= 2.0f) {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const int xj = std::min(xi + 1, w - 1), yj = std::min(yi + 1, h - 1);
        const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
        const float top = at(yi, xi) + (at(yi, xj) - at(yi, xi)) * fx;
        const float low = at(yj, xi) + (at(yj, xj) - at(yj, xi)) * fx;
        return (top + (low - top) * fy) / 255.0f;
    }
    // Half the window without its centre: a step of 7.5 gives 3, so seven columns are averaged. An
    // axis with a step of 2 or less keeps a single row or column.
    const int hx = sx > 2.0f ? static_cast<int>(sx / 2.0f) : 0;
    const int hy = sy > 2.0f ? static_cast<int>(sy / 2.0f) : 0;
    double sum = 0;
    int n = 0;
    for (int r = static_cast<int>(y) - hy; r <= static_cast<int>(y) + hy; ++r) {
        for (int c = static_cast<int>(x) - hx; c <= static_cast<int>(x) + hx; ++c) {
            // Pixels outside the frame are skipped and not counted, so the mean at an edge covers
            // the real ones. The clamped centre is always inside, so n is at least 1.
            if (r < 0 || r >= h || c < 0 || c >= w) continue;
            sum += at(r, c);
            ++n;
        }
    }
    return static_cast<float>(sum / n / 255.0);
}

TEST(VisionDetect, ResamplingMatchesTheRule) {
    struct Case {
        int w, h;
        float x0, y0, x1, y1;
        int ow, oh;
    };
    // Bilinear, box means with small windows, and windows of more than 257 rows.
    const Case cases[] = {{100, 80, 10, 5, 90, 75, 64, 48},
                          {1920, 1080, 0, 0, 1920, 1080, 256, 144},
                          {1000, 600, 420, 0, 1000, 600, 64, 64},
                          {40, 6000, 0, 0, 40, 6000, 8, 8},
                          {333, 17, 0.5f, 0.5f, 332.5f, 16.5f, 50, 3}};
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
        for (auto& b : px)
            b = static_cast<uint8_t>(rng() & 0xff);
        kd_model m;
        // The input is wider than most of the output rectangles, which catches a row step taken
        // from ow instead of m.w.
        m.w = 64 * 4;
        m.h = 144;
        // Samples lie between 0 and 1, so a -1 left over marks a value that was not written.
        m.input.assign(static_cast<size_t>(3) * m.w * m.h, -1.0f);
        kdv::sample_region(px.data(), c.w, c.h, c.w * 4, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, m);
        int bad = 0;
        for (int i = 0; i < c.oh; ++i) {
            for (int j = 0; j < c.ow; ++j) {
                for (int ch = 0; ch < 3; ++ch) {
                    // The input is stored plane by plane: all of one channel, then the next, with
                    // rows m.w values apart.
                    const float got = m.input[static_cast<size_t>(ch) * m.w * m.h +
                                              static_cast<size_t>(i) * m.w + j];
                    const float want =
                        naive_sample(px, c.w, c.h, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, i, j, ch);
                    // Differences are counted and reported once per case. The small tolerance
                    // allows for sums taken in another order.
                    bad += std::fabs(got - want) > 1e-5f;
                }
            }
        }
        EXPECT_EQ(bad, 0) << c.w << "x" << c.h << " into " << c.ow << "x" << c.oh;
        // Nothing outside the output rectangle is touched.
        if (c.ow < m.w) {
            // The first value to the right of the rectangle in the top row; a case as wide as the
            // input has no such column.
            EXPECT_FLOAT_EQ(m.input[static_cast<size_t>(c.ow)], -1.0f);
        }
    }
}

TEST(VisionDetect, LetterboxPadsAndTilesShareTheirRows) {
    struct Case {
        int w, h, mw, mh;
        bool shared;  // whether the tiles are resampled together (box means)
    };
    // Wide frames whose tiles are box-sampled (square and oblong inputs, odd sizes and tile
    // starts), and one small enough for the bilinear rule, where each tile goes alone.
    const Case cases[] = {{1920, 1080, 256, 256, true},
                          {1001, 333, 64, 48, true},
                          {2600, 700, 96, 96, true},
                          {641, 200, 160, 160, false}};
    // Every tile is prepared twice, once together with the others and once alone, and the single
    // result serves as the reference.
    std::mt19937 rng(11);
    kd_vision_params p{};
    p.tiles = 3;
    for (const auto& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
        for (auto& b : px)
            b = static_cast<uint8_t>(rng() & 0xff);
        kd_model m;
        m.w = c.mw;
        m.h = c.mh;
        m.pad = -2.0f;  // a value no pixel gives
        const size_t plane = static_cast<size_t>(m.w) * m.h;
        unsigned rot = 0;
        const auto tiles = kdv::plan_tiles(p, &rot, c.w, c.h);
        ASSERT_GE(tiles.size(), 2u) << c.w << "x" << c.h;
        // Filled with -1, which is neither a sample nor the pad, so the comparison below also
        // proves that the shared path writes its own padding.
        std::vector<std::vector<float>> shared(tiles.size(), std::vector<float>(3 * plane, -1.0f));
        const float s = kdv::letterbox_shared(px.data(), c.w, c.h, c.w * 4, m, tiles, shared);
        // A scale of 0 or less means that the tiles were not resampled together. For 641 x 200
        // into 160 x 160 a tile has a step of 1.25, which is the bilinear range.
        EXPECT_EQ(s > 0.0f, c.shared) << c.w << "x" << c.h;
        for (size_t k = 0; k < tiles.size(); ++k) {
            const kdv::Tile& t = tiles[k];
            m.input.assign(3 * plane, -1.0f);
            const float st =
                kdv::letterbox_region(px.data(), c.w, c.h, c.w * 4, m, t.x, t.y, t.side, t.side);
            // The pad fills all but the resampled top-left rectangle.
            const int ow = static_cast<int>(std::lround(t.side * st));
            // The shorter fit decides the scale. A 333 px tile into 64 x 48 becomes 48 x 48 and
            // leaves 16 columns of padding; a square input is filled completely.
            const int oh = static_cast<int>(std::lround(t.side * st));
            int pads = 0, wrong_pads = 0;
            for (size_t i = 0; i < m.input.size(); ++i) {
                // The remainder by the plane size gives the place within one channel, so all three
                // channels are checked by the same rule.
                const int x = static_cast<int>(i % plane) % m.w;
                const int y = static_cast<int>(i % plane) / m.w;
                const bool outside = x >= ow || y >= oh;
                pads += outside;
                // Counts both kinds of mistake: a pad inside the rectangle and a value outside it
                // that is not the pad.
                wrong_pads += outside != (m.input[i] == -2.0f);
            }
            EXPECT_EQ(wrong_pads, 0) << c.w << "x" << c.h << " tile " << k;
            EXPECT_EQ(pads, static_cast<int>(3 * (plane - static_cast<size_t>(ow) * oh)));
            if (!c.shared) continue;
            EXPECT_EQ(s, st);
            // Compared bit for bit, padding included, so the detector gets the same input
            // whichever path prepared it.
            EXPECT_EQ(std::memcmp(shared[k].data(), m.input.data(), 3 * plane * sizeof(float)), 0)
                << c.w << "x" << c.h << " tile " << k;
        }
    }
}

TEST(VisionDetect, ErrorTextIsBoundedAndJoined) {
    kd_vision v;
    // Each entry takes 19 bytes and each separator 2, so 100 of them would need 2098 bytes, far
    // more than the limit.
    for (int i = 0; i < 100; ++i)
        kdv::append_error(&v, "run", "a failure \xc3\xa9\xc3\xa9");
    const std::string t = v.error;
    EXPECT_LE(t.size(), 511u);
    EXPECT_EQ(t.rfind("run: a failure \xc3\xa9\xc3\xa9; run: ", 0), 0u);
    // Never cut inside a character.
    const unsigned char last = static_cast<unsigned char>(t.back());
    // The last byte must be plain ASCII or a continuation byte; a lead byte at the end would mean
    // half a character.
    EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80);
    if ((last & 0xC0) == 0x80) {
        // C3 is the one lead byte used in the message, so a continuation byte at the end must
        // follow it directly.
        EXPECT_EQ(static_cast<unsigned char>(t[t.size() - 2]), 0xC3);
    }
}

}  // namespace
