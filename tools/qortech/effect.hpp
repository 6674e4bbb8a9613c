// Effect-side helpers of the qortech host: the registry as seen through the
// three exports, parameter descriptors copied into host records, value
// parsing, and the settings sequence that keeps a blob and --set values in
// force across Init whatever the effect does with them.
#pragma once

#include <qortech64/qortech64.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qortool {

// Exit codes (documented in --help and the README).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // anything unexpected
    kExitUsage = 2,    // command line: unknown effect, parameter or value, bad option
    kExitFile = 3,     // unreadable input or state file, unwritable output
    kExitEffect = 4,   // the effect refused: creation, SetParameter, SetState, Init or Process
    kExitFindings = 5, // validate found something
};

// A failure with its exit code; main prints the message as one line.
class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Notes and warnings go to stderr unless the user asked for quiet.
void Note(bool quiet, const std::string& text);

// Every display name a library's enumeration reports (this tool's own
// library unless another one's export is given).
std::vector<std::string> EffectNames(void (*enumerate)(void (*)(const char*, void*), void*) = QorTechEnumProcesses);
std::string FormatVersion(std::uint32_t packed);
std::string Quote(const std::string& text);
// ASCII letters in lower case, for case-insensitive comparisons.
std::string Lower(std::string s);
std::string JoinQuoted(const std::vector<std::string>& items);
// A number with the given decimals ("-inf"/"inf" for infinities).
std::string Fixed(double value, int decimals);
// "2.50 s", "12.0 s": a length in frames at a rate.
std::string Seconds(std::int64_t frames, std::uint32_t rate);

// Creates the effect by name through the library (which decides whether case
// matters); on failure throws with the list of names or a note that the effect
// is listed but not part of this build.
qortech64::EffectHandle OpenEffect(const std::string& requested);

const char* UnitName(std::uint32_t unit);

struct ParamInfo {
    std::string name;
    std::uint32_t unit = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t defaultValue = 0;
    float scale = 0.0f;
    std::vector<std::string> values; // enumerated value strings in index order
    bool dynamic = false;            // from GetDynamicParameters
    std::string group;               // control group, where the effect names one (Qor Lumora)
    std::string label;               // its display label there
    bool enumerated() const { return unit == QOR_UNIT_ENUMERATED; }
};

// Static list first, then the dynamic list, copied out of the library.
std::vector<ParamInfo> ReadParameters(IQorDSP* fx);

// The current value as the host reads it: a number, a value string, or
// nullopt when the effect answers nothing.
std::optional<std::string> ReadValue(IQorDSP* fx, const ParamInfo& p);

// The names closest to a misspelt one (case-insensitive edit distance).
std::vector<std::string> ClosestNames(const std::string& wanted, const std::vector<std::string>& names,
                                      std::size_t count = 3);

// One --set NAME=VALUE, resolved against the effect's parameters.
struct Setting {
    ParamInfo param;
    std::int32_t number = 0; // numeric parameters
    std::string text;        // enumerated parameters: the exact value string
    std::string shown() const;
};

Setting ParseSetting(const std::string& assignment, const std::vector<ParamInfo>& params,
                     const std::string& effectName);

// The last of the settings given for each parameter, in the order they
// stand (with a note for each parameter given more than once).
std::vector<Setting> LastOfEach(const std::vector<Setting>& settings, bool quiet);

// Blob size of the effect (0 when it keeps no blob).
std::uint32_t StateSize(IQorDSP* fx);
std::vector<unsigned char> ReadState(IQorDSP* fx);

struct Configuration {
    std::optional<std::vector<unsigned char>> blob; // from --state-in
    std::string blobSource;                         // its file name, for messages
    std::vector<Setting> settings;
    std::uint32_t channels = 2;
    std::uint32_t sampleRate = 48000;
};

// The one line for an effect that does not run at a rate without a
// coefficient set of its own (the utility-backed effects).
std::string RateRefusal(const std::string& effectName, std::uint32_t sampleRate);

// Applies blob and settings, runs Init, re-applies what Init discarded, and
// confirms each setting by reading it back. Throws ToolError on refusal,
// and before touching fx when the effect does not run at the rate.
// Returns the rate Init accepted (the bucket's when it refused the file's).
std::uint32_t Configure(IQorDSP* fx, const std::string& effectName, const Configuration& config, bool quiet);

} // namespace qortool
