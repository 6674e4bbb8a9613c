/*
 * Builds a stereo test piece from arithmetic alone; its noise starts from a fixed seed, so a given
 * build repeats the same samples for the same length and rate. Each instrument adds its part into
 * a layer of its own, sized for the whole piece. The drums, bass and voice layers are then scaled
 * to set peaks, summed with the tones, gated to make the silences, scaled once more and narrowed
 * to float. Drums and voice draw from one shared noise generator, so changing how many values the
 * drums take, or the order of the calls, also changes the voice.
 */
#include "programme.hpp"

#include <algorithm>
#include <cmath>

namespace qortool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic white noise in [-1, 1).
class Noise {
public:
    // A xorshift step: it maps only zero to zero, so the nonzero seed keeps the state from
    // sticking there. Dividing the 32-bit state by 2^31 gives 0 to 2, and subtracting 1 centres
    // it.
    double next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_ = 0x9E3779B9u;
};

// Two equally long channels in double precision that parts are added into. add does not check i,
// so the loops of its callers stop at left.size().
struct Layer {
    std::vector<double> left, right;
    explicit Layer(std::size_t n) : left(n, 0.0), right(n, 0.0) {}
    void add(std::size_t i, double v, double pan) // pan -1 left .. +1 right, equal power
    {
        // Maps pan -1..+1 to an angle of 0..pi/2, where the squares of cosine and sine sum to 1.
        // Pan 0 gives 0.707 on both sides; pan -0.25 gives about 0.83 left and 0.56 right.
        const double angle = (pan + 1.0) * kPi / 4.0;
        left[i] += v * std::cos(angle);
        right[i] += v * std::sin(angle);
    }
    // Applies one gain to both sides, taken from the louder one, so the stereo balance stays. An
    // all-zero layer is left alone, which avoids dividing by zero.
    void scaleToPeak(double target)
    {
        double peak = 0.0;
        for (std::size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        if (peak > 0.0)
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] *= target / peak;
                right[i] *= target / peak;
            }
    }
};

// Kick, snare and hi-hat at 120 beats per minute.
void Drums(Layer& out, double rate, double from, double to, Noise& noise)
{
    const double beat = 0.5;
    // One step is half a beat, 0.25 s. The hi-hat sounds on each step, the kick on steps 0, 2, 4
    // and the snare on steps 2, 6, 10, that is at 0.5 s, 1.5 s, 2.5 s after from.
    for (double t0 = from; t0 < to; t0 += beat / 2) {
        const int step = static_cast<int>(std::lround((t0 - from) / (beat / 2)));
        const std::size_t start = static_cast<std::size_t>(t0 * rate);
        const bool kick = step % 2 == 0;
        const bool snare = step % 4 == 2;
        // A hit lasts 0.3 s, longer than a step, so neighbouring hits overlap for 0.05 s and add
        // up. The last one can ring past to; the gate in SynthesiseProgramme cuts that tail.
        const std::size_t length = static_cast<std::size_t>(0.3 * rate);
        double phase = 0.0, hatState = 0.0;
        for (std::size_t k = 0; k < length && start + k < out.left.size(); ++k) {
            const double t = k / rate;
            if (kick) {
                const double f = 50.0 + 90.0 * std::exp(-t * 30.0); // pitch drop 140 -> 50 Hz
                // The phase is summed frame by frame because the frequency moves; computing sin(2
                // pi f t) from the current f would bend the pitch wrongly.
                phase += 2.0 * kPi * f / rate;
                out.add(start + k, 0.9 * std::sin(phase) * std::exp(-t * 9.0), 0.0);
            }
            if (snare)
                out.add(start + k,
                        0.5 * noise.next() * std::exp(-t * 22.0) +
                            0.3 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t * 30.0),
                        -0.25);
            // Hi-hat: noise minus its smoothed self leaves the highs.
            const double n = noise.next();
            hatState += 0.3 * (n - hatState);
            out.add(start + k, 0.25 * (n - hatState) * std::exp(-t * 60.0), 0.5);
        }
    }
}

// A plucked bass line on E1, A1 and D2.
void Bass(Layer& out, double rate, double from, double to)
{
    const double notes[] = {41.20, 41.20, 55.00, 73.42, 41.20, 61.74, 55.00, 49.00};
    const double length = 0.5;
    int index = 0;
    // The eight notes last 4 s, so the 6 s section of the default programme plays them one and a
    // half times.
    for (double t0 = from; t0 < to; t0 += length, ++index) {
        const double f = notes[index % 8];
        const std::size_t start = static_cast<std::size_t>(t0 * rate);
        // The last note is shortened to end at to, unlike the drum hits.
        const std::size_t frames = static_cast<std::size_t>(std::min(length, to - t0) * rate);
        for (std::size_t k = 0; k < frames && start + k < out.left.size(); ++k) {
            const double t = k / rate;
            double v = 0.0;
            // Six harmonics at 1/h approximate a sawtooth. The highest, 6 * 73.42 = 440.5 Hz,
            // fixes how low the sample rate could go without aliasing here.
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2.0 * kPi * f * h * t) / h;
            // The attack reaches full level after 5 ms, which avoids a click at the start; the
            // decay leaves about 22 percent after 0.5 s.
            const double envelope = std::min(1.0, t * 200.0) * std::exp(-t * 3.0);
            out.add(start + k, 0.5 * v * envelope, 0.0);
        }
    }
}

// A sustained A major chord (slightly detuned between the sides) and two
// steady test tones.
void Tones(Layer& out, double rate, double from, double to, double toneFrom, double toneTo)
{
    const double chord[] = {220.0, 277.18, 329.63};
    for (std::size_t i = static_cast<std::size_t>(from * rate); i < out.left.size() && i < to * rate; ++i) {
        const double t = i / rate;
        // Half-second ramps at both ends: 0.1 s after from, the fade is 0.2.
        const double fade = std::min({1.0, (t - from) * 2.0, (to - t) * 2.0});
        for (int n = 0; n < 3; ++n) {
            out.left[i] += 0.08 * fade * std::sin(2.0 * kPi * chord[n] * t);
            // The right side runs 0.3 percent sharp (220 Hz becomes 220.66 Hz) and starts at
            // another phase, so the sides drift against each other. Each side has its own signal,
            // which is why the samples bypass add and its panning.
            out.right[i] += 0.08 * fade * std::sin(2.0 * kPi * chord[n] * 1.003 * t + 0.5);
        }
    }
    for (std::size_t i = static_cast<std::size_t>(toneFrom * rate); i < out.left.size() && i < toneTo * rate; ++i) {
        const double t = i / rate;
        // The ramps last 10 ms here, so the tones hold a constant level for nearly their whole
        // length.
        const double fade = std::min({1.0, (t - toneFrom) * 100.0, (toneTo - t) * 100.0});
        out.left[i] += 0.25 * fade * std::sin(2.0 * kPi * 440.0 * t);
        out.right[i] += 0.25 * fade * std::sin(2.0 * kPi * 660.0 * t);
    }
}

// Voiced syllables: a pulse train through three vowel formants, with short
// fricative noise between some of them.
void Voice(Layer& out, double rate, double from, double to, Noise& noise)
{
    struct Vowel {
        double f1, f2, f3;
    };
    const Vowel vowels[] = {
        {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
    const double syllable = 0.25;
    const double bandwidth[] = {60.0, 90.0, 120.0};
    const double gains[] = {1.0, 0.5, 0.25};
    // Filter, phase and noise states live outside the loop and run on through pauses and vowel
    // changes; resetting them per syllable would break the continuity of the signal.
    double y1[3] = {}, y2[3] = {}, phase = 0.0, glottal = 0.0, hiss = 0.0;
    for (std::size_t i = static_cast<std::size_t>(from * rate); i < out.left.size() && i < to * rate; ++i) {
        const double t = i / rate;
        const double local = t - from;
        const int index = static_cast<int>(local / syllable);
        const double within = local - index * syllable;
        const Vowel& v = vowels[index % 5];
        // Syllables with a pause every fourth one, raised-cosine shaped.
        const bool voiced = index % 4 != 3;
        // The envelope is zero at both ends of a syllable, so the jump to the next vowel's
        // formants happens while the voice is silent.
        const double envelope = voiced ? 0.5 - 0.5 * std::cos(2.0 * kPi * within / syllable) : 0.0;
        // The pitch swings 20 Hz around 115 Hz and falls by up to 10 Hz within each syllable,
        // staying between 85 and 135 Hz.
        const double f0 = 115.0 + 20.0 * std::sin(2.0 * kPi * 0.7 * local) - 10.0 * within / syllable;
        phase += f0 / rate;
        double pulse = 0.0;
        if (phase >= 1.0) {
            // Phase counts cycles. Keeping the fraction past 1 instead of resetting to 0 holds the
            // average pitch exact although pulses fall on whole frames.
            phase -= 1.0;
            pulse = 1.0;
        }
        glottal += 0.2 * (pulse - glottal);
        double sample = 0.0;
        const double f[3] = {v.f1, v.f2, v.f3};
        for (int k = 0; k < 3; ++k) {
            // A two-pole resonator per formant: the bandwidth sets the pole radius r, the formant
            // frequency its angle. At 48 kHz, 60 Hz gives r of about 0.996; r below 1 makes the
            // ringing die away.
            const double r = std::exp(-kPi * bandwidth[k] / rate);
            const double y = (1.0 - r) * glottal + 2.0 * r * std::cos(2.0 * kPi * f[k] / rate) * y1[k] - r * r * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            sample += gains[k] * y;
        }
        // Noise is drawn on each frame, voiced or not, so the sequence does not depend on the
        // syllable pattern.
        const double n = noise.next();
        hiss += 0.5 * (n - hiss);
        const double fricative = !voiced && within < syllable * 0.6 ? 0.02 * (n - hiss) : 0.0;
        // The caller rescales this layer to a set peak, so the 40 and the 0.02 above matter only
        // relative to each other.
        out.add(i, sample * envelope * 40.0 + fricative, 0.0);
    }
}

} // namespace

Programme SynthesiseProgramme(double seconds, std::uint32_t rate)
{
    const double fs = rate;
    const std::size_t frames = static_cast<std::size_t>(std::max(0.0, seconds) * fs);
    // Scales the section bounds but not beats, notes or syllables: at 5 s, s is 0.5 and the drums
    // stop at 3 s, having played half as many hits at the same tempo.
    const double s = seconds / 10.0; // the plan below is for 10 s
    Noise noise;

    Layer drums(frames), bass(frames), tones(frames), voice(frames);
    Drums(drums, fs, 0.0, 6.0 * s, noise);
    Bass(bass, fs, 0.0, 6.0 * s);
    Tones(tones, fs, 1.0 * s, 9.0 * s, 6.6 * s, 7.6 * s);
    Voice(voice, fs, 3.0 * s, 9.4 * s, noise);
    // The tones are left out on purpose of level: their fixed gains already bound them to 0.49 a
    // side, 0.24 for the chord plus 0.25 for the test tone.
    drums.scaleToPeak(0.8);
    bass.scaleToPeak(0.35);
    voice.scaleToPeak(0.3);

    Layer mix(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = i / fs;
        // Silence between 6.0 and 6.6 s and after 9.4 s, with 5 ms edges.
        auto gate = [&](double a, double b) {
            // Gives 1 outside a..b and 0 inside, with the ramps lying outside the silence: for a =
            // 6.0, t = 5.9975 gives 0.5 and t = 6.0 gives 0. The end of 1e9 below means that gate
            // does not open again.
            return std::clamp(std::max((a - t) / 0.005, (t - b) / 0.005), 0.0, 1.0);
        };
        const double g = std::min(gate(6.0 * s, 6.6 * s), gate(9.4 * s, 1e9));
        mix.left[i] = g * (drums.left[i] + bass.left[i] + tones.left[i] + voice.left[i]);
        mix.right[i] = g * (drums.right[i] + bass.right[i] + tones.right[i] + voice.right[i]);
    }
    // Runs after the gate, so the peak is measured on what is really heard.
    mix.scaleToPeak(0.891); // -1 dBFS

    Programme p;
    p.rate = rate;
    p.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        p.channels[0][i] = static_cast<float>(mix.left[i]);
        p.channels[1][i] = static_cast<float>(mix.right[i]);
    }
    return p;
}

} // namespace qortool
