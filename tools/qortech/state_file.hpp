// State files: an effect's settings blob behind a small header, so that a
// file is recognised, and refused when it belongs to another effect.
//
//   offset  size  field
//        0     8  magic "QORSTATE"
//        8     4  format version (1), little-endian like every field
//       12     4  the effect's version (GetVersion) when it was saved
//       16     4  n: length of the display name in bytes (1 to 255)
//       20     4  m: blob size in bytes
//       24     n  display name (no terminator)
//   24 + n     m  the blob, as GetState returned it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qortool {

struct StateFile {
    std::uint32_t formatVersion = 1;
    std::uint32_t effectVersion = 0;
    std::string effectName;
    std::vector<unsigned char> blob;
};

constexpr std::uint32_t kStateFormatVersion = 1;

std::vector<unsigned char> EncodeStateFile(const StateFile& state);

// The header and blob of a state file; nullopt when the bytes do not start
// with the magic word (a raw blob, or anything else). Throws
// ToolError(kExitFile) naming `shown` when the magic is there but the rest
// is damaged or of a newer format.
std::optional<StateFile> DecodeStateFile(const std::vector<unsigned char>& bytes, const std::string& shown);

// The blob --state-in applies to effectName (blobSize bytes): a state file
// of that effect, or a raw blob of exactly that size (with a warning unless
// quiet). Throws ToolError(kExitFile) for another effect's state file or
// anything else.
std::vector<unsigned char> StateBlobFor(const std::vector<unsigned char>& bytes, const std::string& shown,
                                        const std::string& effectName, std::uint32_t blobSize, bool quiet);

// qortech state show FILE: the header, then the blob's values by name read
// back through a scratch instance of the effect.
int RunStateShow(const std::string& path);

} // namespace qortool
