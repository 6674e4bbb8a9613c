/*
 * Supports the tool tests in two ways: it runs the qortech binary as a child process, and it
 * drives effects directly inside the test process. Sound files are written and read through
 * libsndfile as one vector per channel, and the test signals are the same on each run. The fixture
 * gives each test an emptied directory, which SetUp must prepare before a command is run or the
 * files are listed. Failures are reported through GoogleTest, and some helpers then return an
 * empty result, so callers should not assume a filled one.
 */
#include "tool_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace qortooltest {

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Inside single quotes the shell leaves everything alone except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'. An empty argument becomes '' and so still counts
// as one.
std::string ShellQuote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Needs at least one channel, and all channels as long as the first, whose length sets the frame
// count. A non-empty map needs one entry per channel and overrides the format argument with
// extensible float WAV.
void WriteSound(const fs::path& path, const Planar& channels, int rate, const std::vector<int>& map, int format)
{
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    info.samplerate = rate;
    info.format = map.empty() ? format : (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    // ASSERT leaves only this function; the calling test carries on unless it checks for a fatal
    // failure.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!map.empty()) {
        std::vector<int> m = map;
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, m.data(), static_cast<int>(m.size() * sizeof(int))), SF_TRUE);
    }
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    // Sample c of frame i lands at i * channels + c, so in stereo the right sample of frame 3 is
    // at index 7.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
    sf_close(f);
}

Sound ReadSound(const fs::path& path)
{
    Sound s;
    // libsndfile expects the format field to be zero when opening a file to read, so the struct is
    // cleared first.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return s;
    }
    s.rate = info.samplerate;
    s.format = info.format;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    s.channels.assign(static_cast<std::size_t>(info.channels),
                      std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < static_cast<std::size_t>(info.frames); ++i)
        for (std::size_t c = 0; c < s.channels.size(); ++c)
            s.channels[c][i] = interleaved[i * s.channels.size() + c];
    // The map is stored only if the file has one; otherwise s.map keeps its initial value.
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        s.map = map;
    sf_close(f);
    return s;
}

std::vector<float> Signal(std::size_t frames, std::uint32_t seed, float amplitude)
{
    std::vector<float> x(frames);
    // The generator relies on unsigned wraparound, so a seed gives the same samples on every
    // platform. Adding 1 gives seed 0 a nonzero start.
    std::uint32_t s = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < frames; ++i) {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, and dividing by 2^23 then subtracting 1 maps them
        // to the range from -1 up to but not including 1.
        const float noise = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
        // Every second of three 300-frame stretches is louder: frames 300 to 599, 1200 to 1499 and
        // so on. Peaks can reach 2.5 times the amplitude, so 0.5 may go up to 1.25.
        const float burst = (i / 300) % 3 == 1 ? 2.5f : 1.0f;
        x[i] = amplitude * burst * noise;
    }
    return x;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the context argument.
    QorTechEnumProcesses([](const char* n, void* c) { static_cast<std::vector<std::string>*>(c)->emplace_back(n); },
                         &names);
    return names;
}

std::vector<std::string> CreatableNames()
{
    std::vector<std::string> names;
    for (const auto& name : Names())
        if (qortech64::EffectHandle(name.c_str()))
            names.push_back(name);
    return names;
}

// Returns seven channels of the input's length, whatever the channel count. The effect is fed
// extra silence for the delay, and the same number of frames is cut from the front, which lines
// the output up with the input.
Planar Drive(const std::string& effect, const Planar& in, std::uint32_t channels, std::uint32_t rate,
             const std::function<void(IQorDSP*)>& settings, std::size_t delay)
{
    qortech64::EffectHandle fx(effect.c_str());
    if (!fx) {
        ADD_FAILURE() << effect << " cannot be created";
        return {};
    }
    EXPECT_TRUE(fx->Init(channels, rate));
    if (settings)
        settings(fx.get());
    const std::size_t frames = in.front().size();
    const std::size_t total = frames + delay;
    // A reported size of 0 is taken to mean that no block size is prescribed.
    const std::uint32_t block = fx->GetInputBlockSize() ? fx->GetInputBlockSize() : 4096;
    // The last block may run past the total, so there is room for one more. With 10000 frames, no
    // delay and blocks of 4096, the third block ends at 12288.
    Planar out(7, std::vector<float>(total + block));
    std::vector<float> inBuf(7 * block), outBuf(7 * block);
    ChannelNode inNodes[7], outNodes[7];
    for (std::uint32_t id = 0; id < 7; ++id) {
        // The input list ends after the requested channels, while the output list offers all seven
        // ids. With two channels, input 0 links to 1 and stops.
        inNodes[id] = {inBuf.data() + id * block, id, 0, id + 1 < channels ? &inNodes[id + 1] : nullptr};
        outNodes[id] = {outBuf.data() + id * block, id, 0, id + 1 < 7 ? &outNodes[id + 1] : nullptr};
    }
    for (std::size_t pos = 0; pos < total; pos += block) {
        // Clearing both buffers keeps the previous block out of the padding at the end and out of
        // any output channel the effect leaves unwritten.
        std::fill(inBuf.begin(), inBuf.end(), 0.0f);
        std::fill(outBuf.begin(), outBuf.end(), 0.0f);
        for (std::size_t c = 0; c < in.size() && c < channels; ++c)
            for (std::size_t i = 0; i < block && pos + i < frames; ++i)
                inBuf[c * block + i] = in[c][pos + i];
        EXPECT_TRUE(fx->Process(inNodes, outNodes, block));
        for (std::size_t c = 0; c < 7; ++c)
            std::copy_n(outBuf.begin() + static_cast<std::ptrdiff_t>(c * block), block,
                        out[c].begin() + static_cast<std::ptrdiff_t>(pos));
    }
    for (auto& channel : out) {
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(delay));
        channel.resize(frames);
    }
    return out;
}

Planar DriveLimiter(const Planar& in, const std::function<void(IQorDSP*)>& settings, std::uint32_t rate)
{
    Planar out = Drive(kLimiter, in, 2, rate, settings, kLimiterDelay);
    out.resize(2);
    return out;
}

// Finds which outputs the effect touches by filling them with a marker value and processing one
// silent block. Written zeros count as written, because they replace the marker.
std::vector<int> WrittenIds(const std::string& effect, std::uint32_t channels, std::uint32_t rate)
{
    qortech64::EffectHandle fx(effect.c_str());
    EXPECT_TRUE(fx->Init(channels, rate));
    const std::uint32_t block = fx->GetInputBlockSize() ? fx->GetInputBlockSize() : 512;
    std::vector<float> inBuf(7 * block, 0.0f), outBuf(7 * block, -12345.0f);
    ChannelNode inNodes[7], outNodes[7];
    for (std::uint32_t id = 0; id < 7; ++id) {
        inNodes[id] = {inBuf.data() + id * block, id, 0, id + 1 < channels ? &inNodes[id + 1] : nullptr};
        outNodes[id] = {outBuf.data() + id * block, id, 0, id + 1 < 7 ? &outNodes[id + 1] : nullptr};
    }
    EXPECT_TRUE(fx->Process(inNodes, outNodes, block));
    std::vector<int> written;
    for (std::uint32_t id = 0; id < 7; ++id)
        if (std::any_of(outBuf.begin() + id * block, outBuf.begin() + (id + 1) * block,
                        [](float x) { return x != -12345.0f; }))
            written.push_back(static_cast<int>(id));
    return written;
}

// Checks the 24-byte header and the effect name after it, then returns the rest. A 10-byte name
// and a 12-byte blob make a 46-byte file.
std::string StateBlob(const std::string& file, const std::string& effect)
{
    const std::string bytes = Slurp(file);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Reads little-endian, highest byte first. The cast to unsigned char stops bytes from 0x80
        // up being sign-extended into the upper bits.
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
        return v;
    };
    // The size test has to come first, since the header fields are read up to byte 23.
    if (bytes.size() < 24 || bytes.compare(0, 8, "QORSTATE") != 0) {
        ADD_FAILURE() << file << " has no state header";
        return {};
    }
    EXPECT_EQ(u32(8), 1u) << "format version";
    const std::uint32_t nameSize = u32(16), blobSize = u32(20);
    EXPECT_EQ(bytes.size(), 24u + nameSize + blobSize);
    EXPECT_EQ(bytes.substr(24, nameSize), effect);
    qortech64::EffectHandle fx(effect.c_str());
    EXPECT_EQ(u32(12), fx->GetVersion()) << "effect version";
    return bytes.substr(24 + nameSize);
}

// Compares exactly, with no tolerance, and stops at the first difference to avoid a message per
// frame. A NaN fails even against another NaN.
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

void QortechTool::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would otherwise create nested
    // directories.
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::path(QORTECH_TEST_WORK) / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

Result QortechTool::Run(const std::vector<std::string>& args, const std::string& env) const
{
    // The environment prefix is inserted as it stands, so the caller must quote its value.
    std::string command = env.empty() ? "" : env + " ";
    command += ShellQuote(QORTECH_BINARY);
    for (const auto& a : args) {
        command += ' ';
        command += ShellQuote(a);
    }
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    // With standard input at /dev/null, a tool that tries to read gets end of file and does not
    // block the test.
    command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Result r;
    // -1 marks a shell that did not exit normally, and it cannot be confused with a real exit
    // code.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    // The capture files are removed so that Listing and Contents do not show them among the tool's
    // own output.
    fs::remove(out);
    fs::remove(err);
    return r;
}

Result QortechTool::RunOnTestEffects(const std::vector<std::string>& args) const
{
    // The variable applies to the child only; effects created in the test process are not
    // affected.
    return Run(args, "LD_LIBRARY_PATH=" + ShellQuote(QORTECH_TEST_EFFECTS));
}

std::vector<std::string> QortechTool::Listing() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting is what makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> QortechTool::Contents() const
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.is_regular_file())
            files[e.path().filename().string()] = Slurp(e.path());
    return files;
}

fs::path QortechTool::StereoInput(std::size_t frames, float amplitude, int rate)
{
    const fs::path in = path("in.wav");
    // Different seeds make left and right differ, so swapped or duplicated channels show up.
    WriteSound(in, {Signal(frames, 1, amplitude), Signal(frames, 2, amplitude)}, rate);
    return in;
}

} // namespace qortooltest
