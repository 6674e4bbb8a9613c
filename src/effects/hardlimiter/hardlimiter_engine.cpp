#include "effects/hardlimiter/hardlimiter_engine.hpp"

#include "framework/channels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace qortech {
namespace {

constexpr float kBuiltInBoost = 2.82f; // 0x40347AE1, +9 dB
constexpr float kReleaseRate = 0.0004f;
constexpr int32_t kSmoothMax = 150;
// The block's last sample, and the tail of the block (its last 151 samples)
// in which an attack's ramp runs back towards it rather than on from it.
constexpr int32_t kLastSample = static_cast<int32_t>(kHlBlock) - 1;
constexpr int32_t kTailLength = kSmoothMax + 1;
constexpr int32_t kBlock = static_cast<int32_t>(kHlBlock);
constexpr int32_t kEnvelopeLength = std::extent_v<decltype(HlWork::envelope)>;
constexpr int32_t kChunkColumns = std::extent_v<decltype(HlWork::chunkMax), 1>;
constexpr int32_t kStepColumns = std::extent_v<decltype(HlWork::stepGainT), 1>;

// recip[n] = 1/n for n = 1..1024 (recip[0] unused).
const std::array<float, 1025> kRecip = [] {
    std::array<float, 1025> t{};
    for (int n = 1; n <= 1024; ++n)
        t[n] = 1.0f / static_cast<float>(n);
    return t;
}();

// kSteps[k] = k+1 as float, so the scan multiplies by an exact table value;
// kStepsT the same transposed, kStepsT[k % 16][k / 16] = k+1.
const std::array<float, kHlChunk* kStepColumns> kSteps = [] {
    static_assert(kHlChunk * kStepColumns >= std::extent_v<decltype(HlWork::stepGain)>);
    std::array<float, kHlChunk * kStepColumns> t{};
    for (size_t k = 0; k < t.size(); ++k)
        t[k] = static_cast<float>(k + 1);
    return t;
}();
const auto kStepsT = [] {
    std::array<std::array<float, kStepColumns>, kHlChunk> t{};
    for (int32_t row = 0; row < kHlChunk; ++row)
        for (int32_t q = 0; q < kStepColumns; ++q)
            t[row][q] = static_cast<float>(q * kHlChunk + row + 1);
    return t;
}();

// The gain state as a reset leaves it.
void ResetGain(HlChannelState& c)
{
    c.attackStep = 0.0f;
    c.gain = 1.0f;
    c.releaseStep = 0.0001f;
    c.blockPeak = 0.0f;
    c.releaseAccumulator = 0.0f;
    c.attackAtEnd = 0;
    c.lastGain = 1.0f;
}

void ResetChannel(HlChannelState& c)
{
    std::memset(c.history, 0, sizeof c.history);
    c.lookAhead = kHlDefaultLookAhead;
    ResetGain(c);
}

#if defined(QORTECH_SSE2)
// The largest of four lanes, none of them NaN.
inline float LanesMax(__m128 m)
{
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(m);
}
#endif

// max(v[0..n-1]) from 0, n a multiple of 4, as a running std::max(m, v[i])
// gives it: NaN entries are passed over.
float Peak(const float* v, int32_t n)
{
#if defined(QORTECH_SSE2)
    __m128 m = _mm_setzero_ps();
    for (int32_t i = 0; i < n; i += 4)
        m = _mm_max_ps(_mm_loadu_ps(v + i), m); // x > m ? x : m, so a NaN x leaves m
    return LanesMax(m);
#else
    float m = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        m = std::max(m, v[i]);
    return m;
#endif
}

// Delays x by L samples through the history, scaling the incoming samples
// by gain on the way: history[0..L-1] takes the samples saved by the
// previous call, history[L..L+255] the scaled block (NaN and infinite input
// samples as 0), so that history[0..255] is the delayed block. x is only read.
void DelayChannel(HlChannelState& c, const float* x, float gain)
{
    const int32_t L = c.lookAhead;
    float* h = c.history;
    std::memcpy(h, h + kBlock, L * sizeof(float));
    block_scale_finite(h + L, x, gain, kHlBlock);
}

// The shared envelope over the delayed block (inside every window), as
// channel 0 writing |history| and channel 1 merging into it leave it, with
// both block peaks and the chunk maxima, in one pass. Chunk maxima ignore
// NaN, which never makes an attack, so they bound every product that can.
void AnalyseDelayedBlock(HlWork& w, HlChannelState& c0, HlChannelState& c1)
{
    const float* h0 = c0.history;
    const float* h1 = c1.history;
    float* env = w.envelope;
#if defined(QORTECH_SSE2)
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 peak0 = _mm_setzero_ps();
    __m128 peak1 = _mm_setzero_ps();
    for (int32_t c = 0; c < kBlock / kHlChunk; ++c) {
        __m128 chunk = _mm_setzero_ps();
        for (int32_t i = c * kHlChunk; i < (c + 1) * kHlChunk; i += 4) {
            const __m128 a = _mm_andnot_ps(sign, _mm_loadu_ps(h0 + i));
            const __m128 b = _mm_andnot_ps(sign, _mm_loadu_ps(h1 + i));
            const __m128 merged = _mm_max_ps(b, a); // std::max(a, b): b > a ? b : a
            _mm_storeu_ps(env + i, merged);
            peak0 = _mm_max_ps(a, peak0); // std::max(peak, a), NaN passed over
            peak1 = _mm_max_ps(b, peak1);
            chunk = _mm_max_ps(merged, chunk);
        }
        w.chunkMax[0][c] = LanesMax(chunk);
    }
    c0.blockPeak = LanesMax(peak0);
    c1.blockPeak = LanesMax(peak1);
#else
    float peak0 = 0.0f;
    float peak1 = 0.0f;
    for (int32_t i = 0; i < kBlock; ++i) {
        const float a = std::fabs(h0[i]);
        const float b = std::fabs(h1[i]);
        env[i] = std::max(a, b);
        peak0 = std::max(peak0, a);
        peak1 = std::max(peak1, b);
    }
    c0.blockPeak = peak0;
    c1.blockPeak = peak1;
    for (int32_t c = 0; c < kBlock / kHlChunk; ++c)
        w.chunkMax[0][c] = Peak(env + c * kHlChunk, kHlChunk);
#endif
}

// The rest of the lead window, each channel over its own, then zero padding
// past the lead window, the remaining chunk maxima and the range levels.
void AnalyseLookAhead(HlWork& w, const HlChannelState& c0, const HlChannelState& c1, int32_t leadLength)
{
    const float* h0 = c0.history;
    const float* h1 = c1.history;
    const int32_t n0 = kBlock + c0.lookAhead;
    const int32_t n1 = kBlock + c1.lookAhead;
    float* env = w.envelope;
    const int32_t both = std::min(n0, n1);
    for (int32_t i = kBlock; i < both; ++i)
        env[i] = std::max(std::fabs(h0[i]), std::fabs(h1[i]));
    for (int32_t i = both; i < n0; ++i)
        env[i] = std::fabs(h0[i]);
    for (int32_t i = both; i < n1; ++i) // merged into the zeros past channel 0's window
        env[i] = std::max(0.0f, std::fabs(h1[i]));
    std::fill(env + leadLength, env + kEnvelopeLength, 0.0f);

    const int32_t chunks = (leadLength + kHlChunk - 1) / kHlChunk;
    for (int32_t c = kBlock / kHlChunk; c < chunks; ++c)
        w.chunkMax[0][c] = Peak(env + c * kHlChunk, kHlChunk);
    std::fill(w.chunkMax[0] + chunks, w.chunkMax[0] + kChunkColumns, 0.0f);
    for (int32_t j = 1, half = 1; j < kHlChunkLevels; ++j, half <<= 1)
        for (int32_t c = 0; c + half < kChunkColumns; ++c)
            w.chunkMax[j][c] = std::max(w.chunkMax[j - 1][c], w.chunkMax[j - 1][c + half]);
}

inline int32_t FloorLog2(int32_t n) { return 31 - std::countl_zero(static_cast<uint32_t>(n)); }
inline int32_t LowestBit(uint32_t mask) { return std::countr_zero(mask); }
inline int32_t ChunkOf(int32_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position) / kHlChunk); }
inline uint32_t LowBits(int32_t n) { return (1u << n) - 1u; } // n < 32

// max(envelope over chunks first .. last), last - first < 32.
inline float ChunkRangeMax(const HlWork& w, int32_t first, int32_t last)
{
    const int32_t j = FloorLog2(last - first + 1);
    return std::max(w.chunkMax[j][first], w.chunkMax[j][last + 1 - (1 << j)]);
}

// The look-ahead gain offsets (k+1)*r of one block, as the scan rounds them,
// held at L*r from k = L on (min(k+1, L) is exact in float). The scan reads
// 16 steps from any k < L; the transposed rows are built whole, a fixed
// count the compiler vectorises (the select is std::min spelled out, which
// it does not).
void BuildSteps(HlWork& w, int32_t L, float r)
{
    const float top = static_cast<float>(L);
    for (int32_t k = 0; k < L + kHlChunk; ++k)
        w.stepGain[k] = std::min(kSteps[k], top) * r;
    for (int32_t row = 0; row < kHlChunk; ++row) {
        float* to = w.stepGainT[row];
        const float* from = kStepsT[row].data();
        for (int32_t q = 0; q < kStepColumns; ++q)
            to[q] = (top < from[q] ? top : from[q]) * r;
    }
    w.stepsBuilt = true;
}

#if defined(QORTECH_SSE2)
// Sixteen comparison lanes (all ones or all zeros) as bits 0..15, packed
// down to bytes in lane order.
inline uint32_t Bits16(const __m128 lanes[4])
{
    const __m128i low = _mm_packs_epi32(_mm_castps_si128(lanes[0]), _mm_castps_si128(lanes[1]));
    const __m128i high = _mm_packs_epi32(_mm_castps_si128(lanes[2]), _mm_castps_si128(lanes[3]));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#endif

// Bit m set where (g + step[m]) * env[m] > 1, m < 16: the products and
// comparisons of the plain scan, four at a time where the target has SSE2.
inline uint32_t Attacks16(const float* step, const float* env, float g)
{
#if defined(QORTECH_SSE2)
    const __m128 gain = _mm_set1_ps(g);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 above[4];
    for (int q = 0; q < 4; ++q) {
        const __m128 product = _mm_mul_ps(_mm_add_ps(gain, _mm_loadu_ps(step + 4 * q)), _mm_loadu_ps(env + 4 * q));
        above[q] = _mm_cmpgt_ps(product, one);
    }
    return Bits16(above);
#else
    uint32_t mask = 0;
    for (int m = 0; m < kHlChunk; ++m)
        mask |= static_cast<uint32_t>((g + step[m]) * env[m] > 1.0f) << m;
    return mask;
#endif
}

// Bit j set unless (g + step[j]) * peak[j] <= 1, j < 16 (a NaN bound stays set).
inline uint32_t Open16(const float* step, const float* peak, float g)
{
#if defined(QORTECH_SSE2)
    const __m128 gain = _mm_set1_ps(g);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 open[4];
    for (int q = 0; q < 4; ++q) {
        const __m128 bound = _mm_mul_ps(_mm_add_ps(gain, _mm_loadu_ps(step + 4 * q)), _mm_loadu_ps(peak + 4 * q));
        open[q] = _mm_cmpnle_ps(bound, one);
    }
    return Bits16(open);
#else
    uint32_t mask = 0;
    for (int j = 0; j < kHlChunk; ++j)
        mask |= static_cast<uint32_t>(!((g + step[j]) * peak[j] <= 1.0f)) << j;
    return mask;
#endif
}

int32_t FindAttackPastHead(const HlWork& w, int32_t i, int32_t from, int32_t L, float g, float r);

// First k in [start, L) with (g + (k+1)*r) * env[i+k] > 1, or -1; the
// caller guarantees that no k below start is an attack, and start < L.
//
// Rounding is monotonic, so the product at any k of a chunk (16 aligned
// envelope samples) is at most (g + (top+1)*r) * max(env over the chunk),
// rounded the same way, where top is the chunk's last k for r >= 0 and its
// first for r < 0: chunks whose bound stays at or below 1 hold no attack and
// are passed over. The products that are evaluated are those of a plain
// scan, so the answer is identical.
inline int32_t FindAttack(HlWork& w, int32_t i, int32_t start, int32_t L, float g, float r)
{
    if (!w.stepsBuilt)
        BuildSteps(w, L, r);
    const int32_t from = i + start;
    const int32_t last = i + L - 1;
    // The chunk that holds the first position, product by product.
    const int32_t head = std::min(last, from | (kHlChunk - 1)) - from + 1;
    if (const uint32_t hits = Attacks16(w.stepGain + start, w.envelope + from, g) & LowBits(head))
        return start + LowestBit(hits);
    return from + head <= last ? FindAttackPastHead(w, i, from + head, L, g, r) : -1;
}

// FindAttack past its first chunk: positions from `from`, the first of a
// chunk, to the end of the window (kept out of line, as it is seldom reached).
[[gnu::noinline]] int32_t FindAttackPastHead(const HlWork& w, int32_t i, int32_t from, int32_t L, float g, float r)
{
    const int32_t first = ChunkOf(from);
    const int32_t final = ChunkOf(i + L - 1);
    const bool rising = r >= 0.0f;
    const int32_t k0 = first * kHlChunk - i; // first k of chunk `first`, below L
    const float windowStep = rising ? w.stepGain[L - 1] : w.stepGain[k0];
    if ((g + windowStep) * ChunkRangeMax(w, first, final) <= 1.0f)
        return -1;
    const int32_t top = rising ? k0 + kHlChunk - 1 : k0;
    const float* chunkStep = w.stepGainT[top - ChunkOf(top) * kHlChunk] + ChunkOf(top);
    uint32_t open = Open16(chunkStep, w.chunkMax[0] + first, g) & LowBits(final - first + 1);
    for (; open != 0; open &= open - 1) {
        const int32_t k = k0 + LowestBit(open) * kHlChunk;
        if (const uint32_t hits = Attacks16(w.stepGain + k, w.envelope + i + k, g) & LowBits(std::min(kHlChunk, L - k)))
            return k + LowestBit(hits);
    }
    return -1;
}

// FindAttack from k = 0, with every chunk covering part of the window
// bounded at once: for a rising release the step of a chunk's last k (held
// at L-1) bounds the steps of all its k, and only chunks whose bound opens
// are scanned product by product, in order.
int32_t FindFirstAttack(HlWork& w, int32_t i, int32_t L, float g, float r)
{
    const int32_t first = ChunkOf(i);
    const int32_t final = ChunkOf(i + L - 1);
    if (!(r >= 0.0f) || final - first >= kHlChunk) // a falling release, or 17 chunks
        return FindAttack(w, i, 0, L, g, r);
    if (!w.stepsBuilt)
        BuildSteps(w, L, r);
    const int32_t top = first * kHlChunk + kHlChunk - 1 - i; // last k of the first chunk
    uint32_t open = Open16(w.stepGainT[top], w.chunkMax[0] + first, g) & LowBits(final - first + 1);
    for (; open != 0; open &= open - 1) {
        const int32_t chunk = first + LowestBit(open);
        const int32_t k = std::max(chunk * kHlChunk - i, 0);
        const int32_t end = std::min(chunk * kHlChunk + kHlChunk - 1 - i, L - 1);
        if (const uint32_t hits = Attacks16(w.stepGain + k, w.envelope + i + k, g) & LowBits(end - k + 1))
            return k + LowestBit(hits);
    }
    return -1;
}

// Gain curve for one block from the shared envelope, then attack smoothing.
void ComputeGain(HlChannelState& c, const HlChannelParams& p, HlWork& w)
{
    c.releaseStep = p.boostGain - c.gain; // the distance to the boost at the start of the block
    if (c.attackAtEnd == 1) {
        const float a = (1.0f - c.releaseAccumulator) * kReleaseRate;
        c.releaseStep = c.releaseStep * a;
        c.releaseAccumulator = c.releaseAccumulator + a;
    } else {
        c.releaseStep = c.releaseStep * kReleaseRate;
        c.releaseAccumulator = 0.0f;
    }

    const int32_t L = c.lookAhead;
    const float r = c.releaseStep;
    const bool rising = r >= 0.0f;
    // The largest offset of a whole window: L*r when rising, 1*r when not.
    const float windowStep = rising ? kSteps[L - 1] * r : r;
    w.stepsBuilt = false;
    float g = c.gain;
    float attackStep = c.attackStep;
    int32_t attackAtEnd = c.attackAtEnd;
    HlAttackRun* runs = w.attackRuns;
    int32_t count = 0;
    // After an attack at k the gain has only fallen, so with a rising release
    // every k below k-1 stays clear at the next sample: the scan tries k-1
    // first (most often the attack again) and goes on from k. After an attack
    // at 0 it tries 0 again, which is always the first candidate.
    int32_t next = -1;
    for (int32_t group = 0; group < kBlock; group += kHlChunk) {
        if (next < 0) {
            // Sixteen samples without attack: the gains they would test run
            // monotonically from g by r, so the largest of them (the last
            // for a rising release, the first otherwise) with the largest
            // step and the chunks covering all sixteen windows bounds every
            // product the plain scan would evaluate.
            float* curve = w.curve + group;
            float v = g;
            for (int32_t m = 0; m < kHlChunk; ++m)
                curve[m] = v = v + r;
            const float top = rising ? curve[kHlChunk - 2] : g; // the gain tested at the last sample or the first
            const float peak = ChunkRangeMax(w, ChunkOf(group), ChunkOf(group + kHlChunk + L - 2));
            if ((top + windowStep) * peak <= 1.0f) {
                g = v;
                attackAtEnd = 0;
                continue;
            } // else the curve is written again below
        }
        for (int32_t i = group; i < group + kHlChunk; ++i) {
            int32_t k;
            if (next >= 0) {
                // The product at next decides most samples on its own; the
                // products at next .. next+15 are taken alongside, off the
                // path through g, so that a miss has its answer at hand.
                if (!w.stepsBuilt)
                    BuildSteps(w, L, r);
                const uint32_t near = Attacks16(w.stepGain + next, w.envelope + i + next, g) &
                                      LowBits(std::min(kHlChunk, L - next));
                if ((g + kSteps[next] * r) * w.envelope[i + next] > 1.0f)
                    k = next;
                else if (near != 0)
                    k = next + LowestBit(near);
                else
                    k = next + kHlChunk < L ? FindAttack(w, i, next + kHlChunk, L, g, r) : -1;
            } else {
                k = FindFirstAttack(w, i, L, g, r);
            }
            if (k >= 0) {
                attackStep = -std::fabs(1.0f - g) * kRecip[k + 1];
                g = g + attackStep;
                if (count > 0 && runs[count - 1].last == i - 1)
                    runs[count - 1].last = i;
                else
                    runs[count++] = {i, i};
                attackAtEnd = 1;
                // k-1 (0 after 0) when rising, else 0 after 0 and none otherwise,
                // without a branch on k.
                next = rising ? k - static_cast<int32_t>(k > 0) : -static_cast<int32_t>(k != 0);
            } else {
                g = g + r;
                attackAtEnd = 0;
                next = -1;
            }
            w.curve[i] = g;
        }
    }
    w.runCount = count;
    c.gain = g;
    c.attackStep = attackStep;
    c.attackAtEnd = attackAtEnd;
}

// Turns the attack at p into a straight ramp of the curve; prev and next are
// the attacks before and after it, -1 where there is none.
void SmoothAttack(float* curve, int32_t p, int32_t prev, int32_t next, float lastGain)
{
    if (kLastSample - p < kTailLength) {
        int32_t n = kSmoothMax;
        if (prev >= 0 && prev > p - kSmoothMax) {
            n = p - prev;
            if (n <= 1)
                return;
        }
        if (p - n < 0)
            n = p;
        float d = (curve[p] - curve[p - n]) * kRecip[n];
        if (curve[p] - curve[p - 1] >= 0.0f)
            d = -d;
        for (int32_t k = 0; k < n; ++k)
            curve[p - n + k + 1] = curve[p - n + k] + d;
    } else {
        int32_t n = next >= 0 ? next - p : kLastSample - p;
        if (n <= 1)
            return;
        n = std::min({n, kSmoothMax, kBlock - p});
        if (p == 0) {
            float d = (curve[n] - lastGain) * kRecip[n];
            if (curve[0] - lastGain >= 0.0f)
                d = -d;
            curve[0] = lastGain + d;
            for (int32_t k = 1; k < n; ++k)
                curve[k] = curve[k - 1] + d;
        } else {
            float d = (curve[p + n - 1] - curve[p - 1]) * kRecip[n];
            if (curve[p] - curve[p - 1] >= 0.0f)
                d = -d;
            for (int32_t k = 0; k < n; ++k)
                curve[p + k] = curve[p + k - 1] + d;
        }
    }
}

// Smooths the block's attack points in ascending order. An attack whose ramp
// would be one sample or less is passed over: in the last 151 samples that
// is one right after another, in the first 105 one right before another
// (255 - p > 1 there). So of a run of consecutive attacks only the first, if
// it lies in the last 151 samples, or the last, if it lies in the first 105,
// makes a ramp; the others change nothing.
void SmoothAttacks(float* curve, const HlAttackRun* runs, int32_t count, float lastGain)
{
    for (int32_t j = 0; j < count; ++j) {
        const HlAttackRun& run = runs[j];
        const int32_t before = j > 0 ? runs[j - 1].last : -1; // the attacks around the run
        const int32_t after = j + 1 < count ? runs[j + 1].first : -1;
        if (kLastSample - run.first < kTailLength)
            SmoothAttack(curve, run.first, before, run.first < run.last ? run.first + 1 : after, lastGain);
        else if (kLastSample - run.last >= kTailLength)
            SmoothAttack(curve, run.last, run.first < run.last ? run.last - 1 : before, after, lastGain);
    }
}

// out = (x * curve * level, held at the ceiling) * outputGain. The clip only
// acts where the curve alone would let a sample through (inputs above full
// scale).
void ApplyCurve(const float* x, const float* curve, float level, float outputGain, float* out)
{
    const float ceiling = std::fabs(level);
    for (int32_t i = 0; i < kBlock; ++i) {
        const float y = x[i] * curve[i] * level;
        out[i] = std::min(std::max(y, -ceiling), ceiling) * outputGain;
    }
}

// out = x * gain, for a channel whose output is its delayed input.
void CopyScaled(const float* x, float gain, float* out)
{
    for (int32_t i = 0; i < kBlock; ++i)
        out[i] = x[i] * gain;
}

void LimitChannel(HlChannelState& c, const HlChannelParams& p, HlWork& w)
{
    ComputeGain(c, p, w);
    SmoothAttacks(w.curve, w.attackRuns, w.runCount, c.lastGain);
    c.lastGain = w.curve[kHlBlock - 1];
}

// The gain state that carries from block to block.
void CopyGainState(HlChannelState& to, const HlChannelState& from)
{
    to.attackStep = from.attackStep;
    to.gain = from.gain;
    to.releaseStep = from.releaseStep;
    to.releaseAccumulator = from.releaseAccumulator;
    to.attackAtEnd = from.attackAtEnd;
    to.lastGain = from.lastGain;
}

// inGain scales the inputs on their way into the delay, outGain the outputs.
// Both inputs are taken into the histories before any output is written, so
// outputs may alias either input.
void StereoCore(HlSettings& s, HlEngine& e, const float* in0, const float* in1, float* out0, float* out1, float inGain,
                float outGain)
{
    HlChannelState& c0 = e.channel[0];
    HlChannelState& c1 = e.channel[1];
    c0.lookAhead = std::clamp(s.channel[0].lookAhead, kHlMinLookAhead, kHlMaxLookAhead);
    c1.lookAhead = std::clamp(s.channel[1].lookAhead, kHlMinLookAhead, kHlMaxLookAhead);
    DelayChannel(c0, in0, inGain);
    DelayChannel(c1, in1, inGain);
    const float* x0 = c0.history; // the delayed blocks
    const float* x1 = c1.history;
    HlWork& w = e.work;
    AnalyseDelayedBlock(w, c0, c1);

    const bool loud0 = c0.blockPeak > 0.0f;
    const bool loud1 = c1.blockPeak > 0.0f;
    if (loud1 && !loud0) {
        AnalyseLookAhead(w, c0, c1, kBlock + c1.lookAhead);
        LimitChannel(c1, s.channel[1], w);
        CopyScaled(x0, outGain, out0);
        ApplyCurve(x1, w.curve, s.channel[1].limiterLevel, outGain, out1);
        CopyGainState(c0, c1);
        return;
    }
    // A silent delayed block still runs the gain computation (its output is
    // silence either way), so the gain state follows the look-ahead and a
    // transient after digital silence is anticipated like any other.
    AnalyseLookAhead(w, c0, c1, kBlock + c0.lookAhead);
    LimitChannel(c0, s.channel[0], w);
    const float level = s.channel[0].limiterLevel;
    ApplyCurve(x0, w.curve, level, outGain, out0);
    if (loud1)
        ApplyCurve(x1, w.curve, level, outGain, out1);
    else
        CopyScaled(x1, outGain, out1);
    CopyGainState(c1, c0);
}

} // namespace

void hl_default_settings(HlSettings& s)
{
    HlChannelState* states[2] = {s.channel[0].state, s.channel[1].state};
    HlEngine* engine = s.engine;
    std::memset(&s, 0, sizeof s);
    s.processEnable = 1;
    s.inputGain = 1.0f;
    s.outputGain = 1.0f;
    s.bypassGain = 1.0f;
    s.blockSize = kHlBlock;
    for (int c = 0; c < 2; ++c) {
        HlChannelParams& p = s.channel[c];
        p.reserved0 = 1;
        p.reserved1 = 0;
        p.reserved2[0] = p.reserved2[1] = p.reserved2[2] = 1.0f;
        p.boostGain = kBuiltInBoost;
        p.limiterLevel = 1.0f;
        p.lookAhead = kHlDefaultLookAhead;
        p.state = states[c];
    }
    s.engine = engine;
}

void hl_reset(HlSettings& s, HlEngine& e)
{
    s.engine = &e;
    e.reserved[0] = 1;
    e.reserved[1] = 1;
    e.reserved[2] = 0;
    e.reserved[3] = 0;
    for (int c = 0; c < 2; ++c) {
        s.channel[c].state = &e.channel[c];
        ResetChannel(e.channel[c]);
    }
    s.blockSize = kHlBlock;
    s.channel[0].lookAhead = kHlDefaultLookAhead;
    s.channel[1].lookAhead = kHlDefaultLookAhead;
}

void hl_process(HlSettings& s, HlEngine& e, const float* in0, const float* in1, float* out0, float* out1)
{
    if (s.processEnable == 0) {
        // Both inputs are read (NaN and infinite samples as 0) before either
        // output is written.
        block_copy_finite<kHlBlock>(e.bypass[0], in0, kHlBlock);
        block_copy_finite<kHlBlock>(e.bypass[1], in1, kHlBlock);
        for (uint32_t i = 0; i < kHlBlock; ++i)
            out0[i] = s.bypassGain * e.bypass[0][i];
        for (uint32_t i = 0; i < kHlBlock; ++i)
            out1[i] = s.bypassGain * e.bypass[1][i];
        return;
    }
    StereoCore(s, e, in0, in1, out0, out1, s.inputGain, s.outputGain);
    // A gain that is no longer finite (a boost the arithmetic cannot carry)
    // would stay so for good: the gain state starts over, the delayed signal
    // is kept.
    for (const HlChannelState& c : e.channel)
        if (!std::isfinite(c.gain) || !std::isfinite(c.lastGain)) {
            ResetGain(e.channel[0]);
            ResetGain(e.channel[1]);
            return;
        }
}

} // namespace qortech
