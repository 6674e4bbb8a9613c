// Running the built qortech host on files the tests generate, and the
// references its output is checked against: the library driven directly
// through the public interface, the way the host is documented to drive it.
#pragma once

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qortooltest {

namespace fs = std::filesystem;

using Planar = std::vector<std::vector<float>>;

constexpr const char* kLimiter = "Qor Hard Limiter";
constexpr std::uint32_t kLimiterDelay = 240;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

struct Sound {
    int rate = 0;
    int format = 0;
    Planar channels;
    std::vector<int> map;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

std::string Slurp(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ShellQuote(const std::string& arg);

// A float file; a channel map makes it WAVE_FORMAT_EXTENSIBLE with that mask.
void WriteSound(const fs::path& path, const Planar& channels, int rate, const std::vector<int>& map = {},
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);
Sound ReadSound(const fs::path& path);

// Deterministic noise with a few bursts over full scale, so the limiter works.
std::vector<float> Signal(std::size_t frames, std::uint32_t seed, float amplitude);

std::vector<std::string> Names();
std::vector<std::string> CreatableNames();

// The effect driven directly: Init(channels, rate), then the settings, then
// in[c] as channel id c (ids past in.size() silent) in calls of the block
// size the effect asks for, or of 4096 frames, the last one padded; `delay`
// frames of silence after the input and as many dropped at the start.
// Returns the seven output ids, each the input's length.
Planar Drive(const std::string& effect, const Planar& in, std::uint32_t channels, std::uint32_t rate,
             const std::function<void(IQorDSP*)>& settings = {}, std::size_t delay = 0);

// The limiter as the host runs a stereo file by default: delay compensated.
Planar DriveLimiter(const Planar& in, const std::function<void(IQorDSP*)>& settings = {}, std::uint32_t rate = 48000);

// The ids an effect writes after Init(channels, rate), by a marker in every
// output buffer before one call.
std::vector<int> WrittenIds(const std::string& effect, std::uint32_t channels, std::uint32_t rate);

// The blob of a state file (the layout the README gives); fails the test
// when the header is not that of `effect`.
std::string StateBlob(const std::string& file, const std::string& effect);

void ExpectSamplesEqual(const std::vector<float>& actual, const std::vector<float>& expected, const char* what);
void ExpectSilent(const std::vector<float>& x, const char* what);

// A fresh folder per test, and the host run in it.
class QortechTool : public ::testing::Test {
protected:
    void SetUp() override;

    fs::path path(const std::string& name) const { return dir_ / name; }

    // env: assignments put before the command ("LD_LIBRARY_PATH=...").
    Result Run(const std::vector<std::string>& args, const std::string& env = {}) const;
    // The same host on the test effect library in place of the real one.
    Result RunOnTestEffects(const std::vector<std::string>& args) const;

    // Files in the work folder, so a leftover temporary shows.
    std::vector<std::string> Listing() const;
    // Every file in the folder with its bytes.
    std::map<std::string, std::string> Contents() const;

    fs::path StereoInput(std::size_t frames, float amplitude = 0.6f, int rate = 48000);

    fs::path dir_;
};

} // namespace qortooltest
