// Audio files for the qortech host: libsndfile readers and writers, the
// mapping of file channels to the interface's channel ids and the output
// format an extension (and --bits) names.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qortool {

constexpr int kChannelIds = 7; // front left .. back surround
constexpr int kUnmapped = -1;

const char* ChannelIdName(int id);
// The ids as names, "L R C LFE Ls Rs" ("-" for an unmapped channel).
std::string LayoutText(const std::vector<int>& ids);

// File channel -> channel id, and whether a channel mask decided it.
struct ChannelMapping {
    std::vector<int> ids;     // per file channel; kUnmapped when the effect gets no id for it
    std::vector<int> fileMap; // the file's SF_CHANNEL_MAP codes (empty when it has none)
    bool fromMask = false;
    std::vector<std::string> notes; // channels left out, and why
    int highestId() const;
};

// A single channel is mono (id 0) whatever its mask says: sox labels 24-bit
// and float mono files front centre.
ChannelMapping MapChannels(int channels, const std::vector<int>& fileMap);

class SoundReader {
public:
    explicit SoundReader(const std::string& path);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    int channels() const { return info_.channels; }
    std::uint32_t sampleRate() const { return static_cast<std::uint32_t>(info_.samplerate); }
    sf_count_t frames() const { return info_.frames; }
    const std::vector<int>& channelMap() const { return map_; }
    // Interleaved frames; returns how many were read (fewer only at the end).
    sf_count_t read(float* interleaved, sf_count_t frames);

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::vector<int> map_;
};

// Sample size asked for with --bits; kDefault lets the format choose (float
// where it can hold it, else 24 then 16 bits).
enum class SampleBits { kDefault, k16, k24, k32, kFloat };
// "16", "24", "32" or "float"; nullopt for anything else.
std::optional<SampleBits> ParseSampleBits(const std::string& text);

// The format OUT's extension names (32-bit float WAV without one); throws on
// an extension libsndfile cannot write or a sample size the format cannot
// hold. fileMap: the channel map to record.
int OutputFormat(const std::filesystem::path& path, int channels, std::uint32_t rate, const std::vector<int>& fileMap,
                 SampleBits bits = SampleBits::kDefault);
// Whether a format stores integer samples, so that overs are clipped.
bool ClipsOvers(int format);
// "16-bit PCM", "32-bit float" ...: the sample format, for messages.
std::string SampleFormatText(int format);

class SoundWriter {
public:
    // Writes into fd (left open); shownName names it in messages.
    SoundWriter(int fd, const std::string& shownName, int format, int channels, std::uint32_t rate,
                const std::vector<int>& fileMap);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void write(const float* interleaved, sf_count_t frames);
    void close();

private:
    std::string shown_;
    SNDFILE* file_ = nullptr;
};

// The channel-map codes that label channel ids in an output file.
std::vector<int> FileMapForIds(const std::vector<int>& ids);

std::vector<unsigned char> ReadBytes(const std::string& path, const char* what);

} // namespace qortool
