/*
 * Feeds planar audio to an effect through linked lists of channel nodes whose buffers belong to
 * the renderer. run copies the caller's samples in, calls Process and copies the wanted outputs
 * back. The probing methods use the same nodes and buffers to learn what an effect writes, accepts
 * or reads, and their calls advance the effect's state and may add to the callback tally.
 */
#include "render.hpp"

#include "effect.hpp"

#include <algorithm>
#include <cstring>

namespace qortool {

Renderer::Renderer(IQorDSP* fx, const std::string& effectName, int channels, std::uint32_t chunk)
    : fx_(fx), name_(effectName), channels_(std::clamp(channels, 1, kChannelIds)), block_(fx->GetInputBlockSize())
{
    // A block size of 0 means the effect takes any count, and only then does the caller's chunk
    // apply.
    chunk_ = block_ ? block_ : chunk;
    // The callback, like the node links below, points into this object, so the renderer must stay
    // at the address where it was built.
    callback_ = {CountCallback, &tally_};
    // Room for whatever a call consumes or produces.
    stride_ = std::max({chunk_, block_, fx->GetOutputBlockSize()});
    inStore_.assign(static_cast<std::size_t>(stride_) * kChannelIds, 0.0f);
    outStore_.assign(static_cast<std::size_t>(stride_) * kChannelIds, 0.0f);
    // Each id gets a buffer, but the input list ends after channels_ nodes while the output list
    // runs through all ids. The stores must not be resized later, since the nodes keep raw
    // pointers into them.
    for (int id = 0; id < kChannelIds; ++id) {
        inNodes_[id].buffer = inStore_.data() + static_cast<std::size_t>(id) * stride_;
        inNodes_[id].channelId = static_cast<std::uint32_t>(id);
        inNodes_[id].next = id + 1 < channels_ ? &inNodes_[id + 1] : nullptr;
        outNodes_[id].buffer = outStore_.data() + static_cast<std::size_t>(id) * stride_;
        outNodes_[id].channelId = static_cast<std::uint32_t>(id);
        outNodes_[id].next = id + 1 < kChannelIds ? &outNodes_[id + 1] : nullptr;
    }
}

void Renderer::run(const float* const in[kChannelIds], float* const out[kChannelIds], std::uint32_t frames)
{
    if (frames == 0)
        return;
    if (frames > chunk_)
        throw ToolError(kExitFailure, "internal: a call of " + std::to_string(frames) + " frames exceeds the chunk");
    // A fixed-block effect always gets its full block; the padding is silence.
    const std::uint32_t n = block_ ? block_ : frames;
    // With a block of 480 and 100 frames, 380 zeros follow the input. Outputs are cleared over the
    // whole block so that channels the effect skips read as silence, and only the first 100 frames
    // are copied back.
    for (int id = 0; id < kChannelIds; ++id) {
        float* dst = inNodes_[id].buffer;
        if (id < channels_ && in[id])
            std::copy(in[id], in[id] + frames, dst);
        else
            std::fill(dst, dst + frames, 0.0f);
        std::fill(dst + frames, dst + n, 0.0f);
        std::fill(outNodes_[id].buffer, outNodes_[id].buffer + n, 0.0f);
    }
    if (!fx_->Process(inNodes_, outNodes_, n, &callback_))
        throw ToolError(kExitEffect, name_ + " failed to process a block (Process returned false)");
    for (int id = 0; id < kChannelIds; ++id)
        if (out[id])
            std::copy(outNodes_[id].buffer, outNodes_[id].buffer + frames, out[id]);
}

// Counts and leaves the audio as it is.
void Renderer::CountCallback(ChannelNode* list, std::uint32_t frames, void* context)
{
    auto* tally = static_cast<CallbackTally*>(context);
    ++tally->calls;
    // Also ends when the list links back to its head, which would otherwise loop for ever.
    for (const ChannelNode* node = list; node; node = node->next == list ? nullptr : node->next)
        if (node->channelId == QOR_CHANNEL_VOICE_AUX)
            tally->auxFrames += frames;
}

namespace {

// A quiet NaN with a payload: no arithmetic produces it.
constexpr std::uint32_t kMarkerBits = 0x7FC0A5A5u;

// Compares bits, because a NaN is unequal even to itself.
bool IsMarker(float x)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == kMarkerBits;
}

} // namespace

// One changed sample is enough to count an id as written, so an effect that writes plain zeros is
// still found; zeroed buffers could not show that.
std::vector<int> Renderer::WrittenIds()
{
    float marker = 0.0f;
    std::memcpy(&marker, &kMarkerBits, sizeof marker);
    const std::uint32_t n = block_ ? block_ : chunk_;
    for (int id = 0; id < kChannelIds; ++id) {
        std::fill(inNodes_[id].buffer, inNodes_[id].buffer + n, 0.0f);
        std::fill(outNodes_[id].buffer, outNodes_[id].buffer + n, marker);
    }
    if (!fx_->Process(inNodes_, outNodes_, n, &callback_))
        throw ToolError(kExitEffect, name_ + " failed to process a block (Process returned false)");
    std::vector<int> written;
    for (int id = 0; id < kChannelIds; ++id)
        if (!std::all_of(outNodes_[id].buffer, outNodes_[id].buffer + n, IsMarker))
            written.push_back(id);
    return written;
}

// Unlike run and WrittenIds, hands a refusal back as false instead of throwing.
bool Renderer::Accepts()
{
    const std::uint32_t n = block_ ? block_ : chunk_;
    for (int id = 0; id < kChannelIds; ++id) {
        std::fill(inNodes_[id].buffer, inNodes_[id].buffer + n, 0.0f);
        std::fill(outNodes_[id].buffer, outNodes_[id].buffer + n, 0.0f);
    }
    return fx_->Process(inNodes_, outNodes_, n, &callback_);
}

// The seed is fixed, so the answer is repeatable. Only whole chunks are fed, so frames is rounded
// up: 10000 with a chunk of 4096 makes three calls. An id at or above channels_ has no linked
// input node, and run gives it silence.
bool Renderer::Reads(int id, std::uint32_t frames)
{
    std::vector<float> noise(chunk_);
    std::uint32_t seed = 12345u;
    const float* in[kChannelIds] = {};
    in[id] = noise.data();
    std::vector<std::vector<float>> store(kChannelIds, std::vector<float>(chunk_));
    float* out[kChannelIds] = {};
    for (int k = 0; k < kChannelIds; ++k)
        out[k] = store[static_cast<std::size_t>(k)].data();
    for (std::uint32_t done = 0; done < frames; done += chunk_) {
        for (float& x : noise) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and give noise from -0.25 up to just below 0.25.
            x = 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        run(in, out, chunk_);
        for (const auto& channel : store)
            if (std::any_of(channel.begin(), channel.end(), [](float y) { return y != 0.0f; }))
                return true;
    }
    return false;
}

} // namespace qortool
