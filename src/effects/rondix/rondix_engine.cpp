#include "effects/rondix/rondix_engine.hpp"

#include "dsp/block.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qortech {

void rondix_decoder_load(RondixSettings& s, DecoderState& st, CenterSpreaderState& spreader, uint32_t bucket)
{
    s.decoder = &st;
    s.spreader.link = &spreader;
    rondix_decoder_prepare(st, spreader, bucket, kRondixEffectForm);
    s.inputLevel = std::max(s.inputLevel, 0.126f);
    st.inputScale = 0.63f * s.inputLevel;
}

RondixDecoderSettings rondix_decoder_settings(const RondixSettings& s)
{
    return {s.mode, s.fullSurround, s.centreFilterBypass, s.centreFoldDown, &s.spreader};
}

void rondix_context_construct(RondixContext& ctx)
{
    for (uint32_t k = 0; k < kWorkCount; ++k)
        ctx.settings.work[k] = ctx.work[k];
    std::memset(ctx.work, 0, sizeof ctx.work);
    std::memset(ctx.input, 0, sizeof ctx.input);
    rondix_settings_defaults(ctx.settings);
}

void rondix_context_init(RondixContext& ctx, uint32_t bucket)
{
    RondixSettings& s = ctx.settings;
    rondix_settings_defaults(s);
    s.mode = kRondixCinema;
    rondix_context_load(ctx, bucket);
}

void rondix_context_load(RondixContext& ctx, uint32_t bucket)
{
    RondixSettings& s = ctx.settings;
    RondixCoefficients& c = ctx.coefficients;
    rondix_decoder_load(s, c.decoder, c.spreader, bucket);
    headphone_virtualizer_load(s, c.virtualizer, ctx.delay, bucket);
    std::memset(ctx.work, 0, sizeof ctx.work);
    // Every flush waits for the end of a grid block.
    ctx.blockEnds = true;
    VirtualizerCoefficients& v = c.virtualizer;
    for (const bool** gate :
         {&c.decoder.sweep.gate, &c.spreader.sweep.gate, &v.lowvane.sweep.gate, &v.voxlift.sweep.gate,
          &v.crestalLeft.sweep.gate, &v.crestalRight.sweep.gate, &v.core.gate})
        *gate = &ctx.blockEnds;
}

void rondix_engine_block(RondixContext& ctx, const bool* present, uint32_t n, bool ends)
{
    ctx.blockEnds = ends;
    RondixSettings& s = ctx.settings;
    float* L = ctx.input[kRxL];
    float* R = ctx.input[kRxR];

    if (!s.processEnable) {
        if (present[kRxL])
            block_scale(L, s.bypassGain, n);
        if (present[kRxR])
            block_scale(R, s.bypassGain, n);
        return;
    }
    // Channels the host did not deliver arrive as silence.
    for (uint32_t k : {kRxL, kRxR, kRxLs, kRxRs})
        if (present[k])
            block_scale(ctx.input[k], s.inputGain, n);

    if (present[kRxC]) {
        // A host with a centre: its own channels go straight to the virtualizer.
        headphone_virtualize(s, L, R, ctx.input[kRxLs], ctx.input[kRxRs], ctx.input[kRxC], ctx.input[kRxSub],
                             ctx.scratch.virtualizer, n);
        block_scale(L, s.outputGain, n);
        block_scale(R, s.outputGain, n);
        return;
    }

    float* const* work = s.work;
    rondix_decode(rondix_decoder_settings(s), *s.decoder, L, R, work, ctx.scratch.decoder, n);
    float* wLs = work[kWorkLs];
    float* wRs = work[kWorkRs];
    float* wSub = work[kWorkSub];
    // The surround signal arrives in Sub and its two side gains in Ls, Rs.
    if (s.fullSurround == 0)
        rondix_decoder_surround_pair(work, n);
    // With the full-surround flag the decoder already delivers finished
    // surround and sub signals, which the virtualizer takes as they are.
    headphone_virtualize(s, work[kWorkL], work[kWorkR], wLs, wRs, work[kWorkC], wSub, ctx.scratch.virtualizer, n);
    const float* wL = work[kWorkL];
    const float* wR = work[kWorkR];
    for (uint32_t i = 0; i < n; ++i) {
        L[i] = wL[i] * s.outputGain;
        R[i] = wR[i] * s.outputGain;
    }
}

void rondix_engine_run(RondixContext& ctx, const bool* present, uint32_t n, uint32_t phase)
{
    RondixSettings& s = ctx.settings;
    RondixRunBuffers& run = ctx.run;
    // The run cut by the grid (at most six blocks: a part, four whole ones
    // and a part).
    uint32_t sizes[kRondixRun / kRondixBlock + 2];
    bool ends[kRondixRun / kRondixBlock + 2];
    uint32_t blocks = 0;
    for (uint32_t pos = 0; pos < n; ++blocks) {
        const uint32_t m = std::min(n - pos, kRondixBlock - phase);
        ends[blocks] = phase + m == kRondixBlock;
        phase = ends[blocks] ? 0 : phase + m;
        sizes[blocks] = m;
        pos += m;
    }
    float* L = run.in[0];
    float* R = run.in[1];
    if (present[kRxL])
        block_scale(L, s.inputGain, n);
    if (present[kRxR])
        block_scale(R, s.inputGain, n);

    float* work[kWorkCount];
    for (uint32_t k = 0; k < kWorkCount; ++k)
        work[k] = run.work[k];
    const RondixDecoderSettings ds = rondix_decoder_settings(s);
    for (uint32_t k = 0, at = 0; k < blocks; at += sizes[k], ++k) {
        ctx.blockEnds = ends[k];
        float* out[kWorkCount];
        for (uint32_t w = 0; w < kWorkCount; ++w)
            out[w] = work[w] + at;
        rondix_decode(ds, *s.decoder, L + at, R + at, out, ctx.scratch.decoder, sizes[k]);
        // The surround signal arrives in Sub and its two side gains in Ls, Rs.
        if (s.fullSurround == 0)
            rondix_decoder_surround_pair(out, sizes[k]);
    }
    headphone_virtualize_blocks(s, work[kWorkL], work[kWorkR], work[kWorkLs], work[kWorkRs], work[kWorkC],
                                work[kWorkSub], ctx.scratch.virtualizer, run.core, sizes, ends, blocks, ctx.blockEnds);
    const float* wL = work[kWorkL];
    const float* wR = work[kWorkR];
    for (uint32_t i = 0; i < n; ++i) {
        L[i] = wL[i] * s.outputGain;
        R[i] = wR[i] * s.outputGain;
    }
}

} // namespace qortech
