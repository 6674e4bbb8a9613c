// What one plugin of the qortech64.lv2 bundle is, read from the library
// through its public interface only: the effect's channel layouts, and its
// parameters (static and dynamic lists) as LV2 control ports. The build-time
// generator writes the Turtle files from this model and the plugin rebuilds
// the same model when it is instantiated, so the two always agree.
#pragma once

#include <qortech64/qortech64.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorlv2 {

// The three exports, as a table so that tests can stand a fake library in.
struct EffectApi {
    void (*enumerate)(void (*callback)(const char* name, void* context), void* context);
    bool (*create)(const char* name, IQorDSP** out);
    void (*destroy)(IQorDSP* object);
};

// The exports of the linked libqortech64.
const EffectApi& LibraryApi();

// One effect object, destroyed through the table that created it.
class Effect {
public:
    Effect() = default;
    Effect(const EffectApi& api, const std::string& name);
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    Effect(Effect&& other) noexcept;
    Effect& operator=(Effect&& other) noexcept;
    ~Effect();

    explicit operator bool() const { return fx_ != nullptr; }
    IQorDSP* get() const { return fx_; }
    IQorDSP* operator->() const { return fx_; }

private:
    const EffectApi* api_ = nullptr;
    IQorDSP* fx_ = nullptr;
};

// The display names the library enumerates.
std::vector<std::string> EffectNames(const EffectApi& api);

// How a parameter appears as a port.
enum class PortKind : std::uint8_t {
    Toggle,      // plain integer 0..1
    Integer,     // plain integer, dB or percent: whole host values
    Enumeration, // index into the value strings
    Scaled,      // port value = host integer / scale (dynamic lists)
};

struct Control {
    std::string name;   // the parameter name, exactly as the library spells it
    std::string symbol; // LV2 port symbol derived from it
    std::uint32_t unit = QOR_UNIT_INTEGER;
    PortKind kind = PortKind::Integer;
    float scale = 1.0f; // Scaled only
    // Host integers (index for an enumeration); the range is widened to hold
    // the default when the descriptor's does not.
    std::int32_t minimum = 0;
    std::int32_t maximum = 1;
    std::int32_t defaultValue = 0;   // the value the effect holds when read
    std::vector<std::string> values; // enumeration value strings in index order

    float ToPort(std::int32_t host) const;
    // x must be finite; clamped to the range, rounded to a whole step.
    std::int32_t FromPort(float x) const;
    float PortMinimum() const { return ToPort(minimum); }
    float PortMaximum() const { return ToPort(maximum); }
    float PortDefault() const { return ToPort(defaultValue); }
};

// The static list, then the dynamic list, each with the value fx holds now
// as its default (read after Init, this is what a run starts from).
std::vector<Control> ReadControls(IQorDSP* fx);

// The value fx holds for c in host integers (an enumeration's index); nullopt
// when the effect answers nothing or a value string that is not listed.
std::optional<std::int32_t> ReadValue(IQorDSP* fx, const Control& c);
// Sets c to a host integer; allocates nothing.
bool WriteValue(IQorDSP* fx, const Control& c, std::int32_t value);

// A plugin's channels: input ids 0..inputs-1, output ids 0..outputs-1; Init
// gets the larger count.
struct Layout {
    std::uint32_t inputs = 2;
    std::uint32_t outputs = 2;
    std::uint32_t channels() const { return inputs > outputs ? inputs : outputs; }
    bool operator==(const Layout&) const = default;
};

// Stereo always; a 5.1 layout too when six-channel runs show that the effect
// renders more than two channels: six inputs when the centre and both
// surround inputs each change what it writes (other than a copy onto their
// own outputs), six outputs when it writes centre, sub or surround outputs
// other than copies of its inputs.
std::vector<Layout> ProbeLayouts(const EffectApi& api, const std::string& effect, std::uint32_t rate);

// The call size that makes the effect's output independent of how a host
// splits the audio: its fixed block size when it has one; else the smallest
// of 16, 32, 48 ... 512 frames for which calls of that size, and of mixed
// multiples of it, give the same output as one long call, bit for bit, with
// the effect's defaults, every number at its maximum, at its minimum, and
// each value of each enumeration; 0 when none does.
std::uint32_t ProbeGranularity(const EffectApi& api, const std::string& effect, const Layout& layout,
                               std::uint32_t rate);

std::string EffectSlug(const std::string& effect); // "Qor Parlo+" -> "qor-parlo-plus"
std::string LayoutTag(const Layout& layout);       // "stereo", "5.1", "5.1-to-stereo"
std::string LayoutLabel(const Layout& layout);     // "", " (5.1)", " (5.1 to stereo)"
std::string PluginUri(const std::string& effect, const Layout& layout);

// Audio port symbols and names by channel id.
const char* ChannelSymbol(std::uint32_t id);
const char* ChannelName(std::uint32_t id);

// The port list a plugin binary must find in the library to match the
// bundle's Turtle files: names, kinds, value counts and the layout.
std::uint64_t Fingerprint(const std::vector<Control>& controls, const Layout& layout);

// Init with the host's rate, or with its coefficient set's when the effect
// refuses a rate that has no table of its own; the rate Init took, 0 when
// it refused both.
std::uint32_t InitEffect(IQorDSP* fx, std::uint32_t channels, std::uint32_t rate);

} // namespace qorlv2
