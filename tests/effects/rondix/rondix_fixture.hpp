// A Rondix engine context loaded for one rate, for the engine-level tests.
#pragma once

#include "effects/rondix/rondix_engine.hpp"
#include "framework/channels.hpp"

#include <memory>
#include <vector>

namespace qortest {

struct RondixEngine {
    std::unique_ptr<qortech::RondixContext> ctx = std::make_unique<qortech::RondixContext>();

    explicit RondixEngine(uint32_t rate = 48000)
    {
        qortech::rondix_context_construct(*ctx);
        qortech::rondix_context_init(*ctx, qortech::BucketSampleRate(rate));
    }
    qortech::RondixSettings& settings() { return ctx->settings; }
    qortech::DecoderState& decoder() { return ctx->coefficients.decoder; }
};

} // namespace qortest
