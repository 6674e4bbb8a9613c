// effect_digest: runs one fixed, generated programme through every effect the
// library can create and records a digest of each output, so that builds for
// different platforms can be compared sample for sample.
//
//   effect_digest write DIR     writes DIR/digest.txt, DIR/samples.f32, DIR/blobs.txt
//   effect_digest compare DIR   recomputes every run here and compares it with
//                               the runs recorded in DIR (by another build)
//
// Effects are found through the exports alone (enumerate, then create), so an
// effect is covered as soon as its factory constructs it; names that cannot be
// created are skipped. Each effect runs at several channel counts and rates,
// with its defaults, with every numeric parameter at its maximum and at its
// minimum, and with each value of each enumerated parameter. Each effect's
// settings blob is recorded too: compare loads the other build's blob and
// checks that it restores exactly as its own.
#include <qortech64/qortech64.h>

#include "support/signals.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 4096;
constexpr size_t kMaxEnumPasses = 48; // per configuration, keeps large dynamic lists bounded

struct Config {
    uint32_t channels;
    uint32_t rate;
};
// Channel ids 0..channels-1: stereo, 5.1 and 6.1 in the library's id order.
constexpr Config kConfigs[] = {{2, 48000}, {6, 44100}, {7, 32000}};

// Effects whose engines design their filters at run time from the C
// library's double-precision tan, sin, cos and pow: the Linux and Windows math
// libraries may round those in the last bit, so their outputs are compared
// within a bound instead of bit for bit. Every other effect (the fixed-table
// effects) must match exactly.
struct Tolerance {
    const char* effect;
    double bound; // |a - b| <= bound * max(1, |a|)
};
constexpr Tolerance kTolerances[] = {
    {"Qor Lumora", 1e-4},
    {"Qor Subtera", 1e-4},
};

const Tolerance* ToleranceFor(const std::string& effect)
{
    for (const Tolerance& t : kTolerances)
        if (effect == t.effect)
            return &t;
    return nullptr;
}

// The programme: two recursive oscillators (literal coefficients, no library
// maths, so every platform generates the same samples), a loud noise stretch,
// silence, an over-full-scale mix and clicks over a quiet floor.
std::vector<float> Programme(uint32_t channel)
{
    std::vector<float> v(kFrames);
    qortest::Noise noise(0x9e3779b9u + 977u * channel); // integer arithmetic only
    const double kBass = 1.99965;                       // a low tone
    const double kTone = 1.95 - 0.01 * channel;         // a mid tone, different per channel
    double b1 = 0.0, b2 = -0.01, t1 = 0.0, t2 = -0.15;
    const float level = 1.0f - 0.08f * static_cast<float>(channel);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double b = kBass * b1 - b2;
        b2 = b1;
        b1 = b;
        const double t = kTone * t1 - t2;
        t2 = t1;
        t1 = t;
        const float tonal = static_cast<float>(0.6 * b + 0.3 * t);
        float x;
        if (i < 1024)
            x = 0.4f * tonal;
        else if (i < 1536)
            x = 0.9f * noise.Next();
        else if (i < 2048)
            x = 0.0f;
        else if (i < 3072)
            x = 1.4f * tonal + 0.5f * noise.Next(); // peaks above full scale
        else
            x = (i % 97 == 0 ? 0.8f : 0.0f) + 0.001f * noise.Next();
        v[i] = level * x;
    }
    return v;
}

// Frames per Process call when the effect accepts any count: odd sizes cross
// the engines' internal block boundaries.
constexpr uint32_t kChunks[] = {480, 37, 256, 1, 1023, 160, 15, 64};

struct Pass {
    std::string label;
    enum Kind { Defaults, Maximum, Minimum, EnumValue } kind;
    std::string name;  // EnumValue: parameter
    std::string value; // EnumValue: value string
};

struct Run {
    std::string effect;
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::string pass;
    std::string status; // "ok", or what failed
    uint64_t hash = 0;
    std::vector<float> samples; // every output channel, one after another
};

uint64_t Fnv1a(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<ParamDesc> Parameters(IQorDSP* fx)
{
    std::vector<ParamDesc> all;
    const ParamDesc* list = nullptr;
    size_t n = fx->lpVtbl->GetParameters(fx, &list);
    if (list)
        all.insert(all.end(), list, list + n);
    list = nullptr;
    n = fx->lpVtbl->GetDynamicParameters(fx, &list);
    if (list)
        all.insert(all.end(), list, list + n);
    return all;
}

std::vector<Pass> Passes(const std::string& effect)
{
    std::vector<Pass> passes = {
        {"defaults", Pass::Defaults, {}, {}}, {"maximum", Pass::Maximum, {}, {}}, {"minimum", Pass::Minimum, {}, {}}};
    IQorDSP* fx = nullptr;
    if (!QorTechCreateProcess(effect.c_str(), &fx))
        return passes;
    size_t enumPasses = 0;
    for (const ParamDesc& d : Parameters(fx)) {
        if (!d.name || d.enumCount <= 0 || !d.enumStrings)
            continue;
        for (int32_t i = 0; i < d.enumCount && enumPasses < kMaxEnumPasses; ++i, ++enumPasses)
            if (d.enumStrings[i])
                passes.push_back(
                    {std::string(d.name) + "=" + d.enumStrings[i], Pass::EnumValue, d.name, d.enumStrings[i]});
    }
    QorTechDestroyProcess(fx);
    return passes;
}

void Apply(IQorDSP* fx, const Pass& pass)
{
    if (pass.kind == Pass::Defaults)
        return;
    if (pass.kind == Pass::EnumValue) {
        fx->lpVtbl->SetParameterString(fx, pass.name.c_str(), pass.value.c_str());
        return;
    }
    for (const ParamDesc& d : Parameters(fx))
        if (d.name && d.enumCount <= 0)
            fx->lpVtbl->SetParameter(fx, d.name, pass.kind == Pass::Maximum ? d.maximum : d.minimum);
}

using Blob = std::vector<unsigned char>;

// A fresh instance (loading `blob` first, when given) configured by `pass`,
// initialised for `config`, fed the whole programme.
Run Execute(const std::string& effect, const Config& config, const Pass& pass, const Blob* blob = nullptr)
{
    Run run;
    run.effect = effect;
    run.channels = config.channels;
    run.rate = config.rate;
    run.pass = pass.label;
    IQorDSP* fx = nullptr;
    if (!QorTechCreateProcess(effect.c_str(), &fx)) {
        run.status = "create-failed";
        return run;
    }
    if (blob && !fx->lpVtbl->SetState(fx, blob->data(), static_cast<uint32_t>(blob->size()))) {
        run.status = "setstate-failed";
        QorTechDestroyProcess(fx);
        return run;
    }
    // Settings go in before Init (for effects that derive from them there)
    // and again after it (for effects whose Init restores their defaults).
    Apply(fx, pass);
    if (!fx->lpVtbl->Init(fx, config.channels, config.rate)) {
        run.status = "init-failed";
        QorTechDestroyProcess(fx);
        return run;
    }
    Apply(fx, pass);
    const uint32_t inBlock = fx->lpVtbl->GetInputBlockSize(fx);
    const uint32_t outBlock = fx->lpVtbl->GetOutputBlockSize(fx);

    // Call sizes for the whole programme, and the output each produces.
    std::vector<uint32_t> calls;
    for (uint32_t done = 0, k = 0; done < kFrames;) {
        uint32_t n = inBlock ? inBlock : std::min(kChunks[k++ % std::size(kChunks)], kFrames - done);
        if (done + n > kFrames)
            break;
        calls.push_back(n);
        done += n;
    }
    size_t outTotal = 0;
    for (uint32_t n : calls)
        outTotal += outBlock ? outBlock : n;

    std::vector<std::vector<float>> in(config.channels), out(config.channels);
    for (uint32_t c = 0; c < config.channels; ++c) {
        in[c] = Programme(c);
        out[c].assign(outTotal, 0.0f);
    }
    std::vector<ChannelNode> inNodes(config.channels), outNodes(config.channels);
    std::vector<unsigned char> results;
    size_t inPos = 0, outPos = 0;
    for (uint32_t n : calls) {
        for (uint32_t c = 0; c < config.channels; ++c) {
            inNodes[c] = {in[c].data() + inPos, c, 0, c + 1 < config.channels ? &inNodes[c + 1] : nullptr};
            outNodes[c] = {out[c].data() + outPos, c, 0, c + 1 < config.channels ? &outNodes[c + 1] : nullptr};
        }
        results.push_back(fx->lpVtbl->Process(fx, inNodes.data(), outNodes.data(), n, nullptr) ? 1 : 0);
        inPos += n;
        outPos += outBlock ? outBlock : n;
    }
    QorTechDestroyProcess(fx);

    run.status = "ok";
    for (const auto& ch : out)
        run.samples.insert(run.samples.end(), ch.begin(), ch.end());
    run.hash = Fnv1a(results.data(), results.size());
    run.hash = Fnv1a(run.samples.data(), run.samples.size() * sizeof(float), run.hash);
    return run;
}

// The settings blob of an instance with every numeric parameter at its
// maximum; empty for effects without one.
Blob SavedBlob(const std::string& effect)
{
    IQorDSP* fx = nullptr;
    if (!QorTechCreateProcess(effect.c_str(), &fx))
        return {};
    const Pass maximum{"maximum", Pass::Maximum, {}, {}};
    Apply(fx, maximum);
    fx->lpVtbl->Init(fx, kConfigs[0].channels, kConfigs[0].rate);
    Apply(fx, maximum);
    Blob blob;
    uint32_t size = 0;
    if (fx->lpVtbl->GetState(fx, nullptr, &size) > 0 && size > 0) {
        blob.resize(size);
        uint32_t room = size;
        if (fx->lpVtbl->GetState(fx, blob.data(), &room) != size)
            blob.clear();
    }
    QorTechDestroyProcess(fx);
    return blob;
}

std::string Hex(const Blob& blob)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : blob) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Blob Unhex(const std::string& text)
{
    Blob blob;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        blob.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return blob;
}

void CollectName(const char* name, void* context)
{
    if (name)
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
}

// Every run of every effect that can be created here, in a fixed order.
std::vector<Run> RunAll(std::vector<std::string>& created)
{
    std::vector<std::string> names;
    QorTechEnumProcesses(CollectName, &names);
    std::vector<Run> runs;
    for (const std::string& name : names) {
        IQorDSP* probe = nullptr;
        if (!QorTechCreateProcess(name.c_str(), &probe))
            continue;
        QorTechDestroyProcess(probe);
        created.push_back(name);
        const std::vector<Pass> passes = Passes(name);
        for (const Config& config : kConfigs)
            for (const Pass& pass : passes)
                runs.push_back(Execute(name, config, pass));
    }
    return runs;
}

// One line per run: effect, channels, rate, pass, status, sample count, hash.
std::string Key(const Run& r)
{
    return r.effect + "\t" + std::to_string(r.channels) + "\t" + std::to_string(r.rate) + "\t" + r.pass;
}

std::string HashText(uint64_t hash)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

std::string Line(const Run& r)
{
    return Key(r) + "\t" + r.status + "\t" + std::to_string(r.samples.size()) + "\t" + HashText(r.hash);
}

int Write(const std::filesystem::path& dir)
{
    std::vector<std::string> created;
    const std::vector<Run> runs = RunAll(created);
    std::filesystem::create_directories(dir);
    std::ofstream digest(dir / "digest.txt", std::ios::binary);
    std::ofstream samples(dir / "samples.f32", std::ios::binary);
    std::ofstream blobs(dir / "blobs.txt", std::ios::binary);
    for (const Run& r : runs) {
        digest << Line(r) << '\n';
        samples.write(reinterpret_cast<const char*>(r.samples.data()),
                      static_cast<std::streamsize>(r.samples.size() * sizeof(float)));
    }
    for (const std::string& name : created)
        if (const Blob blob = SavedBlob(name); !blob.empty())
            blobs << name << '\t' << blob.size() << '\t' << Hex(blob) << '\n';
    if (!digest || !samples || !blobs) {
        std::fprintf(stderr, "cannot write the digest into %s\n", dir.string().c_str());
        return 1;
    }
    std::printf("%zu runs of %zu effects written to %s\n", runs.size(), created.size(), dir.string().c_str());
    for (const std::string& name : created)
        std::printf("  %s\n", name.c_str());
    if (created.empty())
        std::printf("  (no effect can be created yet)\n");
    return 0;
}

struct Recorded {
    std::string key, status;
    size_t count = 0;
    std::string hash;
    size_t offset = 0; // in samples.f32, in floats
};

bool ReadRecorded(const std::filesystem::path& dir, std::vector<Recorded>& recorded, std::vector<float>& samples)
{
    std::ifstream digest(dir / "digest.txt", std::ios::binary);
    std::ifstream raw(dir / "samples.f32", std::ios::binary);
    if (!digest || !raw)
        return false;
    std::string line;
    size_t offset = 0;
    while (std::getline(digest, line)) {
        // key = first four fields; then status, count, hash
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');)
            f.push_back(field);
        if (f.size() != 7)
            return false;
        Recorded r;
        r.key = f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3];
        r.status = f[4];
        r.count = std::stoull(f[5]);
        r.hash = f[6];
        r.offset = offset;
        offset += r.count;
        recorded.push_back(r);
    }
    samples.resize(offset);
    raw.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(offset * sizeof(float)));
    return static_cast<size_t>(raw.gcount()) == offset * sizeof(float);
}

struct EffectSummary {
    std::string effect;
    size_t runs = 0, identical = 0, bounded = 0, failed = 0;
    double maxDiff = 0.0;
};

// A blob saved by the other build must restore exactly as this build's own:
// same size, and the same output after SetState, Init and the programme (the
// engine references inside a blob are never taken from it).
int CompareBlobs(const std::filesystem::path& dir, const std::vector<std::string>& created)
{
    std::ifstream in(dir / "blobs.txt", std::ios::binary);
    std::vector<std::pair<std::string, Blob>> theirs;
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        theirs.emplace_back(line.substr(0, a), Unhex(line.substr(b + 1)));
    }
    int failures = 0;
    const Pass defaults{"blob", Pass::Defaults, {}, {}};
    for (const std::string& name : created) {
        const Blob mine = SavedBlob(name);
        const auto it = std::find_if(theirs.begin(), theirs.end(), [&](const auto& e) { return e.first == name; });
        const size_t theirSize = it == theirs.end() ? 0 : it->second.size();
        if (mine.size() != theirSize) {
            std::printf("FAIL: %s blob is %zu bytes here, %zu recorded\n", name.c_str(), mine.size(), theirSize);
            ++failures;
            continue;
        }
        if (mine.empty())
            continue;
        bool same = true;
        for (const Config& config : kConfigs) {
            const Run own = Execute(name, config, defaults, &mine);
            const Run other = Execute(name, config, defaults, &it->second);
            if (own.status != other.status || own.hash != other.hash || own.samples != other.samples) {
                std::printf("FAIL: %s at %u channels, %u Hz: the recorded blob (%s) restores differently from "
                            "this build's (%s)\n",
                            name.c_str(), config.channels, config.rate, other.status.c_str(), own.status.c_str());
                same = false;
            }
        }
        failures += same ? 0 : 1;
        if (same)
            std::printf("%-22s %zu-byte blob: the recorded one restores exactly as this build's\n", name.c_str(),
                        mine.size());
    }
    return failures;
}

int Compare(const std::filesystem::path& dir)
{
    std::vector<Recorded> recorded;
    std::vector<float> theirs;
    if (!ReadRecorded(dir, recorded, theirs)) {
        std::fprintf(stderr, "no readable digest in %s\n", dir.string().c_str());
        return 1;
    }
    std::vector<std::string> created;
    const std::vector<Run> runs = RunAll(created);

    int failures = 0;
    if (runs.size() != recorded.size()) {
        std::printf("FAIL: %zu runs here, %zu recorded (the two builds create different effects)\n", runs.size(),
                    recorded.size());
        ++failures;
    }
    std::vector<EffectSummary> summary;
    for (size_t i = 0; i < std::min(runs.size(), recorded.size()); ++i) {
        const Run& mine = runs[i];
        const Recorded& rec = recorded[i];
        if (summary.empty() || summary.back().effect != mine.effect)
            summary.push_back({mine.effect});
        EffectSummary& s = summary.back();
        ++s.runs;
        if (Key(mine) != rec.key || mine.status != rec.status || mine.samples.size() != rec.count) {
            std::printf("FAIL: run %s (%s, %zu samples) recorded as %s (%s, %zu samples)\n", Key(mine).c_str(),
                        mine.status.c_str(), mine.samples.size(), rec.key.c_str(), rec.status.c_str(), rec.count);
            ++s.failed;
            continue;
        }
        if (HashText(mine.hash) == rec.hash &&
            (rec.count == 0 ||
             std::memcmp(mine.samples.data(), theirs.data() + rec.offset, rec.count * sizeof(float)) == 0)) {
            ++s.identical;
            continue;
        }
        const Tolerance* tol = ToleranceFor(mine.effect);
        double worst = 0.0;
        bool within = tol != nullptr;
        for (size_t k = 0; k < rec.count; ++k) {
            const double a = mine.samples[k], b = theirs[rec.offset + k];
            if (std::isnan(a) || std::isnan(b)) {
                if (std::isnan(a) != std::isnan(b))
                    within = false;
                continue;
            }
            const double d = std::fabs(a - b);
            worst = std::max(worst, d);
            if (tol && !(d <= tol->bound * std::max(1.0, std::fabs(a))))
                within = false;
        }
        s.maxDiff = std::max(s.maxDiff, worst);
        if (within) {
            ++s.bounded;
        } else {
            ++s.failed;
            std::printf("FAIL: %s differs, max |diff| %.3g%s\n", Key(mine).c_str(), worst,
                        tol ? " (over its bound)" : " (must be identical)");
        }
    }
    for (const EffectSummary& s : summary) {
        failures += s.failed ? 1 : 0;
        std::printf("%-22s %4zu runs: %zu identical", s.effect.c_str(), s.runs, s.identical);
        if (s.bounded)
            std::printf(", %zu within %.0e (max |diff| %.3g)", s.bounded, ToleranceFor(s.effect)->bound, s.maxDiff);
        if (s.failed)
            std::printf(", %zu FAILED (max |diff| %.3g)", s.failed, s.maxDiff);
        std::printf("\n");
    }
    failures += CompareBlobs(dir, created);
    if (summary.empty())
        std::printf("no effect can be created yet: nothing to compare\n");
    std::printf("%s\n", failures ? "digests differ" : "digests agree");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "compare") == 0)
        return Compare(argv[2]);
    std::fprintf(stderr, "usage: %s write DIR | compare DIR\n", argv[0]);
    return 2;
}
