// qortech validate: the effects of a library build checked the way plugin
// validators check plugins, every case in a child process of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qortool {

struct ValidateOptions {
    std::vector<std::string> effects; // display names; empty: every effect listed
    std::string library;              // empty: the library this tool is linked against
    bool quick = false;
    bool seedGiven = false;
    std::uint64_t seed = 0;
    bool json = false;
    std::vector<std::string> cases; // FAMILY or FAMILY/CASE; empty: all
    double timeout = 300.0;         // seconds per case
};

int RunValidate(const ValidateOptions& options);

} // namespace qortool
