/*
 * Carries out the qortech subcommands that list the effects, describe one, render a demo and print
 * versions. RunList and RunInfo create effects, read their properties and initialise them for two
 * channels at 48000 Hz, so that the latency and values shown are those a process run starts from.
 * RunDemo synthesises one programme, sends it through each effect the build can create, with a new
 * instance per variant, and compares levels before and after. Results go to stdout as padded
 * tables or, for the two inspection commands, as JSON on request. Success returns kExitOk;
 * failures leave as ToolError.
 */
#include "commands.hpp"

#include "audio_file.hpp"
#include "destination.hpp"
#include "effect.hpp"
#include "interrupt.hpp"
#include "latency.hpp"
#include "meter.hpp"
#include "programme.hpp"
#include "render.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <dlfcn.h>

namespace qortool {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Rows of text cells printed with padded columns.
class Table {
public:
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // Two passes are needed, since a column's width is known only after every row has been seen.
    // Cells are padded to the widest one plus two spaces: in a column whose widest cell has 7
    // characters, a cell of 3 is followed by 6 spaces.
    void print(const std::string& indent = "  ") const
    {
        std::vector<std::size_t> width;
        for (const auto& row : rows_)
            for (std::size_t c = 0; c < row.size(); ++c) {
                // Rows may differ in length. The vector only grows here, and new columns start at
                // width 0.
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
            // An empty last cell would otherwise leave the padding of the cell before it at the
            // end of the line.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// A block size of 0 stands for no fixed size, hence "any".
std::string BlockText(std::uint32_t frames) { return frames ? std::to_string(frames) : "any"; }

// GetName may return null, in which case the name the caller asked for is shown.
std::string EffectName(IQorDSP* fx, const std::string& requested)
{
    const char* name = fx->GetName();
    return name ? name : requested;
}

// The default of an enumerated parameter is an index into its values. One outside the list is
// shown as a number, such as "#9" for a list of four, instead of being used to read past the end.
std::string DefaultText(const ParamInfo& p)
{
    if (p.enumerated())
        return p.defaultValue >= 0 && static_cast<std::size_t>(p.defaultValue) < p.values.size()
                   ? p.values[static_cast<std::size_t>(p.defaultValue)]
                   : std::string("#") + std::to_string(p.defaultValue);
    return std::to_string(p.defaultValue);
}

// A scale of 0 counts as none. Whole scales print without decimals and others with three, so 16
// adds " /16" and 0.5 adds " /0.500".
std::string UnitText(const ParamInfo& p)
{
    std::string unit = UnitName(p.unit);
    if (p.scale != 0.0f)
        unit += " /" + Fixed(p.scale, p.scale == std::floor(p.scale) ? 0 : 3);
    return unit;
}

// Reads the current value from the effect itself, so Init has to come first if usedByProcess is to
// show what a process run starts from.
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
    // Both keys are left out for a parameter without a group, so a consumer of the JSON must treat
    // them as optional.
    if (!p.group.empty()) {
        j["group"] = p.group;
        j["label"] = p.label;
    }
    if (p.enumerated()) {
        j["values"] = p.values;
        j["default"] = DefaultText(p);
        j["defaultIndex"] = p.defaultValue;
    } else {
        j["default"] = p.defaultValue;
    }
    // ReadValue gives text. Enumerated values stay text, like "default" above, while others are
    // converted back so that both keys hold numbers; null marks a value that could not be read.
    const auto used = ReadValue(fx, p);
    if (!used)
        j["usedByProcess"] = nullptr;
    else if (p.enumerated())
        j["usedByProcess"] = *used;
    else
        j["usedByProcess"] = std::stoll(*used);
    return j;
}

// Where every process run starts: the values after Init, before --state-in
// and --set. Returns whether Init accepted the stereo 48 kHz configuration.
constexpr std::uint32_t kShownChannels = 2;
// RunList and RunInfo pass this rate to LatencyFrames as well, so the latency belongs to the
// configuration Init received.
constexpr std::uint32_t kShownRate = 48000;
bool InitAsProcessDoes(IQorDSP* fx) { return fx->Init(kShownChannels, kShownRate); }

// Each run of other characters becomes one hyphen, with none at either end: "Qor Lumora Ambra-X"
// gives "qor-lumora-ambra-x". A name without a usable character gives "effect", so the file name
// is never empty.
std::string Slug(const std::string& name)
{
    std::string slug;
    for (char c : name) {
        // std::isalnum is undefined for negative values, which a plain char can hold, so the cast
        // comes first.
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
    // The channel index doubles as the channel id, so two channels are labelled left and right.
    // The length is taken from the first channel, and the others must be at least as long.
    const int count = static_cast<int>(channels.size());
    std::vector<int> ids;
    for (int c = 0; c < count; ++c)
        ids.push_back(c);
    const auto map = FileMapForIds(ids);
    Destination destination(path.string(), "the demo file");
    // Declared after the destination so that, if a write throws, the writer is destroyed first,
    // while the destination that supplied its descriptor still exists.
    SoundWriter writer(destination.fd(), path.string(), OutputFormat(path, count, rate, map), count, rate, map);
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<float> interleaved;
    constexpr std::size_t kChunk = 4096;
    for (std::size_t start = 0; start < frames; start += kChunk) {
        // The last chunk holds what is left: 10000 frames go out as 4096, 4096 and 1808.
        const std::size_t n = std::min(kChunk, frames - start);
        interleaved.resize(n * static_cast<std::size_t>(count));
        // Sample c of frame i lands at i * count + c; with two channels, the right sample of frame
        // 3 is at index 7.
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < count; ++c)
                interleaved[i * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)] =
                    channels[static_cast<std::size_t>(c)][start + i];
        writer.write(interleaved.data(), static_cast<sf_count_t>(n));
    }
    // The order matters: close() finishes the file and throws if that fails, so commit() is
    // reached only with a complete file.
    writer.close();
    destination.commit();
}

} // namespace

// The table and the JSON are filled in the same loop and only one is printed, so a new column
// usually needs a matching key.
int RunList(bool asJson)
{
    const auto names = EffectNames();
    json effects = json::array();
    Table table;
    table.add({"EFFECT", "VERSION", "MODULE", "BLOCK IN/OUT", "BLOB", "LATENCY", "IN THIS BUILD"});
    for (const auto& name : names) {
        qortech64::EffectHandle fx(name.c_str());
        json j;
        j["name"] = name;
        // An effect the build cannot create is still listed; its JSON entry ends with this key,
        // and its row has dashes and "no".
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
            // A refused Init shows as "-" in the table and null in the JSON, which keeps it
            // distinct from a real latency of 0.
            std::string latency = "-";
            if (InitAsProcessDoes(fx.get())) {
                const int frames = qorhost::LatencyFrames(fx.get(), kShownRate);
                j["latencyFrames"] = frames;
                latency = std::to_string(frames);
            } else {
                j["latencyFrames"] = nullptr;
            }
            table.add({name, version, moduleVersion, BlockText(in) + "/" + BlockText(out),
                       stateSize ? std::to_string(stateSize) + " B" : "-", latency, "yes"});
        } else {
            table.add({name, "-", "-", "-", "-", "-", "no"});
        }
        effects.push_back(std::move(j));
    }
    if (asJson) {
        std::printf("%s\n", json{{"effects", effects}}.dump(2).c_str());
        return kExitOk;
    }
    std::printf("%zu effects:\n", names.size());
    table.print();
    std::printf("\nLATENCY: frames the output lags the input after Init(%u, %u) with the values process starts "
                "from\n(process compensates it unless --no-latency-compensation is given).\n",
                kShownChannels, kShownRate);
    return kExitOk;
}

// With asJson set, nothing but the JSON document is printed, so the output can be parsed whole.
int RunInfo(const std::string& requested, bool asJson)
{
    auto fx = OpenEffect(requested);
    const std::string name = EffectName(fx.get(), requested);
    const auto params = ReadParameters(fx.get());
    const std::uint32_t stateSize = StateSize(fx.get());
    // Has to precede the ReadValue calls below, which report the values Init left. A refusal is
    // not an error here: the latency is left out or null, and the closing text says the values are
    // those after creation.
    const bool initialised = InitAsProcessDoes(fx.get());
    const int latency = initialised ? qorhost::LatencyFrames(fx.get(), kShownRate) : 0;

    if (asJson) {
        json j;
        j["name"] = name;
        j["version"] = FormatVersion(fx->GetVersion());
        j["moduleVersion"] = FormatVersion(fx->GetModuleVersion());
        j["inputBlockSize"] = fx->GetInputBlockSize();
        j["outputBlockSize"] = fx->GetOutputBlockSize();
        j["stateSize"] = stateSize;
        j["latencyFrames"] = initialised ? json(latency) : json(nullptr);
        j["parameters"] = json::array();
        for (const auto& p : params)
            j["parameters"].push_back(ParamJson(fx.get(), p));
        std::printf("%s\n", j.dump(2).c_str());
        return kExitOk;
    }

    std::printf("%s  version %s (module %s)\n", name.c_str(), FormatVersion(fx->GetVersion()).c_str(),
                FormatVersion(fx->GetModuleVersion()).c_str());
    // The temporary strings live until the printf call is over, so their c_str() pointers stay
    // valid.
    std::printf("blocks: %s frames in, %s out per Process call; settings blob: %s\n",
                BlockText(fx->GetInputBlockSize()).c_str(), BlockText(fx->GetOutputBlockSize()).c_str(),
                stateSize ? (std::to_string(stateSize) + " bytes").c_str() : "none");
    if (initialised)
        std::printf("latency: %d frames with the values below (it can change with them)\n", latency);
    // Collects names over both sections for the closing sentence, so it must not be reset inside
    // the loop.
    std::vector<std::string> differing;
    // Static parameters come first, then dynamic ones, and a kind without parameters prints
    // nothing. The pointers in group refer into params, which must not change while they are in
    // use.
    for (const bool dynamic : {false, true}) {
        std::vector<const ParamInfo*> group;
        for (const auto& p : params)
            if (p.dynamic == dynamic)
                group.push_back(&p);
        if (group.empty())
            continue;
        std::printf("\n%s parameters (%zu):\n", dynamic ? "dynamic" : "static", group.size());
        // The GROUP column appears only if some parameter of this section has a group. Heading and
        // rows both insert it at the front under the same condition, or the columns would shift
        // against each other.
        const bool grouped = std::any_of(group.begin(), group.end(),
                                         [](const ParamInfo* p) { return !p->group.empty(); });
        Table table;
        std::vector<std::string> head = {"NAME", "UNIT", "RANGE", "DEFAULT", "USED BY PROCESS"};
        if (grouped)
            head.insert(head.begin(), "GROUP");
        table.add(head);
        for (const ParamInfo* p : group) {
            const auto used = ReadValue(fx.get(), *p);
            // The comparison is between texts, so ReadValue and DefaultText have to write the same
            // value the same way. A value that cannot be read shows "-" and does not count as
            // differing.
            if (used && *used != DefaultText(*p))
                differing.push_back(p->name);
            std::vector<std::string> row = {p->name, UnitText(*p),
                                            p->enumerated()
                                                ? std::to_string(p->values.size()) + " values"
                                                : std::to_string(p->minimum) + " to " + std::to_string(p->maximum),
                                            DefaultText(*p), used ? *used : "-"};
            if (grouped)
                row.insert(row.begin(), p->group);
            table.add(row);
        }
        table.print();
        // Makes the heading appear once, before the first enumerated parameter, and not at all if
        // there is none.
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
    if (params.empty()) {
        std::printf("\nno parameters\n");
        return kExitOk;
    }
    std::printf("\nDEFAULT is the value the parameter table advertises. USED BY PROCESS is the value\n"
                "after Init(%u, %u): what qortech process uses for every parameter --state-in and\n"
                "--set leave alone%s",
                kShownChannels, kShownRate,
                initialised ? "" : " (this effect refused that Init; shown: after creation)");
    if (differing.empty())
        std::printf("; here the two agree.\n");
    else
        std::printf("; they differ for %s.\n", JoinQuoted(differing).c_str());
    return kExitOk;
}

namespace {

// The demo's renders of one effect: its values after Init, and for the
// composite each main technology besides ("None" is its power-on choice).
struct DemoVariant {
    std::string label;      // shown and in the file name; empty for the plain render
    std::string assignment; // NAME=VALUE for --set
};

// The plain render comes first for every effect; "Qor Lumora" adds four variants, five files in
// all. The labels end up in file names, so they must stay distinct after Slug.
std::vector<DemoVariant> DemoVariantsOf(const std::string& effect)
{
    std::vector<DemoVariant> variants = {{"", ""}};
    if (effect == "Qor Lumora")
        for (const auto& [label, value] :
             {std::pair{"VivraX", "LUMORA3D-VIVRAX"}, std::pair{"Ambra-X", "LUMORA3D-AMBRX"},
              std::pair{"Vistora", "LUMORA3D-VSTR"}, std::pair{"Rondix headphone", "LUMORA3D-RXHP"}})
            variants.push_back({label, std::string("LUMORA3D-Main Tech=") + value});
    return variants;
}

} // namespace

// Writes the input programme, then one file per effect and variant. An effect that cannot be
// created is only noted, while a failed render is remembered and turns into an error once the rest
// have run.
int RunDemo(const DemoOptions& o)
{
    const Programme programme = SynthesiseProgramme(o.seconds);
    const fs::path dir(o.directory);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw ToolError(kExitFile,
                        "cannot create the directory " + Quote(o.directory) + (ec ? ": " + ec.message() : ""));

    const std::uint32_t rate = programme.rate;
    const std::size_t frames = programme.frames();
    // Taken from the frames actually synthesised, not from o.seconds, so the real-time factor
    // below rests on the true length.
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
        // This temporary handle only tests whether the effect can be created. Each variant then
        // makes its own instance, so settings of one render cannot carry over to the next.
        if (!qortech64::EffectHandle(requested.c_str())) {
            missing.push_back(requested);
            continue;
        }
        for (const DemoVariant& variant : DemoVariantsOf(requested)) {
            CheckInterrupted();
            qortech64::EffectHandle fx(requested.c_str());
            const std::string name = EffectName(fx.get(), requested);
            const std::string shown = variant.label.empty() ? name : name + " (" + variant.label + ")";
            // One render that fails is reported; the others still run.
            try {
                Configuration config;
                config.channels = 2;
                config.sampleRate = rate;
                // The setting text is parsed against this effect's own parameters and must be in
                // config before Configure is called.
                if (!variant.assignment.empty())
                    config.settings.push_back(ParseSetting(variant.assignment, ReadParameters(fx.get()), name));
                Configure(fx.get(), name, config, o.quiet);
                Renderer renderer(fx.get(), name, 2);

                std::vector<std::vector<float>> out(2, std::vector<float>(frames));
                // The arrays have a slot for each of the seven ids; only left and right are set,
                // and the rest stay null.
                const float* inPtr[kChannelIds] = {};
                float* outPtr[kChannelIds] = {};
                // The clock runs over the render loop alone, leaving out configuration, file
                // writing and level measurement.
                const auto start = std::chrono::steady_clock::now();
                // The renderer sets the step, and the last call gets the remainder: with a chunk
                // of 1024, 2500 frames are run as 1024, 1024 and 452.
                for (std::size_t pos = 0; pos < frames; pos += renderer.chunk()) {
                    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(renderer.chunk(), frames - pos));
                    for (int c = 0; c < 2; ++c) {
                        inPtr[c] = programme.channels[static_cast<std::size_t>(c)].data() + pos;
                        outPtr[c] = out[static_cast<std::size_t>(c)].data() + pos;
                    }
                    renderer.run(inPtr, outPtr, n);
                }
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

                // The label follows the name without the parentheses used on screen, so "Qor
                // Lumora" with "Vistora" becomes "qor-lumora-vistora.wav".
                const fs::path file = dir / (Slug(variant.label.empty() ? name : name + " " + variant.label) + ".wav");
                WritePlanar(file, out, rate);
                const Levels result = Measure(out, ids, rate);
                ++rendered;

                std::printf("\n%s %s -> %s\n", shown.c_str(), FormatVersion(fx->GetVersion()).c_str(),
                            file.string().c_str());
                Table table;
                table.add({"", "input", "output"});
                table.add({"peak", Fixed(in.peakDb, 1) + " dBFS", Fixed(result.peakDb, 1) + " dBFS"});
                table.add({"RMS", Fixed(in.rmsDb, 1) + " dBFS", Fixed(result.rmsDb, 1) + " dBFS"});
                table.add({"loudness", Fixed(in.loudness, 1) + " LUFS", Fixed(result.loudness, 1) + " LUFS"});
                table.print();
                // A render too short for the clock to measure gives infinity instead of a division
                // by zero. Factors below 10 keep one decimal: 9.26 shows as 9.3x and 12.4 as 12x.
                const double factor = elapsed > 0.0 ? seconds / elapsed : INFINITY;
                std::printf("  time      %.3f s for %.1f s of audio: %sx real time\n", elapsed, seconds,
                            Fixed(factor, factor < 10 ? 1 : 0).c_str());
            } catch (const ToolError& e) {
                // 130 is the usual exit code for an end by Ctrl-C. It has to stop the whole demo,
                // not count as one failed render.
                if (e.code() == 130)
                    throw;
                // stdout is buffered, so without the flush the error could appear ahead of results
                // printed before it.
                std::fflush(stdout);
                std::fprintf(stderr, "qortech: error: %s\n", e.what());
                failed.push_back(shown);
            }
        }
    }
    if (!missing.empty())
        std::printf("\nnot in this build: %s\n", JoinQuoted(missing).c_str());
    // Thrown only after every effect has had its turn, so the files of successful renders remain
    // even though the command fails.
    if (!failed.empty())
        throw ToolError(kExitEffect, "the demo failed for " + JoinQuoted(failed));
    // Reached only when no render failed, so a count of 0 here means that no effect could be
    // created.
    if (rendered == 0)
        throw ToolError(kExitEffect, "no effect can be created in this build");
    return kExitOk;
}

int RunVersion()
{
    std::printf("qortech %s\n", QORTECH_TOOL_VERSION);
    // The library carries its version in its file name (libqortech64.so.1.0.0).
    Dl_info info = {};
    // dladdr finds the file a function's address was loaded from and returns 0 when it cannot,
    // which ends with the short message and still counts as success.
    if (dladdr(reinterpret_cast<void*>(&QorTechCreateProcess), &info) == 0 || !info.dli_fname) {
        std::printf("libqortech64 (where it was loaded from is not known)\n");
        return kExitOk;
    }
    std::error_code ec;
    // Resolves symbolic links, since a link such as libqortech64.so lacks the full version. If
    // that fails, the path from the loader is used as it is.
    const fs::path file = fs::canonical(info.dli_fname, ec);
    const std::string path = ec ? std::string(info.dli_fname) : file.string();
    const std::string base = fs::path(path).filename().string();
    // For "libqortech64.so.1.0.0" the match is at 12, and skipping the four characters of ".so."
    // leaves "1.0.0". A name without that part prints the path alone.
    const auto at = base.find(".so.");
    if (at != std::string::npos)
        std::printf("libqortech64 %s (%s)\n", base.substr(at + 4).c_str(), path.c_str());
    else
        std::printf("libqortech64 (%s)\n", path.c_str());
    return kExitOk;
}

} // namespace qortool
