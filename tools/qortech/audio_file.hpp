// Audio files for the qortech host: libsndfile readers and writers, the
// mapping of file channels to the interface's channel ids, the output format
// an extension names, and output written beside its target and renamed into
// place only when everything succeeded.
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
    std::vector<int> ids;           // per file channel; kUnmapped when the effect gets no id for it
    std::vector<int> fileMap;       // the file's SF_CHANNEL_MAP codes (empty when it has none)
    bool fromMask = false;
    std::vector<std::string> notes; // channels left out, and why
    int highestId() const;
};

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

// The format OUT's extension names (32-bit float WAV without one); throws on
// an extension libsndfile cannot write. fileMap: the channel map to record.
int OutputFormat(const std::filesystem::path& path, int channels, std::uint32_t rate, const std::vector<int>& fileMap);

class SoundWriter {
public:
    SoundWriter(const std::filesystem::path& path, const std::string& shownName, int format, int channels,
                std::uint32_t rate, const std::vector<int>& fileMap);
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

// A file written under a temporary name beside its target; commit() renames
// it into place, destruction without commit removes it.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& temporary() const { return temporary_; }
    const std::filesystem::path& target() const { return target_; }
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

std::vector<unsigned char> ReadBytes(const std::string& path, const char* what);
void WriteBytes(const std::filesystem::path& path, const std::string& shownName, const std::vector<unsigned char>& data);

} // namespace qortool
