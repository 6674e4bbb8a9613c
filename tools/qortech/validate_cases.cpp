/*
 * Builds the list of cases for one effect and holds the code each of them runs in its child
 * process. BuildCases pairs a family and a name with a function on a CaseContext; typically that
 * function makes a Driver, which owns an effect object, configures it, feeds it generated signals
 * through guarded buffers and records findings. The driver's state decides when non-finite output
 * counts, so a case that leaves the valid settings calls Untrust first, and Trust once it has
 * restored them. DescribeEffect and the JSON pair carry the effect's description from child to
 * parent, and CaseSeed makes the random cases repeatable.
 */
#include "validate_cases.hpp"

#include "guarded_host.hpp"
#include "heap_count.hpp"
#include "host_signals.hpp"
#include "latency.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>

namespace qortool {

namespace {

using qorhost::GuardedLists;
using qorhost::ListShape;
using qorhost::NodeSpec;
using qorhost::Signal;
using json = nlohmann::ordered_json;

constexpr std::uint32_t kRate = 48000;
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Rates a host may run: 8 to 192 kHz, with both sides of every bucket edge.
constexpr std::uint32_t kRates[] = {8000,  11025, 16000, 22050, 24000, 32000, 38049,  38050, 44100,
                                    46049, 46050, 48000, 64000, 88200, 96000, 176400, 192000};
// Both ends of the range GoodRate accepts and three rates between them.
constexpr std::uint32_t kQuickRates[] = {8000, 44100, 48000, 96000, 192000};
// Rates no host should ask for: only a crash or a stray write counts there.
constexpr std::uint32_t kJunkRates[] = {0, 1, 4000, 7999, 192001, 384000, 1000000, 0xFFFFFFFFu};

// Both ends are included, so 7999 and 192001 in kJunkRates sit just outside.
bool GoodRate(std::uint32_t rate) { return rate >= 8000 && rate <= 192000; }
// Zero channels count as sound: if Init accepts them, output has to be finite.
bool GoodChannels(std::uint32_t channels) { return channels <= 8; }

// The attribute lets the compiler check arguments against the format string: parameter 1 is the
// format, and the values start at 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer text is cut at 511 characters, as vsnprintf stays inside the buffer and terminates
    // it. Callers therefore join long names and details outside Format.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// "AMBR-Input Gain" -> "ambr-input-gain", "Qor AEC/NR" -> "qor-aec-nr".
std::string Slug(const std::string& text)
{
    std::string s;
    // A run of other characters gives a single dash, and none at the start: " -Gain (dB)" becomes
    // "gain-db-" here and "gain-db" after the trim below.
    for (unsigned char c : text) {
        if (std::isalnum(c))
            s += static_cast<char>(std::tolower(c));
        else if (!s.empty() && s.back() != '-')
            s += '-';
    }
    while (!s.empty() && s.back() == '-')
        s.pop_back();
    // A name without a letter or digit still needs a usable case name.
    return s.empty() ? "x" : s;
}

// One effect object of a case, created and destroyed through the library.
class Instance {
public:
    // The step is reported before the call, so that a crash inside Create is put down to it. The
    // object may be null afterwards; users test for that.
    Instance(CaseContext& ctx, const std::string& name) : ctx_(ctx)
    {
        ctx.report.Step("QorTechCreateProcess(" + Quote(name) + ")");
        fx_ = ctx.lib.Create(name);
    }
    // The effect was created once already when it was described, so a null here is left as a note
    // in the report.
    explicit Instance(CaseContext& ctx) : Instance(ctx, ctx.info.name)
    {
        if (!fx_)
            ctx.report.Note("the library did not create " + Quote(ctx.info.name) + " again");
    }
    // Skips Destroy when nothing was created, and names the step first so that a crash during
    // destruction can be placed.
    ~Instance()
    {
        if (fx_) {
            ctx_.report.Step("QorTechDestroyProcess");
            ctx_.lib.Destroy(fx_);
        }
    }
    // Not copyable, because two copies would destroy the same object.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    IQorDSP* get() const { return fx_; }
    IQorDSP* operator->() const { return fx_; }
    explicit operator bool() const { return fx_ != nullptr; }

private:
    CaseContext& ctx_;
    IQorDSP* fx_ = nullptr;
};

// Drives one object with checked calls. It knows when output must be finite:
// finite input, a sound configuration (Init accepted a rate of 8 to 192 kHz
// and at most 8 channels) and settings in range, each past its grace window
// (50 ms plus the effect's latency after hostile audio, a return to range or
// to a sound configuration). Non-finite output there is a finding: "no
// recovery" when hostile audio came before, "non-finite output" otherwise.
class Driver {
public:
    // The case's own object, created here and destroyed with the driver.
    explicit Driver(CaseContext& ctx)
        : ctx_(ctx), own_(std::make_unique<Instance>(ctx)), fx_(own_->get()), checked_(true)
    {}
    // Another object (checked = false: only run, as a source for SyncFrom).
    Driver(CaseContext& ctx, IQorDSP* fx, bool checked) : ctx_(ctx), fx_(fx), checked_(checked) {}
    // Cases test this straight after construction, since the other calls use the object without a
    // null check.
    explicit operator bool() const { return fx_ != nullptr; }

    // Init(channels, 48 kHz) and plain lists of that many channels.
    void Start(std::uint32_t channels)
    {
        // The result may be ignored: a refused Init leaves sound_ false, which by itself turns the
        // finite-output check off.
        Init(channels, kRate);
        Plain(channels);
    }

    // Configures the effect and updates what the driver expects of its output. The request is
    // recorded even when the effect refuses it, since step and finding texts quote the last Init
    // made.
    bool Init(std::uint32_t channels, std::uint32_t rate)
    {
        ctx_.report.Step(Format("Init(%u, %u)", channels, rate));
        const bool ok = fx_->lpVtbl->Init(fx_, channels, rate);
        const bool sound = ok && GoodRate(rate) && GoodChannels(channels);
        // Stored before StartGrace, whose window length is worked out from the new rate.
        channels_ = channels;
        rate_ = rate;
        // Only a change from unsound to sound opens a window. Init repeated on a sound
        // configuration gets none, so output after it must be finite at once.
        if (sound && !sound_)
            StartGrace();
        sound_ = sound;
        return ok;
    }

    // Only stores the layout; the buffers are made in Call, where the frame counts are known.
    // Clearing shaped_ forces that even if the counts stay the same.
    void Shape(const ListShape& shape)
    {
        shape_ = shape;
        shapeText_ = shape.describe();
        shaped_ = false;
    }
    void Plain(std::uint32_t channels, bool inPlace = false) { Shape(ListShape::Plain(channels, inPlace)); }
    // A null pointer is allowed and handed on to Process; ListCase uses this to run without a
    // callback.
    void Callback(const ProcessCallback* callback) { callback_ = callback; }

    // Settings outside their ranges (or a blob no one checked): no output
    // check until Trust.
    void Untrust() { trusted_ = false; }
    // Does nothing when already trusted, so a case may call it freely without opening a new window
    // that would hide bad output.
    void Trust()
    {
        if (!trusted_) {
            trusted_ = true;
            StartGrace();
        }
    }

    // The effect's own call size, or `otherwise` where any count goes.
    std::uint32_t call(std::uint32_t otherwise = 480) const
    {
        // An inBlock of zero means the effect sets no call size of its own.
        return ctx_.info.inBlock ? ctx_.info.inBlock : otherwise;
    }
    // Fractions are dropped: 50 ms at 11025 Hz is 551.25, giving 551 frames.
    std::uint64_t Frames(double ms) const { return static_cast<std::uint64_t>(ms * 0.001 * Rate()); }

    // `frames` frames (rounded up to whole calls) of `kind`, on channel id
    // `only` alone when it is not negative (the programme on the others).
    void Run(std::uint64_t frames, std::uint32_t callFrames, Signal kind = Signal::Programme, int only = -1)
    {
        // Goes on until the count is reached or passed: 1000 frames in calls of 480 make three
        // calls, 1440 frames. callFrames must not be zero here, or the loop would not advance.
        for (std::uint64_t done = 0; done < frames; done += callFrames)
            Call(callFrames, kind, only);
    }
    void RunMs(double ms, Signal kind = Signal::Programme, int only = -1) { Run(Frames(ms), call(), kind, only); }

    // One checked call; returns its CPU time.
    double Call(std::uint32_t frames, Signal kind = Signal::Programme, int only = -1)
    {
        // An effect without an output block size returns as many frames as it is given.
        const std::uint32_t outFrames = ctx_.info.outBlock ? ctx_.info.outBlock : frames;
        // The buffers are laid out again only when the shape or either frame count changed;
        // otherwise the next call reuses them.
        if (!shaped_ || frames != shapedFrames_ || outFrames != shapedOut_) {
            lists_.Shape(shape_, frames, outFrames);
            shaped_ = true;
            shapedFrames_ = frames;
            shapedOut_ = outFrames;
        }
        // Inputs are refilled before each call, continuing from position_ so that the signal runs
        // on across calls.
        for (int b = 0; b < lists_.buffers(); ++b)
            if (lists_.isInput(b)) {
                const std::uint32_t id = lists_.idOf(b);
                // `only` is compared with the channel id, not the buffer number, so it holds for
                // lists in an unusual order. The cast is reached only for values that are not
                // negative.
                const Signal k = only < 0 || id == static_cast<std::uint32_t>(only) ? kind : Signal::Programme;
                qorhost::FillSignal(lists_.buffer(b), frames, k, position_, id, Rate());
            }
        ++calls_;
        // Reported before Process, so a crash or a timeout inside it is tied to this call, its
        // signal and its configuration.
        ctx_.report.Step(Format("call %llu: Process(%u frames of %s) after Init(%u, %u); lists %s",
                                static_cast<unsigned long long>(calls_), frames, qorhost::SignalName(kind), channels_,
                                rate_, shapeText_.c_str()));
        const qorhost::CallCheck check = lists_.Process(fx_, frames, callback_);
        // Moved on here for the unchecked return, then taken back below, so that during the checks
        // position_ is this call's first frame.
        position_ += frames;
        if (!checked_)
            return check.seconds;
        position_ -= frames;

        // Stray writes count in every state: neither an untrusted setting, nor an unsound
        // configuration, nor the grace window excuses them.
        if (!check.outsideWrite.empty())
            ctx_.report.Find(FindingKind::OutsideWrite, check.outsideWrite + "; " + Where(frames, kind));
        if (!check.inputWrite.empty())
            ctx_.report.Find(FindingKind::InputWrite, check.inputWrite + "; " + Where(frames, kind));
        // Each call with non-finite input restarts the window, and its own output is not judged.
        // hostileEnd_ is the first frame after it, so the last hostile call sets the start of
        // recovery.
        if (!check.inputFinite) {
            grace_ = GraceFrames();
            recovering_ = true;
            hostileEnd_ = position_ + frames;
        } else {
            // Judged only when the effect took the call, settings and configuration are valid, and
            // the window ends within this output. With 300 frames of grace left and 480 frames of
            // output, only frames 300 to 479 are searched.
            if (!check.nonFinite.empty() && check.returned && trusted_ && sound_ && grace_ < outFrames) {
                const std::string seen = grace_ ? lists_.NonFiniteFrom(static_cast<std::uint32_t>(grace_))
                                                : check.nonFinite;
                // Empty when the bad samples all lay inside the window.
                if (!seen.empty()) {
                    // The time given runs from the end of the hostile audio to this call's first
                    // frame: 4800 frames at 48 kHz print as 100.0 ms.
                    if (recovering_)
                        ctx_.report.Find(FindingKind::NoRecovery,
                                         seen +
                                             Format(", %.1f ms after the hostile audio ended; ",
                                                    1000.0 * static_cast<double>(position_ - hostileEnd_) / Rate()) +
                                             Where(frames, kind));
                    else
                        ctx_.report.Find(FindingKind::NonFinite, seen + "; " + Where(frames, kind));
                }
            }
            // The subtraction is capped because grace_ is unsigned and would wrap below zero.
            if (check.returned) // a refused call processed nothing: the window waits for audio the effect took
                grace_ -= std::min<std::uint64_t>(grace_, frames);
        }
        position_ += frames;
        return check.seconds;
    }

    IQorDSP* fx() const { return fx_; }
    std::uint32_t channels() const { return channels_; }

private:
    // Falls back to 48 kHz after an Init with a junk rate, so the signals and the conversions
    // between time and frames keep a usable rate and nothing divides by zero.
    std::uint32_t Rate() const { return GoodRate(rate_) ? rate_ : kRate; }
    // 50 ms, the latency the effect reports and one of its input blocks. At 48 kHz with a latency
    // of 480 and blocks of 480 that is 2400 + 480 + 480 = 3360 frames. A negative latency counts
    // as zero.
    std::uint64_t GraceFrames() const
    {
        const int latency = std::max(0, qorhost::LatencyFrames(fx_, Rate()));
        return Frames(50.0) + static_cast<std::uint64_t>(latency) + ctx_.info.inBlock;
    }
    // Clears recovering_, because bad output after this window is no longer blamed on earlier
    // hostile audio.
    void StartGrace()
    {
        grace_ = GraceFrames();
        recovering_ = false;
    }
    std::string Where(std::uint32_t frames, Signal kind) const
    {
        return Format("call %llu, Process(%u frames of %s) after Init(%u, %u), lists %s",
                      static_cast<unsigned long long>(calls_), frames, qorhost::SignalName(kind), channels_, rate_,
                      shapeText_.c_str());
    }

    CaseContext& ctx_;
    // Null when the driver was given someone else's object, which must then outlive the driver. It
    // has to stay declared ahead of fx_, as members are initialised in this order and fx_ is read
    // from it.
    std::unique_ptr<Instance> own_;
    IQorDSP* fx_;
    bool checked_;
    GuardedLists lists_;
    ListShape shape_ = ListShape::Plain(2);
    std::string shapeText_ = ListShape::Plain(2).describe();
    // False until lists_ matches shape_; the two counts below tell for which frame sizes it does.
    bool shaped_ = false;
    std::uint32_t shapedFrames_ = 0;
    std::uint32_t shapedOut_ = 0;
    const ProcessCallback* callback_ = qorhost::VoiceCallback();
    std::uint32_t channels_ = 0;
    std::uint32_t rate_ = 0;
    // True from the start, so the first sound Init opens no window: a new object has to give
    // finite output from its first call.
    bool sound_ = true;
    bool trusted_ = true;
    bool recovering_ = false;
    // Frames still exempt from the finite-output check; zero means that the whole output is
    // judged.
    std::uint64_t grace_ = 0;
    std::uint64_t position_ = 0;
    // Meaningful only while recovering_ is set.
    std::uint64_t hostileEnd_ = 0;
    std::uint64_t calls_ = 0;
};

// ---- parameters ----------------------------------------------------------

bool InRange(const ParamInfo& p, std::int32_t v) { return v >= p.minimum && v <= p.maximum; }

bool SetNumber(IQorDSP* fx, const ParamInfo& p, std::int32_t v)
{
    return fx->lpVtbl->SetParameter(fx, p.name.c_str(), v);
}

// `v` may be null and is passed on as it is, which ParameterCase uses for one of its probes.
bool SetText(IQorDSP* fx, const ParamInfo& p, const char* v)
{
    return fx->lpVtbl->SetParameterString(fx, p.name.c_str(), v);
}

// The current value of every parameter, as read back.
std::vector<std::optional<std::string>> Snapshot(IQorDSP* fx, const std::vector<ParamInfo>& params)
{
    // Entries line up with `params` by index, which Restore relies on; a value that could not be
    // read stays as an empty entry to hold its place.
    std::vector<std::optional<std::string>> values;
    for (const auto& p : params)
        values.push_back(ReadValue(fx, p));
    return values;
}

// Writes a Snapshot back: enumerated values as text, the others parsed from the decimal text they
// were read as. Entries that could not be read are skipped, and a refusal by the effect is not
// reported.
void Restore(IQorDSP* fx, const std::vector<ParamInfo>& params, const std::vector<std::optional<std::string>>& values)
{
    for (std::size_t i = 0; i < params.size() && i < values.size(); ++i) {
        if (!values[i])
            continue;
        if (params[i].enumerated())
            SetText(fx, params[i], values[i]->c_str());
        else
            SetNumber(fx, params[i], static_cast<std::int32_t>(std::stoll(*values[i])));
    }
}

// Every parameter at one end of its range (enumerated: first or last value).
void SetAll(IQorDSP* fx, const std::vector<ParamInfo>& params, bool maximum)
{
    for (const auto& p : params) {
        if (p.enumerated()) {
            // An enumerated parameter with an empty table has no first or last value, so it is
            // left alone.
            if (!p.values.empty())
                SetText(fx, p, (maximum ? p.values.back() : p.values.front()).c_str());
        } else {
            SetNumber(fx, p, maximum ? p.maximum : p.minimum);
        }
    }
}

// Both ends can be drawn. Reversed ends are swapped, because the distribution requires the lower
// one first.
std::int32_t RandomIn(std::mt19937_64& rng, std::int32_t lo, std::int32_t hi)
{
    if (hi < lo)
        std::swap(lo, hi);
    return static_cast<std::int32_t>(std::uniform_int_distribution<std::int64_t>(lo, hi)(rng));
}

// A value in range for p, set; returns whether the effect took it.
bool SetRandomInRange(IQorDSP* fx, const ParamInfo& p, std::mt19937_64& rng)
{
    if (p.enumerated()) {
        // Without this test, size() - 1 would wrap around and the index would run past the empty
        // table.
        if (p.values.empty())
            return false;
        return SetText(fx, p,
                       p.values[std::uniform_int_distribution<std::size_t>(0, p.values.size() - 1)(rng)].c_str());
    }
    return SetNumber(fx, p, RandomIn(rng, p.minimum, p.maximum));
}

// The values worth trying on a numeric parameter: its limits, the default, the middle, small
// numbers, the type's limits and one step beyond each end. For a range of 0 to 100 with default 50
// the result is 0, 100, 50, 1, -1, the two type limits and 101.
std::vector<std::int32_t> NumericProbes(const ParamInfo& p)
{
    // The middle is summed in 64 bits, since two large limits could overflow 32.
    std::vector<std::int32_t> v = {
        p.minimum, p.maximum, p.defaultValue,
        0,         1,         -1,
        kIntMin,   kIntMax,   static_cast<std::int32_t>((static_cast<std::int64_t>(p.minimum) + p.maximum) / 2)};
    // Skipped at the type's own limit, where a step further would overflow; the same goes for the
    // maximum.
    if (p.minimum > kIntMin)
        v.push_back(p.minimum - 1);
    if (p.maximum < kIntMax)
        v.push_back(p.maximum + 1);
    // Keeps the first of equal values and their order, so each value is probed once.
    std::vector<std::int32_t> unique;
    for (std::int32_t x : v)
        if (std::find(unique.begin(), unique.end(), x) == unique.end())
            unique.push_back(x);
    return unique;
}

// Strings no value table holds, and some that nearly match.
std::vector<std::string> JunkStrings(const ParamInfo& p)
{
    // Besides the empty and the very long string, two are not valid UTF-8. The last has a zero
    // byte inside: it goes out through c_str(), so the effect sees just the nine characters before
    // it.
    std::vector<std::string> junk = {"", std::string(70000, 'A'), "\xff\xfe\xc3\x28\xa0\xa1", "\xed\xa0\x80",
                                     std::string("AMBR-LtRt\0junk", 14)};
    // Near misses made from the real table: other case, a space added at either end, a value cut
    // in half.
    if (!p.values.empty()) {
        junk.push_back(Lower(p.values.front()));
        junk.push_back(p.values.front() + " ");
        junk.push_back(" " + p.values.back());
        junk.push_back(p.values.back().substr(0, p.values.back().size() / 2));
    }
    return junk;
}

// Compares exactly. It is needed because a junk string can turn out to be a real value, such as
// the lower-case copy of a value that had no capitals.
bool IsValue(const ParamInfo& p, const std::string& text)
{
    return std::find(p.values.begin(), p.values.end(), text) != p.values.end();
}

// One parameter through every probe value: set, run, Init, run, and back
// to the value it had. Values outside the range need no finite output
// until the parameter is back; then (after each one, or with quick once
// after all of them, the in-range values going first) the output must be
// finite again.
void ParameterCase(CaseContext& ctx, std::size_t index)
{
    Driver d(ctx);
    if (!d)
        return;
    const ParamInfo& p = ctx.info.params[index];
    d.Start(2);
    d.RunMs(20);
    const double ms = ctx.quick ? 10 : 30;

    // `set` returns whether the effect took the value; `inRange` says whether output must stay
    // finite with it.
    struct Probe {
        std::string what;
        bool inRange;
        std::function<bool()> set;
    };
    std::vector<Probe> probes;
    if (p.enumerated()) {
        // The value is captured by copy because the probe runs after this loop has ended; the
        // driver and the parameter outlive the list.
        for (const auto& v : p.values)
            probes.push_back({Quote(v), true, [&d, &p, v] { return SetText(d.fx(), p, v.c_str()); }});
        for (const auto& v : JunkStrings(p))
            probes.push_back({"junk string of " + std::to_string(v.size()) + " bytes", IsValue(p, v),
                              [&d, &p, v] { return SetText(d.fx(), p, v.c_str()); }});
        // Marked as in range, so finite output is still demanded whatever the effect makes of the
        // null pointer.
        probes.push_back({"a null value string", true, [&d, &p] { return SetText(d.fx(), p, nullptr); }});
        const auto count = static_cast<std::int32_t>(p.values.size());
        // Indices are in range from 0 to count - 1: with three values, 0 and 2 are, while -1 and 3
        // are not.
        for (std::int32_t v : {0, count - 1, -1, count, kIntMin, kIntMax})
            probes.push_back({"index " + std::to_string(v) + " through SetParameter", v >= 0 && v < count,
                              [&d, &p, v] { return SetNumber(d.fx(), p, v); }});
    } else {
        for (std::int32_t v : NumericProbes(p))
            probes.push_back({std::to_string(v), InRange(p, v), [&d, &p, v] { return SetNumber(d.fx(), p, v); }});
        probes.push_back({"a string value", true, [&d, &p] { return SetText(d.fx(), p, "1"); }});
    }
    // Quick mode returns to Trust only after the loop, so the first accepted out-of-range value
    // ends the output check for the probes that follow. Moving the in-range ones to the front
    // keeps them checked.
    if (ctx.quick)
        std::stable_partition(probes.begin(), probes.end(), [](const Probe& q) { return q.inRange; });

    for (const Probe& q : probes) {
        // Read anew for each probe, so the value put back is the one in force just before it.
        const auto before = ReadValue(d.fx(), p);
        ctx.report.Step("set " + Quote(p.name) + " to " + q.what);
        // A refused value is taken to leave the settings alone, so the output check stays on.
        if (q.set() && !q.inRange)
            d.Untrust();
        d.RunMs(ms);
        // Runs the value both before and after an Init, so that one which takes hold only at Init
        // is exercised too.
        d.Init(2, kRate);
        d.RunMs(ms);
        ctx.report.Step("set " + Quote(p.name) + " back from " + q.what);
        if (before) {
            if (p.enumerated())
                SetText(d.fx(), p, before->c_str());
            else
                SetNumber(d.fx(), p, static_cast<std::int32_t>(std::stoll(*before)));
        }
        // The run must outlast the 50 ms window that Trust opens: 30 + 60 = 90 ms leaves about 40
        // ms to be judged, less the effect's latency.
        if (!ctx.quick) {
            d.Init(2, kRate);
            d.Trust();
            d.RunMs(ms + 60);
        }
    }
    // For quick mode this is the one recovery check after the out-of-range values: 70 ms, of which
    // some 20 ms are judged when the latency is small.
    d.Init(2, kRate);
    d.Trust();
    d.RunMs(ms + 60);
}

// Names and pointers the interface must answer with false, not a crash.
void ParameterJunkCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    IQorDSP* o = d.fx();
    const IQorDSPVtbl* t = o->lpVtbl;
    d.Start(2);
    d.RunMs(20);
    const std::string longName(70000, 'x');
    std::vector<std::string> names = {"", longName, "\xff\xfe\xc3\x28", "AMBR-Input Gain\xff", "-", "x-"};
    for (const auto& p : ctx.info.params) {
        // The lower-case form is used only when it differs from the real name; otherwise a space
        // is added, so the name does not match exactly.
        names.push_back(Lower(p.name) == p.name ? p.name + " " : Lower(p.name));
        names.push_back(p.name + " ");
    }
    std::int32_t value = 0;
    const char* text = nullptr;
    ctx.report.Step("parameter calls with a null name");
    t->SetParameter(o, nullptr, 1);
    t->SetParameterString(o, nullptr, "x");
    t->GetParameter(o, nullptr, &value);
    t->GetParameterString(o, nullptr, &text);
    for (const auto& name : names) {
        // Cut to 40 characters to keep the 70000-character name out of the report.
        ctx.report.Step("parameter calls with the unknown name " + Quote(name.substr(0, 40)));
        t->SetParameter(o, name.c_str(), 0);
        t->SetParameterString(o, name.c_str(), "");
        t->GetParameter(o, name.c_str(), &value);
        t->GetParameterString(o, name.c_str(), &text);
    }
    for (const auto& p : ctx.info.params) {
        ctx.report.Step("GetParameter and GetParameterString of " + Quote(p.name) + " with null value pointers");
        t->GetParameter(o, p.name.c_str(), nullptr);
        t->GetParameterString(o, p.name.c_str(), nullptr);
        t->GetParameter(o, p.name.c_str(), &value);
        t->GetParameterString(o, p.name.c_str(), &text);
    }
    ctx.report.Step("GetParameters and GetDynamicParameters with null list pointers");
    t->GetParameters(o, nullptr);
    t->GetDynamicParameters(o, nullptr);
    // The driver stayed trusted throughout, so these calls must not have disturbed the audio
    // either.
    d.RunMs(60);
}

// ---- random sequences ----------------------------------------------------

// Random parameter changes between calls of random sizes, with an Init now
// and then. Tame sequences keep every value in range, so output stays
// finite; wild ones take any value and any blob word, then go back to the
// settings they started from and must recover.
void SequenceCase(CaseContext& ctx, bool wild)
{
    Driver d(ctx);
    if (!d)
        return;
    // Seeded from the case alone, so a repeat makes the same choices in the same order; adding or
    // moving a draw below changes what existing seeds produce.
    std::mt19937_64 rng(ctx.seed);
    const auto& params = ctx.info.params;
    const std::vector<std::uint32_t> counts = {1, 2, 2, 6, 7, 8};
    const std::vector<std::uint32_t> rates = {48000, 44100, 32000, 96000, 16000};
    std::uint32_t channels = 2;
    d.Start(channels);
    // Taken before the first change, as both are what the wild sequence returns to at its end.
    const auto start = Snapshot(d.fx(), params);
    const std::vector<unsigned char> startBlob = ReadState(d.fx());
    // The check is off for the whole wild loop, as it may leave the valid settings at any step.
    if (wild)
        d.Untrust();
    const int steps = ctx.quick ? 80 : 300;
    // With a fixed block size, seven calls in eight use it. Otherwise half the sizes come from 1
    // to 64 and half from 1 to 4096, so short calls are common.
    auto frames = [&] {
        if (ctx.info.inBlock && rng() % 8 != 0)
            return ctx.info.inBlock;
        return rng() % 2 ? static_cast<std::uint32_t>(1 + rng() % 64) : static_cast<std::uint32_t>(1 + rng() % 4096);
    };
    for (int step = 0; step < steps; ++step) {
        // One draw picks the step: 55 in 100 change a parameter, 30 run audio, 8 call Init and 7
        // write the state. Without parameters the first share goes to audio as well; without a
        // blob the last does nothing.
        const unsigned r = static_cast<unsigned>(rng() % 100);
        if (r < 55 && !params.empty()) {
            const ParamInfo& p = params[rng() % params.size()];
            ctx.report.Step(Format("step %d: set ", step) + Quote(p.name));
            if (!wild)
                SetRandomInRange(d.fx(), p, rng);
            else if (p.enumerated() && rng() % 2)
                SetText(d.fx(), p, JunkStrings(p)[rng() % JunkStrings(p).size()].c_str());
            else
                SetNumber(d.fx(), p,
                          rng() % 3 ? RandomIn(rng, p.minimum - 10, p.maximum + 10) : static_cast<std::int32_t>(rng()));
        } else if (r < 85) {
            const std::uint32_t n = frames();
            // Up to four calls in a row with one size, so that settings get time to act before the
            // next change.
            for (unsigned k = 0, calls = 1 + static_cast<unsigned>(rng() % 4); k < calls; ++k)
                d.Call(n);
        } else if (r < 93) {
            channels = counts[rng() % counts.size()];
            d.Init(channels, rates[rng() % rates.size()]);
            // The list follows the new channel count, and one time in four the effect works in
            // place.
            d.Plain(channels, rng() % 4 == 0);
        } else if (!startBlob.empty()) {
            // A tame sequence hands the effect its current state unchanged, so it must carry on
            // with finite output.
            std::vector<unsigned char> blob = ReadState(d.fx());
            if (wild && blob.size() >= 4) {
                // Picks one whole aligned word: for a 10-byte blob, offset 0 or 4, with the last
                // two bytes left alone.
                const std::size_t word = (rng() % (blob.size() / 4)) * 4;
                const auto bits = static_cast<std::uint32_t>(rng());
                std::memcpy(blob.data() + word, &bits, 4);
            }
            ctx.report.Step(Format("step %d: SetState of %zu bytes", step, blob.size()));
            d.fx()->lpVtbl->SetState(d.fx(), blob.data(), static_cast<std::uint32_t>(blob.size()));
        }
    }
    // Takes everything back before the check resumes: state, parameters, then a sound Init. The
    // parameters are restored once more after it, which covers an effect whose Init altered them.
    if (wild) {
        ctx.report.Step("back to the starting settings");
        if (!startBlob.empty())
            d.fx()->lpVtbl->SetState(d.fx(), startBlob.data(), static_cast<std::uint32_t>(startBlob.size()));
        Restore(d.fx(), params, start);
        d.Init(2, kRate);
        d.Plain(2);
        Restore(d.fx(), params, start);
        d.Trust();
    }
    // Long enough for the wild case's 50 ms window to pass with most of the run left to judge,
    // unless the latency is long.
    d.RunMs(150);
}

// ---- blobs ---------------------------------------------------------------

// Bytes with guard zones, for blobs handed in and read out.
class GuardedBytes {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kFill = 0xA5;
    // The whole store gets the fill value and the usable part starts after the first guard. A size
    // of zero works too: data() then points between the two guards and is not null.
    explicit GuardedBytes(std::size_t size) : storage_(size + 2 * kGuard, kFill), size_(size) {}
    unsigned char* data() { return storage_.data() + kGuard; }
    std::size_t size() const { return size_; }
    // Counts the changed guard bytes on both sides, so the result runs from 0 to 128.
    std::size_t Damage() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kGuard; ++i)
            n += (storage_[i] != kFill) + (storage_[kGuard + size_ + i] != kFill);
        return n;
    }

private:
    std::vector<unsigned char> storage_;
    std::size_t size_;
};

enum class Word { Zero, MinusOne, NaN, Inf, Random };

// Gives the 32 bits to plant, as single-precision patterns for NaN and the infinities. The sign of
// the infinity is drawn, so that kind and the random one use up numbers from `rng`.
std::uint32_t WordValue(Word w, std::mt19937_64& rng)
{
    switch (w) {
    case Word::Zero: return 0;
    case Word::MinusOne: return 0xFFFFFFFFu;
    case Word::NaN: return 0x7FC00000u;
    case Word::Inf: return rng() % 2 ? 0x7F800000u : 0xFF800000u;
    case Word::Random: return static_cast<std::uint32_t>(rng());
    }
    return 0;
}

// Each chosen word of the effect's own blob changed to one value: the
// effect may refuse the blob or take it; then the original goes back and
// output must be finite again.
void BlobWordCase(CaseContext& ctx, Word kind)
{
    Driver d(ctx);
    if (!d)
        return;
    std::mt19937_64 rng(ctx.seed);
    d.Start(2);
    d.RunMs(20);
    const std::vector<unsigned char> good = ReadState(d.fx());
    const std::size_t words = good.size() / 4;
    // Without a full word there is nothing to change.
    if (words == 0)
        return;
    std::vector<std::size_t> offsets;
    // Quick mode tests 32 words: the first, the last and random others. The set removes repeats
    // and sorts, and having more than 40 words to choose from is what lets the loop finish.
    if (ctx.quick && words > 40) {
        std::set<std::size_t> chosen = {0, words - 1};
        while (chosen.size() < 32)
            chosen.insert(rng() % words);
        offsets.assign(chosen.begin(), chosen.end());
    } else {
        for (std::size_t w = 0; w < words; ++w)
            offsets.push_back(w);
    }
    const std::uint32_t call = d.call(480);
    for (std::size_t w : offsets) {
        // Starts from the good blob again, so exactly one word differs in each round.
        std::vector<unsigned char> blob = good;
        const std::uint32_t value = WordValue(kind, rng);
        std::memcpy(blob.data() + 4 * w, &value, 4);
        ctx.report.Step(Format("SetState with the word at byte %zu set to 0x%08X", 4 * w, value));
        GuardedBytes in(blob.size());
        std::copy(blob.begin(), blob.end(), in.data());
        const bool taken = d.fx()->lpVtbl->SetState(d.fx(), in.data(), static_cast<std::uint32_t>(in.size()));
        // The blob belongs to the caller, so a change to it during SetState is a finding even when
        // the effect refuses it.
        if (std::memcmp(in.data(), blob.data(), blob.size()) != 0)
            ctx.report.Find(FindingKind::InputWrite, Format("SetState changed the blob it was handed (word at byte %zu "
                                                            "set to 0x%08X)",
                                                            4 * w, value));
        // A refused blob leaves nothing to put back; the run after the loop is still checked.
        if (!taken)
            continue;
        // The planted value may be out of range, so non-finite output does not count until the
        // original blob is back.
        d.Untrust();
        // Init and two calls let the effect work with the planted value, where a crash or a stray
        // write would show.
        d.Init(2, kRate);
        d.Call(call);
        d.Call(call);
        ctx.report.Step(Format("SetState with the original blob after the word at byte %zu was 0x%08X", 4 * w, value));
        // Only a note: if the planted value does persist and spoils the output, the check below
        // reports that.
        if (!d.fx()->lpVtbl->SetState(d.fx(), good.data(), static_cast<std::uint32_t>(good.size())))
            ctx.report.Note("SetState refused the blob the effect saved itself");
        d.Init(2, kRate);
        d.Trust();
        // Just beyond the window: at 48 kHz with free call sizes and no latency, 55 ms become six
        // calls of 480, 2880 frames, of which 2400 are exempt and 480 judged.
        d.RunMs(55);
    }
    d.RunMs(60);
}

// Blobs of the wrong size, null pointers, and GetState into buffers that
// are too small: nothing may be written outside what was handed in.
void BlobSizesCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    std::mt19937_64 rng(ctx.seed);
    IQorDSP* o = d.fx();
    const IQorDSPVtbl* t = o->lpVtbl;
    d.Start(2);
    d.RunMs(20);
    const std::vector<unsigned char> good = ReadState(o);
    const std::size_t size = good.size();

    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 8, 16, 64, 4096, 65536};
    // Sizes around the true one: off by a byte, off by a word, double and half. They need a
    // nonzero size, since size - 1 would wrap.
    if (size) {
        for (std::size_t s : {size - 1, size + 1, size + 4, 2 * size, size / 2})
            sizes.push_back(s);
        if (size >= 4)
            sizes.push_back(size - 4);
    }
    for (std::size_t s : sizes) {
        GuardedBytes blob(s);
        // Starts with the effect's real state and fills up with random bytes, so that a wrong size
        // is the main thing amiss.
        for (std::size_t i = 0; i < s; ++i)
            blob.data()[i] = i < size ? good[i] : static_cast<unsigned char>(rng());
        std::vector<unsigned char> copy(blob.data(), blob.data() + s);
        ctx.report.Step(Format("SetState with %zu bytes", s));
        const bool taken = t->SetState(o, blob.data(), static_cast<std::uint32_t>(s));
        // Looks at the bytes themselves and at the guards on both sides, as SetState may change
        // neither.
        if (blob.Damage() || !std::equal(copy.begin(), copy.end(), blob.data()))
            ctx.report.Find(FindingKind::InputWrite, Format("SetState with %zu bytes changed the bytes handed in or "
                                                            "around them",
                                                            s));
        // With the true size the bytes are the effect's own state and need no undoing. Another
        // size that was accepted may have set anything, so the check pauses until the good blob
        // and a sound Init are back.
        if (taken && s != size) {
            d.Untrust();
            d.RunMs(20);
            if (size)
                t->SetState(o, good.data(), static_cast<std::uint32_t>(size));
            d.Init(2, kRate);
            d.Trust();
        }
        d.RunMs(ctx.quick ? 10 : 20);
    }

    ctx.report.Step("SetState with a null pointer");
    t->SetState(o, nullptr, static_cast<std::uint32_t>(size));
    t->SetState(o, nullptr, 0);
    std::uint32_t reported = 0;
    ctx.report.Step("GetState with null pointers");
    t->GetState(o, nullptr, &reported);
    t->GetState(o, nullptr, nullptr);
    GuardedBytes out(size);
    t->GetState(o, out.data(), nullptr);
    // Empty, tiny, one byte short, exact and larger than needed. The test on `size` keeps an
    // effect without a blob from asking for a wrapped size.
    for (std::size_t s : {std::size_t{0}, std::size_t{1}, size ? size - 1 : 0, size, size + 8}) {
        GuardedBytes buf(s);
        // Tells the effect how much room there is; it is reset for each buffer because the call
        // gets a pointer to it and may change it.
        std::uint32_t n = static_cast<std::uint32_t>(s);
        ctx.report.Step(Format("GetState into %zu bytes", s));
        t->GetState(o, buf.data(), &n);
        // The guards lie directly around the buffer, so writing the full blob into a buffer one
        // byte short damages one guard byte.
        if (buf.Damage())
            ctx.report.Find(FindingKind::OutsideWrite,
                            Format("GetState into a %zu-byte buffer (the blob is %zu bytes) wrote %zu bytes outside it",
                                   s, size, buf.Damage()));
    }
    d.Init(2, kRate);
    d.RunMs(80);
}

// ---- hostile audio -------------------------------------------------------

// Programme, 100 ms of the hostile kind, then programme: output must be
// finite during finite kinds and again 50 ms after the others.
void HostileCase(CaseContext& ctx, Signal kind, std::uint32_t channels, int only, int extreme)
{
    Driver d(ctx);
    if (!d)
        return;
    d.Init(channels, kRate);
    // Positive sets the parameters to their maximum, negative to their minimum, zero leaves them
    // alone. These are valid settings, so the output check stays on.
    if (extreme)
        SetAll(d.fx(), ctx.info.params, extreme > 0);
    d.Plain(channels);
    d.RunMs(100);
    // `only` limits the hostile signal to one channel id; the others keep the programme, which
    // shows whether trouble spreads between channels.
    d.RunMs(100, kind, only);
    // After non-finite input, the first 50 ms plus latency of this are exempt. A finite kind opens
    // no window, so its output is judged from the start.
    d.RunMs(300);
}

// ---- denormals -----------------------------------------------------------

double Median(std::vector<double> v)
{
    // Takes its own copy, since sorting would disturb the caller's order. For an even count it
    // returns the upper of the two middle values: index 72 of 144.
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU time per call on denormal-range input against the programme, medians
// over alternating rounds so a busy machine shifts both alike.
void DenormalCase(CaseContext& ctx, std::uint32_t channels)
{
    Driver d(ctx);
    if (!d)
        return;
    d.Start(channels);
    const std::uint32_t call = d.call(256);
    // Sixteen calls of each kind go untimed, so the first calls' extra cost stays out of the
    // medians.
    for (int i = 0; i < 16; ++i)
        d.Call(call);
    for (int i = 0; i < 16; ++i)
        d.Call(call, Signal::Denormal);
    std::vector<double> normal, denormal;
    // With twelve calls of each kind per round this makes 72 timings each in quick mode and 144
    // otherwise.
    const int rounds = ctx.quick ? 6 : 12;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 12; ++i)
            normal.push_back(d.Call(call));
        for (int i = 0; i < 12; ++i)
            denormal.push_back(d.Call(call, Signal::Denormal));
    }
    const double n = Median(normal);
    const double s = Median(denormal);
    // Strictly more than three times as long: with 10 us for the programme, 31 us is reported and
    // 29 us is not. The first test avoids dividing by zero when the clock measured nothing.
    if (n > 0.0 && s > 3.0 * n)
        ctx.report.Find(FindingKind::DenormalSlow,
                        Format("a %u-frame call on %u channels takes %.1f times as long on denormal-range input as on "
                               "the programme (%.1f us against %.1f us, medians of %zu calls)",
                               call, channels, s / n, 1e6 * s, 1e6 * n, normal.size()));
    d.RunMs(60);
}

// ---- lifecycle -----------------------------------------------------------

void InitBetweenCallsCase(CaseContext& ctx)
{
    // Init is repeated on the same sound configuration, which opens no grace window, so each call
    // in between must give finite output.
    Driver d(ctx);
    if (!d)
        return;
    d.Start(2);
    for (int i = 0; i < 30; ++i) {
        d.Call(d.call());
        d.Init(2, kRate);
    }
    d.RunMs(60);
}

void ReconfigureCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    // The channel counts and rates are all within the sound range, including zero channels, so
    // output is checked wherever the effect accepts the Init.
    const std::pair<std::uint32_t, std::uint32_t> configs[] = {
        {2, 48000}, {6, 44100}, {1, 32000}, {8, 96000}, {0, 48000}, {7, 8000},  {2, 192000},
        {6, 48000}, {3, 22050}, {2, 44100}, {5, 48000}, {1, 96000}, {4, 16000}, {2, 48000}};
    for (const auto& [channels, rate] : configs) {
        d.Init(channels, rate);
        // Supplies at least two channels even when Init asked for fewer, and works in place for
        // odd counts: {1, 32000} runs two channels in place, {0, 48000} two channels with separate
        // buffers.
        d.Plain(std::max<std::uint32_t>(channels, 2), channels % 2 == 1);
        d.RunMs(30);
    }
}

// Channel counts and rates no host should use: only crashes and stray
// writes count, and a sound Init afterwards must bring finite output back.
void JunkInitCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    // Each pair breaks the rate or the channel limit, so the driver treats it as unsound whatever
    // Init returns.
    const std::pair<std::uint32_t, std::uint32_t> configs[] = {
        {2, 0}, {0xFFFFFFFFu, 48000}, {2, 0xFFFFFFFFu}, {1000000, 48000}, {9, 48000}, {64, 44100}, {0, 0}};
    for (const auto& [channels, rate] : configs) {
        d.Init(channels, rate);
        // The lists keep to two and eight channels and do not follow the count given to Init,
        // which would be absurd for a million channels.
        d.Plain(2);
        d.Call(d.call());
        d.Plain(8);
        d.Call(d.call());
    }
    for (std::uint32_t rate : kJunkRates) {
        d.Init(2, rate);
        d.Plain(2);
        d.Call(d.call());
    }
    // The first sound Init after the junk opens a grace window; 120 ms leaves some 70 ms of judged
    // output when the latency is small.
    d.Start(2);
    d.RunMs(120);
}

// SyncFrom another object (of any effect the library lists, of the same
// effect, the object itself, null), both after running with other
// settings; then both go on.
void SyncCase(CaseContext& ctx, const std::string& other, int mode)
{
    Driver d(ctx);
    if (!d)
        return;
    std::mt19937_64 rng(ctx.seed);
    d.Start(2);
    d.RunMs(30);
    IQorDSP* source = nullptr;
    // Lives to the end of the case, because `source` points into it while the synced object keeps
    // running.
    std::optional<Instance> peer;
    if (mode == 0) {
        peer.emplace(ctx, other);
        if (!*peer)
            return; // listed but not in this build
        // The source runs unchecked: what it does wrong is its own case's.
        Driver p(ctx, peer->get(), false);
        // The source runs with another channel count and rate, so the synced object meets state
        // that does not fit its own configuration.
        p.Init(6, 44100);
        // The parameter list describes the effect under test, so it suits the source only when
        // both are the same effect. About half the parameters are then changed, to values in
        // range.
        if (other == ctx.info.name)
            for (const auto& param : ctx.info.params)
                if (rng() % 2)
                    SetRandomInRange(peer->get(), param, rng);
        p.Plain(6);
        p.RunMs(30);
        source = peer->get();
    } else if (mode == 1) {
        source = d.fx();
    }
    ctx.report.Step("SyncFrom(" +
                    (mode == 0   ? Quote(other)
                     : mode == 1 ? std::string("itself")
                                 : std::string("null")) +
                    ")");
    // Mode 2 passes null here. Trust is not withdrawn, so output must be finite directly after the
    // sync as well as after the Init below.
    d.fx()->lpVtbl->SyncFrom(d.fx(), source);
    d.RunMs(60);
    d.Init(2, kRate);
    d.RunMs(60);
}

// Create, Init, settings, blob round trip, two calls, destroy: the heap
// must not grow from one cycle to the next (two windows after a warm-up,
// each must grow by at least 8 bytes a cycle to count).
void CreateDestroyCase(CaseContext& ctx)
{
    // Calls the library directly and lays out the lists once before the cycles, so that the heap
    // readings reflect the cycles and not buffers made along the way.
    GuardedLists lists;
    lists.Shape(ListShape::Plain(2), ctx.info.inBlock ? ctx.info.inBlock : 480,
                ctx.info.outBlock ? ctx.info.outBlock : (ctx.info.inBlock ? ctx.info.inBlock : 480));
    const std::uint32_t frames = ctx.info.inBlock ? ctx.info.inBlock : 480;
    // Slightly larger than the blob, so GetState is offered more room than it needs.
    std::vector<unsigned char> blob(ctx.info.blobSize + 16);
    auto cycle = [&](int i) {
        ctx.report.Step(Format("create/destroy cycle %d", i));
        IQorDSP* fx = ctx.lib.Create(ctx.info.name);
        if (!fx)
            return;
        fx->lpVtbl->Init(fx, 2, kRate);
        for (const auto& p : ctx.info.params)
            if (!p.enumerated())
                SetNumber(fx, p, p.defaultValue);
        // Set again in each cycle because GetState receives a pointer to it.
        std::uint32_t size = static_cast<std::uint32_t>(blob.size());
        if (ctx.info.blobSize && fx->lpVtbl->GetState(fx, blob.data(), &size))
            fx->lpVtbl->SetState(fx, blob.data(), ctx.info.blobSize);
        fx->lpVtbl->Init(fx, 2, kRate);
        for (int k = 0; k < 2; ++k) {
            for (int b = 0; b < lists.buffers(); ++b)
                if (lists.isInput(b))
                    qorhost::FillSignal(lists.buffer(b), frames, Signal::Programme, 0, lists.idOf(b), kRate);
            lists.Process(fx, frames, qorhost::VoiceCallback());
        }
        ctx.lib.Destroy(fx);
    };
    // Quick mode takes fewer cycles, which also lowers the growth needed for a finding, as the
    // threshold is per cycle.
    const int n = ctx.quick ? 24 : 96;
    // As many cycles first as each window has, so that whatever an effect
    // fills once (class-wide lists, tables) is in place before the heap is
    // read; blocks the allocator keeps cached are not counted at all.
    for (int i = 0; i < std::max(6, n); ++i)
        cycle(i);
    // Read after the warm-up; the three readings bound two windows of n cycles each.
    const std::size_t h0 = HeapBytesInUse();
    for (int i = 0; i < n; ++i)
        cycle(n + i);
    const std::size_t h1 = HeapBytesInUse();
    for (int i = 0; i < n; ++i)
        cycle(2 * n + i);
    const std::size_t h2 = HeapBytesInUse();
    // Shrinking counts as zero, since the unsigned difference would otherwise wrap to a huge
    // growth.
    const auto grew = [](std::size_t a, std::size_t b) { return b > a ? b - a : 0; };
    const std::size_t a = grew(h0, h1), b = grew(h1, h2);
    const std::size_t least = 8u * static_cast<std::size_t>(n);
    // Both windows must reach the limit, so a single late allocation does not count. With 96
    // cycles the limit is 768 bytes: growth of 800 and 700 passes, while 800 and 800 is reported
    // as about 1600 / 192 = 8 bytes a cycle.
    if (a >= least && b >= least)
        ctx.report.Find(FindingKind::Leak,
                        Format("the heap grew by about %zu bytes per create/destroy cycle (%zu bytes "
                               "over %d cycles, then %zu over %d more)",
                               (a + b) / (2u * static_cast<std::size_t>(n)), a, n, b, n));
}

// ---- channel lists -------------------------------------------------------

std::vector<NodeSpec> Nodes(std::uint32_t channels, int firstBuffer)
{
    // Gives consecutive channel ids consecutive buffers: Nodes(2, 4) pairs buffer 4 with id 0 and
    // buffer 5 with id 1.
    std::vector<NodeSpec> nodes;
    for (std::uint32_t c = 0; c < channels; ++c)
        nodes.push_back({firstBuffer + static_cast<int>(c), c});
    return nodes;
}

// The odd lists a host may hand in, each for a stereo and a 5.1 host.
std::vector<std::pair<std::string, std::function<ListShape(std::uint32_t)>>> OddLists()
{
    using S = ListShape;
    // Each entry builds its list for a given channel count. Entries that touch the second node
    // need at least two channels, which ListCase's counts of 2 and 6 satisfy.
    return {
        {"circular",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             s.circularIn = s.circularOut = true;
             return s;
         }},
        {"duplicate-ids",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             // The added nodes take buffer numbers from 2 * c upwards, 4 to 7 for stereo, so they
             // do not share the plain ones.
             const int extra = static_cast<int>(2 * c);
             s.in.push_back({extra, 0});
             s.in.push_back({extra + 1, 1});
             // One output duplicate sits right beside its twin and the other at the far end, so a
             // search that stops at the first or the last match is met by both arrangements.
             s.out.insert(s.out.begin() + 1, {extra + 2, 0});
             s.out.push_back({extra + 3, 1});
             return s;
         }},
        {"foreign-ids",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             int b = static_cast<int>(2 * c);
             for (std::uint32_t id : {8u, 31u, 1000u, 0xFFFFFFFFu}) {
                 // Foreign ids go before the real inputs but after the real outputs, so node
                 // position and channel id no longer agree. Inserting at the front reverses them:
                 // 0xFFFFFFFF comes first.
                 s.in.insert(s.in.begin(), {b++, id});
                 s.out.push_back({b++, id});
             }
             return s;
         }},
        {"missing-inputs",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             s.in.clear();
             return s;
         }},
        {"missing-left-input",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             s.in.erase(s.in.begin());
             return s;
         }},
        {"missing-outputs",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             s.out.clear();
             return s;
         }},
        {"missing-right-output",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             s.out.erase(s.out.begin() + 1);
             return s;
         }},
        {"null-buffers",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             // A buffer number of -1 marks a node without a buffer; one input and a different
             // output are affected, while the other nodes stay usable.
             s.in[0].buffer = -1;
             s.out[1].buffer = -1;
             return s;
         }},
        {"in-place", [](std::uint32_t c) { return S::Plain(c, true); }},
        {"same-list",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             // The output list is emptied because the input list serves as both.
             s.out.clear();
             s.sameList = true;
             return s;
         }},
        {"crossed-in-place",
         [](std::uint32_t c) {
             S s = S::Plain(c);
             // Outputs 0 and 1 take each other's buffer number from 1 and 0, while the remaining
             // outputs stay as they were.
             s.out[0].buffer = 1;
             s.out[1].buffer = 0;
             return s;
         }},
        {"shared-output",
         [](std::uint32_t c) {
             S s;
             s.in = Nodes(c, 0);
             // All outputs write to buffer c, the first one after the inputs.
             for (std::uint32_t k = 0; k < c; ++k)
                 s.out.push_back({static_cast<int>(c), k});
             return s;
         }},
        {"shared-input",
         [](std::uint32_t c) {
             S s;
             // All inputs read buffer 0, so the outputs start at buffer 1.
             for (std::uint32_t k = 0; k < c; ++k)
                 s.in.push_back({0, k});
             s.out = Nodes(c, 1);
             return s;
         }},
    };
}

void ListCase(CaseContext& ctx, const std::function<ListShape(std::uint32_t)>& shape)
{
    // Runs the shape with and without a callback, for 2 and 6 channels. Settings and configuration
    // stay valid, so an odd list is no excuse for non-finite output.
    Driver d(ctx);
    if (!d)
        return;
    for (std::uint32_t channels : {2u, 6u}) {
        d.Init(channels, kRate);
        d.Shape(shape(channels));
        d.RunMs(60);
        d.Callback(nullptr);
        d.RunMs(20);
        // Put back for the next channel count, because Shape and Init leave the callback alone.
        d.Callback(qorhost::VoiceCallback());
    }
}

// ---- channel counts ------------------------------------------------------

// Init(channels) and every subset of the ids below the count supplied as
// input (sampled with quick), with the full output list or the subset's.
void ChannelCase(CaseContext& ctx, std::uint32_t channels)
{
    Driver d(ctx);
    if (!d)
        return;
    std::mt19937_64 rng(ctx.seed);
    // One bit per channel: 0xFF for eight, and zero for none, which leaves the empty subset as the
    // only mask.
    const std::uint32_t all = (1u << channels) - 1u;
    std::vector<std::uint32_t> masks;
    // More than three channels have at least 16 subsets, so ten different ones can be found. The
    // empty set, the full set, the first channel alone and the first pair are in every sample.
    if (ctx.quick && channels > 3) {
        std::set<std::uint32_t> chosen = {0u, all, 1u, 3u};
        while (chosen.size() < 10)
            chosen.insert(static_cast<std::uint32_t>(rng()) & all);
        masks.assign(chosen.begin(), chosen.end());
    } else {
        for (std::uint32_t m = 0; m <= all; ++m)
            masks.push_back(m);
    }
    // Even positions get the full output list, odd ones only the subset's. For three channels,
    // mask 5 at position 5 supplies ids 0 and 2 and takes back just those, in buffers 3 and 5.
    for (std::size_t i = 0; i < masks.size(); ++i) {
        ListShape s;
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (masks[i] & (1u << c))
                s.in.push_back({static_cast<int>(c), c});
            if (i % 2 == 0 || (masks[i] & (1u << c)))
                s.out.push_back({static_cast<int>(channels + c), c});
        }
        d.Init(channels, kRate);
        d.Shape(s);
        // Three calls per subset keep the full run affordable: eight channels have 256 of them.
        d.Run(3 * d.call(), d.call());
    }
    // More channels supplied than the count selects.
    d.Init(channels, kRate);
    d.Plain(8);
    d.RunMs(40);
}

// ---- block sizes ---------------------------------------------------------

void BlockCase(CaseContext& ctx, std::uint32_t frames)
{
    Driver d(ctx);
    if (!d)
        return;
    for (std::uint32_t channels : {2u, 6u}) {
        d.Start(channels);
        // At least eight calls, however large they are: 4096 frames make 32768, while single
        // frames run 150 ms, 7200 calls at 48 kHz.
        const std::uint64_t total = std::max<std::uint64_t>(8ull * frames, d.Frames(ctx.quick ? 60 : 150));
        d.Run(total, frames);
    }
}

void ChangingBlockCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    std::mt19937_64 rng(ctx.seed);
    d.Start(2);
    const int calls = ctx.quick ? 150 : 600;
    for (int i = 0; i < calls; ++i) {
        std::uint32_t n = 0;
        // With a fixed block size, six calls in eight use it and the other two take 1 to 4096
        // frames. Without one, half the calls have 1 to 64 frames and half 1 to 4096.
        const unsigned r = static_cast<unsigned>(rng() % 8);
        if (ctx.info.inBlock && r < 6)
            n = ctx.info.inBlock;
        else if (r < 4)
            n = static_cast<std::uint32_t>(1 + rng() % 64);
        else
            n = static_cast<std::uint32_t>(1 + rng() % 4096);
        d.Call(n);
    }
}

void ZeroFramesCase(CaseContext& ctx)
{
    Driver d(ctx);
    if (!d)
        return;
    d.Start(2);
    d.RunMs(20);
    // Empty calls in mid-stream must not upset the output that follows.
    for (int i = 0; i < 4; ++i)
        d.Call(0);
    // An empty shape has no nodes at all; it is tried with no frames and then with a normal call
    // before plain lists return.
    d.Shape(ListShape{});
    d.Call(0);
    d.Call(d.call());
    d.Plain(2);
    d.RunMs(40);
}

// Folds in each byte by XOR and multiplication, letting the 64-bit product wrap. Fixed constants
// are used because std::hash may differ between implementations; changing them would change what
// every printed seed reproduces.
std::uint64_t Hash(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned, so that bytes from 0x80 up are not sign-extended into the upper bits.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

// ---- the description -----------------------------------------------------

std::string EffectInfo::ToJson() const
{
    // The keys must match those in FromJson, as this text is how the child hands its description
    // to the parent.
    json j;
    j["name"] = name;
    j["version"] = version;
    j["moduleVersion"] = moduleVersion;
    j["inBlock"] = inBlock;
    j["outBlock"] = outBlock;
    j["blobSize"] = blobSize;
    j["params"] = json::array();
    for (const auto& p : params)
        j["params"].push_back({{"name", p.name},
                               {"unit", p.unit},
                               {"minimum", p.minimum},
                               {"maximum", p.maximum},
                               {"default", p.defaultValue},
                               {"scale", p.scale},
                               {"values", p.values},
                               {"dynamic", p.dynamic}});
    return j.dump();
}

// Reads with at(), which throws on a missing key, so a field added on one side only fails at once
// and does not quietly keep its default.
EffectInfo EffectInfo::FromJson(const std::string& text)
{
    const json j = json::parse(text);
    EffectInfo e;
    e.name = j.at("name").get<std::string>();
    e.version = j.at("version").get<std::uint32_t>();
    e.moduleVersion = j.at("moduleVersion").get<std::uint32_t>();
    e.inBlock = j.at("inBlock").get<std::uint32_t>();
    e.outBlock = j.at("outBlock").get<std::uint32_t>();
    e.blobSize = j.at("blobSize").get<std::uint32_t>();
    for (const auto& jp : j.at("params")) {
        ParamInfo p;
        p.name = jp.at("name").get<std::string>();
        p.unit = jp.at("unit").get<std::uint32_t>();
        p.minimum = jp.at("minimum").get<std::int32_t>();
        p.maximum = jp.at("maximum").get<std::int32_t>();
        p.defaultValue = jp.at("default").get<std::int32_t>();
        // Stored as a double, which holds a float exactly, so the scale comes back unchanged.
        p.scale = jp.at("scale").get<float>();
        p.values = jp.at("values").get<std::vector<std::string>>();
        p.dynamic = jp.at("dynamic").get<bool>();
        e.params.push_back(std::move(p));
    }
    return e;
}

// Returns false and leaves `info` untouched when the library does not create the effect; Describe
// then sends no payload.
bool DescribeEffect(const EffectLibrary& lib, const std::string& name, EffectInfo& info)
{
    IQorDSP* fx = lib.Create(name);
    if (!fx)
        return false;
    const char* shown = fx->lpVtbl->GetName(fx);
    info.name = shown ? shown : name;
    info.version = fx->lpVtbl->GetVersion(fx);
    info.moduleVersion = fx->lpVtbl->GetModuleVersion(fx);
    info.inBlock = fx->lpVtbl->GetInputBlockSize(fx);
    info.outBlock = fx->lpVtbl->GetOutputBlockSize(fx);
    // The object has to be alive for these reads, so Destroy comes after the last of them.
    info.blobSize = StateSize(fx);
    info.params = ReadParameters(fx);
    lib.Destroy(fx);
    // Cases create the effect by the name the library listed.
    info.name = name;
    return true;
}

// This order is the one used in tables and JSON. A family that BuildCases uses must be listed here
// too, or CheckFilters rejects its name and the reports leave out its row.
const std::vector<std::string>& Families()
{
    static const std::vector<std::string> families = {"rates", "channels", "blocks",    "parameters", "sequences",
                                                      "blobs", "hostile",  "denormals", "lifecycle",  "lists"};
    return families;
}

// Lists the cases without running them. A family and name together form the id that filters and
// seeds use, so renaming a case changes its random choices. The functions run after this call has
// returned, so they capture values and not references to its locals.
std::vector<Case> BuildCases(const EffectInfo& info, const std::vector<std::string>& names, bool quick)
{
    std::vector<Case> cases;
    auto add = [&](const std::string& family, const std::string& name, std::function<void(CaseContext&)> run) {
        cases.push_back({family, name, std::move(run)});
    };

    // rates
    const std::vector<std::uint32_t> rates = quick ? std::vector<std::uint32_t>(std::begin(kQuickRates),
                                                                                std::end(kQuickRates))
                                                   : std::vector<std::uint32_t>(std::begin(kRates), std::end(kRates));
    for (std::uint32_t rate : rates)
        add("rates", std::to_string(rate), [rate](CaseContext& ctx) {
            Driver d(ctx);
            if (!d)
                return;
            // One object goes through the three channel counts in turn, so the later ones also
            // test a new Init on a used object.
            for (std::uint32_t channels : {1u, 2u, 6u}) {
                d.Init(channels, rate);
                d.Plain(channels);
                d.RunMs(ctx.quick ? 80 : 250);
            }
        });

    // channels
    for (std::uint32_t channels = 0; channels <= 8; ++channels)
        add("channels", std::to_string(channels), [channels](CaseContext& ctx) { ChannelCase(ctx, channels); });

    // blocks
    const std::vector<std::uint32_t> sizes = quick ? std::vector<std::uint32_t>{1, 15, 16, 17, 48, 255, 256, 257, 4096}
                                                   : std::vector<std::uint32_t>{1,   2,    3,    7,    15,   16,
                                                                                17,  31,   47,   48,   49,   64,
                                                                                100, 255,  256,  257,  480,  511,
                                                                                512, 1000, 1024, 2047, 4095, 4096};
    for (std::uint32_t n : sizes)
        add("blocks", "fixed-" + std::to_string(n), [n](CaseContext& ctx) { BlockCase(ctx, n); });
    // These cases share one function and differ only in name, which gives each its own seed and so
    // its own call sizes.
    for (int k = 1; k <= (quick ? 1 : 3); ++k)
        add("blocks", "changing-" + std::to_string(k), ChangingBlockCase);
    add("blocks", "zero-frames", ZeroFramesCase);

    // parameters
    std::set<std::string> used;
    for (std::size_t i = 0; i < info.params.size(); ++i) {
        std::string slug = Slug(info.params[i].name);
        // Different names can shorten to the same slug, and ids must differ. If parameters 0 and 3
        // both give gain, the second becomes gain-3; the loop repeats should that be taken as
        // well.
        while (!used.insert(slug).second)
            slug.append(1, '-').append(std::to_string(i)); // (operator+ trips a false -Wrestrict in GCC 12)
        // Only the index is captured; the case looks the parameter up in the description its
        // context carries.
        add("parameters", slug, [i](CaseContext& ctx) { ParameterCase(ctx, i); });
    }
    add("parameters", "junk-names-and-pointers", ParameterJunkCase);

    // sequences
    for (int k = 1; k <= (quick ? 2 : 8); ++k)
        add("sequences", "random-" + std::to_string(k), [](CaseContext& ctx) { SequenceCase(ctx, false); });
    // The names keep these apart from the tame ones, so random-1 and wild-1 start from different
    // seeds.
    for (int k = 1; k <= (quick ? 1 : 4); ++k)
        add("sequences", "wild-" + std::to_string(k), [](CaseContext& ctx) { SequenceCase(ctx, true); });

    // blobs
    if (info.blobSize) {
        // Changing words makes sense only when there is a blob, while the size and null pointer
        // case below is run for effects without one too.
        const std::pair<const char*, Word> words[] = {{"zero", Word::Zero},
                                                      {"minus-one", Word::MinusOne},
                                                      {"nan", Word::NaN},
                                                      {"inf", Word::Inf},
                                                      {"random", Word::Random}};
        // The copy `w = w` is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        for (const auto& [name, w] : words)
            add("blobs", std::string("words-") + name, [w = w](CaseContext& ctx) { BlobWordCase(ctx, w); });
    }
    add("blobs", "sizes-and-null-pointers", BlobSizesCase);

    // hostile audio
    const Signal kinds[] = {Signal::NaN,           Signal::PlusInfinity,
                            Signal::MinusInfinity, Signal::AlternatingInf,
                            Signal::Denormal,      Signal::SquareKilohertz,
                            Signal::SquareNyquist, Signal::DcPlus,
                            Signal::DcMinus,       Signal::Noise};
    // A full run makes five cases for each of the ten kinds, 50 in all; quick keeps only the
    // stereo one, 10.
    for (Signal kind : kinds) {
        const std::string k = qorhost::SignalName(kind);
        add("hostile", k + "-2ch", [kind](CaseContext& ctx) { HostileCase(ctx, kind, 2, -1, 0); });
        if (!quick) {
            add("hostile", k + "-6ch", [kind](CaseContext& ctx) { HostileCase(ctx, kind, 6, -1, 0); });
            // The argument 1 is the channel id that gets the hostile signal, while the left
            // channel keeps the programme.
            add("hostile", k + "-right-only", [kind](CaseContext& ctx) { HostileCase(ctx, kind, 2, 1, 0); });
            add("hostile", k + "-2ch-maximum", [kind](CaseContext& ctx) { HostileCase(ctx, kind, 2, -1, 1); });
            add("hostile", k + "-2ch-minimum", [kind](CaseContext& ctx) { HostileCase(ctx, kind, 2, -1, -1); });
        }
    }

    // denormals
    add("denormals", "2ch", [](CaseContext& ctx) { DenormalCase(ctx, 2); });
    if (!quick)
        add("denormals", "6ch", [](CaseContext& ctx) { DenormalCase(ctx, 6); });

    // lifecycle
    add("lifecycle", "init-between-calls", InitBetweenCallsCase);
    add("lifecycle", "init-other-rates-and-channels", ReconfigureCase);
    add("lifecycle", "init-junk", JunkInitCase);
    // The two modes without a second object leave the name empty.
    add("lifecycle", "sync-from-null", [](CaseContext& ctx) { SyncCase(ctx, {}, 2); });
    add("lifecycle", "sync-from-itself", [](CaseContext& ctx) { SyncCase(ctx, {}, 1); });
    // The list includes the effect itself, which gives the sync between two objects of one effect
    // with different settings.
    for (const auto& other : names)
        add("lifecycle", "sync-from-" + Slug(other), [other](CaseContext& ctx) { SyncCase(ctx, other, 0); });
    add("lifecycle", "create-destroy", CreateDestroyCase);

    // lists
    for (const auto& [name, shape] : OddLists())
        add("lists", name, [shape = shape](CaseContext& ctx) { ListCase(ctx, shape); });

    return cases;
}

// Gives each effect and case its own random stream from one seed. XOR with a hash of the id keeps
// it independent of the order and number of cases, which a repeat with --case relies on.
std::uint64_t CaseSeed(std::uint64_t seed, const std::string& effect, const std::string& id)
{
    return seed ^ Hash(effect + "/" + id);
}

} // namespace qortool
