/*
 * Finds an effect by name, describes its parameters, turns NAME=VALUE texts into checked settings
 * and brings an instance into the requested state at a sample rate. OpenEffect gives the instance,
 * ReadParameters the list that ParseSetting matches names and values against, and LastOfEach
 * reduces repeated settings to the last. Configure then applies the blob and the settings, calls
 * Init, applies them again if Init discarded them, and reads the values back. Failures leave as
 * ToolError, with kExitUsage for bad input and kExitEffect when the effect cannot do what was
 * asked; notes and warnings go to stderr through Note.
 */
#include "effect.hpp"

#include "enum_values.hpp"
#include "latency.hpp"
#include "render.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>

namespace qortool {

void Note(bool quiet, const std::string& text)
{
    if (!quiet)
        std::fprintf(stderr, "%s\n", text.c_str());
}

// The cast to unsigned char is required: tolower is undefined for negative values, which a plain
// char holds for non-ASCII bytes.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// Text made only of spaces and tabs gives an empty string; without the early return, first would
// be npos and substr would throw.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Levenshtein distance with a single row: before round i, row[j] is the cost of turning the first
// i - 1 characters of a into the first j of b. diagonal saves the cell up and to the left, which
// the row has already overwritten. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the
// distance is 1. A swap of two letters costs 2.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string RangeText(const ParamInfo& p)
{
    std::string unit = UnitName(p.unit);
    return unit + ", " + std::to_string(p.minimum) + " to " + std::to_string(p.maximum);
}

// Enumerated parameters are written by their value string and the others by number, so s must have
// the field that belongs to its kind filled in, as ParseSetting does. A refusal by the effect ends
// the run.
void Apply(IQorDSP* fx, const std::string& effectName, const Setting& s)
{
    const bool ok = s.param.enumerated() ? qorhost::WriteEnumValue(fx, s.param.name.c_str(), s.param.values, s.text)
                                         : fx->SetParameter(s.param.name.c_str(), s.number);
    if (!ok)
        throw ToolError(kExitEffect, effectName + " refused " + Quote(s.param.name) + " = " + s.shown() + " (" +
                                         (s.param.enumerated() ? "SetParameterString" : "SetParameter") +
                                         " returned false)");
}

void ApplyState(IQorDSP* fx, const std::string& effectName, const Configuration& config)
{
    const auto& blob = *config.blob;
    const std::uint32_t size = StateSize(fx);
    if (size == 0)
        throw ToolError(kExitEffect, effectName + " keeps no settings blob, so --state-in cannot be applied");
    // Only a blob larger than the effect's own is turned away here. A shorter one is passed on
    // with its real length, and SetState decides whether to take it.
    if (blob.size() > size)
        throw ToolError(kExitEffect, "state file " + Quote(config.blobSource) + " holds " +
                                         std::to_string(blob.size()) + " bytes but " + effectName +
                                         "'s settings blob is " + std::to_string(size) + " bytes");
    if (!fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())))
        throw ToolError(kExitEffect, effectName + " refused the settings in " + Quote(config.blobSource) +
                                         " (SetState returned false for " + std::to_string(blob.size()) +
                                         " bytes; its blob is " + std::to_string(size) + " bytes)");
}

// Holds one entry for each of params in the same order, with nullopt for a value that cannot be
// read. Two snapshots over the same list can therefore be compared directly, which is how
// Configure notices that Init changed something.
std::vector<std::optional<std::string>> Snapshot(IQorDSP* fx, const std::vector<ParamInfo>& params)
{
    std::vector<std::optional<std::string>> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(ReadValue(fx, p));
    return values;
}

bool IsTableRate(std::uint32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// Whether a fresh instance with these settings processes at the rate itself.
// The utility-backed effects prepare for 32000, 44100 and 48000 Hz only: at
// another rate they load nothing (Qor Subtera's Init still answers true) and
// Process refuses, whereas the limiter's Init refuses such a rate and the
// limiter runs all the same.
bool RunsAtRate(const std::string& effectName, const Configuration& config)
{
    // Works on an instance of its own, so the trial leaves the caller's effect as it was. The
    // result of Init is ignored on purpose; whether the Renderer is accepted decides.
    auto fx = OpenEffect(effectName);
    auto apply = [&] {
        if (config.blob)
            ApplyState(fx.get(), effectName, config);
        for (const auto& s : config.settings)
            Apply(fx.get(), effectName, s);
    };
    apply();
    fx->Init(config.channels, config.sampleRate);
    apply(); // for the effects that reset their settings in Init
    return Renderer(fx.get(), effectName, static_cast<int>(config.channels), 64).Accepts();
}

} // namespace

// The enumerator takes a plain function pointer, so the lambda captures nothing and reaches the
// vector through the context pointer. Null names are skipped.
std::vector<std::string> EffectNames(void (*enumerate)(void (*)(const char*, void*), void*))
{
    std::vector<std::string> names;
    enumerate(
        [](const char* name, void* context) {
            if (name)
                static_cast<std::vector<std::string>*>(context)->emplace_back(name);
        },
        &names);
    return names;
}

std::string FormatVersion(std::uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFFu) + "." + std::to_string((v >> 8) & 0xFFu) +
           "." + std::to_string(v & 0xFFu);
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string JoinQuoted(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ", ";
        out += Quote(item);
    }
    return out;
}

std::string Fixed(double value, int decimals)
{
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The number of decimals is chosen before rounding: 220500 frames at 44100 Hz give "5.00 s" and
// 441000 give "10.0 s". rate must not be 0.
std::string Seconds(std::int64_t frames, std::uint32_t rate)
{
    const double seconds = static_cast<double>(frames) / rate;
    return Fixed(seconds, seconds < 10.0 ? 2 : 1) + " s";
}

// Tries the name as typed first; the list of names is consulted only to explain a failure. A name
// that differs just in case is suggested, not opened, and only after a trial handle shows that the
// suggested spelling works.
qortech64::EffectHandle OpenEffect(const std::string& requested)
{
    qortech64::EffectHandle fx(requested.c_str());
    if (fx)
        return fx;
    const auto names = EffectNames();
    for (const auto& name : names) {
        if (name == requested)
            throw ToolError(kExitEffect, Quote(name) + " is listed but cannot be created in this build");
        if (Lower(name) == Lower(requested)) {
            if (qortech64::EffectHandle exact(name.c_str()); exact)
                throw ToolError(kExitUsage, "unknown effect " + Quote(requested) +
                                                ": this effect's name is matched "
                                                "exactly; did you mean " +
                                                Quote(name) + "?");
            throw ToolError(kExitEffect, Quote(name) + " is listed but cannot be created in this build");
        }
    }
    throw ToolError(kExitUsage, "unknown effect " + Quote(requested) + "; effects: " + JoinQuoted(names));
}

const char* UnitName(std::uint32_t unit)
{
    switch (unit) {
    case QOR_UNIT_INTEGER: return "integer";
    case QOR_UNIT_ENUMERATED: return "enum";
    case QOR_UNIT_PERCENT: return "percent";
    case QOR_UNIT_DECIBEL: return "dB";
    case QOR_UNIT_SCALED: return "scaled";
    default: return "unit?";
    }
}

// Returns the fixed parameters followed by the dynamic ones, copied into strings and numbers of
// its own. Descriptors without a name are left out, so a position in the result can be lower than
// the descriptor's index.
std::vector<ParamInfo> ReadParameters(IQorDSP* fx)
{
    std::vector<ParamInfo> params;
    auto add = [&](const ParamDesc* list, std::size_t count, bool dynamic) {
        if (!list)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const ParamDesc& d = list[i];
            if (!d.name)
                continue;
            ParamInfo p;
            p.name = d.name;
            p.unit = d.unit;
            p.minimum = d.minimum;
            p.maximum = d.maximum;
            p.defaultValue = d.defaultValue;
            p.scale = d.scale;
            p.dynamic = dynamic;
            // A null value string is kept as an empty one, because leaving it out would shift the
            // indices of the values behind it.
            if (d.enumStrings)
                for (std::int32_t k = 0; k < d.enumCount; ++k)
                    p.values.emplace_back(d.enumStrings[k] ? d.enumStrings[k] : "");
            params.push_back(std::move(p));
        }
    };
    const ParamDesc* list = nullptr;
    std::size_t count = fx->GetParameters(&list);
    add(list, count, false);
    list = nullptr;
    count = fx->GetDynamicParameters(&list);
    const std::size_t first = params.size();
    add(list, count, true);
    // Qor Lumora names each dynamic parameter's group in its slot 17.
    const char* name = fx->GetName();
    // i counts descriptors and k counts entries of params, and k moves on only for named ones. If
    // the descriptor at i = 1 has no name, the one at i = 2 belongs to params[first + 1], while
    // the group is still asked for with 2.
    if (name && std::string_view(name) == "Qor Lumora")
        for (std::size_t i = 0, k = first; list && i < count; ++i) {
            if (!list[i].name)
                continue;
            const char* group = nullptr;
            const char* label = nullptr;
            if (qortech64::GetParameterGroup(fx, static_cast<std::uint32_t>(i), &group, &label)) {
                params[k].group = group ? group : "";
                params[k].label = label ? label : "";
            }
            ++k;
        }
    return params;
}

// Gives the value as text in the form Configure compares with: the value string for an enumerated
// parameter, decimal digits for the others. nullopt means that the effect did not report it.
std::optional<std::string> ReadValue(IQorDSP* fx, const ParamInfo& p)
{
    if (p.enumerated()) {
        if (const auto k = qorhost::ReadEnumIndex(fx, p.name.c_str(), p.values))
            return p.values[static_cast<std::size_t>(*k)];
        return std::nullopt;
    }
    std::int32_t value = 0;
    if (fx->GetParameter(p.name.c_str(), &value))
        return std::to_string(value);
    return std::nullopt;
}

// Ranks without regard to case but returns the names in their own spelling. Typing "gain" puts a
// name such as "Output Gain" at distance 0, though its edit distance would be 7. An empty key is
// excluded from that rule, since it is contained in every name and all would tie.
std::vector<std::string> ClosestNames(const std::string& wanted, const std::vector<std::string>& names,
                                      std::size_t count)
{
    const std::string key = Lower(wanted);
    std::vector<std::pair<std::size_t, std::size_t>> ranked; // (distance, index)
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string candidate = Lower(names[i]);
        // A name that contains what was typed is as close as a typo.
        const std::size_t d = (!key.empty() && candidate.find(key) != std::string::npos) ? 0
                                                                                         : EditDistance(key, candidate);
        ranked.emplace_back(d, i);
    }
    // The stable sort keeps names of equal distance in the order of the list.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
        out.push_back(names[ranked[i].second]);
    return out;
}

std::string Setting::shown() const { return param.enumerated() ? Quote(text) : std::to_string(number); }

Setting ParseSetting(const std::string& assignment, const std::vector<ParamInfo>& params, const std::string& effectName)
{
    // Splits at the first '=', so a value may contain further ones. Spaces and tabs around the
    // name and the value are dropped.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos)
        throw ToolError(kExitUsage, "--set expects NAME=VALUE, got " + Quote(assignment));
    const std::string name = Trim(assignment.substr(0, eq));
    const std::string value = Trim(assignment.substr(eq + 1));

    const auto it = std::find_if(params.begin(), params.end(), [&](const ParamInfo& p) { return p.name == name; });
    if (it == params.end()) {
        if (params.empty())
            throw ToolError(kExitUsage, effectName + " has no parameters, so " + Quote(name) + " cannot be set");
        std::vector<std::string> names;
        for (const auto& p : params)
            names.push_back(p.name);
        throw ToolError(kExitUsage,
                        "unknown parameter " + Quote(name) + " for " + effectName +
                            " (names are case-sensitive); closest: " + JoinQuoted(ClosestNames(name, names)));
    }

    Setting s;
    s.param = *it;
    if (s.param.enumerated()) {
        // The exact match comes first so that values differing only in case can each still be
        // chosen. Without it, such a pair would make the search below ambiguous and be refused.
        auto exact = std::find(s.param.values.begin(), s.param.values.end(), value);
        if (exact != s.param.values.end()) {
            s.text = *exact;
            return s;
        }
        // A unique match ignoring case is taken as that value string.
        std::vector<std::string> folded;
        for (const auto& v : s.param.values)
            if (Lower(v) == Lower(value))
                folded.push_back(v);
        if (folded.size() == 1) {
            s.text = folded.front();
            return s;
        }
        throw ToolError(kExitUsage, Quote(value) + " is not a value of " + Quote(s.param.name) +
                                        "; values: " + JoinQuoted(s.param.values));
    }

    long long number = 0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // from_chars accepts a minus sign but no plus, so the plus of "+5" is stepped over.
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, number);
    // The whole text has to be used up: "3.5" stops at the point and is refused instead of
    // becoming 3. The limits tested here are those of a 32-bit integer; a number outside the
    // parameter's own range passes, and Configure warns about it.
    if (value.empty() || error != std::errc() || end != last || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        throw ToolError(kExitUsage, Quote(s.param.name) + " takes a whole number (" + RangeText(s.param) + "); " +
                                        Quote(value) + " is not one");
    s.number = static_cast<std::int32_t>(number);
    return s;
}

// Keeps a setting only if none with the same name follows it, so the survivors stay in the order
// of their last appearance: A=1, B=2, A=3 becomes B=2, A=3. The note about repeats appears once
// for each name, at the entry that is kept.
std::vector<Setting> LastOfEach(const std::vector<Setting>& settings, bool quiet)
{
    std::vector<Setting> kept;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string& name = settings[i].param.name;
        std::size_t given = 0;
        bool later = false;
        for (std::size_t k = 0; k < settings.size(); ++k)
            if (settings[k].param.name == name) {
                ++given;
                later = later || k > i;
            }
        if (!later) {
            if (given > 1)
                Note(quiet, "note: " + Quote(name) + " is given " + std::to_string(given) + " times; the last value, " +
                                settings[i].shown() + ", is used");
            kept.push_back(settings[i]);
        }
    }
    return kept;
}

// Calling GetState without a buffer asks for the size alone. 0 means that there is no blob, or
// that the call failed.
std::uint32_t StateSize(IQorDSP* fx)
{
    std::uint32_t size = 0;
    return fx->GetState(nullptr, &size) ? size : 0;
}

// Asks for the size first, then fills a buffer of that size. An effect without a blob and a failed
// read both give an empty vector.
std::vector<unsigned char> ReadState(IQorDSP* fx)
{
    std::uint32_t size = StateSize(fx);
    std::vector<unsigned char> blob(size);
    if (size == 0 || fx->GetState(blob.data(), &size) == 0)
        return {};
    return blob;
}

std::string RateRefusal(const std::string& effectName, std::uint32_t sampleRate)
{
    return effectName + " does not run at " + std::to_string(sampleRate) +
           " Hz: it prepares for 32000, 44100 and 48000 Hz only (--resample " +
           std::to_string(qorhost::BucketRate(sampleRate)) + " converts the audio for it)";
}

// Returns the rate that Init accepted, which can differ from config.sampleRate, so the caller has
// to go on with the result. Throws ToolError when a setting, the blob or the rate is refused;
// out-of-range numbers and values that read back differently only cause warnings.
std::uint32_t Configure(IQorDSP* fx, const std::string& effectName, const Configuration& config, bool quiet)
{
    const auto params = ReadParameters(fx);
    for (const auto& s : config.settings)
        if (!s.param.enumerated() && (s.number < s.param.minimum || s.number > s.param.maximum))
            Note(quiet, "warning: " + Quote(s.param.name) + " = " + s.shown() + " lies outside its range (" +
                            RangeText(s.param) + "); the effect stores it as given");

    // Settings made before Init take full effect in the effects that keep them.
    if (config.blob)
        ApplyState(fx, effectName, config);
    // The blob goes in before the single settings, so a --set overrides the value that the blob
    // carries. The second pass after Init keeps the same order for the same reason.
    for (const auto& s : config.settings)
        Apply(fx, effectName, s);
    // Taken after the settings are applied and before Init, so that a difference later on can be
    // put down to Init.
    const auto valuesBefore = Snapshot(fx, params);
    const auto stateBefore = ReadState(fx);

    // A rate without a table of its own runs the bucket's set (the fixed-table
    // effects do that themselves; the limiter refuses it and gets the bucket),
    // unless the effect does not run at that rate at all.
    std::uint32_t rate = config.sampleRate;
    // Tested on a separate instance before this one is initialised, because a successful Init
    // alone does not prove that the effect will process at such a rate.
    if (!IsTableRate(rate) && !RunsAtRate(effectName, config))
        throw ToolError(kExitEffect, RateRefusal(effectName, rate));
    bool ok = fx->Init(config.channels, rate);
    if (!ok && !IsTableRate(rate)) {
        rate = qorhost::BucketRate(rate);
        ok = fx->Init(config.channels, rate);
    }
    // Uses config.sampleRate, not rate, which may already have been replaced by the bucket's rate
    // and would then pass as a table rate, hiding the note.
    if (ok && !IsTableRate(config.sampleRate))
        Note(quiet, "note: " + std::to_string(config.sampleRate) + " Hz has no coefficient set of its own; " +
                        effectName + " runs its " + std::to_string(qorhost::BucketRate(config.sampleRate)) +
                        " Hz set on the audio as it is, so its filters and delays land at other frequencies and "
                        "times (--resample " +
                        std::to_string(qorhost::BucketRate(config.sampleRate)) + " converts instead)");
    if (!ok)
        throw ToolError(kExitEffect, effectName + " failed to initialise for " + std::to_string(config.channels) +
                                         " channels at " + std::to_string(config.sampleRate) +
                                         " Hz (Init returned false)");

    // Effects that reset their settings in Init get them again afterwards.
    const bool discarded = Snapshot(fx, params) != valuesBefore || (config.blob && ReadState(fx) != stateBefore);
    // With neither a blob nor settings there is nothing to restore, and values changed by Init are
    // left as the effect chose them.
    if (discarded && (config.blob || !config.settings.empty())) {
        if (config.blob)
            ApplyState(fx, effectName, config);
        for (const auto& s : config.settings)
            Apply(fx, effectName, s);
    }

    std::string confirmed;
    // Compares what the effect now holds with what was asked for. An effect may clamp or round a
    // value without refusing it, and this is where the user learns of it.
    for (const auto& s : config.settings) {
        const auto back = ReadValue(fx, s.param);
        const std::string expected = s.param.enumerated() ? s.text : std::to_string(s.number);
        if (back && *back == expected) {
            if (!confirmed.empty())
                confirmed += ", ";
            confirmed += Quote(s.param.name) + " = " + s.shown();
        } else if (!back)
            Note(quiet, "warning: " + Quote(s.param.name) + " cannot be read back from " + effectName);
        else if (*back != expected)
            Note(quiet, "warning: " + Quote(s.param.name) + " reads back " +
                            (s.param.enumerated() ? Quote(*back) : *back) + " after setting " + s.shown());
    }
    if (!confirmed.empty())
        Note(quiet, "read back: " + confirmed);
    return rate;
}

} // namespace qortool
