#include "commands.hpp"

#include "audio_file.hpp"
#include "effect.hpp"
#include "meter.hpp"
#include "programme.hpp"
#include "progress.hpp"
#include "render.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace qortool {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void CheckInterrupted()
{
    if (g_interrupted)
        throw ToolError(130, "interrupted; nothing was written");
}

// Rows of text cells printed with padded columns.
class Table {
public:
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(const std::string& indent = "  ") const
    {
        std::vector<std::size_t> width;
        for (const auto& row : rows_)
            for (std::size_t c = 0; c < row.size(); ++c) {
                width.resize(std::max(width.size(), row.size()), 0);
                width[c] = std::max(width[c], row[c].size());
            }
        for (const auto& row : rows_) {
            std::string line = indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                if (c + 1 < row.size())
                    line += std::string(width[c] - row[c].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

std::string BlockText(std::uint32_t frames)
{
    return frames ? std::to_string(frames) : "any";
}

std::string Fixed(double value, int decimals)
{
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Seconds(std::int64_t frames, std::uint32_t rate)
{
    const double seconds = static_cast<double>(frames) / rate;
    return Fixed(seconds, seconds < 10.0 ? 2 : 1) + " s";
}

std::string EffectName(IQorDSP* fx, const std::string& requested)
{
    const char* name = fx->GetName();
    return name ? name : requested;
}

std::string DefaultText(const ParamInfo& p)
{
    if (p.enumerated())
        return p.defaultValue >= 0 && static_cast<std::size_t>(p.defaultValue) < p.values.size()
                   ? p.values[static_cast<std::size_t>(p.defaultValue)]
                   : std::string("#") + std::to_string(p.defaultValue);
    return std::to_string(p.defaultValue);
}

std::string UnitText(const ParamInfo& p)
{
    std::string unit = UnitName(p.unit);
    if (p.scale != 0.0f)
        unit += " /" + Fixed(p.scale, p.scale == std::floor(p.scale) ? 0 : 3);
    return unit;
}

json ParamJson(IQorDSP* fx, const ParamInfo& p)
{
    json j;
    j["name"] = p.name;
    j["unit"] = UnitName(p.unit);
    j["unitCode"] = p.unit;
    j["minimum"] = p.minimum;
    j["maximum"] = p.maximum;
    j["scale"] = p.scale;
    j["list"] = p.dynamic ? "dynamic" : "static";
    if (p.enumerated()) {
        j["values"] = p.values;
        j["default"] = DefaultText(p);
        j["defaultIndex"] = p.defaultValue;
    } else {
        j["default"] = p.defaultValue;
    }
    const auto current = ReadValue(fx, p);
    if (!current)
        j["current"] = nullptr;
    else if (p.enumerated())
        j["current"] = *current;
    else
        j["current"] = std::stoll(*current);
    return j;
}

std::string Slug(const std::string& name)
{
    std::string slug;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            slug += static_cast<char>(std::tolower(u));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "effect" : slug;
}

// Writes planar channels as one float file beside its target, then renames.
void WritePlanar(const fs::path& path, const std::vector<std::vector<float>>& channels, std::uint32_t rate)
{
    const int count = static_cast<int>(channels.size());
    std::vector<int> ids;
    for (int c = 0; c < count; ++c)
        ids.push_back(c);
    const auto map = FileMapForIds(ids);
    PendingFile pending(path);
    SoundWriter writer(pending.temporary(), path.string(), OutputFormat(path, count, rate, map), count, rate, map);
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<float> interleaved;
    constexpr std::size_t kChunk = 4096;
    for (std::size_t start = 0; start < frames; start += kChunk) {
        const std::size_t n = std::min(kChunk, frames - start);
        interleaved.resize(n * static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < count; ++c)
                interleaved[i * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)] =
                    channels[static_cast<std::size_t>(c)][start + i];
        writer.write(interleaved.data(), static_cast<sf_count_t>(n));
    }
    writer.close();
    pending.commit();
}

} // namespace

void InstallInterruptHandler()
{
    std::signal(SIGINT, [](int) { g_interrupted = 1; });
}

int RunList(bool asJson)
{
    const auto names = EffectNames();
    json effects = json::array();
    Table table;
    table.add({"EFFECT", "VERSION", "MODULE", "BLOCK IN/OUT", "BLOB", "IN THIS BUILD"});
    for (const auto& name : names) {
        qortech64::EffectHandle fx(name.c_str());
        json j;
        j["name"] = name;
        j["available"] = static_cast<bool>(fx);
        if (fx) {
            const std::uint32_t in = fx->GetInputBlockSize(), out = fx->GetOutputBlockSize();
            const std::string version = FormatVersion(fx->GetVersion());
            const std::string moduleVersion = FormatVersion(fx->GetModuleVersion());
            const std::uint32_t stateSize = StateSize(fx.get());
            j["version"] = version;
            j["moduleVersion"] = moduleVersion;
            j["inputBlockSize"] = in;
            j["outputBlockSize"] = out;
            j["stateSize"] = stateSize;
            table.add({name, version, moduleVersion, BlockText(in) + "/" + BlockText(out),
                       stateSize ? std::to_string(stateSize) + " B" : "-", "yes"});
        } else {
            table.add({name, "-", "-", "-", "-", "no"});
        }
        effects.push_back(std::move(j));
    }
    if (asJson) {
        std::printf("%s\n", json{{"effects", effects}}.dump(2).c_str());
        return kExitOk;
    }
    std::printf("%zu effects:\n", names.size());
    table.print();
    return kExitOk;
}

int RunInfo(const std::string& requested, bool asJson)
{
    auto fx = OpenEffect(requested);
    const std::string name = EffectName(fx.get(), requested);
    const auto params = ReadParameters(fx.get());
    const std::uint32_t stateSize = StateSize(fx.get());

    if (asJson) {
        json j;
        j["name"] = name;
        j["version"] = FormatVersion(fx->GetVersion());
        j["moduleVersion"] = FormatVersion(fx->GetModuleVersion());
        j["inputBlockSize"] = fx->GetInputBlockSize();
        j["outputBlockSize"] = fx->GetOutputBlockSize();
        j["stateSize"] = stateSize;
        j["parameters"] = json::array();
        for (const auto& p : params)
            j["parameters"].push_back(ParamJson(fx.get(), p));
        std::printf("%s\n", j.dump(2).c_str());
        return kExitOk;
    }

    std::printf("%s  version %s (module %s)\n", name.c_str(), FormatVersion(fx->GetVersion()).c_str(),
                FormatVersion(fx->GetModuleVersion()).c_str());
    std::printf("blocks: %s frames in, %s out per Process call; settings blob: %s\n",
                BlockText(fx->GetInputBlockSize()).c_str(), BlockText(fx->GetOutputBlockSize()).c_str(),
                stateSize ? (std::to_string(stateSize) + " bytes").c_str() : "none");
    for (const bool dynamic : {false, true}) {
        std::vector<const ParamInfo*> group;
        for (const auto& p : params)
            if (p.dynamic == dynamic)
                group.push_back(&p);
        if (group.empty())
            continue;
        std::printf("\n%s parameters (%zu):\n", dynamic ? "dynamic" : "static", group.size());
        Table table;
        table.add({"NAME", "UNIT", "RANGE", "DEFAULT", "AFTER CREATION"});
        for (const ParamInfo* p : group) {
            const auto current = ReadValue(fx.get(), *p);
            table.add({p->name, UnitText(*p),
                       p->enumerated() ? std::to_string(p->values.size()) + " values"
                                       : std::to_string(p->minimum) + " to " + std::to_string(p->maximum),
                       DefaultText(*p), current ? *current : "-"});
        }
        table.print();
        bool heading = false;
        for (const ParamInfo* p : group) {
            if (!p->enumerated())
                continue;
            if (!heading)
                std::printf("\nvalues of the enumerated parameters:\n");
            heading = true;
            std::printf("  %s: %s\n", p->name.c_str(), JoinQuoted(p->values).c_str());
        }
    }
    if (params.empty())
        std::printf("\nno parameters\n");
    return kExitOk;
}

int RunProcess(const ProcessOptions& o)
{
    auto fx = OpenEffect(o.effect);
    const std::string name = EffectName(fx.get(), o.effect);
    const auto params = ReadParameters(fx.get());

    Configuration config;
    for (const auto& assignment : o.sets)
        config.settings.push_back(ParseSetting(assignment, params, name));
    if (!o.stateIn.empty()) {
        config.blob = ReadBytes(o.stateIn, "state file");
        config.blobSource = o.stateIn;
    }
    if (!o.stateOut.empty() && StateSize(fx.get()) == 0)
        throw ToolError(kExitEffect, name + " keeps no settings blob, so --state-out cannot be written");

    auto reader = std::make_unique<SoundReader>(o.input);
    const int fileChannels = reader->channels();
    const std::uint32_t rate = reader->sampleRate();
    const ChannelMapping mapping = MapChannels(fileChannels, reader->channelMap());
    for (const auto& text : mapping.notes)
        Note(o.quiet, "note: " + text);

    // The channel count Init gets: the file's layout, widened on request.
    const int channels = o.channels ? o.channels : std::max({mapping.highestId() + 1, o.outChannels, 1});
    for (std::size_t c = 0; c < mapping.ids.size(); ++c)
        if (mapping.ids[c] >= channels)
            Note(o.quiet, "note: file channel " + std::to_string(c + 1) + " (" + ChannelIdName(mapping.ids[c]) +
                              ") lies beyond --channels " + std::to_string(channels) + "; it is not fed to the effect");

    // Output channels: the input's layout, or ids 0..N-1.
    std::vector<int> outIds;
    std::vector<int> outMap;
    if (o.outChannels) {
        for (int id = 0; id < o.outChannels; ++id)
            outIds.push_back(id);
        outMap = FileMapForIds(outIds);
    } else {
        outIds = mapping.ids;
        outMap = mapping.fromMask ? mapping.fileMap : FileMapForIds(outIds);
    }
    const int outCount = static_cast<int>(outIds.size());
    const fs::path outPath(o.output);
    const int format = OutputFormat(outPath, outCount, rate, outMap);

    config.channels = static_cast<std::uint32_t>(channels);
    config.sampleRate = rate;
    const std::uint32_t initRate = Configure(fx.get(), name, config, o.quiet);

    Renderer renderer(fx.get(), name, channels);
    PendingFile pendingAudio(outPath);
    std::optional<PendingFile> pendingState;
    SoundWriter writer(pendingAudio.temporary(), o.output, format, outCount, rate, outMap);
    Note(o.quiet, name + ": " + o.input + " (" + std::to_string(fileChannels) + " ch " + LayoutText(mapping.ids) + ", " +
                      std::to_string(rate) + " Hz, " + Seconds(reader->frames(), rate) + ") -> " + o.output + " (" +
                      std::to_string(outCount) + " ch " + LayoutText(outIds) + "); Init(" + std::to_string(channels) +
                      ", " + std::to_string(initRate) + "), " +
                      (renderer.blockSize() ? "blocks of " + std::to_string(renderer.blockSize()) + " frames"
                                            : "any block size"));


    const std::uint32_t chunk = renderer.chunk();
    std::vector<float> interleavedIn(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(fileChannels));
    std::vector<float> interleavedOut(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(outCount));
    std::vector<std::vector<float>> planarIn(kChannelIds, std::vector<float>(chunk));
    std::vector<std::vector<float>> planarOut(kChannelIds, std::vector<float>(chunk));
    const float* inPtr[kChannelIds] = {};
    float* outPtr[kChannelIds] = {};
    for (std::size_t c = 0; c < mapping.ids.size(); ++c)
        if (const int id = mapping.ids[c]; id >= 0 && id < channels)
            inPtr[id] = planarIn[static_cast<std::size_t>(id)].data();
    for (int id : outIds)
        if (id >= 0)
            outPtr[id] = planarOut[static_cast<std::size_t>(id)].data();

    Progress progress(!o.quiet, reader->frames(), rate);
    std::int64_t done = 0;
    for (;;) {
        CheckInterrupted();
        const sf_count_t got = reader->read(interleavedIn.data(), chunk);
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        for (std::size_t c = 0; c < mapping.ids.size(); ++c) {
            const int id = mapping.ids[c];
            if (id < 0 || id >= channels)
                continue;
            float* dst = planarIn[static_cast<std::size_t>(id)].data();
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = interleavedIn[i * static_cast<std::size_t>(fileChannels) + c];
        }
        renderer.run(inPtr, outPtr, static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < outCount; ++k) {
                const int id = outIds[static_cast<std::size_t>(k)];
                interleavedOut[i * static_cast<std::size_t>(outCount) + static_cast<std::size_t>(k)] =
                    id >= 0 ? planarOut[static_cast<std::size_t>(id)][i] : 0.0f;
            }
        writer.write(interleavedOut.data(), got);
        done += got;
        progress.update(done);
    }
    progress.finish();
    if (const auto& t = renderer.callbackTally(); t.calls)
        Note(o.quiet, "callback: " + std::to_string(t.auxFrames) + " frames of channel 7 (voice aux) in " +
                          std::to_string(t.calls) + " calls");
    writer.close();
    reader.reset(); // OUT may replace IN

    if (!o.stateOut.empty()) {
        const auto blob = ReadState(fx.get());
        if (blob.empty())
            throw ToolError(kExitEffect, name + " returned no settings blob (GetState)");
        pendingState.emplace(fs::path(o.stateOut));
        WriteBytes(pendingState->temporary(), o.stateOut, blob);
    }
    CheckInterrupted();
    pendingAudio.commit();
    if (pendingState)
        pendingState->commit();
    Note(o.quiet, "wrote " + o.output + " (" + std::to_string(done) + " frames)" +
                      (pendingState ? " and " + o.stateOut : ""));
    return kExitOk;
}

int RunDemo(const DemoOptions& o)
{
    const Programme programme = SynthesiseProgramme(o.seconds);
    const fs::path dir(o.directory);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw ToolError(kExitFile, "cannot create the directory " + Quote(o.directory) + (ec ? ": " + ec.message() : ""));

    const std::uint32_t rate = programme.rate;
    const std::size_t frames = programme.frames();
    const double seconds = static_cast<double>(frames) / rate;
    WritePlanar(dir / "programme.wav", programme.channels, rate);
    const std::vector<int> ids = {QOR_CHANNEL_FRONT_LEFT, QOR_CHANNEL_FRONT_RIGHT};
    const Levels in = Measure(programme.channels, ids, rate);

    std::printf("qortech demo: %.1f s stereo programme at %u Hz (drums, bass line, tones, formant voice, silence)\n",
                seconds, rate);
    std::printf("input written to %s\n", (dir / "programme.wav").string().c_str());

    std::vector<std::string> missing;
    std::vector<std::string> failed;
    int rendered = 0;
    for (const auto& requested : EffectNames()) {
        CheckInterrupted();
        qortech64::EffectHandle fx(requested.c_str());
        if (!fx) {
            missing.push_back(requested);
            continue;
        }
        const std::string name = EffectName(fx.get(), requested);
        // One effect that fails is reported; the others still render.
        try {
            Configuration config;
            config.channels = 2;
            config.sampleRate = rate;
            Configure(fx.get(), name, config, o.quiet);
            Renderer renderer(fx.get(), name, 2);

            std::vector<std::vector<float>> out(2, std::vector<float>(frames));
            const float* inPtr[kChannelIds] = {};
            float* outPtr[kChannelIds] = {};
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t pos = 0; pos < frames; pos += renderer.chunk()) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(renderer.chunk(), frames - pos));
                for (int c = 0; c < 2; ++c) {
                    inPtr[c] = programme.channels[static_cast<std::size_t>(c)].data() + pos;
                    outPtr[c] = out[static_cast<std::size_t>(c)].data() + pos;
                }
                renderer.run(inPtr, outPtr, n);
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

            const fs::path file = dir / (Slug(name) + ".wav");
            WritePlanar(file, out, rate);
            const Levels result = Measure(out, ids, rate);
            ++rendered;

            std::printf("\n%s %s -> %s\n", name.c_str(), FormatVersion(fx->GetVersion()).c_str(), file.string().c_str());
            Table table;
            table.add({"", "input", "output"});
            table.add({"peak", Fixed(in.peakDb, 1) + " dBFS", Fixed(result.peakDb, 1) + " dBFS"});
            table.add({"RMS", Fixed(in.rmsDb, 1) + " dBFS", Fixed(result.rmsDb, 1) + " dBFS"});
            table.add({"loudness", Fixed(in.loudness, 1) + " LUFS", Fixed(result.loudness, 1) + " LUFS"});
            table.print();
            const double factor = elapsed > 0.0 ? seconds / elapsed : INFINITY;
            std::printf("  time      %.3f s for %.1f s of audio: %sx real time\n", elapsed, seconds,
                        Fixed(factor, factor < 10 ? 1 : 0).c_str());
        } catch (const ToolError& e) {
            if (e.code() == 130)
                throw;
            std::fflush(stdout);
            std::fprintf(stderr, "qortech: error: %s\n", e.what());
            failed.push_back(name);
        }
    }
    if (!missing.empty())
        std::printf("\nnot in this build: %s\n", JoinQuoted(missing).c_str());
    if (!failed.empty())
        throw ToolError(kExitEffect, "the demo failed for " + JoinQuoted(failed));
    if (rendered == 0)
        throw ToolError(kExitEffect, "no effect can be created in this build");
    return kExitOk;
}

} // namespace qortool
