// A real LV2 host on files: lv2apply (lilv-utils) runs every plugin of the
// built bundle over a test file, and the result equals `qortech process` on
// the same file with the same settings, bit for bit, once the plugin's FIFO
// delay is taken off (and, where qortech compensates latency, the whole
// reported latency).
#include "bundle_cases.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lv2test {
namespace {

namespace fs = std::filesystem;
using Planar = std::vector<std::vector<float>>;

// Wraps an argument in single quotes for the shell. A quote inside it closes the string, adds an
// escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the raw status of std::system, which callers compare with 0 and do not read as an exit
// code. Standard output and error share one log file that the next call overwrites, so the text
// has to be collected here, before another command runs.
int Shell(const std::string& command, std::string* output = nullptr)
{
    const fs::path log = fs::path(QORTECH64_LV2_TEST_WORK) / "command.log";
    const int status = std::system((command + " >" + Quote(log.string()) + " 2>&1").c_str());
    if (output) {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        *output = s.str();
    }
    return status;
}

// The first channel sets the frame count, so x needs at least one channel and the others must be
// no shorter. The float format keeps the samples bit for bit, which the exact comparison later
// relies on.
void Write(const fs::path& path, const Planar& x)
{
    SF_INFO info{};
    info.channels = static_cast<int>(x.size());
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved(x[0].size() * x.size());
    // Frame i of channel c goes to i * channels + c: with two channels, frame 3 of channel 1 lands
    // at 7. Read undoes the same layout.
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(x[0].size()));
    sf_close(f);
}

// A file that cannot be opened gives no channels at all, and ExpectShifted then reports the
// differing channel counts.
Planar Read(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Planar x(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            x[c][i] = interleaved[i * x.size() + c];
    return x;
}

// y[n + shift] == ref[n] for every frame both hold.
void ExpectShifted(const Planar& y, const Planar& ref, std::size_t shift, const std::string& what)
{
    ASSERT_EQ(y.size(), ref.size()) << what;
    for (std::size_t c = 0; c < y.size(); ++c) {
        // The frames both signals hold once y is shifted: 48000 frames in each and a shift of 256
        // leave 47744 to compare. The subtraction is unsigned, so shift must not exceed the length
        // of y.
        const std::size_t n = std::min(y[c].size() - shift, ref[c].size());
        // The value n stands for "no difference"; the loop ends at the first frame that differs,
        // which the message then names.
        std::size_t bad = n;
        for (std::size_t i = 0; i < n && bad == n; ++i)
            if (y[c][i + shift] != ref[c][i])
                bad = i;
        EXPECT_EQ(bad, n) << what << ", channel " << c << ": first difference at frame " << bad;
        // More than half of y has to be compared, so that a very short reference cannot pass on a
        // few equal frames.
        EXPECT_GT(n, y[c].size() / 2) << what;
    }
}

TEST(Lv2apply, EveryPluginMatchesTheQortechTool)
{
    if (!fs::exists(LV2APPLY))
        GTEST_SKIP() << "lv2apply (Debian: lilv-utils) is not installed";
    const fs::path work = fs::path(QORTECH64_LV2_TEST_WORK) / "apply";
    fs::create_directories(work);
    const std::string lv2Path = fs::path(QORTECH64_LV2_BUNDLE).parent_path().string();
    std::string help;
    // The option's presence in the help text decides which comparisons run; the command's status
    // is not looked at.
    Shell(Quote(QORTECH_BINARY) + " process --help", &help);
    const bool compensates = help.find("--no-latency-compensation") != std::string::npos;

    World world;
    for (const Case& c : BundleCases(world)) {
        SCOPED_TRACE(c.label());
        const fs::path in = work / ("in" + std::to_string(c.inputs) + ".wav");
        Write(in, Programme(c.inputs, 48000));
        const fs::path out = work / "lv2apply.wav";
        // A sanitized plugin needs its run-times in front of lv2apply's.
        const std::string preload = HOST_PRELOAD;
        std::string command = (preload.empty() ? ""
                                               : "LD_PRELOAD=" + Quote(preload) + " ASAN_OPTIONS=detect_leaks=0 ") +
                              "LV2_PATH=" + Quote(lv2Path) + " " + Quote(LV2APPLY) + " -i " + Quote(in.string()) +
                              " -o " + Quote(out.string());
        // lv2apply knows ports by symbol and takes numbers, so names and value strings are
        // translated through the bundle's own data. The tool below gets the same settings as
        // parameter names and text.
        for (const Setting& s : c.settings)
            command += " -c " + PortSymbol(world, c.uri, s.name) + " " + std::to_string(PortValue(world, c.uri, s));
        std::string log;
        ASSERT_EQ(Shell(command + " " + c.uri, &log), 0) << command << "\n" << log;
        const Planar y = Read(out);

        // This second instance, in the test's own process, is there for its latency port; its
        // audio output is not compared.
        Plugin plugin(world, c.uri);
        ApplyToPorts(world, plugin, c);
        plugin.Activate();
        plugin.Run(0); // the latency port for these settings
        const std::uint32_t fifo = FifoFrames(c, plugin);

        std::string tool = Quote(QORTECH_BINARY) + " process " + Quote(c.effect) + " " + Quote(in.string());
        for (const Setting& s : c.settings)
            tool += " --set " + Quote(s.name + "=" + s.value);
        // An LV2 host has no process callback; the tool always passes one,
        // and Parlo+ without one is what its disabled state gives the tool.
        if (c.effect == "Qor Parlo+")
            tool += " --set " + Quote("PRLP-Process Enable=0");
        // The tool is given the larger of the two counts, as LibraryRun gives Init: a
        // 5.1-to-stereo case passes 6 channels and 2 output channels.
        tool += " --channels " + std::to_string(std::max(c.inputs, c.outputs)) + " --out-channels " +
                std::to_string(c.outputs) + " -q";
        const fs::path raw = work / "raw.wav";
        ASSERT_EQ(Shell(tool + " " + Quote(raw.string()) + (compensates ? " --no-latency-compensation" : ""), &log), 0)
            << tool << "\n"
            << log;
        // Without compensation the tool's file still contains the effect's own delay, so the FIFO
        // alone separates the two. The aligned file below has that delay removed, and y then lags
        // it by the whole reported latency.
        ExpectShifted(y, Read(raw), fifo, "after the FIFO's delay");
        if (compensates) {
            const fs::path aligned = work / "aligned.wav";
            ASSERT_EQ(Shell(tool + " " + Quote(aligned.string()), &log), 0) << tool << "\n" << log;
            ExpectShifted(y, Read(aligned), static_cast<std::size_t>(plugin.Latency()), "after the reported latency");
        }
    }
}

} // namespace
} // namespace lv2test
