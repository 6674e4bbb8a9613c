/*
 * Separates the status codes that make a retry pointless from the rest, timeouts and generic
 * failures included, and compares GUIDs by value, the last eight bytes as raw memory.
 */
#include "effects/voice/platform/audio_platform.hpp"

#include <cstring>

namespace qortech::voice {

bool IsPermanentFailure(Status s)
{
    switch (s) {
    case kStatusNotFound:
    case kStatusModuleNotFound:
    case kStatusProcNotFound:
    case kStatusClassNotRegistered:
    case kStatusNotInitialized:
    case kStatusServiceNotRunning: return true;
    default: return false;
    }
}

bool operator==(const Guid& a, const Guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

} // namespace qortech::voice
