// What the qortech host writes and where: destinations that are not regular
// files, signals in the middle of a run, non-finite and clipped samples,
// sample sizes, the effect's delay, rate conversion, and state files.
#include "tool_harness.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qortooltest;

bool IsCharacterDevice(const char* path)
{
    struct stat st = {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// ---------------------------------------------------------------- destinations

TEST_F(QortechTool, DeviceDestinationsAreWrittenInPlace)
{
    const fs::path in = StereoInput(3000, 0.3f);
    ASSERT_TRUE(IsCharacterDevice("/dev/null"));
    const Result null = Run({"process", kLimiter, in.string(), "/dev/null", "--state-out", "/dev/null", "-q"});
    ASSERT_EQ(null.code, 0) << null.err;
    EXPECT_TRUE(IsCharacterDevice("/dev/null")) << "the device node was replaced";

    // "-" and /dev/stdout: the harness sends standard output to a file.
    const Planar expected = DriveLimiter(ReadSound(in).channels);
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        const Result r = Run({"process", kLimiter, in.string(), out, "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        WriteBytes(path("stdout.wav"), r.out);
        const Sound got = ReadSound(path("stdout.wav"));
        ASSERT_EQ(got.channels.size(), 2u);
        ExpectSamplesEqual(got.channels[0], expected[0], "left");
        ExpectSamplesEqual(got.channels[1], expected[1], "right");
    }
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "stdout.wav"}));
}

TEST_F(QortechTool, FifoDestinationStaysAFifo)
{
    const fs::path in = StereoInput(2000, 0.3f);
    const fs::path fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = Slurp(fifo); });
    const Result r = Run({"process", kLimiter, in.string(), fifo.string(), "-q"});
    // A run that never opened the FIFO must not leave the reader waiting.
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    reader.join();
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st = {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    WriteBytes(path("received.wav"), received);
    EXPECT_EQ(ReadSound(path("received.wav")).frames(), 2000u);
}

// SIGTERM, SIGHUP and SIGINT in the middle of a run (raised by the test
// effect at a frame past every probe the host makes first): exit 128 + the
// signal, no temporary left, OUT and --state-out as they were.
TEST_F(QortechTool, SignalsStopTheRunAndLeaveNothingBehind)
{
    StereoInput(48000, 0.3f);
    WriteBytes(path("out.wav"), "the previous OUT");
    WriteBytes(path("state.qor"), "the previous state");
    const auto before = Contents();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const Result r = RunOnTestEffects({"process", "Test Probe", path("in.wav").string(), path("out.wav").string(),
                                           "--set", "TEST-Signal Frame=20000", "--set",
                                           "TEST-Signal=" + std::to_string(signal), "--state-out",
                                           path("state.qor").string(), "-q"});
        EXPECT_EQ(r.code, 128 + signal) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(Contents(), before);
    }
}

// ---------------------------------------------------------------- samples

TEST_F(QortechTool, NonFiniteOutputIsRefusedNamingChannelAndFrame)
{
    StereoInput(30000, 0.3f);
    WriteBytes(path("out.wav"), "the previous OUT");
    const auto before = Contents();
    const Result r = RunOnTestEffects({"process", "Test Probe", path("in.wav").string(), path("out.wav").string(),
                                       "--set", "TEST-NaN Frame=12345", "-q"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("non-finite sample (NaN) to output channel 2 (R) at frame 12345"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Contents(), before);
}

struct ClipCase {
    const char* file;
    const char* bits; // nullptr: the format's default
    int subtype;
    bool clips;
};

// Overs written to an integer format are counted in one warning with the
// peak; --bits picks the sample size of WAV, FLAC and AIFF.
TEST_F(QortechTool, ClippingIsReportedAndBitsChooseTheSampleSize)
{
    const std::size_t frames = 4000;
    std::vector<float> x(frames);
    std::size_t overs = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        x[i] = 1.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        overs += std::fabs(x[i]) > 1.0f ? 2 : 0; // both channels
    }
    WriteSound(path("in.wav"), {x, x}, 48000);
    for (const ClipCase& c :
         {ClipCase{"out.wav", nullptr, SF_FORMAT_FLOAT, false}, ClipCase{"out.wav", "16", SF_FORMAT_PCM_16, true},
          ClipCase{"out.wav", "24", SF_FORMAT_PCM_24, true}, ClipCase{"out.wav", "32", SF_FORMAT_PCM_32, true},
          ClipCase{"out.flac", nullptr, SF_FORMAT_PCM_24, true}, ClipCase{"out.flac", "16", SF_FORMAT_PCM_16, true},
          ClipCase{"out.aiff", "float", SF_FORMAT_FLOAT, false}}) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.bits ? c.bits : "default"));
        std::vector<std::string> args = {"process", "Test Probe", path("in.wav").string(), path(c.file).string()};
        if (c.bits) {
            args.push_back("--bits");
            args.push_back(c.bits);
        }
        const Result r = RunOnTestEffects(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Sound got = ReadSound(path(c.file));
        EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, c.subtype);
        const std::string warning = "warning: " + std::to_string(overs) + " samples beyond full scale were clipped";
        if (c.clips) {
            EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("peak 1.500, 3.5 dBFS"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
            ExpectSamplesEqual(got.channels[0], x, "a float file keeps the overs");
        }
    }
}

// ---------------------------------------------------------------- delay

struct DelayCase {
    const char* effect;
    std::vector<std::string> sets;
    int rate;
    std::size_t delay; // the effect's, at that rate
};

// By default an impulse comes out at the frame it went in and OUT keeps
// IN's length; --no-latency-compensation keeps the effect's delay.
TEST_F(QortechTool, LatencyCompensationAlignsAnImpulseAndKeepsTheLength)
{
    const std::size_t frames = 5000, at = 3000;
    for (const DelayCase& c : {DelayCase{kLimiter, {"HL-Boost Gain=0"}, 48000, kLimiterDelay},
                               DelayCase{kLimiter, {"HL-Process Enable=0"}, 48000, 0},
                               DelayCase{"Qor Vistora", {"VSTR-VSTR Process Enable=1"}, 44100, 88},
                               DelayCase{"Qor Vistora", {"VSTR-VSTR Process Enable=1"}, 48000, 96}}) {
        if (!qortech64::EffectHandle(c.effect))
            continue;
        SCOPED_TRACE(std::string(c.effect) + " at " + std::to_string(c.rate));
        std::vector<float> x(frames, 0.0f);
        x[at] = 0.5f;
        WriteSound(path("in.wav"), {x, x}, c.rate);
        for (const bool compensate : {true, false}) {
            std::vector<std::string> args = {"process", c.effect, path("in.wav").string(), path("out.wav").string(),
                                             "-q"};
            for (const auto& s : c.sets) {
                args.push_back("--set");
                args.push_back(s);
            }
            if (!compensate)
                args.push_back("--no-latency-compensation");
            const Result r = Run(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const Sound got = ReadSound(path("out.wav"));
            ASSERT_EQ(got.frames(), frames);
            const auto& left = got.channels[0];
            const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
            ASSERT_NE(first, left.end());
            EXPECT_EQ(static_cast<std::size_t>(first - left.begin()), compensate ? at : at + c.delay);
        }
    }
}

// --resample converts to a table rate for the effect and back: at 0 dB
// boost the limiter is a delay, so OUT is IN again, at IN's rate and length.
TEST_F(QortechTool, ResampleRunsTheEffectAtATableRateAndComesBack)
{
    const std::size_t frames = 9600;
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 96000.0));
    WriteSound(path("in.wav"), {x, x}, 96000);
    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--resample", "48000",
                          "--set", "HL-Boost Gain=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("converting 96000 Hz to 48000 Hz"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("has no coefficient set"), std::string::npos) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    EXPECT_EQ(got.rate, 96000);
    ASSERT_EQ(got.frames(), frames);
    // The converter's filter rings at the abrupt start and end.
    for (std::size_t i = 200; i + 200 < frames; ++i)
        ASSERT_NEAR(got.channels[0][i], x[i], 1e-3) << "frame " << i;
}

// ---------------------------------------------------------------- settings and state files

TEST_F(QortechTool, TheLastSetOfAParameterWins)
{
    const fs::path in = StereoInput(600);
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string(), "--set", "HL-Boost Gain=3",
                          "--set", "HL-Boost Gain=-6", "--state-out", path("saved.qor").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the last value, -6, is used"), std::string::npos) << r.err;
    const std::string blob = StateBlob(path("saved.qor"), kLimiter);
    qortech64::EffectHandle fx(kLimiter);
    ASSERT_TRUE(fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
    std::int32_t boost = 0;
    ASSERT_TRUE(fx->GetParameter("HL-Boost Gain", &boost));
    EXPECT_EQ(boost, -6);
}

// The saved state file carries its header, is taken back by the same
// effect, and shows its values by name.
TEST_F(QortechTool, StateFilesCarryAHeaderAndShowTheirValues)
{
    const fs::path in = StereoInput(600);
    const Result saved = Run({"process", kLimiter, in.string(), path("out.wav").string(), "--set", "HL-Boost Gain=5",
                              "--set", "HL-Limiter Level=80", "--state-out", path("limiter.qor").string(), "-q"});
    ASSERT_EQ(saved.code, 0) << saved.err;
    const std::string blob = StateBlob(path("limiter.qor"), kLimiter); // checks the header
    qortech64::EffectHandle fx(kLimiter);
    std::uint32_t size = 0;
    fx->GetState(nullptr, &size);
    EXPECT_EQ(blob.size(), size);

    const Result again = Run(
        {"process", kLimiter, in.string(), path("again.wav").string(), "--state-in", path("limiter.qor").string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err.find("warning"), std::string::npos) << again.err;
    ExpectSamplesEqual(ReadSound(path("again.wav")).channels[0], ReadSound(path("out.wav")).channels[0],
                       "the run from the state file");

    const Result show = Run({"state", "show", path("limiter.qor").string()});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_NE(show.out.find("qortech state file, format version 1"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("effect  \"Qor Hard Limiter\""), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("blob    " + std::to_string(size) + " bytes"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("HL-Boost Gain      5\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("HL-Limiter Level   80\n"), std::string::npos) << show.out;

    // A raw blob is shown through the one effect with its size.
    WriteBytes(path("raw.bin"), blob);
    const Result raw = Run({"state", "show", path("raw.bin").string()});
    ASSERT_EQ(raw.code, 0) << raw.err;
    EXPECT_NE(raw.out.find("no qortech state header"), std::string::npos) << raw.out;
    EXPECT_NE(raw.out.find("HL-Boost Gain      5\n"), std::string::npos) << raw.out;

    WriteBytes(path("junk.bin"), "QORSTATE and then nothing sensible");
    const Result junk = Run({"state", "show", path("junk.bin").string()});
    EXPECT_EQ(junk.code, 3);
    EXPECT_NE(junk.err.find("has format version"), std::string::npos) << junk.err;
}

} // namespace
