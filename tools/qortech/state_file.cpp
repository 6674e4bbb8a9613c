/*
 * Writes and reads effect settings as a header, a name and an opaque blob, and prints such a file
 * for the user. Decoding tells three cases apart: no magic word, which callers may treat as a raw
 * blob; a damaged or foreign-version file, which throws; and a valid file. The blob itself is not
 * interpreted here: showing values means loading it into a scratch effect and asking that effect
 * for its parameters.
 */
#include "state_file.hpp"

#include "audio_file.hpp"
#include "effect.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qortool {

namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'S', 'T', 'A', 'T', 'E'};
// The 8 magic bytes plus four 32-bit fields.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kMaxName = 255;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// Starts at the highest byte and shifts down to the lowest, undoing PutU32. The caller must have
// checked that four bytes exist at that offset.
std::uint32_t GetU32(const std::vector<unsigned char>& in, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | in[at + static_cast<std::size_t>(k)];
    return v;
}

// Creatable effects whose blob has this size.
std::vector<std::string> EffectsWithBlobSize(std::size_t size)
{
    std::vector<std::string> found;
    for (const auto& name : EffectNames()) {
        qortech64::EffectHandle fx(name.c_str());
        if (fx && StateSize(fx.get()) == size)
            found.push_back(name);
    }
    return found;
}

} // namespace

// Does not check the name; DecodeStateFile refuses one that is empty or longer than 255 bytes, so
// the caller has to keep within that range.
std::vector<unsigned char> EncodeStateFile(const StateFile& state)
{
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    PutU32(out, state.formatVersion);
    PutU32(out, state.effectVersion);
    PutU32(out, static_cast<std::uint32_t>(state.effectName.size()));
    PutU32(out, static_cast<std::uint32_t>(state.blob.size()));
    out.insert(out.end(), state.effectName.begin(), state.effectName.end());
    out.insert(out.end(), state.blob.begin(), state.blob.end());
    return out;
}

std::optional<StateFile> DecodeStateFile(const std::vector<unsigned char>& bytes, const std::string& shown)
{
    // Fewer than 8 bytes also count as having no magic, not as damage, so a very small raw blob
    // still gets its chance.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    auto damaged = [&](const std::string& why) {
        return ToolError(kExitFile, "state file " + Quote(shown) + " is damaged: " + why);
    };
    // Has to come before the GetU32 calls, which read up to byte 23.
    if (bytes.size() < kHeaderSize)
        throw damaged("the header is cut short");
    StateFile state;
    state.formatVersion = GetU32(bytes, 8);
    // Checked before the lengths are read, since another format version need not place them at the
    // same offsets.
    if (state.formatVersion != kStateFormatVersion)
        throw ToolError(kExitFile, "state file " + Quote(shown) + " has format version " +
                                       std::to_string(state.formatVersion) + "; this qortech reads version " +
                                       std::to_string(kStateFormatVersion));
    state.effectVersion = GetU32(bytes, 12);
    const std::uint32_t nameSize = GetU32(bytes, 16);
    const std::uint32_t blobSize = GetU32(bytes, 20);
    if (nameSize == 0 || nameSize > kMaxName)
        throw damaged("the effect name is " + std::to_string(nameSize) + " bytes long");
    // Widened before adding so that, where size_t has 64 bits, large lengths cannot wrap to a
    // small sum. A 6-byte name and a 100-byte blob need exactly 130 bytes; a shorter or longer
    // file is refused.
    const std::size_t expected = kHeaderSize + std::size_t{nameSize} + std::size_t{blobSize};
    if (bytes.size() != expected)
        throw damaged("the header announces " + std::to_string(expected) + " bytes, the file holds " +
                      std::to_string(bytes.size()));
    // The exact size match above guarantees that both ranges lie inside bytes.
    const auto nameStart = bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderSize);
    state.effectName.assign(nameStart, nameStart + nameSize);
    state.blob.assign(nameStart + nameSize, bytes.end());
    return state;
}

// With a header, both the name and the blob size must match, as two effects may have blobs of
// equal size. Without one, size is the only evidence, hence the warning.
std::vector<unsigned char> StateBlobFor(const std::vector<unsigned char>& bytes, const std::string& shown,
                                        const std::string& effectName, std::uint32_t blobSize, bool quiet)
{
    if (auto state = DecodeStateFile(bytes, shown)) {
        if (state->effectName != effectName)
            throw ToolError(kExitFile, "state file " + Quote(shown) + " holds the settings of " +
                                           Quote(state->effectName) + ", not of " + Quote(effectName));
        if (state->blob.size() != blobSize)
            throw ToolError(kExitFile, "state file " + Quote(shown) + " holds a " + std::to_string(state->blob.size()) +
                                           "-byte blob; " + effectName + "'s settings blob is " +
                                           std::to_string(blobSize) + " bytes");
        // Moving is fine because the decoded state ends with this block.
        return std::move(state->blob);
    }
    if (bytes.size() != blobSize)
        throw ToolError(kExitFile, "state file " + Quote(shown) + " is neither a qortech state file nor a raw " +
                                       effectName + " blob: it holds " + std::to_string(bytes.size()) +
                                       " bytes, the blob is " + std::to_string(blobSize));
    Note(quiet, "warning: " + Quote(shown) + " has no qortech state header; it is taken as a raw " +
                    std::to_string(blobSize) + "-byte " + effectName +
                    " blob (--state-out writes files with the header)");
    return bytes;
}

// Returns kExitOk even when the values cannot be shown because the effect is unknown, ambiguous or
// not creatable; a damaged file, a wrong size or a refused blob throws.
int RunStateShow(const std::string& path)
{
    const auto bytes = ReadBytes(path, "state file");
    const auto state = DecodeStateFile(bytes, path);
    std::string effect;
    std::vector<unsigned char> blob;
    if (state) {
        std::printf("%s: qortech state file, format version %u\n", path.c_str(), state->formatVersion);
        std::printf("  effect  %s (saved by version %s)\n", Quote(state->effectName).c_str(),
                    FormatVersion(state->effectVersion).c_str());
        std::printf("  blob    %zu bytes\n", state->blob.size());
        effect = state->effectName;
        blob = state->blob;
    } else {
        // Without a header the size is the only clue to the effect. Several matches leave it
        // undecided, so the names are listed and no values are read.
        const auto matches = EffectsWithBlobSize(bytes.size());
        std::printf("%s: no qortech state header; a raw blob of %zu bytes\n", path.c_str(), bytes.size());
        if (matches.empty()) {
            std::printf("  no effect in this build has a blob of that size\n");
            return kExitOk;
        }
        std::printf("  the blob size of %s\n", JoinQuoted(matches).c_str());
        if (matches.size() > 1)
            return kExitOk;
        effect = matches.front();
        blob = bytes;
    }

    qortech64::EffectHandle fx(effect.c_str());
    if (!fx) {
        std::printf("\n%s cannot be created in this build, so the values are not shown\n", Quote(effect).c_str());
        return kExitOk;
    }
    // Can only differ for a file with a header, whose effect may have another blob size in this
    // build; a raw blob was matched by this very size. Testing first gives a clearer message than
    // a refusal by SetState.
    if (StateSize(fx.get()) != blob.size())
        throw ToolError(kExitFile, "the blob is " + std::to_string(blob.size()) + " bytes; " + effect +
                                       "'s settings blob in this build is " + std::to_string(StateSize(fx.get())) +
                                       " bytes");
    if (!fx->SetState(blob.data(), static_cast<std::uint32_t>(blob.size())))
        throw ToolError(kExitEffect, effect + " refuses this blob (SetState returned false)");
    // A raw blob carries no version, so the build's version is compared with itself and nothing is
    // printed.
    if (fx->GetVersion() != (state ? state->effectVersion : fx->GetVersion()))
        std::printf("  this build has version %s\n", FormatVersion(fx->GetVersion()).c_str());

    std::vector<ParamInfo> params;
    // Dynamic parameters are dropped, leaving the fixed table the values are listed by.
    for (auto& p : ReadParameters(fx.get()))
        if (!p.dynamic)
            params.push_back(std::move(p));
    if (params.empty()) {
        std::printf("\n%s has no fixed parameter table to show the blob by\n", Quote(effect).c_str());
        return kExitOk;
    }
    std::printf("\nvalues in the blob (read back through %s):\n", Quote(effect).c_str());
    // Starts at the length of the heading NAME, so the columns line up even when the parameter
    // names are shorter.
    std::size_t width = 4;
    for (const auto& p : params)
        width = std::max(width, p.name.size());
    std::printf("  %-*s  %s\n", static_cast<int>(width), "NAME", "VALUE");
    for (const auto& p : params) {
        // Reads from the instance that SetState filled, so the output shows the values as the
        // effect took them; a parameter without a readable value prints as a dash.
        const auto value = ReadValue(fx.get(), p);
        std::printf("  %-*s  %s\n", static_cast<int>(width), p.name.c_str(), value ? value->c_str() : "-");
    }
    return kExitOk;
}

} // namespace qortool
