/*
 * Checks how parse_args turns a command line into a Parse result and an Options value. The table
 * test covers argument order, positionals, block limits and policy flags, with a fresh Options for
 * each case. The next test covers the other switches and the raw-mode numbers, using one Options
 * for two parses, and the last calls leading_int directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cli.h"

namespace {

using kdp::Parse;

// One command line without the program name, and what must come of it. Fields a case leaves out
// take the values below, so 256 and 0 are also the block size and policy expected when no option
// sets them.
struct CliCase {
    std::vector<const char*> args;
    Parse want;
    const char* model = nullptr;
    const char* in = nullptr;
    const char* out = nullptr;
    int64_t block = 256;
    // The flags combine as bits: --mute-female-voice given twice with --fail-closed still makes 6,
    // and --mute-female-singing on top makes 7.
    unsigned policy = 0;
};

TEST(Cli, Table) {
    const std::vector<CliCase> cases = {
        {{}, Parse::kWavUsage},
        {{"-m", "m.onnx", "a.wav"}, Parse::kWavUsage, "m.onnx", "a.wav"},
        {{"a.wav", "b.wav"}, Parse::kWavUsage, nullptr, "a.wav", "b.wav"},
        {{"-m", "m.onnx", "a.wav", "b.wav"}, Parse::kOk, "m.onnx", "a.wav", "b.wav"},
        // Any order; further positionals are ignored; the last value wins.
        {{"a.wav", "-m", "x", "--block", "10", "b.wav", "c.wav", "-m", "y", "--block", "20ms"},
         Parse::kOk,
         "y",
         "a.wav",
         "b.wav",
         20},
        // A value option standing last is positional.
        {{"a.wav", "b.wav", "-m"}, Parse::kWavUsage, nullptr, "a.wav", "b.wav"},
        {{"-m", "m", "a.wav", "--block"}, Parse::kOk, "m", "a.wav", "--block"},
        // Unknown options are positional too.
        {{"--model", "m", "a.wav"}, Parse::kWavUsage, nullptr, "--model", "m"},
        {{"-m", "m", "--block", "0", "a", "b"}, Parse::kWavUsage, "m", "a", "b", 0},
        {{"-m", "m", "--block", "-3", "a", "b"}, Parse::kWavUsage, "m", "a", "b", -3},
        {{"-m", "m", "--block", "1048576", "a", "b"}, Parse::kOk, "m", "a", "b", 1048576},
        {{"-m", "m", "--block", "1048577", "a", "b"}, Parse::kWavUsage, "m", "a", "b", 1048577},
        // Would wrap to 1 if read into 32 bits.
        {{"-m", "m", "--block", "4294967297", "a", "b"}, Parse::kWavUsage, "m", "a", "b", INT_MAX},
        {{"-m", "m", "--mute-female-voice", "a", "--fail-closed", "b", "--mute-female-voice"},
         Parse::kOk,
         "m",
         "a",
         "b",
         256,
         6},
        {{"--mute-female-singing", "--fail-closed", "--mute-female-voice", "-m", "m", "a", "b"},
         Parse::kOk,
         "m",
         "a",
         "b",
         256,
         7},
        {{"--raw"}, Parse::kRawUsage},
        {{"--raw", "-m", "m"}, Parse::kOk, "m"},
        {{"-m", "m", "--raw", "in.wav", "out.wav"}, Parse::kOk, "m", "in.wav", "out.wav"},
        {{"--raw", "-m", "m", "--channels", "3"}, Parse::kRawUsage, "m"},
        {{"--raw", "-m", "m", "--channels", "0"}, Parse::kRawUsage, "m"},
        {{"--raw", "-m", "m", "--rate", "0"}, Parse::kRawUsage, "m"},
        {{"--raw", "-m", "m", "--block", "0"}, Parse::kRawUsage, "m", nullptr, nullptr, 0},
        {{"--raw", "-m", "m", "--block", "99999999"},
         Parse::kRawUsage,
         "m",
         nullptr,
         nullptr,
         99999999},
    };
    for (const CliCase& c : cases) {
        std::vector<const char*> argv = {"kd-process"};
        // No null pointer ends this vector, so the parser has to stop at the count it is given.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char* a : c.args)
            joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        kdp::Options o;
        // The fields are compared for refused lines too: `--block 0` must give a usage result and
        // still leave 0 in o.block.
        EXPECT_EQ(kdp::parse_args(int(argv.size()), argv.data(), &o), c.want);
        // EXPECT_STREQ takes two null pointers as equal, but not null and an empty string, so an
        // argument not given must stay null.
        EXPECT_STREQ(o.model, c.model);
        EXPECT_STREQ(o.in, c.in);
        EXPECT_STREQ(o.out, c.out);
        EXPECT_EQ(o.block, c.block);
        EXPECT_EQ(o.policy, c.policy);
    }
}

TEST(Cli, FlagsAndRawValues) {
    const char* argv[] = {"kd-process",   "--raw",      "--mono", "-d",     "det.onnx",
                          "--keep-delay", "--aligned",  "-m",     "m.onnx", "--rate",
                          "16000",        "--channels", "1",      "--rate", "44100 Hz"};
    kdp::Options o;
    // The rate is given twice: 44100 replaces 16000, and reading stops at the blank before "Hz".
    ASSERT_EQ(kdp::parse_args(15, argv, &o), Parse::kOk);
    EXPECT_TRUE(o.raw);
    EXPECT_TRUE(o.mono);
    EXPECT_TRUE(o.keep_delay);
    EXPECT_TRUE(o.aligned);
    EXPECT_STREQ(o.detector, "det.onnx");
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.rate, 44100);

    const char* plain[] = {"kd-process", "-m", "m", "a", "b"};
    // The Options still holds the values of the first parse, so the checks below pass only if
    // parse_args sets these fields back to their defaults.
    ASSERT_EQ(kdp::parse_args(5, plain, &o), Parse::kOk);
    EXPECT_FALSE(o.raw || o.mono || o.keep_delay || o.aligned);
    EXPECT_EQ(o.detector, nullptr);
    EXPECT_EQ(o.channels, 2);
    EXPECT_EQ(o.rate, 48000);
}

TEST(Cli, LeadingInteger) {
    // Blanks may stand before the sign but not after it, so "- 5" gives 0. Values outside the
    // range of int are clamped, not wrapped.
    const std::pair<const char*, int64_t> cases[] = {
        {"42", 42},
        {"  42abc", 42},
        {"-7", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(kdp::leading_int(text), want) << text;
}

}  // namespace
