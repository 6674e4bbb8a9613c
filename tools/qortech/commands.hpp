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
    int channels = 0;    // 0: from the file (and --out-channels)
    int outChannels = 0; // 0: the input file's layout
    bool quiet = false;
};
int RunProcess(const ProcessOptions& options);

struct DemoOptions {
    std::string directory = "qortech-demo";
    double seconds = 10.0;
    bool quiet = false;
};
int RunDemo(const DemoOptions& options);

// Set by SIGINT; long loops stop and clean up.
void InstallInterruptHandler();

} // namespace qortool
