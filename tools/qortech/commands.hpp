// The four commands of the qortech host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qortool {

int RunList(bool json);
int RunInfo(const std::string& effect, bool json);

struct ProcessOptions {
    std::string effect;
    std::string input;
    std::string output;
    std::vector<std::string> sets;
    std::string stateIn;
    std::string stateOut;
    int channels = 0;           // 0: from the file (and --out-channels)
    int outChannels = 0;        // 0: the channels the effect writes
    std::string bits;           // --bits: 16, 24, 32 or float; empty: the format's choice
    std::uint32_t resample = 0; // --resample RATE; 0: the file's rate
    bool noLatencyCompensation = false;
    bool quiet = false;
};
int RunProcess(const ProcessOptions& options);

struct DemoOptions {
    std::string directory = "qortech-demo";
    double seconds = 10.0;
    bool quiet = false;
};
int RunDemo(const DemoOptions& options);

// qortech --version: the tool's version and the library's it runs on.
int RunVersion();

} // namespace qortool
