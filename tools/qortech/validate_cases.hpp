// The validator's cases: families of checks an effect must survive, each
// case a function run in a child of its own against one effect of a loaded
// library.
#pragma once

#include "effect.hpp"
#include "isolation.hpp"
#include "library.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qortool {

// What the validator knows of an effect before its cases run (read in a
// child of its own, so a crash in construction is a finding too).
struct EffectInfo {
    std::string name;
    std::uint32_t version = 0;
    std::uint32_t moduleVersion = 0;
    std::uint32_t inBlock = 0;  // GetInputBlockSize: 0 = any frame count
    std::uint32_t outBlock = 0; // GetOutputBlockSize: 0 = as many as in
    std::uint32_t blobSize = 0;
    std::vector<ParamInfo> params;

    std::string ToJson() const;
    static EffectInfo FromJson(const std::string& text);
};

// Reads the description of `name` from a fresh object; false when the
// library cannot create it.
bool DescribeEffect(const EffectLibrary& lib, const std::string& name, EffectInfo& info);

struct CaseContext {
    const EffectLibrary& lib;
    const EffectInfo& info;
    const std::vector<std::string>& names; // every effect the library lists
    bool quick;
    std::uint64_t seed; // this case's own seed
    ChildReport& report;
};

struct Case {
    std::string family;
    std::string name;
    std::function<void(CaseContext&)> run;
    std::string id() const { return family + "/" + name; }
};

// The families in the order they run.
const std::vector<std::string>& Families();

// Every case for the effect (fewer, and shorter, with quick); `names` are
// the effects the library lists, for SyncFrom.
std::vector<Case> BuildCases(const EffectInfo& info, const std::vector<std::string>& names, bool quick);

// The seed of one case: the run's seed mixed with the effect and case, so
// a case repeated alone (--case) sees the same numbers.
std::uint64_t CaseSeed(std::uint64_t seed, const std::string& effect, const std::string& id);

} // namespace qortool
