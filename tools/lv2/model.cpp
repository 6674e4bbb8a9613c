/*
 * Turns an effect object into the facts a plugin needs: its controls, channel layouts, block
 * granularity, names and a fingerprint of its port list. Controls come from the effect's own
 * descriptors, whereas layouts and granularity are measured by rendering test signals through
 * fresh effect objects and comparing the output samples exactly. Those probes share the same path:
 * create an Effect, check it, initialise it through InitEffect, then call Process with linked
 * lists of channel nodes. Comparisons hold because the test signals are generated from fixed
 * seeds, so two runs differ in what the caller changed and not in their input. A control's index
 * in the list from ReadControls is its identity in the probe settings.
 */
#include "model.hpp"

#include "enum_values.hpp"
#include "latency.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

namespace qorlv2 {

const EffectApi& LibraryApi()
{
    // Effect keeps the address of the table it is given, so this one has static storage.
    static const EffectApi api{QorTechEnumProcesses, QorTechCreateProcess, QorTechDestroyProcess};
    return api;
}

// The pointer is taken over only when create reports success. Callers therefore test the object
// before use, as the probes below do with !fx.
Effect::Effect(const EffectApi& api, const std::string& name) : api_(&api)
{
    IQorDSP* fx = nullptr;
    if (api.create(name.c_str(), &fx))
        fx_ = fx;
}

// Clearing the source leaves one owner, so the moved-from destructor does not destroy the effect a
// second time.
Effect::Effect(Effect&& other) noexcept : api_(other.api_), fx_(other.fx_) { other.fx_ = nullptr; }

Effect& Effect::operator=(Effect&& other) noexcept
{
    if (this != &other) {
        if (fx_)
            api_->destroy(fx_);
        // The table moves along with the pointer, because an effect has to be destroyed through
        // the table that created it.
        api_ = other.api_;
        fx_ = other.fx_;
        other.fx_ = nullptr;
    }
    return *this;
}

Effect::~Effect()
{
    if (fx_)
        api_->destroy(fx_);
}

std::vector<std::string> EffectNames(const EffectApi& api)
{
    std::vector<std::string> names;
    // The callback captures nothing, so the vector reaches it through the context pointer. Names
    // are copied into strings and do not depend on the callback's argument afterwards.
    api.enumerate(
        [](const char* name, void* context) {
            if (name)
                static_cast<std::vector<std::string>*>(context)->emplace_back(name);
        },
        &names);
    return names;
}

float Control::ToPort(std::int32_t host) const
{
    return kind == PortKind::Scaled ? static_cast<float>(host) / scale : static_cast<float>(host);
}

// Inverse of ToPort: with a scale of 10, a port value of 1.26 becomes 12.6 steps and then host
// value 13, which ToPort shows as 1.3. The clamp comes before the cast because converting an
// out-of-range double to an integer is undefined. An infinity ends at a bound, but NaN passes
// through the clamp, so x must not be NaN.
std::int32_t Control::FromPort(float x) const
{
    const double steps = kind == PortKind::Scaled ? static_cast<double>(x) * scale : static_cast<double>(x);
    const double clamped = std::clamp(std::nearbyint(steps), static_cast<double>(minimum),
                                      static_cast<double>(maximum));
    return static_cast<std::int32_t>(clamped);
}

namespace {

// Lower-case letters and digits, everything else one underscore.
std::string Sanitise(const std::string& name)
{
    // "Bass Boost (dB)" becomes "bass_boost_db" and "3D" becomes "p_3d", since an LV2 symbol may
    // not start with a digit. Leading punctuation adds nothing because s is still empty then.
    std::string s;
    for (unsigned char c : name) {
        if (std::isalnum(c))
            s += static_cast<char>(std::tolower(c));
        else if (!s.empty() && s.back() != '_')
            s += '_';
    }
    while (!s.empty() && s.back() == '_')
        s.pop_back();
    if (s.empty())
        s = "param";
    if (std::isdigit(static_cast<unsigned char>(s.front())))
        s = "p_" + s;
    return s;
}

Control FromDescriptor(IQorDSP* fx, const ParamDesc& d)
{
    Control c;
    c.name = d.name;
    c.unit = d.unit;
    // The bounds are ordered here because std::clamp needs the minimum not to exceed the maximum.
    c.minimum = std::min(d.minimum, d.maximum);
    c.maximum = std::max(d.minimum, d.maximum);
    c.defaultValue = d.defaultValue;
    if (d.unit == QOR_UNIT_ENUMERATED) {
        c.kind = PortKind::Enumeration;
        // A missing string becomes an empty one instead of being skipped, so that positions in
        // values stay equal to the effect's own indices.
        for (std::int32_t k = 0; k < d.enumCount; ++k)
            c.values.emplace_back(d.enumStrings[k] ? d.enumStrings[k] : "");
        // An enumeration is driven by its index, so the descriptor's bounds are replaced.
        // ReadControls has already dropped lists with no entries, which keeps the maximum at 0 or
        // more.
        c.minimum = 0;
        c.maximum = d.enumCount - 1;
        c.defaultValue = std::clamp(d.defaultValue, c.minimum, c.maximum);
    } else if (d.unit == QOR_UNIT_SCALED && std::isfinite(d.scale) && d.scale > 0.0f) {
        c.kind = PortKind::Scaled;
        // Only a finite scale above zero gets here, as ToPort divides by it. A scaled parameter
        // without one keeps the default kind and is passed in host units.
        c.scale = d.scale;
    } else if (d.unit == QOR_UNIT_INTEGER && c.minimum == 0 && c.maximum == 1) {
        c.kind = PortKind::Toggle;
    }
    // The value the effect holds now takes precedence over the descriptor's default, which remains
    // only when the read fails.
    if (const auto now = ReadValue(fx, c))
        c.defaultValue = *now;
    // Widening the range keeps the default reachable: a range of 0 to 10 with a current value of
    // 12 becomes 0 to 12, so FromPort does not clamp the default to something else.
    c.minimum = std::min(c.minimum, c.defaultValue);
    c.maximum = std::max(c.maximum, c.defaultValue);
    return c;
}

} // namespace

// Fixed parameters come first, then dynamic ones, in the effect's order. That order decides the
// control indices and enters the fingerprint, so reordering changes both.
std::vector<Control> ReadControls(IQorDSP* fx)
{
    std::vector<Control> controls;
    std::set<std::string> names;
    auto add = [&](const ParamDesc* list, std::size_t count) {
        for (std::size_t i = 0; list && i < count; ++i) {
            const ParamDesc& d = list[i];
            // A name twice, or an enumeration without strings, cannot be driven.
            if (!d.name || !names.insert(d.name).second)
                continue;
            // The name was already recorded by the test above, so a later descriptor with the same
            // name is skipped even when this one is refused.
            if (d.unit == QOR_UNIT_ENUMERATED && (d.enumCount <= 0 || !d.enumStrings))
                continue;
            controls.push_back(FromDescriptor(fx, d));
        }
    };
    const ParamDesc* list = nullptr;
    std::size_t count = fx->lpVtbl->GetParameters(fx, &list);
    add(list, count);
    // Reset so that a call which leaves the pointer alone yields no entries, instead of pairing
    // the new count with the first list.
    list = nullptr;
    count = fx->lpVtbl->GetDynamicParameters(fx, &list);
    add(list, count);

    // Symbols unique among themselves and the audio and latency ports.
    std::set<std::string> taken{"latency"};
    for (std::uint32_t id = 0; id < 6; ++id) {
        taken.insert(std::string("in_") + ChannelSymbol(id));
        taken.insert(std::string("out_") + ChannelSymbol(id));
    }
    for (Control& c : controls) {
        const std::string base = Sanitise(c.name);
        std::string symbol = base;
        // Distinct names can share a symbol: "Gain" and "gain!" become "gain" and "gain_2", and a
        // parameter called "Latency" becomes "latency_2". The number is appended to the base, so
        // suffixes do not pile up.
        for (int k = 2; !taken.insert(symbol).second; ++k)
            symbol = base + "_" + std::to_string(k);
        c.symbol = symbol;
    }
    return controls;
}

std::optional<std::int32_t> ReadValue(IQorDSP* fx, const Control& c)
{
    if (c.kind == PortKind::Enumeration)
        return qorhost::ReadEnumIndex(fx, c.name.c_str(), c.values);
    std::int32_t value = 0;
    if (!fx->lpVtbl->GetParameter(fx, c.name.c_str(), &value))
        return std::nullopt;
    return value;
}

// For an enumeration the value is an index into c.values, otherwise the host number. Nothing is
// clamped here; the caller supplies a value in range.
bool WriteValue(IQorDSP* fx, const Control& c, std::int32_t value)
{
    if (c.kind == PortKind::Enumeration)
        return qorhost::WriteEnumIndex(fx, c.name.c_str(), c.values, value);
    return fx->lpVtbl->SetParameter(fx, c.name.c_str(), value);
}

// Returns the rate Init accepted, or 0 when it refused. A refused 44100 fails at once, while a
// refused rate outside the three table rates gets one more try at its bucket rate, so the result
// can differ from the rate asked for.
std::uint32_t InitEffect(IQorDSP* fx, std::uint32_t channels, std::uint32_t rate)
{
    if (fx->lpVtbl->Init(fx, channels, rate))
        return rate;
    const bool tableRate = rate == 32000u || rate == 44100u || rate == 48000u;
    const std::uint32_t bucket = qorhost::BucketRate(rate);
    return !tableRate && fx->lpVtbl->Init(fx, channels, bucket) ? bucket : 0;
}

namespace {

// One six-channel run of the probe: the input ids in `fed` carry noise, the
// others silence; every output id 0..5 is collected.
struct ProbeRun {
    std::vector<std::vector<float>> in, out;
};

// Each run uses a new effect, so nothing carries over from an earlier one. False means the effect
// could not be created, initialised or run, and the buffers are then not to be used.
bool RunProbe(const EffectApi& api, const std::string& effect, std::uint32_t rate, unsigned fed, ProbeRun& run)
{
    constexpr std::uint32_t kChannels = 6;
    constexpr std::uint32_t kFrames = 8192;
    Effect fx(api, effect);
    if (!fx || !InitEffect(fx.get(), kChannels, rate))
        return false;
    const std::uint32_t block = fx->lpVtbl->GetInputBlockSize(fx.get());
    const std::uint32_t call = block ? block : 480;
    // Rounded up to whole calls: with no fixed block, 8192 frames become 18 calls of 480, or 8640
    // frames.
    const std::uint32_t total = (kFrames + call - 1) / call * call;
    run.in.assign(kChannels, std::vector<float>(total, 0.0f));
    run.out.assign(kChannels, std::vector<float>(total, 0.0f));
    for (std::uint32_t id = 0; id < kChannels; ++id) {
        if (!(fed & (1u << id)))
            continue;
        // The seed depends on the channel id alone. Channels thus carry different noise, which
        // tells a copy from a mix, while a given channel gets the same noise in each run, which
        // lets outputs be compared between runs.
        std::uint32_t s = 0x9E3779B9u * (id + 1);
        for (float& x : run.in[id]) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and map to the range from -0.25 up to, but not
            // including, 0.25.
            x = 0.25f * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
        }
    }
    ChannelNode in[kChannels]{}, out[kChannels]{};
    for (std::uint32_t pos = 0; pos < total; pos += call) {
        for (std::uint32_t id = 0; id < kChannels; ++id) {
            // The nodes are filled again for each call because their data pointers advance by one
            // block; the last node ends the list with null.
            in[id] = {run.in[id].data() + pos, id, 0, id + 1 < kChannels ? &in[id + 1] : nullptr};
            out[id] = {run.out[id].data() + pos, id, 0, id + 1 < kChannels ? &out[id + 1] : nullptr};
        }
        if (!fx->lpVtbl->Process(fx.get(), in, out, call, nullptr))
            return false;
    }
    return true;
}

} // namespace

// Stereo is always the first entry and is the sole one when the six-channel runs fail. At most one
// more layout follows, for example 6 inputs and 2 outputs when the surrounds are mixed down but
// outputs 2 to 5 stay silent or are plain copies.
std::vector<Layout> ProbeLayouts(const EffectApi& api, const std::string& effect, std::uint32_t rate)
{
    std::vector<Layout> layouts{{2, 2}};
    constexpr unsigned kFront = 0x03u, kAll = 0x3Fu;
    ProbeRun front, all;
    if (!RunProbe(api, effect, rate, kFront, front) || !RunProbe(api, effect, rate, kAll, all))
        return layouts;
    // A 5.1 programme is rendered when its centre and both surrounds each
    // reach the outputs (an effect that reads only some of them is stereo).
    bool rendersInputs = true;
    // Each of these channels is added alone to the front pair, so a difference from the front-only
    // run must come from it. The LFE channel, id 3, is not required.
    for (std::uint32_t id : {2u, 4u, 5u}) {
        ProbeRun one;
        if (!RunProbe(api, effect, rate, kFront | (1u << id), one)) {
            rendersInputs = false;
            continue;
        }
        // Rendered: it reaches another output, or its own output other
        // than as a copy (a pass-through copies each channel to its id).
        bool reaches = one.out[id] != front.out[id] && one.out[id] != one.in[id];
        // Any difference on another channel counts, so a centre mixed into left and right is found
        // here even when its own output is silent.
        for (std::uint32_t j = 0; j < 6; ++j)
            reaches |= j != id && one.out[j] != front.out[j];
        rendersInputs &= reaches;
    }
    bool rendersOutputs = false;
    for (std::uint32_t id = 2; id < 6; ++id) {
        const auto& y = all.out[id];
        // Inputs 2 to 5 carry noise in this run, so the comparison with the input is needed to
        // keep a pass-through from counting as a rendered output.
        const bool written = std::any_of(y.begin(), y.end(), [](float v) { return v != 0.0f; });
        rendersOutputs |= written && y != all.in[id];
    }
    if (rendersInputs || rendersOutputs)
        layouts.push_back({rendersInputs ? 6u : 2u, rendersOutputs ? 6u : 2u});
    return layouts;
}

namespace {

using Settings = std::vector<std::pair<std::size_t, std::int32_t>>; // (control, value)

// The effect's output for `frames` of noise on inputs 0..layout.inputs-1 in
// calls whose sizes cycle through `calls`, with `settings` applied after Init.
bool Render(const EffectApi& api, const std::string& effect, const Layout& layout, std::uint32_t rate,
            const Settings& settings, const std::vector<std::uint32_t>& calls, std::uint32_t frames,
            std::vector<float>& out)
{
    // The effect is created anew so that renders differ only in settings and call sizes. Setting
    // indices must come from ReadControls on the same effect, layout and rate.
    Effect fx(api, effect);
    if (!fx || !InitEffect(fx.get(), layout.channels(), rate))
        return false;
    const std::vector<Control> controls = ReadControls(fx.get());
    for (const auto& [index, value] : settings)
        WriteValue(fx.get(), controls[index], value);
    std::vector<std::vector<float>> in(layout.inputs, std::vector<float>(frames));
    std::vector<std::vector<float>> y(layout.outputs, std::vector<float>(frames, 0.0f));
    // Tones, noise bursts and a silent tail, a little different per channel.
    for (std::uint32_t id = 0; id < layout.inputs; ++id) {
        std::uint32_t s = 0x2545F491u * (id + 1);
        for (std::uint32_t i = 0; i < frames; ++i) {
            s = s * 1664525u + 1013904223u;
            // The fixed 48000 only sets the pitch of the tones at other rates; compared renders
            // share the same samples.
            const double t = static_cast<double>(i) / 48000.0;
            const double noise = (i % 1500 < 300) ? 0.4 * (static_cast<double>(s >> 8) / 8388608.0 - 1.0) : 0.0;
            const double tones = 0.3 * std::sin(6.283185307 * 110.0 * (1.0 + 0.01 * id) * t) +
                                 0.2 * std::sin(6.283185307 * 1370.0 * t);
            // The last 1000 frames are silent so that tails are compared too. Adding to i avoids
            // the unsigned wrap that frames - 1000 could give.
            in[id][i] = i + 1000 < frames ? static_cast<float>(tones + noise) : 0.0f;
        }
    }
    std::vector<ChannelNode> inNodes(layout.inputs), outNodes(layout.outputs);
    std::size_t k = 0;
    for (std::uint32_t pos = 0; pos < frames; ++k) {
        // The last call is cut to what remains. For a grain of 16 and 6000 frames, the mixed
        // schedule of 16, 112, 48 and 208 ends with a call of 64, still a multiple of the grain.
        const std::uint32_t n = std::min(calls[k % calls.size()], frames - pos);
        for (std::uint32_t id = 0; id < layout.inputs; ++id)
            inNodes[id] = {in[id].data() + pos, id, 0, id + 1 < layout.inputs ? &inNodes[id + 1] : nullptr};
        for (std::uint32_t id = 0; id < layout.outputs; ++id)
            outNodes[id] = {y[id].data() + pos, id, 0, id + 1 < layout.outputs ? &outNodes[id + 1] : nullptr};
        if (!fx->lpVtbl->Process(fx.get(), inNodes.data(), outNodes.data(), n, nullptr))
            return false;
        pos += n;
    }
    // Channels are laid end to end so that the caller can compare whole renders in one step.
    out.clear();
    for (const auto& ch : y)
        out.insert(out.end(), ch.begin(), ch.end());
    return true;
}

} // namespace

// Returns the effect's fixed block when it has one, otherwise the smallest candidate at which
// splitting the audio into multiples of it leaves the output bit for bit the same. The result is 0
// when no candidate passes or the effect cannot be initialised.
std::uint32_t ProbeGranularity(const EffectApi& api, const std::string& effect, const Layout& layout,
                               std::uint32_t rate)
{
    // The defaults, every number at its maximum, at its minimum, and each
    // value of each enumeration.
    std::vector<Settings> variants(3);
    {
        Effect fx(api, effect);
        if (!fx || !InitEffect(fx.get(), layout.channels(), rate))
            return 0;
        if (const std::uint32_t block = fx->lpVtbl->GetInputBlockSize(fx.get()))
            return block;
        const std::vector<Control> controls = ReadControls(fx.get());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const Control& c = controls[i];
            if (c.kind != PortKind::Enumeration) {
                variants[1].emplace_back(i, c.maximum);
                variants[2].emplace_back(i, c.minimum);
                continue;
            }
            // The default is left out because the first variant, with no settings, already covers
            // it. Enumerations are varied one at a time with the other controls at their defaults.
            for (std::int32_t v = 0; v <= c.maximum; ++v)
                if (v != c.defaultValue)
                    variants.push_back({{i, v}});
        }
    }
    // Whole 16-frame blocks at least: Ambra's, Vistora's and Rondix's blocks
    // follow a grid from Init, and the 16 frames keep their plugins' latency.
    for (std::uint32_t grain : {16u, 32u, 48u, 64u, 96u, 128u, 256u, 480u, 512u}) {
        // A whole number of grains, so that even the cut last call stays on the grid: 480 gives
        // 6240 frames.
        const std::uint32_t frames = (6000 + grain - 1) / grain * grain;
        // Equal calls of one grain show whether splitting matters at all; the mixed sizes show
        // whether changing the call size does.
        const std::vector<std::vector<std::uint32_t>> schedules{{grain}, {grain, 7 * grain, 3 * grain, 13 * grain}};
        bool same = true;
        for (std::size_t v = 0; same && v < variants.size(); ++v) {
            std::vector<float> whole, split;
            // One call over all frames is the reference. A failed render counts as a mismatch, and
            // the first mismatch ends the work on this candidate.
            same = Render(api, effect, layout, rate, variants[v], {frames}, frames, whole);
            for (const auto& calls : schedules)
                same = same && Render(api, effect, layout, rate, variants[v], calls, frames, split) &&
                       whole.size() == split.size() &&
                       std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float)) == 0;
        }
        if (same)
            return grain;
    }
    return 0;
}

// The plus sign is spelled out so that "Foo" and "Foo+" get different slugs, "foo" and "foo-plus".
// "Foo + Bar" becomes "foo-plus-bar", without doubled dashes.
std::string EffectSlug(const std::string& effect)
{
    std::string s;
    for (unsigned char c : effect) {
        if (std::isalnum(c))
            s += static_cast<char>(std::tolower(c));
        else if (c == '+')
            s += s.empty() || s.back() == '-' ? "plus" : "-plus";
        else if (!s.empty() && s.back() != '-')
            s += '-';
    }
    while (!s.empty() && s.back() == '-')
        s.pop_back();
    return s.empty() ? "effect" : s;
}

std::string LayoutTag(const Layout& layout)
{
    if (layout.inputs == 2 && layout.outputs == 2)
        return "stereo";
    if (layout.inputs == 6 && layout.outputs == 6)
        return "5.1";
    if (layout.inputs == 6 && layout.outputs == 2)
        return "5.1-to-stereo";
    return std::to_string(layout.inputs) + "-to-" + std::to_string(layout.outputs);
}

// The label starts with a space so that it can be appended to a name; plain stereo adds nothing.
std::string LayoutLabel(const Layout& layout)
{
    if (layout.inputs == 2 && layout.outputs == 2)
        return "";
    if (layout.inputs == 6 && layout.outputs == 6)
        return " (5.1)";
    if (layout.inputs == 6 && layout.outputs == 2)
        return " (5.1 to stereo)";
    return " (" + std::to_string(layout.inputs) + " to " + std::to_string(layout.outputs) + " channels)";
}

// LV2 hosts identify a plugin by its URI, so a change to the slug or tag rules makes saved
// sessions lose the plugin. "Foo+" in 5.1 gives "urn:qortech64:foo-plus:5.1".
std::string PluginUri(const std::string& effect, const Layout& layout)
{
    return "urn:qortech64:" + EffectSlug(effect) + ":" + LayoutTag(layout);
}

const char* ChannelSymbol(std::uint32_t id)
{
    static const char* const symbols[] = {"l", "r", "c", "lfe", "ls", "rs", "bs"};
    return id < 7 ? symbols[id] : "x";
}

const char* ChannelName(std::uint32_t id)
{
    static const char* const names[] = {"Left",          "Right",          "Center",       "LFE",
                                        "Left Surround", "Right Surround", "Back Surround"};
    return id < 7 ? names[id] : "Channel";
}

// Covers the layout and the number, order, names, units, kinds and value counts of the controls.
// Ranges, defaults, scales and the enumeration strings themselves do not enter, so a change in
// those alone keeps the fingerprint.
std::uint64_t Fingerprint(const std::vector<Control>& controls, const Layout& layout)
{
    // FNV-1a over everything that shapes the port list.
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    // Counts are cast to 32 bits so that the hashed bytes do not depend on the width of size_t.
    const std::uint32_t head[] = {layout.inputs, layout.outputs, static_cast<std::uint32_t>(controls.size())};
    mix(head, sizeof head);
    for (const Control& c : controls) {
        // The terminating zero is hashed as well, marking where a name ends and the numbers after
        // it begin.
        mix(c.name.c_str(), c.name.size() + 1);
        const std::uint32_t shape[] = {c.unit, static_cast<std::uint32_t>(c.kind),
                                       static_cast<std::uint32_t>(c.values.size())};
        mix(shape, sizeof shape);
    }
    return h;
}

} // namespace qorlv2
