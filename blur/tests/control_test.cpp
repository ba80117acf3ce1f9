// The control protocol: commands, state lines, the pass scheduler and the fail-cover mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kb_control.h"
#include "kb_sys.h"

namespace {

// Drives the control code through its functions and compares results, output bytes and leftover
// state with literal expectations. Commands, line splitting, pass scheduling and the fail mode
// work on values the tests own, so those tests need no set-up. State lines are checked in two
// ways: built into a local buffer through the json helper, or written by emit and set_state into a
// temporary file. The second way goes through process-wide variables, kb_out, kb_quit and the g_
// ones, which the Published fixture sets before a test and partly clears after it. Order matters
// most in the pass timeline, where a step builds on what the steps before it left.
struct CommandCase {
    const char* line;
    int result;
    kb_values after;
};

// Result 2 means quit, 1 a value was set, 0 refused; quit and refused lines must leave the values
// as they were. Blanks are judged by place: a tab may precede the command or follow the number,
// yet "quit\t" and "policy\t2" are refused, because a tab does not end the command word.
TEST(Command, Table) {
    const kb_values start = {3, 0, 1};
    const CommandCase cases[] = {
        {"quit", 2, start},
        {"quit\r", 2, start},
        {"quit\n", 2, start},
        {"  \tquit", 2, start},
        {"quit now please", 2, start},
        {"quitx", 0, start},
        {"quit1", 0, start},
        {"quit\t", 0, start},
        {"policy 2", 1, {2, 0, 1}},
        {"policy  2", 1, {2, 0, 1}},
        {"policy 2  ", 1, {2, 0, 1}},
        {"policy 2\t", 1, {2, 0, 1}},
        {"policy 2\r", 1, {2, 0, 1}},
        {"policy 2\r\n", 1, {2, 0, 1}},
        {"policy +1", 1, {1, 0, 1}},
        {"policy 0", 1, {0, 0, 1}},
        {"policy 4", 0, start},
        {"policy -1", 0, start},
        {"policy 2x", 0, start},
        {"policy 2 3", 0, start},
        {"policy", 0, start},
        {"policy ", 0, start},
        {"policy\t2", 0, start},
        {"policy 99999999999999999999", 0, start},
        {"strictness 2", 1, {3, 2, 1}},
        {"strictness 3", 0, start},
        {"fail_cover 0", 1, {3, 0, 0}},
        {"fail_cover 1", 1, {3, 0, 1}},
        {"fail_cover 2", 0, start},
        {"Policy 1", 0, start},
        {"policies 1", 0, start},
        {"", 0, start},
        {"   ", 0, start},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so a value set by one line cannot hide a failure in the
        // next.
        kb_values v = start;
        EXPECT_EQ(kb_command(c.line, &v), c.result) << '"' << c.line << '"';
        EXPECT_EQ(v.policy, c.after.policy) << c.line;
        EXPECT_EQ(v.strictness, c.after.strictness) << c.line;
        EXPECT_EQ(v.fail_cover, c.after.fail_cover) << c.line;
    }
    kb_values v = start;
    // A null line or null values give 0, even for "quit", which changes no value.
    EXPECT_EQ(kb_command(nullptr, &v), 0);
    EXPECT_EQ(kb_command("quit", nullptr), 0);
}

TEST(Command, StateNames) {
    const char* names[] = {"starting",       "on",         "on_covers_visible", "failing",
                           "models_missing", "no_capture", "no_overlay",        "idle"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(kb_state_name(i), names[i]);
    // Numbers outside 0 to 7 on either side read as "failing" and do not index past the names.
    EXPECT_STREQ(kb_state_name(8), "failing");
    EXPECT_STREQ(kb_state_name(-1), "failing");
}

// The defaults give the shortest line: uncovered 0 and figures of -1 leave their keys out, so a
// test passes just what it is about.
std::string json(const char* error, const char* backend = "", const char* overlay = "",
                 int covers = 0, int uncovered = 0, double ms = -1, double cpu = -1,
                 double fps = -1, int state = KB_STATE_ON) {
    char buf[1024];
    const int n = kb_state_json2(buf, sizeof buf, state, error, backend, overlay, covers, uncovered,
                                 ms, cpu, fps);
    // The returned count must equal the text length up to the terminator, so it excludes the final
    // zero byte but includes the newline.
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    return std::string(buf, static_cast<size_t>(n));
}

// The escaped error between "error":" and ","backend".
std::string error_field(const std::string& line) {
    // 9 is the length of "error":" with its quotes and colon, so a lands on the first byte of the
    // value.
    const size_t a = line.find("\"error\":\"") + 9;
    // The end mark cannot match inside the value: a quote in the error text is written with a
    // backslash before it, which breaks the sequence.
    const size_t b = line.find("\",\"backend\"");
    return line.substr(a, b - a);
}

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
        // 14, so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0xA9 matches none and
        // gives 0.
        int k = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // This catches a character cut at the end: a string ending in E2 82 asks for 3 bytes where
        // 2 are left.
        if (!k || i + k > s.size()) return false;
        for (int j = 1; j < k; ++j) {
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
        }
        i += static_cast<size_t>(k);
    }
    return true;
}

TEST(StateJson, ExactLines) {
    EXPECT_EQ(json("", "", "", 0, 0, -1, -1, -1, KB_STATE_STARTING),
              "{\"state\":\"starting\",\"error\":\"\",\"backend\":\"\",\"overlay\":\"\","
              "\"covers\":0}\n");
    // A null error prints as an empty one. Figures are rounded to one decimal, not cut: 5.06
    // becomes 5.1 and 9.96 becomes 10.0.
    EXPECT_EQ(json(nullptr, "x11", "x11", 3, 0, 12.34, 5.06, 9.96, KB_STATE_ON_COVERS_VISIBLE),
              "{\"state\":\"on_covers_visible\",\"error\":\"\",\"backend\":\"x11\","
              "\"overlay\":\"x11\",\"covers\":3,\"ms\":12.3,\"cpu\":5.1,\"fps\":10.0}\n");
    // Zero is treated differently by key: ms 0 is a real figure and prints as 0.0, whereas
    // uncovered appears here because it is 2 and is left out at 0.
    EXPECT_EQ(json("", "x11", "", 1, 2, 0, -1, -1),
              "{\"state\":\"on\",\"error\":\"\",\"backend\":\"x11\",\"overlay\":\"\","
              "\"covers\":1,\"uncovered\":2,\"ms\":0.0}\n");
    // A figure below 0 (no statistics) leaves its key out; NaN too.
    EXPECT_EQ(json("", "", "", 0, 0, -1, 0.0 / 0.0, 1),
              "{\"state\":\"on\",\"error\":\"\",\"backend\":\"\",\"overlay\":\"\","
              "\"covers\":0,\"fps\":1.0}\n");
}

TEST(StateJson, Escaping) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\"b\\c\td", "a\\\"b\\\\c\\u0009d"},
        {"line\nnext\r\x01\x1f", "line\\nnext\\u000d\\u0001\\u001f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_field(json(c.in.c_str())), c.out) << c.in;
}

TEST(StateJson, CutsAtTheFieldSizes) {
    // Each further character needs room for 7 bytes: plain text stops at 505 bytes, escapes
    // at 510, and an escape is never cut in half.
    const std::string long_error(600, 'e');
    EXPECT_EQ(error_field(json(long_error.c_str())), std::string(505, 'e'));
    const std::string tabs(100, '\t');
    // A tab takes 6 bytes. After 84 tabs 504 bytes are used, which still leaves the required room,
    // so the 85th goes in and the field ends at 510.
    const std::string f = error_field(json(tabs.c_str()));
    EXPECT_EQ(f.size(), 510u);
    EXPECT_EQ(f.substr(f.size() - 6), "\\u0009");
    const std::string name(100, 'n');
    const std::string line = json("", name.c_str(), name.c_str());
    const std::string quotes(40, '"');
    std::string escaped;
    // The same rule in the shorter name fields: plain text stops at 57 bytes, but 28 escaped
    // quotes use 56, so a 29th still fits and makes 58.
    for (int i = 0; i < 29; ++i)
        escaped += "\\\"";
    EXPECT_NE(json("", quotes.c_str()).find("\"backend\":\"" + escaped + "\",\"overlay\""),
              std::string::npos);
    EXPECT_NE(line.find("\"backend\":\"" + std::string(57, 'n') + "\""), std::string::npos);
    EXPECT_NE(line.find("\"overlay\":\"" + std::string(57, 'n') + "\""), std::string::npos);
}

TEST(StateJson, CutNeverSplitsACharacter) {
    // Every offset of a multi-byte character against the cut: the field stays valid UTF-8.
    const char* chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (const char* ch : chars) {
        // Pads 500 to 504 let at least one multi-byte character in before the cut; from 505 on the
        // plain letters fill the field alone. Filling goes on while 504 bytes or fewer are used,
        // hence the lower bound of 505.
        for (int pad = 500; pad < 512; ++pad) {
            std::string e(static_cast<size_t>(pad), 'a');
            for (int i = 0; i < 10; ++i)
                e += ch;
            const std::string f = error_field(json(e.c_str()));
            EXPECT_TRUE(valid_utf8(f)) << "pad " << pad;
            EXPECT_LE(f.size(), 510u);
            EXPECT_GE(f.size(), 505u);
        }
        for (int pad = 50; pad < 64; ++pad) {
            std::string n(static_cast<size_t>(pad), 'b');
            for (int i = 0; i < 6; ++i)
                n += ch;
            const std::string line = json("", n.c_str());
            EXPECT_TRUE(valid_utf8(line)) << "pad " << pad;
        }
    }
}

TEST(StateJson, SmallBuffers) {
    char buf[16];
    // A line that does not fit is cut to size - 1 bytes and still terminated, so it may lack its
    // closing brace and newline. With size 1 there is room for the terminator alone, and the
    // answer is 0.
    EXPECT_EQ(kb_state_json(buf, sizeof buf, 0, "x", "", "", 0, -1, -1, -1), 15);
    EXPECT_STREQ(buf, "{\"state\":\"start");
    EXPECT_EQ(kb_state_json(buf, 1, 0, "x", "", "", 0, -1, -1, -1), 0);
    EXPECT_EQ(kb_state_json(nullptr, 10, 0, "x", "", "", 0, -1, -1, -1), 0);
}

TEST(Utf8Prefix, Table) {
    EXPECT_EQ(kb_utf8_prefix("abc", 2), 2);
    EXPECT_EQ(kb_utf8_prefix("a\xc3\xa9", 2), 1);
    EXPECT_EQ(kb_utf8_prefix("a\xc3\xa9", 3), 3);
    // The answer can be 0 for non-empty text, when the first character alone exceeds the limit.
    EXPECT_EQ(kb_utf8_prefix("\xe2\x82\xac", 2), 0);
    // Bytes that form no sequence are single characters.
    EXPECT_EQ(kb_utf8_prefix("\xc3z", 1), 1);
    EXPECT_EQ(kb_utf8_prefix("\x80\x80", 1), 1);
    EXPECT_EQ(kb_utf8_prefix(nullptr, 5), 0);
}

// Captures the state lines that emit and set_state write.
class Published : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        kb_out = out_;
        kb_quit = 0;
        g_state = KB_STATE_STARTING;
        g_error[0] = '\0';
        g_backend = "";
        g_overlay = "";
        g_covers = 0;
    }
    void TearDown() override {
        // Cleared before the file is closed, so kb_out never outlives out_ into the next test.
        kb_out = nullptr;
        std::fclose(out_);
        kb_quit = 0;
    }
    std::string written() {
        // A C stream must be flushed or repositioned between writing and reading; the rewind also
        // makes the read start at the first line.
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, out_)) > 0)
            s.append(b, n);
        return s;
    }
    FILE* out_ = nullptr;
};

// Six calls give four lines. emit writes whether or not anything changed, while set_state compares
// state and text first, with a null text equal to an empty one. Both print the current g_backend
// and g_covers, so assigning those writes nothing by itself.
TEST_F(Published, SetStateWritesOnlyOnChange) {
    emit(0, -1, -1, -1);
    g_backend = "x11";
    set_state(KB_STATE_ON, "");
    set_state(KB_STATE_ON, nullptr);  // the same: no line
    set_state(KB_STATE_FAILING, "a frame has taken 1600 ms");
    set_state(KB_STATE_FAILING, "a frame has taken 1600 ms");
    g_covers = 2;
    emit(1, 10.0, 2.5, 4.0);
    EXPECT_EQ(written(),
              "{\"state\":\"starting\",\"error\":\"\",\"backend\":\"\",\"overlay\":\"\","
              "\"covers\":0}\n"
              "{\"state\":\"on\",\"error\":\"\",\"backend\":\"x11\",\"overlay\":\"\","
              "\"covers\":0}\n"
              "{\"state\":\"failing\",\"error\":\"a frame has taken 1600 ms\",\"backend\":"
              "\"x11\",\"overlay\":\"\",\"covers\":0}\n"
              "{\"state\":\"failing\",\"error\":\"a frame has taken 1600 ms\",\"backend\":"
              "\"x11\",\"overlay\":\"\",\"covers\":2,\"ms\":10.0,\"cpu\":2.5,\"fps\":4.0}\n");
    EXPECT_EQ(kb_quit, 0);
}

TEST_F(Published, LongTextIsStoredCutAndNotRepeated) {
    // 254 ASCII bytes and a 2-byte character: the character does not fit into 255 bytes.
    const std::string text = std::string(254, 'x') + "\xc3\xa9" + "tail";
    set_state(KB_STATE_MODELS_MISSING, text.c_str());
    // The repeat is 260 bytes long but 254 are stored. Comparing the uncut text with the stored
    // one would see a change on each call and write the line again.
    set_state(KB_STATE_MODELS_MISSING, text.c_str());
    EXPECT_EQ(std::string(g_error), std::string(254, 'x'));
    const std::string lines = written();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
    EXPECT_TRUE(valid_utf8(lines));
}

TEST_F(Published, FailedWriteSetsQuit) {
    // On Linux this device opens normally and fails writes with "no space". A buffered line fails
    // only when flushed, so kb_quit being 1 right after emit shows that the line was pushed out
    // within the call.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    kb_out = full;
    emit(0, -1, -1, -1);
    EXPECT_EQ(kb_quit, 1);
    std::fclose(full);
}

TEST(LineReader, SplitsKeepsTheRestAndDropsOverlongLines) {
    kb_line_buf b{};
    char line[KB_LINE_MAX + 1];
    // The feeding order a caller follows: check the room, copy to the end pointer, then report the
    // count. A failed ASSERT here leaves the lambda, not the test.
    auto add = [&](const std::string& s) {
        ASSERT_LE(static_cast<int>(s.size()), kb_lines_room(&b));
        std::memcpy(kb_lines_end(&b), s.data(), s.size());
        kb_lines_added(&b, static_cast<int>(s.size()));
    };
    add("policy 1\nstrict");
    ASSERT_EQ(kb_lines_next(&b, line), 1);
    EXPECT_STREQ(line, "policy 1");
    // 0 means no complete line yet; "strict" stays buffered until "ness 2" completes it.
    EXPECT_EQ(kb_lines_next(&b, line), 0);
    add("ness 2\n\n");
    ASSERT_EQ(kb_lines_next(&b, line), 1);
    EXPECT_STREQ(line, "strictness 2");
    ASSERT_EQ(kb_lines_next(&b, line), 1);
    // An empty line counts as a line: the result is 1 with empty text, distinct from 0.
    EXPECT_STREQ(line, "");
    EXPECT_EQ(b.len, 0);
    // 511 bytes without a line end are thrown away; the next line reads cleanly.
    add(std::string(KB_LINE_MAX, 'z'));
    EXPECT_EQ(kb_lines_room(&b), 0);
    // With no room left a line end could never arrive, so the full buffer has to be emptied here
    // or reading would stall for good.
    EXPECT_EQ(kb_lines_next(&b, line), 0);
    EXPECT_EQ(b.len, 0);
    add("quit\n");
    ASSERT_EQ(kb_lines_next(&b, line), 1);
    EXPECT_STREQ(line, "quit");
}

// One step of a scripted pass timeline: at `now`, a frame (new or not) is offered.
struct PassStep {
    double now;
    int new_frame;
    int forced;    // a command arrives before the step
    int had, has;  // nudity cover before and after the pass (kb_pass_done)
    int repeat;
    int due;   // expected kb_pass_due for an unchanged frame (-1: not asked)
    int full;  // expected result of kb_pass_begin (-1: no pass)
};

TEST(Passes, Timeline) {
    kb_passes p;
    kb_passes_reset(&p);
    // So far in the past that the first pass, even at time 0, counts as overdue and is full.
    EXPECT_EQ(p.last_full, -1e9);
    // The step at 750 is not full, 50 ms after the one at 700, but its cover vanishes (had 1, has
    // 0). That makes the new frame at 800 full after only 100 ms. With repeat 3 the pass on the
    // new frame counts as the first of three, so two extras follow; at 970 neither they nor the
    // 300 ms since 800 make a pass due.
    const PassStep steps[] = {
        // A new frame every 100 ms gives a full pass every 300 ms.
        {0, 1, 0, 0, 0, 0, -1, 1},
        {100, 1, 0, 0, 0, 0, -1, 0},
        {200, 1, 0, 0, 0, 0, -1, 0},
        {300, 1, 0, 0, 0, 0, -1, 1},
        {400, 1, 0, 0, 0, 0, -1, 0},
        // An unchanged frame is due once 300 ms passed since the last full pass.
        {500, 0, 0, 0, 0, 0, 0, -1},
        {600, 0, 0, 0, 0, 0, 1, 1},
        {650, 0, 0, 0, 0, 0, 0, -1},
        // A command forces a full pass at once.
        {700, 0, 1, 0, 0, 0, 1, 1},
        // A nudity cover that vanished plus a new frame: full pass at once.
        {750, 1, 0, 1, 0, 0, -1, 0},
        {800, 1, 0, 0, 0, 0, -1, 1},
        {850, 1, 0, 0, 0, 0, -1, 0},
        // Slow frames: repeat 3 gives two extra passes on the unchanged frame.
        {900, 1, 0, 0, 0, 3, -1, 0},
        {950, 0, 0, 0, 0, 3, 1, 0},
        {960, 0, 0, 0, 0, 3, 1, 0},
        {970, 0, 0, 0, 0, 3, 0, -1},
        // A forced pass on an unchanged frame while slow restarts the extra passes.
        {980, 0, 1, 0, 0, 3, 1, 1},
        {990, 0, 0, 0, 0, 3, 1, 0},
        {995, 0, 0, 0, 0, 3, 1, 0},
        {999, 0, 0, 0, 0, 3, 0, -1},
    };
    for (const auto& s : steps) {
        if (s.forced) p.forced = 1;
        // Asked before kb_pass_begin, which clears forced and moves the pass times on; asked
        // afterwards, the answer would describe the next pass.
        if (s.due >= 0) {
            EXPECT_EQ(kb_pass_due(&p, s.now, 1), s.due) << "at " << s.now;
        }
        if (s.full >= 0) {
            EXPECT_EQ(kb_pass_begin(&p, s.now, s.new_frame, 1, s.repeat), s.full) << "at " << s.now;
            EXPECT_EQ(p.forced, 0);
            kb_pass_done(&p, s.had, s.has);
        }
    }
}

TEST(Passes, WithoutNudityNoFullPass) {
    kb_passes p;
    kb_passes_reset(&p);
    p.forced = 1;
    // With the nudity argument 0 a command still makes a pass due, but that pass is not a full
    // one.
    EXPECT_TRUE(kb_pass_due(&p, 0, 0));
    EXPECT_EQ(kb_pass_begin(&p, 0, 1, 0, 0), 0);
    EXPECT_EQ(p.full_wanted, 0);
    // Forced was used up by the pass above, and the 300 ms rule does not apply without nudity, so
    // even 1000 ms later nothing is due.
    EXPECT_FALSE(kb_pass_due(&p, 1000, 0));
    // lost is cleared by the next new frame only.
    kb_pass_done(&p, 1, 0);
    EXPECT_EQ(p.lost, 1);
    kb_pass_begin(&p, 1100, 0, 0, 0);
    EXPECT_EQ(p.lost, 1);
    kb_pass_begin(&p, 1200, 1, 0, 0);
    EXPECT_EQ(p.lost, 0);
}

TEST(FailMode, Table) {
    struct Case {
        int failing, hard;
        double age;
        int fail_cover, mode;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 0},      {0, 1, 99999, 0, 0}, {1, 0, 0, 1, 1},
        {1, 0, 999999, 1, 1}, {1, 1, 0, 1, 1},     {1, 1, 3999, 1, 1},
        {1, 1, 4000, 1, 2},   {1, 0, 0, 0, 2},     {1, 1, 0, 0, 2},
    };
    // Not failing gives 0 whatever the rest says. When failing, fail_cover 0 gives 2 at once; with
    // fail_cover 1 the mode is 1 and turns to 2 only for a hard failure of age 4000 or more: 3999
    // still gives 1, and a failure that is not hard stays at 1 even at 999999.
    for (const auto& c : cases) {
        EXPECT_EQ(kb_fail_mode(c.failing, c.hard, c.age, c.fail_cover), c.mode)
            << c.failing << c.hard << " " << c.age << " " << c.fail_cover;
    }
}

}  // namespace
