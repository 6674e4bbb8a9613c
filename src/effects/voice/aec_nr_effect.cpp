#include "effects/voice/aec_nr_effect.hpp"

#include "effects/voice/voice_params.hpp"
#include "framework/channels.hpp"

#include <new>

namespace qortech {
namespace {

constexpr ParamRow<uint32_t> kRows[] = {voice::EnableRow("AECNR-Process Enable")};

const ParamTable<uint32_t>& Table()
{
    static const ParamTable<uint32_t> table(kRows, NullListAnswer::kCount);
    return table;
}

} // namespace

QorTech_AECNR::QorTech_AECNR(voice::AudioPlatform& platform) : platform_(platform) {}

size_t QorTech_AECNR::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_AECNR::SetParameter(const char* name, int32_t value) { return Table().Set(engine_.enable, name, value); }

bool QorTech_AECNR::GetParameter(const char* name, int32_t* value) { return Table().Get(engine_.enable, name, value); }

bool QorTech_AECNR::Init(uint32_t channels, uint32_t sampleRate)
{
    channels_ = channels;
    // The new reference is opened before the old one is released; without a
    // device (or memory for it) the effect still passes audio through.
    std::unique_ptr<voice::EchoReference> next(new (std::nothrow) voice::EchoReference(platform_, sampleRate));
    echo_ = std::move(next);
    return true;
}

bool QorTech_AECNR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback)
{
    PassThroughCopy(in, out, frames);
    // The first output buffer is the one offered; with none, there is
    // nothing to hand over.
    if (callback && callback->function && out && out->buffer) {
        ChannelNode node{out->buffer, QOR_CHANNEL_VOICE_AUX, 0, nullptr};
        callback->function(&node, frames, callback->context);
    }
    return true;
}

} // namespace qortech
