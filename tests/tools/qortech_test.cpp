// Runs the built qortech host on files generated here and checks what it
// writes: against the library driven directly through the public interface,
// and against properties that need no library at all (the limiter at 0 dB
// boost is a pure delay, which the host compensates; silence where no
// channel is written).
#include "tool_harness.hpp"

#include "latency.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qortooltest;

// ---------------------------------------------------------------- process

// Lengths around the limiter's 256-frame block: each padded and trimmed.
class LimiterLengths : public QortechTool, public ::testing::WithParamInterface<std::size_t> {};

// The lengths fall on both sides of a block edge: 255 is one frame short of a block, 257 is a
// block and one frame, 1000 is three blocks and 232 frames, and 4096 + 17 is sixteen blocks and 17
// frames. A host that dropped the last partial block, or left its padding in, would give the wrong
// length or wrong samples for some of them.
TEST_P(LimiterLengths, OutputMatchesTheLibraryDrivenDirectlyAndKeepsTheInputLength)
{
    const std::size_t frames = GetParam();
    const fs::path in = StereoInput(frames);
    const fs::path out = path("out.wav");
    // The stream is a temporary, so it is closed and its text is on disk when this statement ends,
    // before the host starts. The host has to replace the whole file for OUT to read back as sound
    // below.
    std::ofstream(out) << "an older file that a successful run replaces";

    const Result r = Run({"process", kLimiter, in.string(), out.string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const Sound got = ReadSound(out);
    // The input is read back from disk and not taken from the generator, so whatever storing it
    // did to the samples reaches the host and DriveLimiter alike and cannot show up as a
    // difference.
    const Sound input = ReadSound(in);
    EXPECT_EQ(got.rate, 48000);
    // This has to stop the test on failure, since channels 0 and 1 are indexed below; the rate and
    // the length are only expected, so that one run can report both.
    ASSERT_EQ(got.channels.size(), 2u);
    EXPECT_EQ(got.frames(), frames);
    const Planar expected = DriveLimiter(input.channels);
    ExpectSamplesEqual(got.channels[0], expected[0], "left");
    ExpectSamplesEqual(got.channels[1], expected[1], "right");
    // The exact listing also proves that a successful run leaves no temporary beside its output.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, LimiterLengths, ::testing::Values(1, 255, 256, 257, 1000, 4096 + 17));

TEST_F(QortechTool, BoostSetOnTheCommandLineLastsTheWholeFile)
{
    // At 0 dB boost and inputs within full scale the limiter is a pure
    // 240-sample delay, which the host takes out: OUT equals IN. The limiter
    // resets its settings in Init, so this holds only if the host applies
    // them after Init as well.
    const std::size_t frames = 3000;
    // The output is compared with x itself and not with a copy read back from in.wav. The test
    // therefore also needs WriteSound, the host's reader and its writer to carry these samples
    // without changing a bit.
    const Planar x = {Signal(frames, 3, 0.2f), Signal(frames, 4, 0.2f)};
    WriteSound(path("in.wav"), x, 44100);
    const Result r = Run(
        {"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--set", "HL-Boost Gain=0", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 2u);
    // The loops below index up to frames, so a short output must end the test here and not run
    // past the end of a channel.
    ASSERT_EQ(got.frames(), frames);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(got.channels[c][i], x[c][i]) << "channel " << c << " frame " << i;
}

// A blob saved by another host (no header) is still taken when it has the
// effect's blob size, with a warning.
TEST_F(QortechTool, RawStateBlobLastsTheWholeFile)
{
    // The blob is built in an inner scope, so the effect that made it is gone before the host
    // runs. Only the copied bytes carry the zero boost from here to the host.
    std::vector<unsigned char> blob;
    {
        qortech64::EffectHandle fx(kLimiter);
        ASSERT_TRUE(fx);
        ASSERT_TRUE(fx->SetParameter("HL-Boost Gain", 0));
        // GetState is called twice: with a null buffer it reports the size through the pointer,
        // and with a buffer of that size it fills it and returns the number of bytes. The second
        // assertion would catch a blob whose size changed between the calls.
        std::uint32_t size = 0;
        ASSERT_GT(fx->GetState(nullptr, &size), 0u);
        blob.resize(size);
        ASSERT_EQ(fx->GetState(blob.data(), &size), blob.size());
    }
    // As with any temporary stream, the file is closed at the end of the statement, so the host
    // finds it complete. Binary mode matters because the blob is raw memory in which any byte may
    // occur.
    std::ofstream(path("zero-boost.qor"), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));

    const std::size_t frames = 2000;
    const Planar x = {Signal(frames, 5, 0.3f), Signal(frames, 6, 0.3f)};
    WriteSound(path("in.wav"), x, 48000);
    // The run goes without -q because the warning about the bare blob is part of what is tested.
    // No --set is given, so the zero boost can come from the state file alone.
    const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--state-in",
                          path("zero-boost.qor").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: \"" + path("zero-boost.qor").string() + "\" has no qortech state header"),
              std::string::npos)
        << r.err;
    const Sound got = ReadSound(path("out.wav"));
    // With 0 dB boost the expected output is again the input itself, as in the test before. If the
    // blob were lost at Init or partway through the file, the samples would differ from that point
    // on.
    ASSERT_EQ(got.frames(), frames);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(got.channels[c][i], x[c][i]) << "channel " << c << " frame " << i;
}

TEST_F(QortechTool, NumericSettingsReachTheSavedState)
{
    const fs::path in = StereoInput(600);
    // A boost of -6 is neither the descriptor's -12 nor the 9 that the limiter holds after Init,
    // so finding it in the blob proves that the option arrived. The second setting has blanks
    // around the equals sign, which the host must strip for the name to match and the number to
    // parse.
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string(), "--set", "HL-Boost Gain=-6",
                          "--set", "HL-Limiter Level = 50", "--set", "HL-Process Enable=1", "--state-out",
                          path("saved.qor").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string blob = StateBlob(path("saved.qor"), kLimiter);
    qortech64::EffectHandle fx(kLimiter);
    // The size asked of a fresh effect is the measure for the saved blob. StateBlob has to return
    // the effect's own bytes without the file's header, or the two sizes would differ and SetState
    // would be given the wrong bytes.
    std::uint32_t size = 0;
    fx->GetState(nullptr, &size);
    ASSERT_EQ(blob.size(), size);
    ASSERT_TRUE(fx->SetState(blob.data(), size));
    // Both variables start at 0, which is neither of the expected values, so a GetParameter that
    // succeeded without writing would still fail the comparisons.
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
    // One input serves every effect. Its 512 frames are enough here because the test is about
    // settings that survive Init, not about long audio.
    const fs::path in = StereoInput(512);
    std::size_t tried = 0;
    for (const auto& name : Names()) {
        // The handle may be empty, as not every listed name can be created, so it is tested before
        // GetState is called through it. Effects that report a state size of 0 have nothing to
        // save and are left out too.
        qortech64::EffectHandle fx(name.c_str());
        std::uint32_t size = 0;
        if (!fx || fx->GetState(nullptr, &size) == 0)
            continue;
        SCOPED_TRACE(name);
        // The descriptors belong to the effect, so fx has to stay alive while list is in use. The
        // names are copied into wanted and args for the later steps.
        const ParamDesc* list = nullptr;
        const std::size_t count = fx->GetParameters(&list);
        std::vector<std::pair<std::string, std::int32_t>> wanted;
        std::vector<std::string> args = {
            "process", name, in.string(), path("out.wav").string(), "--state-out", path("saved.qor").string(), "-q"};
        for (std::size_t i = 0; list && i < count; ++i) {
            // Enumerated parameters are set by value string and not by number;
            // EnumeratedSettingsReachTheSavedState covers them.
            if (list[i].unit == QOR_UNIT_ENUMERATED)
                continue;
            std::int32_t current = 0;
            ASSERT_TRUE(fx->GetParameter(list[i].name, &current));
            // The value is the maximum, or the minimum if the parameter already stands at its
            // maximum. A switch from 0 to 1 that is on is turned off, and one that is off is
            // turned on. A value equal to the current one would prove nothing, as the blob would
            // hold it even if the option were lost.
            const std::int32_t value = current != list[i].maximum ? list[i].maximum : list[i].minimum;
            wanted.emplace_back(list[i].name, value);
            args.push_back("--set");
            args.push_back(std::string(list[i].name) + "=" + std::to_string(value));
        }
        // All settings go into one run, so the test also shows that applying a later one does not
        // undo an earlier one.
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string blob = StateBlob(path("saved.qor"), name);
        // The blob is loaded into a new instance and not into fx, so the values read back can only
        // come from the saved bytes or from creation, and the choice of values above rules out
        // creation.
        qortech64::EffectHandle fresh(name.c_str());
        ASSERT_TRUE(fresh->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
        for (const auto& [parameter, value] : wanted) {
            std::int32_t got = 0;
            ASSERT_TRUE(fresh->GetParameter(parameter.c_str(), &got)) << parameter;
            EXPECT_EQ(got, value) << parameter;
        }
        // The saved blob alone reproduces the run.
        const Result again = Run(
            {"process", name, in.string(), path("again.wav").string(), "--state-in", path("saved.qor").string(), "-q"});
        ASSERT_EQ(again.code, 0) << again.err;
        // The two runs write to different names, so the first output is still there to compare
        // with. The second run gets no --set at all.
        const Sound first = ReadSound(path("out.wav")), second = ReadSound(path("again.wav"));
        ASSERT_EQ(first.channels.size(), second.channels.size());
        for (std::size_t c = 0; c < first.channels.size(); ++c)
            ExpectSamplesEqual(second.channels[c], first.channels[c], "the run from the saved blob");
        ++tried;
    }
    // Each effect that is missing or has no blob is skipped without a failure, so a build in which
    // that held for all of them would pass without testing anything. This line turns that into a
    // failure.
    EXPECT_GT(tried, 0u);
}

// --set values away from what an effect holds after Init, from its
// descriptors: switches on, numbers three quarters up their range, the
// middle value string of each enumerated parameter.
std::vector<std::string> VariedSets(IQorDSP* fx)
{
    // The result is a flat list of alternating "--set" and "NAME=VALUE" entries, ready to be
    // appended to a command line. The effect is only read for its descriptors and is not changed.
    std::vector<std::string> args;
    const ParamDesc* list = nullptr;
    const std::size_t count = fx->GetParameters(&list);
    for (std::size_t i = 0; list && i < count; ++i) {
        const ParamDesc& d = list[i];
        std::string value;
        // The switch needs its own branch because the general formula truncates: for 0 to 1 it
        // gives 0 + 1 * 3 / 4 = 0, which is off. Multiplying before dividing keeps the integer
        // result useful: -12 to 12 gives -12 + 72 / 4 = 6, while 3 / 4 taken first would be 0. An
        // enumeration of four strings yields index 2.
        if (d.unit == QOR_UNIT_ENUMERATED)
            value = d.enumCount > 0 ? d.enumStrings[d.enumCount / 2] : "";
        else if (d.minimum == 0 && d.maximum == 1)
            value = "1";
        else
            value = std::to_string(d.minimum + (d.maximum - d.minimum) * 3 / 4);
        // An enumerated parameter without strings, or with an empty middle string, has no value
        // that could be typed after the equals sign, so it is left at what the effect holds.
        if (!value.empty()) {
            args.push_back("--set");
            args.push_back(std::string(d.name) + "=" + value);
        }
    }
    return args;
}

// A state saved after a run with --set values (so after the audio has run)
// renders that run again bit for bit through --state-in alone, for every
// effect with a blob: Qor Rondix Headphone resets its settings in Init and
// Qor Vistora applies its rendering mode's preset there, so the blob is
// applied again after Init and must take full effect then, and Vistora's blob
// also holds its delay lines and measurements as the run left them.
TEST_F(QortechTool, AStateSavedAfterARunRendersThatRunAgain)
{
    // One second of audio at 48000 Hz lets delay lines and running measurements fill, so that the
    // state saved at the end differs from a freshly initialised one where an effect keeps such
    // data.
    const fs::path in = StereoInput(48000);
    std::size_t tried = 0;
    for (const auto& name : Names()) {
        qortech64::EffectHandle fx(name.c_str());
        std::uint32_t size = 0;
        if (!fx || fx->GetState(nullptr, &size) == 0)
            continue;
        SCOPED_TRACE(name);
        std::vector<std::string> args = {
            "process", name, in.string(), path("out.wav").string(), "--state-out", path("saved.qor").string(), "-q"};
        // VariedSets returns its vector by value and the loop keeps that temporary alive, so its
        // strings can be moved into args instead of copied.
        for (auto& arg : VariedSets(fx.get()))
            args.push_back(std::move(arg));
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // Only the saved file distinguishes this run from one with default settings. Whatever the
        // first run set but the blob does not hold would show up as a difference in the samples.
        const Result again = Run(
            {"process", name, in.string(), path("again.wav").string(), "--state-in", path("saved.qor").string(), "-q"});
        ASSERT_EQ(again.code, 0) << again.err;
        const Sound first = ReadSound(path("out.wav")), second = ReadSound(path("again.wav"));
        ASSERT_EQ(first.channels.size(), second.channels.size());
        for (std::size_t c = 0; c < first.channels.size(); ++c)
            ExpectSamplesEqual(second.channels[c], first.channels[c], "the run from the saved state");
        ++tried;
    }
    // This guards against a pass in which every effect was skipped.
    EXPECT_GT(tried, 0u);
}

// The first creatable effect with an enumerated parameter and a blob.
struct EnumCase {
    // These members are own copies, since the effect whose descriptors they come from is released
    // when the search returns.
    std::string effect;
    std::string parameter;
    // The strings keep the descriptor's order, and a successful search leaves at least two of
    // them, so values.back() is valid for the callers.
    std::vector<std::string> values;
};

// The search walks the library's names in order and stops at the first match. On false the
// argument is left as it was, and callers skip their test, because whether such an effect exists
// depends on the build.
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
        // A single value would leave nothing to choose between, so at least two are required. The
        // null check on list covers an effect that hands out no descriptors.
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
        // The trace names the effect, the parameter and the value, as the test itself knows none
        // of them until it runs.
        SCOPED_TRACE(e.effect + ": " + e.parameter + " = " + value);
        const Result r = Run({"process", e.effect, in.string(), path("out.wav").string(), "--set",
                              e.parameter + "=" + value, "--state-out", path("saved.qor").string(), "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string blob = StateBlob(path("saved.qor"), e.effect);
        qortech64::EffectHandle fx(e.effect.c_str());
        ASSERT_TRUE(fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
        // The string is read back through the library and not from the blob's bytes, so the test
        // does not depend on how an effect stores an enumeration. The pointer is checked before a
        // std::string is built from it, which must not be done with null.
        const char* got = nullptr;
        ASSERT_TRUE(fx->GetParameterString(e.parameter.c_str(), &got));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), value);
    }
    // A value typed in another case is taken as the one value it matches.
    std::string lower = e.values.back();
    // The lambda takes unsigned char because tolower is only defined for values in that range and
    // for EOF; a plain char above 127 could arrive as a negative number.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const Result r = Run({"process", e.effect, in.string(), path("out.wav").string(), "--set",
                          e.parameter + "=" + lower, "--state-out", path("saved.qor").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string blob = StateBlob(path("saved.qor"), e.effect);
    qortech64::EffectHandle fx(e.effect.c_str());
    ASSERT_TRUE(fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())));
    const char* got = nullptr;
    ASSERT_TRUE(fx->GetParameterString(e.parameter.c_str(), &got));
    // The read-back must give the table's own spelling, not the lower-case text that was typed. A
    // null result becomes an empty string, so it is reported as a mismatch.
    EXPECT_EQ(std::string(got ? got : ""), e.values.back());
}

// The utility-backed effects prepare for 32000, 44100 and 48000 Hz only and
// refuse Process at any other rate (Qor Subtera's Init answers true all the
// same): one line says so before anything is written, and --resample runs them.
TEST_F(QortechTool, AnEffectThatDoesNotRunAtTheRateIsRefusedBeforeAnyOutput)
{
    // At 96000 Hz the input is outside the rates these effects prepare for, and its 700 frames
    // allow the length to be checked after the conversion there and back.
    const fs::path in = StereoInput(700, 0.6f, 96000);
    int tried = 0;
    for (const char* effect : {"Qor Subtera", "Qor Lumora"}) {
        if (!qortech64::EffectHandle(effect))
            continue;
        ++tried;
        // The marker text is written again for each effect, because the converted run at the end
        // of the loop body replaces out.wav with real audio.
        WriteBytes(path("out.wav"), "kept");
        const Result r = Run({"process", effect, in.string(), path("out.wav").string()});
        // Exit code 4 sets this refusal apart from the 2 and 3 that the error table further down
        // expects for bad requests and for files that cannot be used.
        EXPECT_EQ(r.code, 4) << effect << ": " << r.err;
        EXPECT_NE(r.err.find("qortech: error: " + std::string(effect) +
                             " does not run at 96000 Hz: it prepares for 32000, 44100 and 48000 Hz only "
                             "(--resample 48000 converts the audio for it)\n"),
                  std::string::npos)
            << r.err;
        // The one refusal has to stand in place of the general messages, not beside them: neither
        // the limiter's note about coefficient sets nor a failure reported from the middle of
        // processing may appear.
        EXPECT_EQ(r.err.find("has no coefficient set"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Process returned false"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(path("out.wav")), "kept") << effect;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"})) << effect;

        // The resampling is internal to the run: 700 frames at 96000 Hz correspond to 350 at 48000
        // Hz, and OUT must come back at the input's rate with all 700 frames. Only rate and length
        // are checked, since two conversions do not preserve the samples.
        const Result converted = Run(
            {"process", effect, in.string(), path("out.wav").string(), "--resample", "48000", "-q"});
        ASSERT_EQ(converted.code, 0) << effect << ": " << converted.err;
        const Sound got = ReadSound(path("out.wav"));
        EXPECT_EQ(got.rate, 96000);
        EXPECT_EQ(got.frames(), 700u);
    }
    if (tried == 0)
        GTEST_SKIP() << "no utility-backed effect in this build";
}

TEST_F(QortechTool, EffectNameMatchesIgnoringCaseWhereTheLibraryDoes)
{
    const fs::path in = StereoInput(300);
    // Only the effect's name is matched loosely. Parameter names stay case-sensitive, as the
    // ParameterCaseMatters entry of the error table shows.
    const Result r = Run({"process", "qor HARD limiter", in.string(), path("out.wav").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadSound(path("out.wav")).frames(), 300u);
}

TEST_F(QortechTool, UnknownSampleRateNamesTheCoefficientSetAndStillRenders)
{
    const fs::path in = StereoInput(700, 0.6f, 22050);
    // The run omits -q because its note on stderr is under test. Unlike the effects of the test
    // above, the limiter renders at this rate, so the exit code is 0.
    const Result r = Run({"process", kLimiter, in.string(), path("out.wav").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("22050 Hz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("32000 Hz"), std::string::npos) << r.err;
    // One note, though the limiter refuses the rate and is initialised twice.
    std::size_t notes = 0;
    // Each search starts one character after the last hit, so every occurrence is counted and the
    // loop ends when find returns npos.
    for (auto at = r.err.find("has no coefficient set"); at != std::string::npos;
         at = r.err.find("has no coefficient set", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1u) << r.err;
    EXPECT_NE(r.err.find("--resample 32000"), std::string::npos) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    EXPECT_EQ(got.rate, 22050);
    // The reference is driven at 32000 while the file stays at 22050, which pins down what
    // happens: the samples are not resampled, they just run through the limiter with the set for
    // 32000 Hz.
    const Planar expected = DriveLimiter(ReadSound(in).channels, {}, 32000);
    ExpectSamplesEqual(got.channels[0], expected[0], "left");
    ExpectSamplesEqual(got.channels[1], expected[1], "right");
}

TEST_F(QortechTool, OtherOutputFormatsFollowTheExtension)
{
    const fs::path in = StereoInput(1000, 0.3f);
    // Only length and channel count are compared, so the test does not depend on the sample
    // precision each format is written with. The second run takes the host's own output as IN and
    // so covers reading the same formats.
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

const std::vector<int> kMask51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                  SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};

// The channels follow the order of kMask51, so x[0] and x[1] are left and right. Tests that expect
// the limiter to use the front pair alone rely on this. Each channel gets its own second argument
// to Signal, from 10 to 15.
Planar Noise51(std::size_t frames)
{
    Planar x;
    for (std::uint32_t c = 0; c < 6; ++c)
        x.push_back(Signal(frames, 10 + c, 0.3f));
    return x;
}

// OUT holds the channels the effect writes (as a marker in its output
// buffers shows when the library is driven directly), not the input's.
TEST_F(QortechTool, OutputHoldsTheChannelsEachEffectWrites)
{
    const std::size_t frames = 1500;
    WriteSound(path("in51.wav"), Noise51(frames), 48000, kMask51);
    // The returned path is not needed, as the loop below refers to the file by its name, in.wav.
    StereoInput(frames, 0.3f);
    for (const auto& name : CreatableNames())
        for (const auto& [file, channels] : {std::pair<std::string, std::uint32_t>{"in51.wav", 6}, {"in.wav", 2}}) {
            SCOPED_TRACE(name + " on " + file);
            const Result r = Run({"process", name, path(file).string(), path("out.wav").string(), "-q"});
            ASSERT_EQ(r.code, 0) << r.err;
            const Sound got = ReadSound(path("out.wav"));
            // The expected count is found by asking the library for each effect and layout, so no
            // table has to be kept up to date here when effects are added or change the channels
            // they write.
            const auto written = WrittenIds(name, channels, 48000);
            ASSERT_EQ(got.channels.size(), written.size());
            EXPECT_EQ(got.frames(), frames);
        }
}

TEST_F(QortechTool, HeadphoneRenderingOfSurroundIsStereoAndTheLimiterSaysWhatItDrops)
{
    const std::size_t frames = 2000;
    const Planar x = Noise51(frames);
    WriteSound(path("in51.wav"), x, 48000, kMask51);
    // Only this half depends on the Rondix effect; in a build without it the limiter half below
    // still runs.
    if (qortech64::EffectHandle("Qor Rondix Headphone")) {
        const Result r = Run(
            {"process", "Qor Rondix Headphone", path("in51.wav").string(), path("phones.wav").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const Sound got = ReadSound(path("phones.wav"));
        ASSERT_EQ(got.channels.size(), 2u);
        // All six channels go into the reference, so a host that fed only the front pair, or fed
        // the channels in another order, would not match it.
        const Planar expected = Drive("Qor Rondix Headphone", x, 6, 48000);
        ExpectSamplesEqual(got.channels[0], expected[0], "left");
        ExpectSamplesEqual(got.channels[1], expected[1], "right");
        EXPECT_EQ(r.err.find("ignores"), std::string::npos) << "Rondix reads all six: " << r.err;
    }
    const Result r = Run({"process", kLimiter, path("in51.wav").string(), path("out.wav").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Qor Hard Limiter ignores the input's C, LFE, Ls and Rs channels"), std::string::npos)
        << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 2u);
    // The reference sees a plain stereo signal. Equality therefore shows that the other four
    // channels are really left out and not mixed into the front pair.
    const Planar expected = DriveLimiter({x[0], x[1]});
    ExpectSamplesEqual(got.channels[0], expected[0], "L");
    ExpectSamplesEqual(got.channels[1], expected[1], "R");
}

TEST_F(QortechTool, OutChannelsKeepsTheInputMaskCodesOfTheChannelsItHad)
{
    const std::size_t frames = 900;
    const Planar x = Noise51(frames);
    WriteSound(path("in.wav"), x, 48000, kMask51);
    const Result r = Run(
        {"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--out-channels", "6", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 6u);
    // The map is compared as a whole, so the codes of the four silent channels have to survive as
    // well. They are the side pair from the input's mask and must not turn into a default
    // six-channel layout.
    EXPECT_EQ(got.map, kMask51);
    const Planar expected = DriveLimiter({x[0], x[1]});
    ExpectSamplesEqual(got.channels[0], expected[0], "L");
    ExpectSamplesEqual(got.channels[1], expected[1], "R");
    // Channels 2 to 5 carried noise in the input, so silence here also shows that the host does
    // not pass unprocessed input through.
    for (std::size_t c = 2; c < 6; ++c)
        ExpectSilent(got.channels[c], "a channel the limiter does not write");
}

TEST_F(QortechTool, ChannelMaskDecidesTheIdsNotTheChannelCount)
{
    // Six channels without fronts: by count the first two would be fed as
    // L and R; by the mask the limiter gets no L or R and writes silence.
    const std::size_t frames = 700;
    // The limiter's two ids appear nowhere in this map. The last entry, top centre, is the one for
    // which the host has no id.
    const std::vector<int> map = {SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,         SF_CHANNEL_MAP_REAR_LEFT,
                                  SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_TOP_CENTER};
    Planar x;
    for (std::uint32_t c = 0; c < 6; ++c)
        x.push_back(Signal(frames, 20 + c, 0.5f));
    WriteSound(path("in.wav"), x, 48000, map);

    const Result r = Run(
        {"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "--out-channels", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The message counts channels from 1: top centre is at index 5 of the map and is reported as
    // file channel 6. The run leaves out -q so that the note can be seen.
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
    // With --channels 6 the effect is initialised for six channels although the file has two. The
    // reference below is driven in stereo, so the four added channels must not alter the front
    // pair.
    const Result r = Run(
        {"process", kLimiter, in.string(), path("out.wav").string(), "--channels", "6", "--out-channels", "6", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 6u);
    const Planar expected = DriveLimiter(ReadSound(in).channels);
    ExpectSamplesEqual(got.channels[0], expected[0], "L");
    ExpectSamplesEqual(got.channels[1], expected[1], "R");
    for (std::size_t c = 2; c < 6; ++c)
        ExpectSilent(got.channels[c], "a channel the limiter does not write");
}

// A one-channel file is mono whatever its mask: sox labels 24-bit and float
// mono front centre, which once gave Init(3) and silence.
TEST_F(QortechTool, MonoFileIsChannelZeroWhateverItsMask)
{
    const std::size_t frames = 1200;
    const std::vector<float> x = Signal(frames, 30, 0.5f);
    for (const auto& [label, map] : {std::pair<const char*, std::vector<int>>{"no mask", {}},
                                     {"front centre", {SF_CHANNEL_MAP_CENTER}},
                                     {"front left", {SF_CHANNEL_MAP_LEFT}}}) {
        SCOPED_TRACE(label);
        WriteSound(path("in.wav"), {x}, 48000, map);
        const Result r = Run({"process", kLimiter, path("in.wav").string(), path("out.wav").string(), "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        const Sound got = ReadSound(path("out.wav"));
        // The limiter may write a different number of channels for a mono layout than for stereo,
        // so the count is taken from WrittenIds and not fixed here.
        ASSERT_EQ(got.channels.size(), WrittenIds(kLimiter, 1, 48000).size());
        ASSERT_EQ(got.frames(), frames);
        // The last argument is the delay that Drive takes out, so that the reference lines up with
        // the host's compensated output.
        const Planar expected = Drive(kLimiter, {x}, 1, 48000, {}, kLimiterDelay);
        ExpectSamplesEqual(got.channels[0], expected[0], "mono");
        // Equality alone would also hold if the host and the reference were both silent. The peak
        // check makes sure that the signal got through.
        EXPECT_GT(*std::max_element(got.channels[0].begin(), got.channels[0].end()), 0.1f);
    }
}

TEST_F(QortechTool, VoiceEffectsCopyAudioAndReportWhatTheCallbackReceived)
{
    const std::size_t frames = 10000;
    // 10000 frames split into 4096 + 4096 + 1808, which is where the three calls in the expected
    // message come from. A length below 4096 would not show that the host keeps calling until the
    // file ends.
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
        // The left channel is a copy of the input for both effects; they differ only on the right,
        // which is why that channel is checked separately.
        ExpectSamplesEqual(got.channels[0], input.channels[0], "left");
        // Parlo+ puts what the callback left in its silent buffer on the right.
        if (std::string(name) == "Qor Parlo+")
            ExpectSilent(got.channels[1], "Parlo+'s right channel");
        else
            ExpectSamplesEqual(got.channels[1], input.channels[1], "right");
    }
    // Disabled, Parlo+ is a plain copy and the callback is not called.
    const Result off = Run(
        {"process", "Qor Parlo+", in.string(), path("off.wav").string(), "--set", "PRLP-Process Enable=0"});
    // This is the counterpart to the silent right channel above: with the effect switched off the
    // input's right channel has to come through, so the silence comes from the enabled path alone.
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(off.err.find("callback:"), std::string::npos) << off.err;
    ExpectSamplesEqual(ReadSound(path("off.wav")).channels[1], input.channels[1], "right, disabled");
    // Other effects never call it.
    const Result limiter = Run({"process", kLimiter, in.string(), path("hl.wav").string()});
    EXPECT_EQ(limiter.err.find("callback:"), std::string::npos) << limiter.err;
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
    // The label becomes the test's name through the generator at the end of the table, so it must
    // be unique and made of letters and digits, as GoogleTest requires.
    const char* label;
    std::vector<std::string> args; // {in} {out} {dir} are replaced
    int code;
    // The text has to appear somewhere in stderr; it need not be the whole line. Placeholders are
    // replaced in it as in the arguments, so a message can name a full path.
    const char* message;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

// A state file as the host writes it, for an effect of the test's choice.
std::string StateFileBytes(const std::string& effect, const std::string& blob)
{
    // The words are written low byte first whatever machine runs the test: 424 is 0x1A8 and
    // becomes the bytes A8 01 00 00.
    auto u32 = [](std::uint32_t v) {
        std::string b;
        for (int k = 0; k < 4; ++k)
            b += static_cast<char>((v >> (8 * k)) & 0xFFu);
        return b;
    };
    // The 8-byte tag and four words make 24 bytes, followed by the name and the blob without
    // terminators. A limiter file with its 16-character name and a blob of 112 bytes is thus 24 +
    // 16 + 112 = 152 bytes long. The zero bytes survive because the parts are joined as
    // std::string objects.
    return "QORSTATE" + u32(1) + u32(0) + u32(static_cast<std::uint32_t>(effect.size())) +
           u32(static_cast<std::uint32_t>(blob.size())) + effect + blob;
}

class ProcessErrors : public QortechTool, public ::testing::WithParamInterface<ErrorCase> {};

// Each refusal is one line on stderr and leaves every file as it was, the
// input included, with no temporary behind.
TEST_P(ProcessErrors, FailWithOneLineAndLeaveEveryFileUntouched)
{
    // Every case gets the full set of files, needed or not, so the table can refer to any of them
    // and the final comparison covers them all. The links require a temporary folder on a file
    // system that supports them.
    const ErrorCase& c = GetParam();
    StereoInput(1000);
    WriteBytes(path("garbage.wav"), "this is not audio at all");
    WriteBytes(path("short.qor"), std::string(50, '\0'));
    WriteBytes(path("long.qor"), std::string(5000, '\0'));
    WriteBytes(path("ambra.qor"), StateFileBytes("Qor Ambra", std::string(424, '\0')));
    // Of the 152 bytes only 60 are kept: the header, the name and the first 20 of 112 blob bytes.
    // The header is intact and promises more than follows, which is how this case differs from the
    // junk files of zeros.
    WriteBytes(path("cut.qor"), StateFileBytes(kLimiter, std::string(112, '\0')).substr(0, 60));
    WriteBytes(path("state.qor"), StateFileBytes(kLimiter, std::string(112, '\0')));
    WriteBytes(path("out.wav"), "the previous OUT");
    fs::create_hard_link(path("in.wav"), path("hardlink.wav"));
    fs::create_symlink(path("in.wav"), path("symlink.wav"));
    fs::create_directory(path("folder"));
    // The snapshots have to be taken after the last file is set up and before the host runs.
    // Contents catches changed bytes, Listing catches names that came or went.
    const auto before = Contents();
    const auto listingBefore = Listing();

    // The argument is taken by value and returned changed, so the shared table stays as it is.
    // Each placeholder is replaced once per string, which suffices as no entry repeats one:
    // "{dir}/./state.qor" becomes the test folder followed by "/./state.qor".
    auto expand = [&](std::string a) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", path("in.wav").string()},
                                         {"{out}", path("out.wav").string()},
                                         {"{dir}", dir_.string()}}) {
            if (const auto at = a.find(key); at != std::string::npos)
                a.replace(at, key.size(), value);
        }
        return a;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(expand(a));
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << r.err;
    // Counting newlines enforces the single line: a second message, or one without its line end,
    // would change the count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Calling rfind with position 0 can only match at the start, so this tests for the prefix
    // without searching the whole text.
    EXPECT_EQ(r.err.rfind("qortech: error: ", 0), 0u) << r.err;
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(Listing(), listingBefore) << "a temporary file was left behind";
}

// Code 2 goes with requests that are wrong in themselves, such as a bad name, value or clash of
// files, and 3 with files or folders that cannot be read, written or used. One entry checks one
// piece of text, so the unknown effect is listed twice. StateOutIsTheStateIn spells the same file
// differently, so comparing path strings would miss it. NewStateOutIsNewOut names a file that does
// not exist yet, so there is no inode to compare.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessErrors,
    ::testing::Values(
        ErrorCase{"UnknownEffect", {"process", "Qor Nothing", "{in}", "{out}"}, 2, "unknown effect \"Qor Nothing\""},
        ErrorCase{"UnknownEffectListsNames", {"process", "Qor Nothing", "{in}", "{out}"}, 2, "\"Qor Hard Limiter\""},
        ErrorCase{"UnknownParameter",
                  {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gian=3"},
                  2,
                  "closest: \"HL-Boost Gain\""},
        ErrorCase{"ParameterCaseMatters",
                  {"process", kLimiter, "{in}", "{out}", "--set", "hl-boost gain=3"},
                  2,
                  "unknown parameter \"hl-boost gain\""},
        ErrorCase{"NotANumber",
                  {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=loud"},
                  2,
                  "\"loud\" is not one"},
        ErrorCase{"NotAWholeNumber",
                  {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=2.5"},
                  2,
                  "\"2.5\" is not one"},
        ErrorCase{"NumberOutOfInt32",
                  {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain=99999999999"},
                  2,
                  "is not one"},
        ErrorCase{"SetWithoutValue", {"process", kLimiter, "{in}", "{out}", "--set", "HL-Boost Gain"}, 2, "NAME=VALUE"},
        ErrorCase{"MissingInput", {"process", kLimiter, "{dir}/absent.wav", "{out}"}, 3, "cannot read"},
        ErrorCase{"UnreadableInput", {"process", kLimiter, "{dir}/garbage.wav", "{out}"}, 3, "cannot read"},
        ErrorCase{"InputIsADirectory", {"process", kLimiter, "{dir}", "{out}"}, 3, "cannot read"},
        ErrorCase{"MissingStateFile",
                  {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/absent.qor"},
                  3,
                  "cannot read state file"},
        ErrorCase{"ShortJunkState",
                  {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/short.qor"},
                  3,
                  "is neither a qortech state file nor a raw Qor Hard Limiter blob"},
        ErrorCase{"LongJunkState",
                  {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/long.qor"},
                  3,
                  "holds 5000 bytes"},
        ErrorCase{"AnotherEffectsState",
                  {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/ambra.qor"},
                  3,
                  "holds the settings of \"Qor Ambra\", not of \"Qor Hard Limiter\""},
        ErrorCase{
            "CutStateFile", {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/cut.qor"}, 3, "is damaged"},
        ErrorCase{
            "UnknownOutputExtension", {"process", kLimiter, "{in}", "{dir}/out.xyz"}, 2, "cannot tell an audio format"},
        ErrorCase{"OutputFolderMissing", {"process", kLimiter, "{in}", "{dir}/no/such/out.wav"}, 3, "cannot write"},
        ErrorCase{"BadChannelCount", {"process", kLimiter, "{in}", "{out}", "--channels", "9"}, 2, "channels"},
        ErrorCase{"MissingOperand", {"process", kLimiter, "{in}"}, 2, "OUT"},
        ErrorCase{"BitsTheFormatLacks",
                  {"process", kLimiter, "{in}", "{dir}/out.flac", "--bits", "float"},
                  2,
                  "cannot hold float samples"},
        ErrorCase{"BitsOfACompressedFormat",
                  {"process", kLimiter, "{in}", "{dir}/out.ogg", "--bits", "16"},
                  2,
                  "--bits does not apply"},
        ErrorCase{
            "ResampleToAnUnknownRate", {"process", kLimiter, "{in}", "{out}", "--resample", "96000"}, 2, "resample"},
        // Same files, found by device and inode, and destinations, all before processing.
        ErrorCase{
            "OutIsTheInput", {"process", kLimiter, "{in}", "{in}"}, 2, "OUT \"{in}\" is the same file as the input"},
        ErrorCase{"OutIsAHardLinkToTheInput",
                  {"process", kLimiter, "{in}", "{dir}/hardlink.wav"},
                  2,
                  "is the same file as the input"},
        ErrorCase{"OutIsASymbolicLinkToTheInput",
                  {"process", kLimiter, "{in}", "{dir}/symlink.wav"},
                  2,
                  "is the same file as the input"},
        ErrorCase{"OutIsTheStateIn",
                  {"process", kLimiter, "{in}", "{dir}/state.qor", "--state-in", "{dir}/state.qor"},
                  2,
                  "is the same file as --state-in"},
        ErrorCase{"StateOutIsTheInput",
                  {"process", kLimiter, "{in}", "{out}", "--state-out", "{in}"},
                  2,
                  "--state-out \"{in}\" is the same file as the input"},
        ErrorCase{
            "StateOutIsTheStateIn",
            {"process", kLimiter, "{in}", "{out}", "--state-in", "{dir}/state.qor", "--state-out", "{dir}/./state.qor"},
            2,
            "is the same file as --state-in"},
        ErrorCase{"StateOutIsOut",
                  {"process", kLimiter, "{in}", "{out}", "--state-out", "{out}"},
                  2,
                  "--state-out \"{out}\" is the same file as OUT"},
        ErrorCase{"NewStateOutIsNewOut",
                  {"process", kLimiter, "{in}", "{dir}/new.wav", "--state-out", "{dir}/new.wav"},
                  2,
                  "is the same file as OUT"},
        ErrorCase{"StateOutIsAFolder",
                  {"process", kLimiter, "{in}", "{out}", "--state-out", "{dir}/folder"},
                  3,
                  "it is a directory"},
        ErrorCase{"OutIsAFolder", {"process", kLimiter, "{in}", "{dir}/folder"}, 3, "it is a directory"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// This case stands outside the table because its effect and parameter are only known once the
// library has been searched, while the table's entries are fixed text.
TEST_F(QortechTool, EnumeratedValueNotInTheTableListsTheValues)
{
    EnumCase e;
    if (!FindEnumeratedParameter(e))
        GTEST_SKIP() << "no effect with an enumerated parameter in this build";
    const fs::path in = StereoInput(512);
    std::ofstream(path("out.wav")) << "kept";
    const Result r = Run(
        {"process", e.effect, in.string(), path("out.wav").string(), "--set", e.parameter + "=No Such Value"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is not a value of \"" + e.parameter + "\""), std::string::npos) << r.err;
    // The last string of the table stands for the whole list: a message that cut the list short
    // would lack it.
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
    // The sizes must agree before the loop indexes both lists, and the loop then requires the host
    // to keep the library's order.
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
            // Latency is asked for after Init for stereo at 48000 Hz, so the figure that list
            // prints has to be the one for those conditions.
            ASSERT_TRUE(fx->Init(2, 48000));
            EXPECT_EQ(e["latencyFrames"], qorhost::LatencyFrames(fx.get(), 48000)) << names[i];
        }
    }
    const Result text = Run({"list"});
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("1.0.9.1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("256/256"), std::string::npos) << text.out;
}

// One column of values: those after Init, which every process run starts
// from (the limiter's boost: descriptor -12, 9 after Init), next to the
// descriptor's default.
TEST_F(QortechTool, InfoShowsTheValuesProcessStartsFrom)
{
    const Result r = Run({"info", "qor hard limiter", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    qortech64::EffectHandle fx(kLimiter);
    // Init has to come before the GetParameter calls below. Without it the limiter would still
    // report the values it has after creation, and usedByProcess would not match.
    ASSERT_TRUE(fx->Init(2, 48000));
    EXPECT_EQ(j["latencyFrames"], kLimiterDelay);
    const ParamDesc* list = nullptr;
    const std::size_t count = fx->GetParameters(&list);
    ASSERT_EQ(j["parameters"].size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& p = j["parameters"][i];
        EXPECT_EQ(p["name"], list[i].name);
        EXPECT_EQ(p["minimum"], list[i].minimum);
        EXPECT_EQ(p["maximum"], list[i].maximum);
        EXPECT_EQ(p["default"], list[i].defaultValue);
        std::int32_t used = 0;
        // The value is read from the driven effect and not written into the test, so only the
        // defaults and ranges of the descriptors and this state after Init decide what info must
        // show.
        ASSERT_TRUE(fx->GetParameter(list[i].name, &used));
        EXPECT_EQ(p["usedByProcess"], used) << list[i].name;
    }
    const Result text = Run({"info", kLimiter});
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("USED BY PROCESS"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("AFTER CREATION"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("they differ for \"HL-Boost Gain\""), std::string::npos) << text.out;
    const Result unknown = Run({"info", "Qor Nothing"});
    EXPECT_EQ(unknown.code, 2);
}

// The advertised defaults and the engine's power-on values differ, and info
// shows both.
TEST_F(QortechTool, InfoShowsSubteraDefaultsBesideItsPowerOnValues)
{
    if (!qortech64::EffectHandle("Qor Subtera"))
        GTEST_SKIP() << "Qor Subtera is not in this build";
    const Result r = Run({"info", "Qor Subtera", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["latencyFrames"], 500);
    // A state size of 0 means that there is no blob, so the state tests above skip this effect.
    // Its settings are covered here and not there.
    EXPECT_EQ(j["stateSize"], 0);
    const auto& enable = j["parameters"][0];
    EXPECT_EQ(enable["name"], "SBTR-Process Enable");
    EXPECT_EQ(enable["default"], 0);
    EXPECT_EQ(enable["usedByProcess"], 1);
    const auto& input = j["parameters"][1];
    EXPECT_EQ(input["name"], "SBTR-Input Gain");
    EXPECT_EQ(input["default"], 0);
    EXPECT_EQ(input["usedByProcess"], -60);
}

// The composite's equaliser bands set by name reach the effect as the
// library takes them; info lists the dynamic parameters with their groups.
TEST_F(QortechTool, LumoraTakesEqualiserBandsByNameAndInfoShowsTheGroups)
{
    if (!qortech64::EffectHandle("Qor Lumora"))
        GTEST_SKIP() << "Qor Lumora is not in this build";
    const Result info = Run({"info", "Qor Lumora", "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    const auto j = nlohmann::json::parse(info.out);
    // The 42 frames reported here are the same number that both Drive calls below take out, so the
    // reference is aligned with the host's output.
    EXPECT_EQ(j["latencyFrames"], 42);
    ASSERT_EQ(j["parameters"].size(), 139u);
    EXPECT_EQ(j["parameters"][0]["group"], "Main");
    // The trailing tab is part of the label the library supplies. JSON output must pass it on
    // unchanged and not trim it.
    EXPECT_EQ(j["parameters"][0]["label"], "Enable\t");
    EXPECT_EQ(j["parameters"][45]["name"], "LUMORA3D-Left DSGN-Peq Band 0 Gain");
    EXPECT_EQ(j["parameters"][45]["group"], "PrimEQ Left");
    const Result table = Run({"info", "Qor Lumora"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("GROUP"), std::string::npos);
    EXPECT_NE(table.out.find("Common (DPRA/Crst)"), std::string::npos);

    // The length is 3857 frames, 17 more than a multiple of 64, so the last block is a partial
    // one.
    const std::size_t frames = 64 * 60 + 17;
    const Planar x = {Signal(frames, 5, 0.3f), Signal(frames, 6, 0.3f)};
    WriteSound(path("in.wav"), x, 48000);
    // The left and right channels get different bands with gains of opposite sign, so settings
    // applied to the wrong side would not match the reference. Parameters not listed keep what the
    // effect holds.
    const std::vector<std::pair<std::string, int>> bands = {{"LUMORA3D-Left DSGN-Peq Band 0 Enable", 1},
                                                            {"LUMORA3D-Left DSGN-Peq Band 0 Frequency", 2000},
                                                            {"LUMORA3D-Left DSGN-Peq Band 0 Gain", 90},
                                                            {"LUMORA3D-Right DSGN-Peq Band 3 Enable", 1},
                                                            {"LUMORA3D-Right DSGN-Peq Band 3 Gain", -60}};
    std::vector<std::string> args = {"process", "Qor Lumora", path("in.wav").string(), path("out.wav").string(), "-q"};
    for (const auto& [name, value] : bands) {
        args.push_back("--set");
        args.push_back(name + "=" + std::to_string(value));
    }
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Sound got = ReadSound(path("out.wav"));
    ASSERT_EQ(got.channels.size(), 2u);
    const Planar expected = Drive(
        "Qor Lumora", x, 2, 48000,
        [&](IQorDSP* fx) {
            for (const auto& [name, value] : bands)
                ASSERT_TRUE(fx->SetParameter(name.c_str(), value)) << name;
        },
        42);
    // This second reference has no band settings. The equality check alone would pass if the
    // library ignored the bands in the host and in the reference alike; requiring a difference
    // from plain on each channel rules that out.
    const Planar plain = Drive("Qor Lumora", x, 2, 48000, {}, 42);
    for (std::size_t c = 0; c < 2; ++c) {
        ExpectSamplesEqual(got.channels[c], expected[c], "band settings");
        EXPECT_NE(got.channels[c], plain[c]) << "the bands changed nothing on channel " << c;
    }
}

TEST_F(QortechTool, DemoRendersEveryCreatableEffect)
{
    const fs::path out = path("demo");
    // The folder does not exist beforehand, so the host has to create it. The summary on stdout is
    // still expected with -q, as the names are searched for in it below.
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
    // Every entry is opened as sound, so a stray file of another kind fails here, and every
    // effect's output must have the programme's 48000 frames, without added latency or tail.
    for (const auto& e : fs::directory_iterator(out)) {
        const Sound s = ReadSound(e.path());
        EXPECT_EQ(s.frames(), 48000u) << e.path();
        ++files;
    }
    // The composite once more per main technology besides its "None".
    const bool lumora = static_cast<bool>(qortech64::EffectHandle("Qor Lumora"));
    // The total is one file per created effect, one for the programme itself and, with the
    // composite present, four more for its other technologies.
    EXPECT_EQ(files, created + 1 + (lumora ? 4u : 0u));
    if (lumora) {
        // Each left channel is compared with all those before it, so the five renderings must
        // differ pairwise. Two equal ones would mean that a technology was not switched on. The
        // peak check excludes silence, which would differ from the others as well.
        std::vector<std::vector<float>> seen;
        for (const char* file : {"qor-lumora.wav", "qor-lumora-vivrax.wav", "qor-lumora-ambra-x.wav",
                                 "qor-lumora-vistora.wav", "qor-lumora-rondix-headphone.wav"}) {
            const Sound s = ReadSound(out / file);
            float peak = 0.0f;
            for (float v : s.channels[0])
                peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.05f) << file;
            for (const auto& other : seen)
                EXPECT_NE(s.channels[0], other) << file;
            seen.push_back(s.channels[0]);
        }
        EXPECT_NE(r.out.find("Qor Lumora (Vistora)"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("LUFS"), std::string::npos);
    EXPECT_NE(r.out.find("real time"), std::string::npos);
    const Sound limited = ReadSound(out / "qor-hard-limiter.wav");
    // The peak is taken over all channels here. The lower bound shows that there is programme in
    // the file, the upper one that the limiter kept it within full scale.
    float peak = 0.0f;
    for (const auto& ch : limited.channels)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.0f);
}

TEST_F(QortechTool, EveryCommandHasHelpWithExamples)
{
    // These are the same five commands that the message for an unknown command lists below; a new
    // command has to be added in both places to be covered.
    for (const char* command : {"list", "info", "process", "demo", "state"}) {
        const Result r = Run({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find("Examples:"), std::string::npos) << command;
    }
    // An empty command line is treated as a usage error and not as a request for help, so it ends
    // with 2 and not 0.
    EXPECT_EQ(Run({}).code, 2);
    const Result unknown = Run({"frobnicate"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("unknown command \"frobnicate\"; commands: list, info, process, state, demo"),
              std::string::npos)
        << unknown.err;
}

TEST_F(QortechTool, VersionNamesTheToolAndTheLibrary)
{
    const Result r = Run({"--version"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The macro is joined to the string literals when the test is compiled, so test, host and
    // library must be built with the same version. The newline in the prefix makes sure that
    // nothing follows the version on the first line.
    EXPECT_EQ(r.out.rfind("qortech " QORTECH_VERSION "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("libqortech64 " QORTECH_VERSION " ("), std::string::npos) << r.out;
}

} // namespace
