// Runs the built qortech host on files generated here and checks what it
// writes: against the library driven directly through the public interface,
// and against properties that need no library at all (the limiter's 240-sample
// delay at 0 dB boost, silence where no channel is written).
#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

using Planar = std::vector<std::vector<float>>;

constexpr const char* kLimiter = "Qor Hard Limiter";
constexpr std::uint32_t kBlock = 256;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ShellQuote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Sound {
    int rate = 0;
    Planar channels;
    std::vector<int> map;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

void WriteSound(const fs::path& path, const Planar& channels, int rate, const std::vector<int>& map = {},
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    info.samplerate = rate;
    info.format = map.empty() ? format : (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!map.empty()) {
        std::vector<int> m = map;
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, m.data(), static_cast<int>(m.size() * sizeof(int))),
                  SF_TRUE);
    }
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(f);
}

Sound ReadSound(const fs::path& path)
{
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return s;
    }
    s.rate = info.samplerate;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    s.channels.assign(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < static_cast<std::size_t>(info.frames); ++i)
        for (std::size_t c = 0; c < s.channels.size(); ++c)
            s.channels[c][i] = interleaved[i * s.channels.size() + c];
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        s.map = map;
    sf_close(f);
    return s;
}

// Deterministic noise with a few bursts over full scale, so the limiter works.
std::vector<float> Signal(std::size_t frames, std::uint32_t seed, float amplitude)
{
    std::vector<float> x(frames);
    std::uint32_t s = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < frames; ++i) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
        const float burst = (i / 300) % 3 == 1 ? 2.5f : 1.0f;
        x[i] = amplitude * burst * noise;
    }
    return x;
}

// The limiter driven directly: Init, then the given settings, then blocks
// of 256 with the last one padded, trimmed to the input's length.
Planar DriveLimiter(const Planar& in, const std::function<void(IQorDSP*)>& settings = {}, std::uint32_t rate = 48000)
{
    qortech64::EffectHandle fx(kLimiter);
    if (!fx) {
        ADD_FAILURE() << "the limiter cannot be created";
        return {};
    }
    fx->Init(2, rate);
    if (settings)
        settings(fx.get());
    const std::size_t frames = in.front().size();
    Planar out(2, std::vector<float>(frames));
    std::vector<float> inBuf(2 * kBlock), outBuf(2 * kBlock);
    ChannelNode inNodes[2] = {{inBuf.data(), 0, 0, &inNodes[1]}, {inBuf.data() + kBlock, 1, 0, nullptr}};
    ChannelNode outNodes[2] = {{outBuf.data(), 0, 0, &outNodes[1]}, {outBuf.data() + kBlock, 1, 0, nullptr}};
    for (std::size_t pos = 0; pos < frames; pos += kBlock) {
        const std::size_t n = std::min<std::size_t>(kBlock, frames - pos);
        std::fill(inBuf.begin(), inBuf.end(), 0.0f);
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(pos), n,
                        inBuf.begin() + c * static_cast<std::ptrdiff_t>(kBlock));
        EXPECT_TRUE(fx->Process(inNodes, outNodes, kBlock));
        for (int c = 0; c < 2; ++c)
            std::copy_n(outBuf.begin() + c * static_cast<std::ptrdiff_t>(kBlock), n,
                        out[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(pos));
    }
    return out;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    QorTechEnumProcesses([](const char* n, void* c) { static_cast<std::vector<std::string>*>(c)->emplace_back(n); },
                         &names);
    return names;
}

class QortechTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(QORTECH_TEST_WORK) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    Result Run(const std::vector<std::string>& args) const
    {
        std::string command = ShellQuote(QORTECH_BINARY);
        for (const auto& a : args) {
            command += ' ';
            command += ShellQuote(a);
        }
        const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
        command += " >";
        command += ShellQuote(out.string());
        command += " 2>";
        command += ShellQuote(err.string());
        command += " </dev/null";
        const int status = std::system(command.c_str());
        Result r;
#if defined(_WIN32)
        r.code = status;
#else
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        r.out = Slurp(out);
        r.err = Slurp(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Files in the work folder, so a leftover temporary shows.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path StereoInput(std::size_t frames, float amplitude = 0.6f, int rate = 48000)
    {
        const fs::path in = path("in.wav");
        WriteSound(in, {Signal(frames, 1, amplitude), Signal(frames, 2, amplitude)}, rate);
        return in;
    }

    fs::path dir_;
};

void ExpectSamplesEqual(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << what << " differs at frame " << i;
}

void ExpectSilent(const std::vector<float>& x, const char* what)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(x[i], 0.0f) << what << " is not silent at frame " << i;
}

// ---------------------------------------------------------------- process

// Lengths around the limiter's 256-frame block: each padded and trimmed.
class LimiterLengths : public QortechTool, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LimiterLengths, OutputMatchesTheLibraryDrivenDirectlyAndKeepsTheInputLength)
{
    const std::size_t frames = GetParam();
    const fs::path in = StereoInput(frames);
    const fs::path out = path("out.wav");
    std::ofstream(out) << "an older file that a successful run replaces";

    const Result r = Run({"process", kLimiter, in.string(), out.string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const Sound got = ReadSound(out);
    const Sound input = ReadSound(in);
    EXPECT_EQ(got.rate, 48000);
    ASSERT_EQ(got.channels.size(), 2u);
    EXPECT_EQ(got.frames(), frames);
    const Planar expected = DriveLimiter(input.channels);
    ExpectSamplesEqual(got.channels[0], expected[0], "left");
    ExpectSamplesEqual(got.channels[1], expected[1], "right");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, LimiterLengths, ::testing::Values(1, 255, 256, 257, 1000, 4096 + 17));

TEST_F(QortechTool, BoostSetOnTheCommandLineLastsTheWholeFile)
{
    // At 0 dB boost and inputs within full scale the limiter is a pure
    // 240-sample delay; the limiter resets its settings in Init, so this
    // holds only if the host applies them after Init as well.
    const std::size_t frames = 3000;
    const Planar x = {Signal(frames, 3, 0.2f), Signal(frames, 4, 0.2f)};
    WriteSound(path("in.wav"), x, 44100);
    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--set",
                          "HL-Boost Gain=0", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 2u);
    ASSERT_EQ(got.frames(), frames);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(got.channels[c][i], i < 240 ? 0.0f : x[c][i - 240]) << "channel " << c << " frame " << i;
}

TEST_F(QortechTool, StateInLastsTheWholeFile)
{
    std::vector<unsigned char> blob;
    {
        qortech64::EffectHandle fx(kLimiter);
        ASSERT_TRUE(fx);
        ASSERT_TRUE(fx->SetParameter("HL-Boost Gain", 0));
        std::uint32_t size = 0;
        ASSERT_GT(fx->GetState(nullptr, &size), 0u);
        blob.resize(size);
        ASSERT_EQ(fx->GetState(blob.data(), &size), blob.size());
    }
    std::ofstream(path("zero-boost.qor"), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));

    const std::size_t frames = 2000;
    const Planar x = {Signal(frames, 5, 0.3f), Signal(frames, 6, 0.3f)};
    WriteSound(path("in.wav"), x, 48000);
    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--state-in",
                          path("zero-boost.qor").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.frames(), frames);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(got.channels[c][i], i < 240 ? 0.0f : x[c][i - 240]) << "channel " << c << " frame " << i;
}

TEST_F(QortechTool, NumericSettingsReachTheSavedState)
{
    const fs::path in = StereoInput(600);
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string(), "--set", "HL-Boost Gain=-6",
                          "--set", "HL-Limiter Level = 50", "--set", "HL-Process Enable=1", "--state-out",
                          path("saved.qor").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string blob = Slurp(path("saved.qor"));
    qortech64::EffectHandle fx(kLimiter);
    std::uint32_t size = 0;
    fx->GetState(nullptr, &size);
    ASSERT_EQ(blob.size(), size);
    ASSERT_TRUE(fx->SetState(blob.data(), size));
    std::int32_t boost = 0, level = 0;
    ASSERT_TRUE(fx->GetParameter("HL-Boost Gain", &boost));
    ASSERT_TRUE(fx->GetParameter("HL-Limiter Level", &level));
    EXPECT_EQ(boost, -6);
    EXPECT_EQ(level, 50);
}

// Every numeric parameter of every creatable effect with a blob, set to a
// value other than its value after creation, is in the blob saved after
// processing, whatever the effect's Init does to earlier settings, and that
// blob given back through --state-in renders the same output.
TEST_F(QortechTool, EveryEffectKeepsNumericSettingsThroughInit)
{
    const fs::path in = StereoInput(512);
    std::size_t tried = 0;
    for (const auto& name : Names()) {
        qortech64::EffectHandle fx(name.c_str());
        std::uint32_t size = 0;
        if (!fx || fx->GetState(nullptr, &size) == 0)
            continue;
        SCOPED_TRACE(name);
        const ParamDesc* list = nullptr;
        const std::size_t count = fx->GetParameters(&list);
        std::vector<std::pair<std::string, std::int32_t>> wanted;
        std::vector<std::string> args = {"process", name, in.string(), path("out.wav").string(), "--state-out",
                                         path("saved.qor").string(), "-q"};
        for (std::size_t i = 0; list && i < count; ++i) {
            if (list[i].unit == QOR_UNIT_ENUMERATED)
                continue;
            std::int32_t current = 0;
            ASSERT_TRUE(fx->GetParameter(list[i].name, &current));
            const std::int32_t value = current != list[i].maximum ? list[i].maximum : list[i].minimum;
            wanted.emplace_back(list[i].name, value);
            args.push_back("--set");
            args.push_back(std::string(list[i].name) + "=" + std::to_string(value));
        }
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string blob = Slurp(path("saved.qor"));
        qortech64::EffectHandle fresh(name.c_str());
        ASSERT_TRUE(fresh->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
        for (const auto& [parameter, value] : wanted) {
            std::int32_t got = 0;
            ASSERT_TRUE(fresh->GetParameter(parameter.c_str(), &got)) << parameter;
            EXPECT_EQ(got, value) << parameter;
        }
        // The saved blob alone reproduces the run.
        const Result again = Run({"process", name, in.string(), path("again.wav").string(), "--state-in",
                                  path("saved.qor").string(), "-q"});
        ASSERT_EQ(again.code, 0) << again.err;
        const Sound first = ReadSound(path("out.wav")), second = ReadSound(path("again.wav"));
        ASSERT_EQ(first.channels.size(), second.channels.size());
        for (std::size_t c = 0; c < first.channels.size(); ++c)
            ExpectSamplesEqual(second.channels[c], first.channels[c], "the run from the saved blob");
        ++tried;
    }
    EXPECT_GT(tried, 0u);
}

// The first creatable effect with an enumerated parameter and a blob.
struct EnumCase {
    std::string effect;
    std::string parameter;
    std::vector<std::string> values;
};

bool FindEnumeratedParameter(EnumCase& found)
{
    for (const auto& name : Names()) {
        qortech64::EffectHandle fx(name.c_str());
        if (!fx)
            continue;
        std::uint32_t size = 0;
        if (fx->GetState(nullptr, &size) == 0)
            continue;
        const ParamDesc* list = nullptr;
        const std::size_t count = fx->GetParameters(&list);
        for (std::size_t i = 0; list && i < count; ++i)
            if (list[i].unit == QOR_UNIT_ENUMERATED && list[i].enumCount > 1) {
                found.effect = name;
                found.parameter = list[i].name;
                for (std::int32_t k = 0; k < list[i].enumCount; ++k)
                    found.values.emplace_back(list[i].enumStrings[k]);
                return true;
            }
    }
    return false;
}

TEST_F(QortechTool, EnumeratedSettingsReachTheSavedState)
{
    EnumCase e;
    if (!FindEnumeratedParameter(e))
        GTEST_SKIP() << "no effect with an enumerated parameter in this build";
    const fs::path in = StereoInput(512);
    // Every value once: whatever the default, most of them differ from it.
    for (const auto& value : e.values) {
        SCOPED_TRACE(e.effect + ": " + e.parameter + " = " + value);
        const Result r = Run({"process", e.effect, in.string(), path("out.wav").string(), "--set",
                              e.parameter + "=" + value, "--state-out", path("saved.qor").string(), "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string blob = Slurp(path("saved.qor"));
        qortech64::EffectHandle fx(e.effect.c_str());
        ASSERT_TRUE(fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
        const char* got = nullptr;
        ASSERT_TRUE(fx->GetParameterString(e.parameter.c_str(), &got));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), value);
    }
    // A value typed in another case is taken as the one value it matches.
    std::string lower = e.values.back();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const Result r = Run({"process", e.effect, in.string(), path("out.wav").string(), "--set",
                          e.parameter + "=" + lower, "--state-out", path("saved.qor").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string blob = Slurp(path("saved.qor"));
    qortech64::EffectHandle fx(e.effect.c_str());
    ASSERT_TRUE(fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
    const char* got = nullptr;
    ASSERT_TRUE(fx->GetParameterString(e.parameter.c_str(), &got));
    EXPECT_EQ(std::string(got ? got : ""), e.values.back());
}

TEST_F(QortechTool, EffectNameMatchesIgnoringCaseWhereTheLibraryDoes)
{
    const fs::path in = StereoInput(300);
    const Result r = Run({"process", "qor HARD limiter", in.string(), path("out.wav").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadSound(path("out.wav")).frames(), 300u);
}

TEST_F(QortechTool, UnknownSampleRateNamesTheCoefficientSetAndStillRenders)
{
    const fs::path in = StereoInput(700, 0.6f, 22050);
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("22050 Hz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("32000 Hz"), std::string::npos) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    EXPECT_EQ(got.rate, 22050);
    const Planar expected = DriveLimiter(ReadSound(in).channels, {}, 32000);
    ExpectSamplesEqual(got.channels[0], expected[0], "left");
    ExpectSamplesEqual(got.channels[1], expected[1], "right");
}

TEST_F(QortechTool, OtherOutputFormatsFollowTheExtension)
{
    const fs::path in = StereoInput(1000, 0.3f);
    for (const char* name : {"out.flac", "out.aiff", "out.caf"}) {
        SCOPED_TRACE(name);
        const Result r = Run({"process", kLimiter, in.string(), path(name).string(), "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        const Sound got = ReadSound(path(name));
        EXPECT_EQ(got.frames(), 1000u);
        EXPECT_EQ(got.channels.size(), 2u);
        // And read back as an input.
        const Result back = Run({"process", kLimiter, path(name).string(), path("back.wav").string(), "-q"});
        ASSERT_EQ(back.code, 0) << back.err;
        EXPECT_EQ(ReadSound(path("back.wav")).frames(), 1000u);
    }
}

// ---------------------------------------------------------------- channels

TEST_F(QortechTool, SixChannelMaskKeepsItsLayoutAndOnlyWrittenChannelsCarrySignal)
{
    const std::size_t frames = 900;
    const std::vector<int> map51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                    SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    Planar x;
    for (std::uint32_t c = 0; c < 6; ++c)
        x.push_back(Signal(frames, 10 + c, 0.5f));
    WriteSound(path("in.wav"), x, 48000, map51);

    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 6u);
    EXPECT_EQ(got.map, map51);
    const Planar expected = DriveLimiter({x[0], x[1]});
    ExpectSamplesEqual(got.channels[0], expected[0], "L");
    ExpectSamplesEqual(got.channels[1], expected[1], "R");
    for (std::size_t c = 2; c < 6; ++c)
        ExpectSilent(got.channels[c], "a channel the limiter does not write");
}

TEST_F(QortechTool, ChannelMaskDecidesTheIdsNotTheChannelCount)
{
    // Six channels without fronts: by count the first two would be fed as
    // L and R; by the mask the limiter gets no L or R and writes silence.
    const std::size_t frames = 700;
    const std::vector<int> map = {SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,         SF_CHANNEL_MAP_REAR_LEFT,
                                  SF_CHANNEL_MAP_REAR_RIGHT,   SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_TOP_CENTER};
    Planar x;
    for (std::uint32_t c = 0; c < 6; ++c)
        x.push_back(Signal(frames, 20 + c, 0.5f));
    WriteSound(path("in.wav"), x, 48000, map);

    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--out-channels",
                          "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("file channel 6"), std::string::npos) << "the top channel has no id: " << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 2u);
    ExpectSilent(got.channels[0], "L");
    ExpectSilent(got.channels[1], "R");
}

TEST_F(QortechTool, WiderLayoutThanTheFileFeedsSilenceAndWritesSilence)
{
    const std::size_t frames = 800;
    const fs::path in = StereoInput(frames);
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string(), "--channels", "6",
                          "--out-channels", "6", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 6u);
    const Planar expected = DriveLimiter(ReadSound(in).channels);
    ExpectSamplesEqual(got.channels[0], expected[0], "L");
    ExpectSamplesEqual(got.channels[1], expected[1], "R");
    for (std::size_t c = 2; c < 6; ++c)
        ExpectSilent(got.channels[c], "a channel the limiter does not write");
}

TEST_F(QortechTool, MonoFileFeedsTheLeftChannelOnly)
{
    const std::size_t frames = 600;
    const std::vector<float> x = Signal(frames, 30, 0.5f);
    WriteSound(path("in.wav"), {x}, 48000);
    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 1u);
    ASSERT_EQ(got.frames(), frames);
    // A mono limiter is the stereo one with a silent right input.
    const Planar expected = DriveLimiter({x, std::vector<float>(frames, 0.0f)});
    ExpectSamplesEqual(got.channels[0], expected[0], "mono");
}

TEST_F(QortechTool, VoiceEffectsCopyAudioAndReportWhatTheCallbackReceived)
{
    const std::size_t frames = 10000;
    const fs::path in = StereoInput(frames, 0.3f);
    const Sound input = ReadSound(in);
    for (const char* name : {"Qor AEC/NR", "Qor Parlo+"}) {
        SCOPED_TRACE(name);
        const Result r = Run({"process", name, in.string(), path("out.wav").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        // Calls of up to 4096 frames: three of them, every frame handed over.
        EXPECT_NE(r.err.find("callback: 10000 frames of channel 7 (voice aux) in 3 calls"), std::string::npos) << r.err;
        const Sound got = ReadSound(path("out.wav"));
        ASSERT_EQ(got.channels.size(), 2u);
        ExpectSamplesEqual(got.channels[0], input.channels[0], "left");
        // Parlo+ puts what the callback left in its silent buffer on the right.
        if (std::string(name) == "Qor Parlo+")
            ExpectSilent(got.channels[1], "Parlo+'s right channel");
        else
            ExpectSamplesEqual(got.channels[1], input.channels[1], "right");
    }
    // Disabled, Parlo+ is a plain copy and the callback is not called.
    const Result off = Run({"process", "Qor Parlo+", in.string(), path("off.wav").string(), "--set",
                            "PRLP-Process Enable=0"});
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(off.err.find("callback:"), std::string::npos) << off.err;
    ExpectSamplesEqual(ReadSound(path("off.wav")).channels[1], input.channels[1], "right, disabled");
    // Other effects never call it.
    const Result limiter = Run({"process", kLimiter, in.string(), path("hl.wav").string()});
    EXPECT_EQ(limiter.err.find("callback:"), std::string::npos) << limiter.err;
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
    const char* label;
    std::vector<std::string> args; // {in} {out} {dir} are replaced
    int code;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProcessErrors : public QortechTool, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ProcessErrors, FailWithOneLineAndLeaveOutUntouched)
{
    const ErrorCase& c = GetParam();
    StereoInput(1000);
    std::ofstream(path("garbage.wav")) << "this is not audio at all";
    std::ofstream(path("short.qor"), std::ios::binary) << std::string(50, '\0');
    std::ofstream(path("long.qor"), std::ios::binary) << std::string(5000, '\0');
    const std::string before = "the previous OUT";
    std::ofstream(path("out.wav")) << before;
    const auto listingBefore = Listing();

    std::vector<std::string> args;
    for (std::string a : c.args) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", path("in.wav").string()},
                                         {"{out}", path("out.wav").string()},
                                         {"{dir}", dir_.string()}}) {
            if (const auto at = a.find(key); at != std::string::npos)
                a.replace(at, key.size(), value);
        }
        args.push_back(a);
    }
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("qortech: error: ", 0), 0u) << r.err;
    EXPECT_EQ(Slurp(path("out.wav")), before);
    EXPECT_EQ(Listing(), listingBefore) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessErrors,
    ::testing::Values(
        ErrorCase{"UnknownEffect", {"process", "Qor Nothing", "{in}", "{out}"}, 2, "unknown effect \"Qor Nothing\""},
        ErrorCase{"UnknownEffectListsNames", {"process", "Qor Nothing", "{in}", "{out}"}, 2, "\"Qor Hard Limiter\""},
        ErrorCase{"UnknownParameter", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gian=3"}, 2,
                  "closest: \"HL-Boost Gain\""},
        ErrorCase{"ParameterCaseMatters", {"process", kLimiter, "{in}", "{out}", "--set", "hl-boost gain=3"}, 2,
                  "unknown parameter \"hl-boost gain\""},
        ErrorCase{"NotANumber", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=loud"}, 2,
                  "\"loud\" is not one"},
        ErrorCase{"NotAWholeNumber", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=2.5"}, 2,
                  "\"2.5\" is not one"},
        ErrorCase{"NumberOutOfInt32", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=99999999999"},
                  2, "is not one"},
        ErrorCase{"SetWithoutValue", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain"}, 2,
                  "NAME=VALUE"},
        ErrorCase{"MissingInput", {"process", kLimiter, "{dir}/absent.wav", "{out}"}, 3, "cannot read"},
        ErrorCase{"UnreadableInput", {"process", kLimiter, "{dir}/garbage.wav", "{out}"}, 3, "cannot read"},
        ErrorCase{"InputIsADirectory", {"process", kLimiter, "{dir}", "{out}"}, 3, "cannot read"},
        ErrorCase{"MissingStateFile", {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/absent.qor"}, 3,
                  "cannot read state file"},
        ErrorCase{"ShortStateRefused", {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/short.qor"}, 4,
                  "SetState returned false"},
        ErrorCase{"OversizedState", {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/long.qor"}, 4,
                  "holds 5000 bytes"},
        ErrorCase{"UnknownOutputExtension", {"process", kLimiter, "{in}", "{dir}/out.xyz"}, 2,
                  "cannot tell an audio format"},
        ErrorCase{"OutputFolderMissing", {"process", kLimiter, "{in}", "{dir}/no/such/out.wav"}, 3, "cannot write"},
        ErrorCase{"BadChannelCount", {"process", kLimiter, "{in}", "{out}", "--channels", "9"}, 2, "channels"},
        ErrorCase{"MissingOperand", {"process", kLimiter, "{in}"}, 2, "OUT"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

TEST_F(QortechTool, EnumeratedValueNotInTheTableListsTheValues)
{
    EnumCase e;
    if (!FindEnumeratedParameter(e))
        GTEST_SKIP() << "no effect with an enumerated parameter in this build";
    const fs::path in = StereoInput(512);
    std::ofstream(path("out.wav")) << "kept";
    const Result r = Run({"process", e.effect, in.string(), path("out.wav").string(), "--set",
                          e.parameter + "=No Such Value"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is not a value of \"" + e.parameter + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"" + e.values.back() + "\""), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(path("out.wav")), "kept");
}

// ---------------------------------------------------------------- list, info, demo, help

TEST_F(QortechTool, ListShowsEveryNameAndWhetherItCanBeCreated)
{
    const Result r = Run({"list", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    const auto names = Names();
    ASSERT_EQ(j["effects"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& e = j["effects"][i];
        EXPECT_EQ(e["name"], names[i]);
        qortech64::EffectHandle fx(names[i].c_str());
        EXPECT_EQ(e["available"].get<bool>(), static_cast<bool>(fx)) << names[i];
        if (fx) {
            const std::uint32_t v = fx->GetVersion();
            EXPECT_EQ(e["version"], std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                                        std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255));
            EXPECT_EQ(e["inputBlockSize"], fx->GetInputBlockSize());
        }
    }
    const Result text = Run({"list"});
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("1.0.9.1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("256/256"), std::string::npos) << text.out;
}

TEST_F(QortechTool, InfoShowsTheValuesRightAfterCreation)
{
    const Result r = Run({"info", "qor hard limiter", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    qortech64::EffectHandle fx(kLimiter);
    const ParamDesc* list = nullptr;
    const std::size_t count = fx->GetParameters(&list);
    ASSERT_EQ(j["parameters"].size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& p = j["parameters"][i];
        EXPECT_EQ(p["name"], list[i].name);
        EXPECT_EQ(p["minimum"], list[i].minimum);
        EXPECT_EQ(p["maximum"], list[i].maximum);
        EXPECT_EQ(p["default"], list[i].defaultValue);
        std::int32_t current = 0;
        ASSERT_TRUE(fx->GetParameter(list[i].name, &current));
        EXPECT_EQ(p["current"], current) << list[i].name;
    }
    const Result text = Run({"info", kLimiter});
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("HL-Boost Gain"), std::string::npos);
    const Result unknown = Run({"info", "Qor Nothing"});
    EXPECT_EQ(unknown.code, 2);
}

TEST_F(QortechTool, DemoRendersEveryCreatableEffect)
{
    const fs::path out = path("demo");
    const Result r = Run({"demo", out.string(), "--seconds", "1", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound programme = ReadSound(out / "programme.wav");
    EXPECT_EQ(programme.rate, 48000);
    ASSERT_EQ(programme.channels.size(), 2u);
    EXPECT_EQ(programme.frames(), 48000u);
    std::size_t created = 0;
    for (const auto& name : Names()) {
        if (!qortech64::EffectHandle(name.c_str()))
            continue;
        ++created;
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    }
    ASSERT_GT(created, 0u);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        const Sound s = ReadSound(e.path());
        EXPECT_EQ(s.frames(), 48000u) << e.path();
        ++files;
    }
    EXPECT_EQ(files, created + 1);
    EXPECT_NE(r.out.find("LUFS"), std::string::npos);
    EXPECT_NE(r.out.find("real time"), std::string::npos);
    const Sound limited = ReadSound(out / "qor-hard-limiter.wav");
    float peak = 0.0f;
    for (const auto& ch : limited.channels)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.0f);
}

TEST_F(QortechTool, EveryCommandHasHelpWithExamples)
{
    for (const char* command : {"list", "info", "process", "demo"}) {
        const Result r = Run({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find("Examples:"), std::string::npos) << command;
    }
    EXPECT_EQ(Run({}).code, 2);
    EXPECT_EQ(Run({"frobnicate"}).code, 2);
}

} // namespace
