// A libFuzzer target for one effect (QORTECH_FUZZ_EFFECT, its display
// name): each input is a small program of interface calls, decoded byte by
// byte: parameters set by index and value (numbers at and beyond the ends
// of their ranges, value strings and junk), blobs with words changed or of
// the wrong size, GetState into short buffers, Init at any channel count
// and rate, Process with any frame count, list shape and signal, SyncFrom
// from other effects. Every buffer has guard zones; the target aborts (a
// finding) when a guard or an input-only buffer changes, or when output is
// not finite although the input was finite, the configuration sound and
// every setting in range for 50 ms (plus the effect's latency).
#include "guarded_host.hpp"
#include "host_signals.hpp"
#include "latency.hpp"

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifndef QORTECH_FUZZ_EFFECT
#error "QORTECH_FUZZ_EFFECT names the effect"
#endif

namespace {

using qorhost::GuardedLists;
using qorhost::ListShape;
using qorhost::Signal;

// Indexed by an input byte modulo 12. The last three entries lie outside 8000 to 192000, so after
// them Session::Init marks the configuration as unsound and output is no longer required to be
// finite.
constexpr std::uint32_t kRates[] = {48000, 44100, 32000, 8000, 96000, 192000, 22050, 38050, 46049, 0, 1, 0xFFFFFFFFu};
constexpr int kMaxOps = 64;
constexpr std::uint64_t kMaxFrames = 96000; // per input, so each runs quickly

// An owned copy of one ParamDesc. The strings are copied because the effect they were read from is
// released when LLVMFuzzerInitialize returns, while these are used for every input.
struct Param {
    std::string name;
    bool enumerated;
    std::int32_t minimum, maximum, defaultValue;
    std::vector<std::string> values;
};

// Filled once by LLVMFuzzerInitialize and only read afterwards. A block size of 0 means the effect
// sets no fixed size: the output then has as many frames as the input.
struct Description {
    bool creatable = false;
    std::uint32_t inBlock = 0, outBlock = 0;
    std::vector<Param> params;
    std::vector<std::string> names; // every listed effect, for SyncFrom
};

Description g_effect;
bool g_trace = false; // QORTECH64_FUZZ_TRACE set: each call is printed, to follow a finding

// The format attribute lets the compiler check the arguments against the format string. It sits on
// a separate declaration because GCC does not accept it after the declarator of a definition.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    if (!g_trace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Hands out the input byte by byte and yields zeros once it is used up, so an operation cut short
// still decodes to something definite. The single byte 0, for instance, selects operation 0,
// parameter 0 and pick 0: the first parameter is set to its minimum.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    std::uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The abort is what libFuzzer records as a finding, saving the input that led to it, so this must
// be called only for a broken promise and not for a call the effect merely refused.
[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "qortech fuzz (%s): %s: %s\n", QORTECH_FUZZ_EFFECT, what, detail.c_str());
    std::abort();
}

// Bytes with guard zones on both sides, for blobs in and out.
class GuardedBytes {
public:
    // Lays out guard, payload, guard in one block. Size 0 is valid: data() then points straight at
    // the second guard, so writing even one byte shows.
    explicit GuardedBytes(std::size_t size) : storage_(size + 2 * kGuard, kFill), size_(size) {}
    unsigned char* data() { return storage_.data() + kGuard; }
    // Compares the two guards only, as the payload may change. With 10 payload bytes it checks
    // indexes 0 to 63 and 74 to 137.
    bool intact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (storage_[i] != kFill || storage_[kGuard + size_ + i] != kFill)
                return false;
        return true;
    }

private:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kFill = 0xA5;
    std::vector<unsigned char> storage_;
    std::size_t size_;
};

// Asks for the size with a null buffer, then fetches the blob. An empty result stands for a
// refusal or a size of zero, and callers must test for it before they index or divide by the size.
std::vector<unsigned char> State(IQorDSP* fx)
{
    std::uint32_t size = 0;
    if (!fx->lpVtbl->GetState(fx, nullptr, &size) || size == 0)
        return {};
    std::vector<unsigned char> blob(size);
    if (!fx->lpVtbl->GetState(fx, blob.data(), &size))
        return {};
    return blob;
}

const char* JunkString(std::uint8_t pick, const std::string& sample)
{
    // The strings are static so that the returned pointer outlives the call. The lowered and
    // spaced ones are rewritten by the next call, so a caller must finish with one result before
    // asking for another.
    static std::string longest(5000, 'Q');
    static std::string lowered, spaced;
    lowered = sample;
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    spaced = sample + " ";
    switch (pick % 6) {
    case 0: return "";
    case 1: return longest.c_str();
    case 2: return "\xff\xfe\xc3\x28";
    case 3: return lowered.c_str();
    case 4: return spaced.c_str();
    default: return nullptr;
    }
}

// One input's session with the effect and what it must deliver. Whether
// settings are in range is read back from the effect after every call (a
// preset or Init may move them); a blob with changed words counts as out
// of range until the effect's own blob is back.
class Session {
public:
    explicit Session(IQorDSP* fx) : fx_(fx) {}

    void Init(std::uint32_t channels, std::uint32_t rate)
    {
        // The channel count and rate are kept even when the effect refuses them, since list shapes
        // and messages follow what was asked for. Users of rate_ therefore check its range
        // themselves.
        const bool ok = fx_->lpVtbl->Init(fx_, channels, rate);
        Trace("Init(%u, %u) -> %d", channels, rate, ok);
        channels_ = channels;
        rate_ = rate;
        // An accepted Init is not enough: an effect may take 9 channels or a rate of 1, but finite
        // output is then not demanded of it.
        sound_ = ok && rate >= 8000 && rate <= 192000 && channels <= 8;
    }
    // Needed beside InRange because a blob may change words that no parameter reads back. The flag
    // takes effect at the next Update.
    void SetTainted(bool tainted) { tainted_ = tainted; }

    // After every call: a return to a trusted state starts the grace window.
    void Update()
    {
        // InRange comes last because it queries the effect for every parameter. The window opens
        // only on a change from untrusted to trusted. A session starts out trusted with no window,
        // so after a sound first Init the output is judged from its first frame.
        const bool trusted = sound_ && !tainted_ && InRange();
        if (trusted && !trusted_)
            grace_ = Grace();
        if (trusted != trusted_)
            Trace("  settings %s", trusted ? "in range again" : "out of range");
        trusted_ = trusted;
    }

    // Shapes the lists, fills the inputs, runs the effect and then judges the result. Writes to
    // wrong places count under any settings and even when the call was refused; finiteness counts
    // only for a trusted session past its grace window.
    void Process(const ListShape& shape, std::uint32_t frames, Signal kind, bool callback)
    {
        // The test comes before the addition, so the last call may pass the limit: at 95000 frames
        // a call of 4096 still runs and brings the total to 99096.
        if (processed_ >= kMaxFrames)
            return;
        processed_ += frames;
        const std::uint32_t outFrames = g_effect.outBlock ? g_effect.outBlock : frames;
        lists_.Shape(shape, frames, outFrames);
        // The session may hold a rate such as 0 or 0xFFFFFFFF, which would make no sense for
        // generating a signal, so 48000 stands in for it.
        const std::uint32_t rate = rate_ >= 8000 && rate_ <= 192000 ? rate_ : 48000;
        for (int b = 0; b < lists_.buffers(); ++b)
            if (lists_.isInput(b))
                qorhost::FillSignal(lists_.buffer(b), frames, kind, position_, lists_.idOf(b), rate);
        // Runs on across calls and Inits, so the next call's signal is generated from where this
        // one stopped.
        position_ += frames;
        const qorhost::CallCheck check = lists_.Process(fx_, frames, callback ? qorhost::VoiceCallback() : nullptr);
        Trace("Process(%u frames of %s, lists %s) -> %d%s", frames, qorhost::SignalName(kind), shape.describe().c_str(),
              check.returned, check.nonFinite.empty() ? "" : (", " + check.nonFinite).c_str());
        const std::string where = " (Process of " + std::to_string(frames) + " frames of " + qorhost::SignalName(kind) +
                                  " after Init(" + std::to_string(channels_) + ", " + std::to_string(rate_) +
                                  "), lists " + shape.describe() + ")";
        if (!check.outsideWrite.empty())
            Fail("write outside a buffer", check.outsideWrite + where);
        if (!check.inputWrite.empty())
            Fail("write into an input", check.inputWrite + where);
        // A NaN or infinity fed in may linger in the effect's own memory, so this output is not
        // judged and the window starts afresh for the calls that follow.
        if (!check.inputFinite) {
            grace_ = Grace();
            return;
        }
        // Skips the frames still inside the window. With a window of 2400 frames and calls of
        // 1024, the first two calls go unjudged and the third is checked from frame 352.
        if (check.returned && trusted_ && grace_ < outFrames) {
            const std::string seen = lists_.NonFiniteFrom(static_cast<std::uint32_t>(grace_));
            if (!seen.empty())
                Fail("non-finite output for finite input and in-range settings", seen + where);
        }
        if (check.returned) // a refused call processed nothing: the window waits for audio the effect took
            grace_ -= std::min<std::uint64_t>(grace_, frames);
    }

    std::uint32_t channels() const { return channels_; }

private:
    // Reads every setting back from the effect. A getter that returns false does not count against
    // it, while a null string or a text outside the listed values does.
    bool InRange() const
    {
        for (const Param& p : g_effect.params) {
            if (p.enumerated) {
                const char* text = nullptr;
                if (fx_->lpVtbl->GetParameterString(fx_, p.name.c_str(), &text) &&
                    (!text || std::find(p.values.begin(), p.values.end(), text) == p.values.end()))
                    return false;
            } else {
                std::int32_t value = 0;
                if (fx_->lpVtbl->GetParameter(fx_, p.name.c_str(), &value) && (value < p.minimum || value > p.maximum))
                    return false;
            }
        }
        return true;
    }
    // Window length in frames: 50 ms, the latency and one input block. At 48000 with no latency
    // and no fixed block that is 2400. A negative latency is raised to 0 first, as the cast would
    // turn it into a huge unsigned number.
    std::uint64_t Grace() const
    {
        const std::uint32_t rate = rate_ >= 8000 && rate_ <= 192000 ? rate_ : 48000;
        return rate / 20 + static_cast<std::uint64_t>(std::max(0, qorhost::LatencyFrames(fx_, rate))) +
               g_effect.inBlock;
    }

    IQorDSP* fx_;
    GuardedLists lists_;
    bool tainted_ = false;
    bool sound_ = true;
    // The verdict of the last Update, compared with the new one to notice a return to trust.
    bool trusted_ = true;
    std::uint32_t channels_ = 0;
    std::uint32_t rate_ = 0;
    // Frames of output that are still exempt from the finiteness check.
    std::uint64_t grace_ = 0;
    std::uint64_t position_ = 0;
    // Total over the whole input, refused calls included, held against kMaxFrames.
    std::uint64_t processed_ = 0;
};

// Decodes how the node lists of a Process call look, from plain ones to odd ones a host might
// pass. Picks 6 to 9 all reach the default case, so free id masks come up most often.
ListShape Shape(Reader& r, std::uint32_t channels)
{
    // The session may hold 0 or 0xFFFFFFFF channels. The clamp bounds the list length and keeps
    // the modulo by c further down from dividing by zero.
    const std::uint32_t c = std::clamp<std::uint32_t>(channels, 1, 8);
    ListShape s;
    switch (r.u8() % 10) {
    case 0: return ListShape::Plain(c);
    case 1: return ListShape::Plain(c, true);
    case 2:
        s = ListShape::Plain(c);
        s.circularIn = s.circularOut = true;
        return s;
    case 3:
        s = ListShape::Plain(c);
        s.out.clear();
        s.sameList = true;
        return s;
    // For stereo the inputs use buffers 0 and 1, and both output nodes point at buffer 2.
    case 4: { // one buffer for every output
        for (std::uint32_t k = 0; k < c; ++k) {
            s.in.push_back({static_cast<int>(k), k});
            s.out.push_back({static_cast<int>(c), k});
        }
        return s;
    }
    case 5: { // nodes without buffers
        s = ListShape::Plain(c);
        s.in[r.u8() % c].buffer = -1;
        s.out[r.u8() % c].buffer = -1;
        return s;
    }
    // One counter numbers both lists, so no buffer is shared. Masks 0x03 in and 0x01 out give
    // inputs with buffers 0 and 2, an output with buffer 1 and, as both masks have bit 0, an extra
    // output node with buffer 3. A mask of 0 leaves its list empty.
    default: { // any ids in and out, by mask, with a foreign id now and then
        const std::uint8_t in = r.u8(), out = r.u8();
        int b = 0;
        for (std::uint32_t id = 0; id < 8; ++id) {
            if (in & (1u << id))
                s.in.push_back({b++, id});
            if (out & (1u << id))
                s.out.push_back({b++, id});
        }
        if ((in & out & 1u) && !s.out.empty())
            s.out.push_back({b++, 0xFFFFFFFFu});
        return s;
    }
    }
}

} // namespace

// libFuzzer calls this once before the first input. It gathers what every later input relies on:
// the effect's block sizes, its parameters and the names of all listed effects.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_trace = std::getenv("QORTECH64_FUZZ_TRACE") != nullptr;
    QorTechEnumProcesses(
        [](const char* name, void*) {
            if (name)
                g_effect.names.emplace_back(name);
        },
        nullptr);
    qortech64::EffectHandle fx(QORTECH_FUZZ_EFFECT);
    if (!fx) {
        // (libFuzzer's own status for a finding is 77, so this one exits 0.)
        std::fprintf(stderr, "qortech fuzz: \"%s\" is not part of this build\n", QORTECH_FUZZ_EFFECT);
        std::exit(0);
    }
    g_effect.creatable = true;
    g_effect.inBlock = fx->GetInputBlockSize();
    g_effect.outBlock = fx->GetOutputBlockSize();
    // Accepts a null list, skips entries without a name, and stores a null value string as an
    // empty one so that the later values keep their indexes.
    auto add = [](const ParamDesc* list, std::size_t count) {
        for (std::size_t i = 0; list && i < count; ++i) {
            if (!list[i].name)
                continue;
            Param p{list[i].name,         list[i].unit == QOR_UNIT_ENUMERATED,
                    list[i].minimum,      list[i].maximum,
                    list[i].defaultValue, {}};
            for (std::int32_t k = 0; list[i].enumStrings && k < list[i].enumCount; ++k)
                p.values.emplace_back(list[i].enumStrings[k] ? list[i].enumStrings[k] : "");
            g_effect.params.push_back(std::move(p));
        }
    };
    const ParamDesc* list = nullptr;
    std::size_t count = fx->GetParameters(&list);
    add(list, count);
    // Cleared so that a second call that leaves the pointer alone cannot add the first list again.
    list = nullptr;
    count = fx->GetDynamicParameters(&list);
    add(list, count);
    return 0;
}

// Each input gets a newly created effect and session, so a finding depends on its own bytes alone.
// After a stereo Init at 48000 the effect's blob is kept as the reference, then up to 64
// operations are decoded and run until the bytes run out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    qortech64::EffectHandle handle(QORTECH_FUZZ_EFFECT);
    IQorDSP* fx = handle.get();
    if (!fx)
        return 0;
    Reader r(data, size);
    Session s(fx);
    s.Init(2, 48000);
    s.Update();
    // Taken before any operation, so it holds the settings right after Init. Operations 4, 5 and 6
    // build on it, while operation 3 fetches the current blob instead.
    const std::vector<unsigned char> good = State(fx);
    const auto& params = g_effect.params;
    bool callback = true;

    for (int op = 0; op < kMaxOps && r.more(); ++op) {
        // Twelve equally likely picks, two of which process audio.
        switch (r.u8() % 12) {
        case 0: { // a number by index
            if (params.empty())
                break;
            const Param& p = params[r.u8() % params.size()];
            const std::uint8_t pick = r.u8();
            // Held in 64 bits so that one below the minimum or one above the maximum cannot
            // overflow. If the minimum is already the lowest 32-bit value, the clamp below brings
            // the result back to it.
            std::int64_t v = 0;
            switch (pick % 10) {
            case 0: v = p.minimum; break;
            case 1: v = p.maximum; break;
            case 2: v = p.defaultValue; break;
            case 3: v = static_cast<std::int64_t>(p.minimum) - 1; break;
            case 4: v = static_cast<std::int64_t>(p.maximum) + 1; break;
            case 5: v = kMin; break;
            case 6: v = kMax; break;
            case 7: v = static_cast<std::int32_t>(r.u32()); break;
            // A value inside the range: for -10 to 10 the span is 21, and a draw of 50 gives 8,
            // hence -2. A span of zero or less, from a maximum below the minimum, falls back to
            // the minimum.
            default: {
                const std::int64_t span = static_cast<std::int64_t>(p.maximum) - p.minimum + 1;
                v = p.minimum + (span > 0 ? static_cast<std::int64_t>(r.u32()) % span : 0);
            }
            }
            const auto value = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax));
            const bool ok = fx->lpVtbl->SetParameter(fx, p.name.c_str(), value);
            Trace("SetParameter(\"%s\", %d) -> %d", p.name.c_str(), value, ok);
            break;
        }
        case 1: { // a value string by index, or junk
            if (params.empty())
                break;
            const Param& p = params[r.u8() % params.size()];
            const std::uint8_t pick = r.u8();
            // With three values, picks 0 to 2 send those; pick 3 sends the first value in lower
            // case, pick 4 the same with a trailing space and pick 5 null. A parameter without
            // values has its own name used as the sample.
            const char* text = pick < p.values.size() ? p.values[pick].c_str()
                                                      : JunkString(pick, p.values.empty() ? p.name : p.values[0]);
            const bool ok = fx->lpVtbl->SetParameterString(fx, p.name.c_str(), text);
            Trace("SetParameterString(\"%s\", %s) -> %d", p.name.c_str(),
                  text ? ("\"" + std::string(text).substr(0, 40) + "\"").c_str() : "null", ok);
            break;
        }
        case 2: { // reads, with null pointers now and then
            // One byte decides everything: the top bit asks for a junk name, bit 0 nulls the
            // number's pointer and bit 1 the string's. The results are ignored, as the calls only
            // have to survive.
            const std::uint8_t pick = r.u8();
            const char* name = params.empty() || pick & 0x80 ? JunkString(pick, "x")
                                                             : params[pick % params.size()].name.c_str();
            std::int32_t value = 0;
            const char* text = nullptr;
            fx->lpVtbl->GetParameter(fx, name, pick & 1 ? nullptr : &value);
            fx->lpVtbl->GetParameterString(fx, name, pick & 2 ? nullptr : &text);
            break;
        }
        case 3: { // the effect's blob with words changed
            std::vector<unsigned char> blob = State(fx);
            // With less than one whole word the modulo below would divide by zero.
            if (blob.size() < 4)
                break;
            for (int k = 0, n = 1 + r.u8() % 4; k < n; ++k) {
                const std::size_t word = (r.u16() % (blob.size() / 4)) * 4;
                const std::uint8_t pick = r.u8();
                const std::uint32_t value = pick % 5 == 0   ? 0u
                                            : pick % 5 == 1 ? 0xFFFFFFFFu
                                            : pick % 5 == 2 ? 0x7FC00000u
                                            : pick % 5 == 3 ? 0x7F800000u
                                                            : r.u32();
                std::memcpy(blob.data() + word, &value, 4);
            }
            // The effect gets a guarded copy while blob stays untouched, so the comparison after
            // the call shows any write into or around the input.
            GuardedBytes in(blob.size());
            std::memcpy(in.data(), blob.data(), blob.size());
            const bool taken = fx->lpVtbl->SetState(fx, in.data(), static_cast<std::uint32_t>(blob.size()));
            Trace("SetState of the blob with words changed -> %d", taken);
            if (!in.intact() || std::memcmp(in.data(), blob.data(), blob.size()) != 0)
                Fail("write into an input", "SetState changed the blob it was handed");
            // Only an accepted blob changes the flag; a refused one leaves it as it was.
            if (taken)
                s.SetTainted(true);
            break;
        }
        case 4: { // a blob of any size
            // For a blob of 100 bytes this gives sizes 0 to 263. The added 64 keeps the divisor
            // above zero when the effect has no blob.
            const std::size_t n = r.u16() % (good.size() * 2 + 64);
            GuardedBytes in(n);
            for (std::size_t k = 0; k < n; ++k)
                in.data()[k] = k < good.size() ? good[k] : r.u8();
            const bool taken = fx->lpVtbl->SetState(fx, in.data(), static_cast<std::uint32_t>(n));
            Trace("SetState of %zu bytes -> %d", n, taken);
            // At exactly the original size the bytes equal the effect's own blob, so taking it
            // gives no reason for distrust.
            if (taken && n != good.size())
                s.SetTainted(true);
            if (!in.intact())
                Fail("write outside a buffer", "SetState wrote around the blob it was handed");
            break;
        }
        case 5: { // GetState into buffers of any size, null pointers
            const std::uint8_t pick = r.u8();
            // A quarter of the picks use the exact size; the others go from 0 to 15 bytes beyond
            // it, so both short and roomy buffers occur. Bits 2 and 3 replace the buffer and the
            // size pointer with null.
            const std::size_t n = pick % 4 == 0 ? good.size() : r.u16() % (good.size() + 16);
            GuardedBytes out(n);
            std::uint32_t given = static_cast<std::uint32_t>(n);
            fx->lpVtbl->GetState(fx, pick & 4 ? nullptr : out.data(), pick & 8 ? nullptr : &given);
            Trace("GetState into %zu bytes", n);
            if (!out.intact())
                Fail("write outside a buffer", "GetState into " + std::to_string(n) + " bytes wrote past them");
            break;
        }
        // The only operation that lifts the distrust left by a changed blob, and only if the
        // effect accepts it.
        case 6: { // the blob the effect saved first
            const bool taken = !good.empty() &&
                               fx->lpVtbl->SetState(fx, good.data(), static_cast<std::uint32_t>(good.size()));
            Trace("SetState of the effect's own blob -> %d", taken);
            if (taken)
                s.SetTainted(false);
            break;
        }
        case 7: {
            const std::uint8_t c = r.u8();
            // Gives channel counts 0 to 8, or 0xFFFFFFFF for one remainder in ten.
            s.Init(c % 10 == 9 ? 0xFFFFFFFFu : c % 10, kRates[r.u8() % (sizeof kRates / sizeof kRates[0])]);
            break;
        }
        case 8:
        case 9: {
            std::uint32_t frames = r.u16() % 4097;
            const std::uint8_t whole = r.u8(); // effects with a fixed call size: mostly that size
            // Three picks in four use the fixed size. The rest keep the random count, from 0 to
            // 4096, to exercise calls of the wrong size.
            if (g_effect.inBlock && whole % 4 != 0)
                frames = g_effect.inBlock;
            const ListShape shape = Shape(r, s.channels());
            const auto kind = static_cast<Signal>(r.u8() % static_cast<std::uint8_t>(Signal::Count));
            s.Update();
            // Only the first call carries the chosen signal. Up to three more follow with ordinary
            // programme, so that trouble it left in the effect's memory can surface in their
            // output.
            for (int k = 0, calls = 1 + r.u8() % 4; k < calls; ++k)
                s.Process(shape, frames, k == 0 ? kind : Signal::Programme, callback);
            break;
        }
        case 10: { // SyncFrom another effect, the same one, itself or null
            const std::uint8_t pick = r.u8();
            const std::size_t n = g_effect.names.size();
            // With 8 listed effects, remainders 0 to 7 pick one of them, 8 the effect itself and 9
            // null.
            if (pick % (n + 2) < n) {
                // The other effect is released at the end of this block, so a pointer into it kept
                // by SyncFrom would dangle in the operations that follow.
                qortech64::EffectHandle other(g_effect.names[pick % (n + 2)].c_str());
                if (other) {
                    other->Init(1 + r.u8() % 6, 44100);
                    const bool ok = fx->lpVtbl->SyncFrom(fx, other.get());
                    Trace("SyncFrom(\"%s\") -> %d", g_effect.names[pick % (n + 2)].c_str(), ok);
                }
            } else {
                const bool ok = fx->lpVtbl->SyncFrom(fx, pick % (n + 2) == n ? fx : nullptr);
                Trace("SyncFrom(%s) -> %d", pick % (n + 2) == n ? "itself" : "null", ok);
            }
            break;
        }
        default: {
            // Applies to every later Process operation until it is flipped again.
            callback = !callback;
            const ParamDesc* list = nullptr;
            fx->lpVtbl->GetParameters(fx, r.u8() & 1 ? nullptr : &list);
            fx->lpVtbl->GetDynamicParameters(fx, r.u8() & 1 ? nullptr : &list);
            break;
        }
        }
        // Any operation may have moved settings, so trust is worked out again before the next one
        // runs.
        s.Update();
    }
    // Whatever happened, settings back in range and a sound Init bring
    // finite output back.
    if (!good.empty())
        fx->lpVtbl->SetState(fx, good.data(), static_cast<std::uint32_t>(good.size()));
    return 0;
}
