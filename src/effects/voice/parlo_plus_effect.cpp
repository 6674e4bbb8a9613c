/*
 * Copies input to output, then, if enabled and given a callback, lets the callback fill a zeroed
 * buffer and writes the result over the front right output channel. Parameter calls go through a
 * one-row table and the state calls through a four-byte blob; both act on the same enable word,
 * which Process reads on each call. Init reserves the buffer ahead of processing.
 */
#include "effects/voice/parlo_plus_effect.hpp"

#include "effects/voice/voice_params.hpp"
#include "framework/channels.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace qortech {
namespace {

constexpr ParamRow<uint32_t> kRows[] = {voice::EnableRow("PRLP-Process Enable")};

const ParamTable<uint32_t>& Table()
{
    static const ParamTable<uint32_t> table(kRows, NullListAnswer::kCount);
    return table;
}

} // namespace

size_t QorTech_ParloPlus::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_ParloPlus::SetParameter(const char* name, int32_t value) { return Table().Set(enable_, name, value); }

bool QorTech_ParloPlus::GetParameter(const char* name, int32_t* value) { return Table().Get(enable_, name, value); }

// A longer blob is accepted and its tail ignored; a shorter one leaves the current state
// unchanged.
bool QorTech_ParloPlus::SetState(const void* data, uint32_t size)
{
    if (!data || size < kBlobSize)
        return false;
    uint32_t v;
    std::memcpy(&v, data, sizeof v);
    enable_ = v;
    return true;
}

// With null data this is a size query that answers 4.
uint32_t QorTech_ParloPlus::GetState(void* data, uint32_t* size)
{
    if (!data) {
        *size = kBlobSize;
        return 1;
    }
    if (*size < kBlobSize)
        return 0;
    std::memcpy(data, &enable_, sizeof enable_);
    return 1;
}

bool QorTech_ParloPlus::Init(uint32_t channels, uint32_t)
{
    channels_ = channels;
    // Reserved here so that Process does not allocate in steady state.
    try {
        // A failed reservation is tolerated because Process grows the buffer itself.
        aux_.reserve(kReservedFrames);
    } catch (const std::bad_alloc&) {
    }
    return true;
}

bool QorTech_ParloPlus::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback)
{
    PassThroughCopy(in, out, frames);
    if (enable_ == 0 || !callback || !callback->function)
        return true;
    // Only a call longer than any before allocates.
    const size_t needed = std::max<size_t>(frames, 1);
    // At least one element exists even for zero frames, so the node's pointer is not null.
    if (aux_.size() < needed) {
        try {
            aux_.resize(needed);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::fill_n(aux_.data(), frames, 0.0f);
    ChannelNode node{aux_.data(), QOR_CHANNEL_VOICE_AUX, 0, nullptr};
    callback->function(&node, frames, callback->context);
    if (float* right = FindChannelBuffer(out, QOR_CHANNEL_FRONT_RIGHT))
        std::memcpy(right, aux_.data(), frames * sizeof(float));
    return true;
}

} // namespace qortech
