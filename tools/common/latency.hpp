// How far each effect's output lags its input, for the hosts that align the
// two (the qortech tool, the LV2 bundle). The library's interface does not
// report latency, so the hosts keep this table; each effect adds its row.
#pragma once

#include <qortech64/qortech64.h>

namespace qorhost {

// Frames by which fx's output lags its input with the settings in force
// (read through the interface); 0 for an effect without a row.
int LatencyFrames(IQorDSP* fx);

} // namespace qorhost
