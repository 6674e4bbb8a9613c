/*
 * Opens, reads and writes sound files through libsndfile and translates between speaker positions
 * in a file and the effect's channel ids. A SoundReader fetches the channel map once, on opening;
 * MapChannels turns such a map into ids and FileMapForIds goes the other way for output.
 * OutputFormat has to settle the format code before a SoundWriter exists, because the writer takes
 * the code as given and derives from it whether to clip. Failures leave as ToolError, with
 * kExitFile for trouble with a file and kExitUsage for a format request that cannot be met.
 */
#include "audio_file.hpp"

#include "effect.hpp"
#include "interrupt.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace qortool {

namespace fs = std::filesystem;

// Ids outside 0 to 6, kUnmapped included, read as "-", so callers need no check of their own. The
// names are indexed by the ids IdForMapCode returns, so their order must follow the QOR_CHANNEL_
// values.
const char* ChannelIdName(int id)
{
    static const char* const kNames[kChannelIds] = {"L", "R", "C", "LFE", "Ls", "Rs", "Bs"};
    return id >= 0 && id < kChannelIds ? kNames[id] : "-";
}

// The search starts from kUnmapped, so a mapping that feeds nothing, or has no channels, gives -1;
// ids {0, -1, 3} give 3.
int ChannelMapping::highestId() const
{
    int highest = kUnmapped;
    for (int id : ids)
        highest = std::max(highest, id);
    return highest;
}

std::string LayoutText(const std::vector<int>& ids)
{
    std::string out;
    for (int id : ids) {
        if (!out.empty())
            out += ' ';
        out += ChannelIdName(id);
    }
    return out;
}

namespace {

// Several positions fold into one id: rear left and side left both become left surround. A file
// that has both therefore yields the same id twice, which MapChannels has to settle.
int IdForMapCode(int code)
{
    switch (code) {
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return QOR_CHANNEL_FRONT_LEFT;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return QOR_CHANNEL_FRONT_RIGHT;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return QOR_CHANNEL_CENTER;
    case SF_CHANNEL_MAP_LFE: return QOR_CHANNEL_SUBWOOFER;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT: return QOR_CHANNEL_LEFT_SURROUND;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT: return QOR_CHANNEL_RIGHT_SURROUND;
    case SF_CHANNEL_MAP_REAR_CENTER: return QOR_CHANNEL_BACK_SURROUND;
    default: return kUnmapped;
    }
}

// With a null file libsndfile gives the error of the last failed open, which is why the open
// failures below pass nullptr.
std::string ErrorText(SNDFILE* file) { return sf_strerror(file); }

} // namespace

// A map is followed only if it has one code per channel; a map of another length is ignored,
// leaving fileMap empty and fromMask false, and the channel's position then serves as its id.
ChannelMapping MapChannels(int channels, const std::vector<int>& fileMap)
{
    ChannelMapping m;
    // The clamp keeps a negative count from turning into a huge size. For zero or fewer channels
    // both paths below are skipped and ids stays empty.
    m.ids.assign(static_cast<std::size_t>(std::max(channels, 0)), kUnmapped);
    if (channels == 1) {
        m.ids[0] = QOR_CHANNEL_FRONT_LEFT;
        return m;
    }
    if (static_cast<int>(fileMap.size()) == channels && channels > 0) {
        m.fileMap = fileMap;
        m.fromMask = true;
        // The first file channel with a given id keeps it. For the map side left, side right, rear
        // left, rear right, channels 1 and 2 become Ls and Rs, while 3 and 4 stay unmapped with a
        // note each.
        bool taken[kChannelIds] = {};
        for (int c = 0; c < channels; ++c) {
            const int id = IdForMapCode(fileMap[static_cast<std::size_t>(c)]);
            if (id == kUnmapped)
                m.notes.push_back("file channel " + std::to_string(c + 1) +
                                  " has a speaker position without a channel id; it is not fed to the effect");
            else if (taken[id])
                m.notes.push_back("file channel " + std::to_string(c + 1) + " is a second " + ChannelIdName(id) +
                                  "; only the first is fed to the effect");
            else {
                taken[id] = true;
                m.ids[static_cast<std::size_t>(c)] = id;
            }
        }
        return m;
    }
    // No channel mask: the usual order L R C LFE Ls Rs Bs (1 = mono, 6 = 5.1, 7 = 6.1).
    for (int c = 0; c < channels; ++c) {
        // An eight-channel file without a map fills ids 0 to 6, and channel 8 gets a note.
        if (c < kChannelIds)
            m.ids[static_cast<std::size_t>(c)] = c;
        else
            m.notes.push_back("file channel " + std::to_string(c + 1) +
                              " lies beyond the seven channel ids; it is "
                              "not fed to the effect");
    }
    return m;
}

SoundReader::SoundReader(const std::string& path) : path_(path)
{
    std::error_code ec;
    // The error_code overload does not throw, so a path that does not exist falls through to
    // sf_open and gets its message there.
    if (fs::is_directory(path, ec))
        throw ToolError(kExitFile, "cannot read " + Quote(path) + ": it is a directory");
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_)
        throw ToolError(kExitFile, "cannot read " + Quote(path) + ": " + ErrorText(nullptr));
    if (info_.channels <= 0 || info_.samplerate <= 0) {
        // A destructor does not run for an object whose constructor throws, so the handle has to
        // be closed here.
        sf_close(file_);
        file_ = nullptr;
        throw ToolError(kExitFile, "cannot read " + Quote(path) + ": no channels or no sample rate");
    }
    // The command fills one int per channel but takes the buffer size in bytes. If the file has no
    // map, map_ stays empty, which MapChannels treats as no mask.
    std::vector<int> map(static_cast<std::size_t>(info_.channels));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        map_ = std::move(map);
}

SoundReader::~SoundReader()
{
    if (file_)
        sf_close(file_);
}

// Counts are frames, so the buffer must hold frames times channels floats. A short count passes as
// the end of the file only when libsndfile reports no error.
sf_count_t SoundReader::read(float* interleaved, sf_count_t frames)
{
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    CheckInterrupted(); // a signal cuts a read from a pipe short
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
        throw ToolError(kExitFile, "cannot read " + Quote(path_) + ": " + ErrorText(file_));
    return got;
}

std::vector<int> FileMapForIds(const std::vector<int>& ids)
{
    // The codes the WAV channel mask knows (it has no separate "front" left).
    static const int kCodes[kChannelIds] = {
        SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,      SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_REAR_CENTER};
    // The counterpart of MapChannels giving a lone channel id 0: {0} becomes mono, while {0, 1}
    // becomes left and right.
    if (ids.size() == 1 && ids[0] == QOR_CHANNEL_FRONT_LEFT)
        return {SF_CHANNEL_MAP_MONO};
    std::vector<int> map;
    for (int id : ids)
        map.push_back(id >= 0 && id < kChannelIds ? kCodes[id] : SF_CHANNEL_MAP_INVALID);
    return map;
}

// The match is exact after lower-casing, so "Float" is accepted and "16bit" is not.
std::optional<SampleBits> ParseSampleBits(const std::string& text)
{
    const std::string t = Lower(text);
    if (t == "16")
        return SampleBits::k16;
    if (t == "24")
        return SampleBits::k24;
    if (t == "32")
        return SampleBits::k32;
    if (t == "float")
        return SampleBits::kFloat;
    return std::nullopt;
}

namespace {

const char* BitsText(SampleBits bits)
{
    switch (bits) {
    case SampleBits::k16: return "16-bit";
    case SampleBits::k24: return "24-bit";
    case SampleBits::k32: return "32-bit integer";
    case SampleBits::kFloat: return "float";
    default: return "default";
    }
}

} // namespace

// The extension picks the major format and a list of candidate subtypes; the first candidate
// libsndfile accepts at this channel count and rate wins. For "take.flac" without a chosen size,
// float is refused and 24-bit PCM is returned.
int OutputFormat(const fs::path& path, int channels, std::uint32_t rate, const std::vector<int>& fileMap,
                 SampleBits bits)
{
    std::string ext = Lower(path.extension().string());
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);

    // Plain mono or stereo says no more than the channel count does, so such a WAV needs no mask.
    // Codes for left and right stay SF_FORMAT_WAV, while left and centre become SF_FORMAT_WAVEX.
    const bool plainLayout = fileMap.empty() || fileMap == std::vector<int>{SF_CHANNEL_MAP_MONO} ||
                             fileMap == std::vector<int>{SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT} ||
                             fileMap == std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
    int major = 0;
    bool sized = true; // the format stores PCM or float samples of a chosen size
    // Tried from front to back, so the order is the preference.
    std::vector<int> subtypes = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    if (ext.empty() || ext == "wav" || ext == "wave")
        // The extensible header carries the channel mask.
        major = (channels > 2 || !plainLayout) ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    else if (ext == "aif" || ext == "aiff" || ext == "aifc")
        major = SF_FORMAT_AIFF;
    else if (ext == "ogg" || ext == "oga") {
        major = SF_FORMAT_OGG;
        subtypes = {SF_FORMAT_VORBIS};
        sized = false;
    } else if (ext == "opus") {
        major = SF_FORMAT_OGG;
        subtypes = {SF_FORMAT_OPUS};
        sized = false;
    } else if (ext == "mp3") {
        major = SF_FORMAT_MPEG;
        subtypes = {SF_FORMAT_MPEG_LAYER_III};
        sized = false;
    } else {
        // Other extensions are looked up in libsndfile's own list, so what is accepted depends on
        // the library in use. A major of 0 means nothing has matched yet and keeps the loop going.
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(int));
        for (int i = 0; i < count && major == 0; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) == 0 && info.extension &&
                Lower(info.extension) == ext)
                major = info.format;
        }
    }
    if (major == 0)
        throw ToolError(kExitUsage, "cannot tell an audio format from the extension of " + Quote(path.string()) +
                                        " (try .wav, .flac, .aiff, .caf, .w64, .ogg)");
    // An explicit size leaves a single candidate, so the file is never quietly written with
    // another one.
    if (bits != SampleBits::kDefault) {
        if (!sized)
            throw ToolError(kExitUsage, "--bits does not apply to " + Quote(path.string()) +
                                            ": the format is compressed with a sample size of its own");
        switch (bits) {
        case SampleBits::k16: subtypes = {SF_FORMAT_PCM_16}; break;
        case SampleBits::k24: subtypes = {SF_FORMAT_PCM_24}; break;
        case SampleBits::k32: subtypes = {SF_FORMAT_PCM_32}; break;
        default: subtypes = {SF_FORMAT_FLOAT}; break;
        }
    }
    for (int subtype : subtypes) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = static_cast<int>(rate);
        info.format = major | subtype;
        if (sf_format_check(&info))
            return info.format;
    }
    // Probing again with 16-bit samples tells two refusals apart: if it passes, the sample size is
    // to blame; if not, the last error names the channels and rate.
    if (bits != SampleBits::kDefault) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = static_cast<int>(rate);
        info.format = major | SF_FORMAT_PCM_16;
        if (sf_format_check(&info)) // the channels fit: the sample size is what the format lacks
            throw ToolError(kExitUsage, "the format of " + Quote(path.string()) + " cannot hold " + BitsText(bits) +
                                            " samples (FLAC holds 16 or 24 bits; WAV, AIFF, CAF and W64 all four)");
    }
    throw ToolError(kExitUsage, "the format of " + Quote(path.string()) + " cannot hold " + std::to_string(channels) +
                                    " channels at " + std::to_string(rate) + " Hz");
}

// Only the subtype bits count. A subtype not listed is taken as integer, so another float-based
// one would have to be added here.
bool ClipsOvers(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_III: return false;
    default: return true;
    }
}

std::string SampleFormatText(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    default: return "compressed";
    }
}

SoundWriter::SoundWriter(int fd, const std::string& shownName, int format, int channels, std::uint32_t rate,
                         const std::vector<int>& fileMap)
    : shown_(shownName)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    info.format = format;
    // SF_FALSE keeps libsndfile from closing the descriptor, which remains the caller's to close.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_)
        throw ToolError(kExitFile, "cannot write " + Quote(shown_) + ": " + ErrorText(nullptr));
    // A map of another length is skipped and the file goes out unlabelled. The map belongs to the
    // header, so it is set before any samples are written.
    if (static_cast<int>(fileMap.size()) == channels) {
        std::vector<int> map = fileMap;
        // The WAV channel mask has one bit for left whether a map says front left or left.
        for (int& code : map)
            code = code == SF_CHANNEL_MAP_FRONT_LEFT     ? SF_CHANNEL_MAP_LEFT
                   : code == SF_CHANNEL_MAP_FRONT_RIGHT  ? SF_CHANNEL_MAP_RIGHT
                   : code == SF_CHANNEL_MAP_FRONT_CENTER ? SF_CHANNEL_MAP_CENTER
                                                         : code;
        sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    }
    if (ClipsOvers(format))
        // Integer formats clip overs rather than wrap them (the host counts them).
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Serves the paths that leave without close(), such as an exception. The result of sf_close is
// dropped, so only close() can report a failure to finish the file.
SoundWriter::~SoundWriter()
{
    if (file_)
        sf_close(file_);
}

void SoundWriter::write(const float* interleaved, sf_count_t frames)
{
    if (frames > 0 && sf_writef_float(file_, interleaved, frames) != frames)
        throw ToolError(kExitFile, "cannot write " + Quote(shown_) + ": " + ErrorText(file_));
}

// Clearing file_ first keeps the destructor from closing the handle a second time when this
// throws. A repeated call does nothing.
void SoundWriter::close()
{
    if (!file_)
        return;
    SNDFILE* file = file_;
    file_ = nullptr;
    if (sf_close(file) != 0)
        throw ToolError(kExitFile, "cannot finish " + Quote(shown_));
}

// An empty file gives an empty vector, not an error; `what` names the kind of file in the
// messages.
std::vector<unsigned char> ReadBytes(const std::string& path, const char* what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(kExitFile, std::string("cannot read ") + what + " " + Quote(path));
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ToolError(kExitFile, std::string("cannot read ") + what + " " + Quote(path));
    return data;
}

} // namespace qortool
