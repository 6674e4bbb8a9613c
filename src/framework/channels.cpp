/*
 * Finds buffers in linked channel lists that may end in null or loop back to their head, and
 * copies samples between lists by matching channel ids. The full copy is the id-range copy with
 * the widest range.
 */
#include "framework/channels.hpp"

namespace qortech {

float* FindChannelBuffer(const ChannelNode* list, uint32_t id)
{
    for (const ChannelNode* node = list; node;) {
        if (node->channelId == id)
            return node->buffer;
        node = node->next;
        if (node == list)
            break;
    }
    return nullptr;
}

void PassThroughCopy(const ChannelNode* in, const ChannelNode* out, uint32_t frames)
{
    PassThroughCopyIds(in, out, frames, 0, UINT32_MAX);
}

void PassThroughCopyIds(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t firstId,
                        uint32_t endId)
{
    for (const ChannelNode* node = in; node;) {
        const bool wanted = node->channelId >= firstId && node->channelId < endId;
        float* dst = wanted ? FindChannelBuffer(out, node->channelId) : nullptr;
        // memmove, because the two buffers may partly overlap.
        if (dst && node->buffer && dst != node->buffer)
            std::memmove(dst, node->buffer, frames * sizeof(float));
        node = node->next;
        if (node == in)
            break;
    }
}

uint32_t BucketSampleRate(uint32_t sampleRate)
{
    // The limits are the midpoints between neighbouring rates: (32000 + 44100) / 2 = 38050 and
    // (44100 + 48000) / 2 = 46050.
    if (sampleRate < 38050u)
        return 32000u;
    if (sampleRate < 46050u)
        return 44100u;
    return 48000u;
}

} // namespace qortech
