#include "instance.hpp"

#include "latency.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

namespace qorlv2 {
namespace {

using Values = std::vector<std::optional<std::int32_t>>;

Values ReadAll(IQorDSP* fx, const std::vector<Control>& controls)
{
    Values values;
    values.reserve(controls.size());
    for (const Control& c : controls)
        values.push_back(ReadValue(fx, c));
    return values;
}

std::vector<unsigned char> ReadBlob(IQorDSP* fx, std::uint32_t size)
{
    std::vector<unsigned char> blob(size);
    if (size == 0 || fx->lpVtbl->GetState(fx, blob.data(), &size) == 0)
        return {};
    return blob;
}

} // namespace

Instance::Instance(const EffectApi& api, const PluginRecord& record, std::uint32_t rate)
    : api_(&api), effectName_(record.effect), layout_{record.inputs, record.outputs}, rate_(rate)
{}

Instance::~Instance() = default;

std::unique_ptr<Instance> Instance::Create(const EffectApi& api, const PluginRecord& record, double rate,
                                           std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (record.inputs < 1 || record.inputs > 7 || record.outputs < 1 || record.outputs > 7)
        return fail("unsupported channel layout");
    if (!std::isfinite(rate) || rate < 1.0 || rate > 1e7)
        return fail("unsupported sample rate");
    std::unique_ptr<Instance> self(new Instance(api, record, static_cast<std::uint32_t>(std::lround(rate))));
    Instance& s = *self;

    Effect fx(api, s.effectName_);
    if (!fx)
        return fail("\"" + s.effectName_ + "\" cannot be created by this library");
    s.initRate_ = InitEffect(fx.get(), s.layout_.channels(), s.rate_);
    if (!s.initRate_)
        return fail("\"" + s.effectName_ + "\" refused Init(" + std::to_string(s.layout_.channels()) + ", " +
                    std::to_string(s.rate_) + ")");
    s.controls_ = ReadControls(fx.get());
    if (record.fingerprint && Fingerprint(s.controls_, s.layout_) != record.fingerprint)
        return fail("the parameters of \"" + s.effectName_ +
                    "\" in this library differ from the bundle's ports: rebuild qortech64.lv2 with the library");
    s.block_ = fx->lpVtbl->GetInputBlockSize(fx.get());
    const std::uint32_t outBlock = fx->lpVtbl->GetOutputBlockSize(fx.get());
    if (outBlock != 0 && outBlock != s.block_)
        return fail("\"" + s.effectName_ + "\" produces " + std::to_string(outBlock) + " frames per " +
                    std::to_string(s.block_) + "-frame call, which this bundle cannot buffer");
    std::uint32_t size = 0;
    s.blobSize_ = fx->lpVtbl->GetState(fx.get(), nullptr, &size) ? size : 0;

    const std::size_t n = s.controls_.size();
    s.firstControl_ = s.layout_.inputs + s.layout_.outputs;
    s.latencyPort_ = s.firstControl_ + static_cast<std::uint32_t>(n);
    s.in_.assign(s.layout_.inputs, nullptr);
    s.out_.assign(s.layout_.outputs, nullptr);
    s.controlPorts_.assign(n, nullptr);
    s.lastPort_.assign(n, std::numeric_limits<float>::quiet_NaN());
    s.published_ = std::make_unique<std::atomic<std::int32_t>[]>(n);

    s.grain_ = s.block_ ? s.block_ : (record.granularity > 1 ? record.granularity : 0);
    // Pieces of a host call: whole grains, at least 4096 frames.
    s.capacity_ = s.grain_ ? (4096 + s.grain_ - 1) / s.grain_ * s.grain_ : 4096;
    s.zeros_.assign(s.capacity_, 0.0f);
    s.fifoIn_.assign(s.layout_.inputs, std::vector<float>(s.capacity_ + s.grain_, 0.0f));
    s.fifoOut_.assign(s.layout_.outputs, std::vector<float>(s.capacity_ + s.grain_, 0.0f));
    s.inNodes_.resize(s.layout_.inputs);
    s.outNodes_.resize(s.layout_.outputs);
    s.direct_.assign(s.layout_.inputs, 0);
    s.dst_.assign(s.layout_.outputs, nullptr);
    for (std::uint32_t id = 0; id < s.layout_.inputs; ++id)
        s.inNodes_[id] = {nullptr, id, 0, id + 1 < s.layout_.inputs ? &s.inNodes_[id + 1] : nullptr};
    for (std::uint32_t id = 0; id < s.layout_.outputs; ++id)
        s.outNodes_[id] = {nullptr, id, 0, id + 1 < s.layout_.outputs ? &s.outNodes_[id + 1] : nullptr};

    for (const Control& c : s.controls_)
        s.own_.push_back(ReadValue(fx.get(), c).value_or(c.defaultValue));
    s.settled_ = s.own_;
    const std::vector<std::int32_t> applied = s.own_;
    s.Install(std::move(fx), applied);
    return self;
}

void Instance::Connect(std::uint32_t port, void* data)
{
    if (port < layout_.inputs)
        in_[port] = static_cast<const float*>(data);
    else if (port < firstControl_)
        out_[port - layout_.inputs] = static_cast<float*>(data);
    else if (port < latencyPort_)
        controlPorts_[port - firstControl_] = static_cast<const float*>(data);
    else if (port == latencyPort_)
        latencyOut_ = static_cast<float*>(data);
}

bool Instance::ApplyBase(IQorDSP* fx, const Base& base) const
{
    if (!base.blob.empty())
        return fx->lpVtbl->SetState(fx, base.blob.data(), static_cast<std::uint32_t>(base.blob.size()));
    for (std::size_t i = 0; i < base.values.size() && i < controls_.size(); ++i)
        if (base.values[i])
            WriteValue(fx, controls_[i], *base.values[i]);
    return true;
}

bool Instance::Build(const std::optional<Base>& base, const std::vector<std::int32_t>* ports,
                     const std::vector<std::int32_t>& settled, Effect& out, std::vector<std::int32_t>& applied) const
{
    Effect fx(*api_, effectName_);
    if (!fx || (base && !ApplyBase(fx.get(), *base)))
        return false;
    // Only the ports that differ from what the effect settles to are set, as
    // a user sets only what they change: writing back a value as it reads
    // would move a gain the effect keeps finer than whole dB.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; ports && i < controls_.size(); ++i)
        if (i >= settled.size() || settled[i] != (*ports)[i])
            changed.push_back(i);
    auto applyChanges = [&] {
        for (std::size_t i : changed)
            WriteValue(fx.get(), controls_[i], (*ports)[i]);
    };
    applyChanges();
    // Settings made before Init take full effect in the effects that keep
    // them; those that reset their settings in Init get them again after it.
    const Values before = ReadAll(fx.get(), controls_);
    const auto blobBefore = ReadBlob(fx.get(), blobSize_);
    if (!InitEffect(fx.get(), layout_.channels(), rate_))
        return false;
    const bool blobDiscarded = base && !base->blob.empty() && ReadBlob(fx.get(), blobSize_) != blobBefore;
    if ((ReadAll(fx.get(), controls_) != before || blobDiscarded) && (base || !changed.empty())) {
        if (base && !ApplyBase(fx.get(), *base))
            return false;
        applyChanges();
    }
    applied.clear();
    for (std::size_t i = 0; i < controls_.size(); ++i)
        applied.push_back(ports ? (*ports)[i] : ReadValue(fx.get(), controls_[i]).value_or(controls_[i].defaultValue));
    out = std::move(fx);
    return true;
}

void Instance::Install(Effect fx, const std::vector<std::int32_t>& applied)
{
    fx_ = std::move(fx);
    current_ = applied;
    std::fill(lastPort_.begin(), lastPort_.end(), std::numeric_limits<float>::quiet_NaN());
    Publish();
    latency_ = MeasureLatency();
    for (auto& v : fifoIn_)
        std::fill(v.begin(), v.end(), 0.0f);
    for (auto& v : fifoOut_)
        std::fill(v.begin(), v.end(), 0.0f);
    pending_ = 0; // the FIFO's delay, as a block of silence due
    dirty_ = false;
}

void Instance::Publish()
{
    const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < current_.size(); ++i)
        published_[i].store(current_[i], std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

std::vector<std::int32_t> Instance::Applied() const
{
    std::vector<std::int32_t> values(controls_.size());
    for (;;) {
        const std::uint32_t s = sequence_.load(std::memory_order_acquire);
        if (s & 1u) {
            std::this_thread::yield();
            continue;
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = published_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == s)
            return values;
    }
}

std::uint32_t Instance::MeasureLatency() const
{
    return static_cast<std::uint32_t>(std::max(0, qorhost::LatencyFrames(fx_.get(), initRate_))) + grain_;
}

void Instance::Activate()
{
    std::vector<std::int32_t> ports = current_;
    bool differ = false;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const float* p = controlPorts_[i];
        if (!p || !std::isfinite(*p))
            continue;
        ports[i] = controls_[i].FromPort(*p);
        differ |= ports[i] != current_[i];
    }
    if (dirty_ || differ) {
        Effect fx;
        std::vector<std::int32_t> applied;
        if (Build(base_, &ports, settled_, fx, applied))
            Install(std::move(fx), applied);
    }
    if (latencyOut_)
        *latencyOut_ = static_cast<float>(latency_);
}

void Instance::Run(std::uint32_t frames)
{
    bool changed = false;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const float* p = controlPorts_[i];
        if (!p)
            continue;
        const float x = *p;
        if (x == lastPort_[i])
            continue;
        lastPort_[i] = x;
        if (!std::isfinite(x))
            continue;
        const std::int32_t v = controls_[i].FromPort(x);
        if (v == current_[i])
            continue;
        WriteValue(fx_.get(), controls_[i], v);
        current_[i] = v;
        changed = true;
    }
    if (changed) {
        Publish();
        latency_ = MeasureLatency();
    }
    if (latencyOut_)
        *latencyOut_ = static_cast<float>(latency_);
    if (frames == 0)
        return;
    dirty_ = true;
    if (grain_)
        ProcessFifo(frames);
    else
        ProcessDirect(frames);
}

void Instance::ProcessDirect(std::uint32_t frames)
{
    IQorDSP* fx = fx_.get();
    // The host's buffers go straight to the effect unless one is missing or
    // an output is also an input (the effect's outputs are cleared first).
    bool direct = true;
    for (const float* in : in_)
        direct &= in != nullptr;
    for (const float* out : out_) {
        direct &= out != nullptr;
        for (const float* in : in_)
            direct &= out != in;
    }
    if (direct) {
        for (std::size_t i = 0; i < in_.size(); ++i)
            inNodes_[i].buffer = const_cast<float*>(in_[i]);
        for (std::size_t o = 0; o < out_.size(); ++o) {
            std::fill_n(out_[o], frames, 0.0f);
            outNodes_[o].buffer = out_[o];
        }
        fx->lpVtbl->Process(fx, inNodes_.data(), outNodes_.data(), frames, nullptr);
        return;
    }
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(capacity_, frames - done);
        for (std::size_t i = 0; i < in_.size(); ++i)
            inNodes_[i].buffer = in_[i] ? const_cast<float*>(in_[i] + done) : zeros_.data();
        for (std::size_t o = 0; o < out_.size(); ++o) {
            std::fill_n(fifoOut_[o].data(), n, 0.0f);
            outNodes_[o].buffer = fifoOut_[o].data();
        }
        fx->lpVtbl->Process(fx, inNodes_.data(), outNodes_.data(), n, nullptr);
        for (std::size_t o = 0; o < out_.size(); ++o)
            if (out_[o])
                std::copy_n(fifoOut_[o].data(), n, out_[o] + done);
        done += n;
    }
}

void Instance::ProcessFifo(std::uint32_t frames)
{
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(capacity_, frames - done);
        ProcessPiece(done, n);
        done += n;
    }
}

namespace {

bool Overlap(const float* a, const float* b, std::uint32_t n) { return a < b + n && b < a + n; }

// A quiet NaN with a payload no arithmetic makes, put at both ends of an
// output buffer before a call: an effect writes a channel's whole call or
// none of it, so a buffer that still has it at both ends was not written
// and is cleared then, instead of clearing every buffer before every call.
constexpr std::uint32_t kUnwrittenBits = 0x7FC0A5A5u;

float Unwritten()
{
    float x = 0.0f;
    std::memcpy(&x, &kUnwrittenBits, sizeof x);
    return x;
}

bool IsUnwritten(float x)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == kUnwrittenBits;
}

} // namespace

// Host frames [done, done + n). The effect gets blocks of grain_ frames on a
// grid from the stream's start: the pending_ input frames of the current
// block wait at the start of fifoIn_, and the frames of the last block's
// output not yet delivered at fifoOut_[pending_, grain_), so the output lags
// by grain_ frames. A block whose input lies in the host's buffers is read
// there, and every block's output but the piece's last goes straight into
// the host's buffers (any-size effects get those blocks in one call): only
// the frames either side of the grid's edges are copied. An input the host
// shares with an output (in place), or leaves unconnected, is copied into
// the FIFO after the pending frames first; an unconnected output is written
// to a discard area behind the FIFO's block.
void Instance::ProcessPiece(std::uint32_t done, std::uint32_t n)
{
    IQorDSP* fx = fx_.get();
    const std::uint32_t grain = grain_, held = pending_, due = grain - held;
    bool anyDirect = false;
    for (std::size_t i = 0; i < in_.size(); ++i) {
        const float* src = in_[i] ? in_[i] + done : nullptr;
        bool direct = src != nullptr;
        for (float* out : out_)
            direct = direct && !(out && Overlap(src, out + done, n));
        direct_[i] = direct;
        anyDirect |= direct;
        float* fifo = fifoIn_[i].data() + held;
        if (direct)
            continue;
        if (src)
            std::copy_n(src, n, fifo);
        else
            std::fill_n(fifo, n, 0.0f);
    }
    for (std::size_t o = 0; o < out_.size(); ++o) {
        dst_[o] = out_[o] ? out_[o] + done : fifoOut_[o].data() + grain;
        if (out_[o])
            std::copy_n(fifoOut_[o].data() + held, std::min(due, n), dst_[o]);
    }
    if (n < due) {
        // No block completes: the piece waits with the pending frames.
        for (std::size_t i = 0; i < in_.size(); ++i)
            if (direct_[i])
                std::copy_n(in_[i] + done, n, fifoIn_[i].data() + held);
        pending_ = held + n;
        return;
    }
    const std::uint32_t blocks = (held + n) / grain;
    const std::uint32_t rest = held + n - blocks * grain;
    // A block begun in an earlier call is completed in the FIFO.
    if (held)
        for (std::size_t i = 0; i < in_.size(); ++i)
            if (direct_[i])
                std::copy_n(in_[i] + done, due, fifoIn_[i].data() + held);
    // Blocks first .. first + count - 1 (block k starts k * grain - held
    // frames into the piece), their output into the host's buffers right
    // after the frames still due, or the last one's into the FIFO.
    auto run = [&](std::uint32_t first, std::uint32_t count, bool intoFifo) {
        for (std::size_t i = 0; i < in_.size(); ++i)
            inNodes_[i].buffer = !direct_[i] || (first == 0 && held)
                                     ? fifoIn_[i].data() + first * grain
                                     : const_cast<float*>(in_[i]) + done + first * grain - held;
        const std::uint32_t frames = count * grain;
        for (std::size_t o = 0; o < out_.size(); ++o) {
            float* dst = intoFifo ? fifoOut_[o].data() : dst_[o] + due + first * grain;
            dst[0] = dst[frames - 1] = Unwritten();
            outNodes_[o].buffer = dst;
        }
        fx->lpVtbl->Process(fx, inNodes_.data(), outNodes_.data(), frames, nullptr);
        for (std::size_t o = 0; o < out_.size(); ++o) {
            float* dst = outNodes_[o].buffer;
            if (IsUnwritten(dst[0]) && IsUnwritten(dst[frames - 1]))
                std::fill_n(dst, frames, 0.0f);
        }
    };
    const std::uint32_t last = blocks - 1;
    if (block_) {
        for (std::uint32_t k = 0; k < last; ++k)
            run(k, 1, false);
    } else {
        std::uint32_t k = 0;
        if (held && anyDirect && last > 0)
            run(k++, 1, false); // its input is in the FIFO, the next one's in the host's buffers
        if (k < last)
            run(k, last - k, false);
    }
    run(last, 1, true);
    for (std::size_t o = 0; o < out_.size(); ++o)
        if (out_[o])
            std::copy_n(fifoOut_[o].data(), rest, dst_[o] + due + last * grain);
    // What is left of the piece waits for the next block.
    for (std::size_t i = 0; i < in_.size(); ++i) {
        float* fifo = fifoIn_[i].data();
        if (direct_[i])
            std::copy_n(in_[i] + done + blocks * grain - held, rest, fifo);
        else
            std::copy_n(fifo + blocks * grain, rest, fifo);
    }
    pending_ = rest;
}

std::vector<unsigned char> Instance::SaveBlob() const
{
    const std::vector<std::int32_t> ports = Applied();
    Effect fx;
    std::vector<std::int32_t> applied;
    if (!blobSize_ || !Build(base_, &ports, settled_, fx, applied))
        return {};
    return ReadBlob(fx.get(), blobSize_);
}

std::string Instance::SaveParameters() const
{
    const std::vector<std::int32_t> values = Applied();
    std::string text;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& c = controls_[i];
        text += c.name + '\t';
        text += c.kind == PortKind::Enumeration ? c.values[static_cast<std::size_t>(values[i])]
                                                : std::to_string(values[i]);
        text += '\n';
    }
    return text;
}

std::vector<std::optional<std::int32_t>> Instance::ParseParameters(const std::string& text) const
{
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < controls_.size(); ++i)
        index.emplace(controls_[i].name, i);
    std::vector<std::optional<std::int32_t>> values(controls_.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t tab = line.find('\t');
        const auto it = tab == std::string::npos ? index.end() : index.find(line.substr(0, tab));
        if (it == index.end())
            continue; // a parameter this library does not have
        const Control& c = controls_[it->second];
        const std::string value = line.substr(tab + 1);
        std::int32_t v = 0;
        if (c.kind == PortKind::Enumeration) {
            const auto found = std::find(c.values.begin(), c.values.end(), value);
            if (found == c.values.end())
                continue;
            v = static_cast<std::int32_t>(found - c.values.begin());
        } else {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec != std::errc() || ptr != value.data() + value.size())
                continue;
        }
        values[it->second] = std::clamp(v, c.minimum, c.maximum);
    }
    return values;
}

bool Instance::Restore(const void* blob, std::size_t blobSize, const std::string* parameters)
{
    if (blob && (!blobSize_ || blobSize != blobSize_))
        return false;
    const auto saved = parameters ? ParseParameters(*parameters)
                                  : std::vector<std::optional<std::int32_t>>(controls_.size());
    std::optional<Base> base;
    if (blob) {
        base.emplace();
        base->blob.assign(static_cast<const unsigned char*>(blob), static_cast<const unsigned char*>(blob) + blobSize);
    } else if (parameters) {
        // Only what differs from the effect's own values is set: writing back
        // a value as it reads would move a gain kept finer than its steps.
        base.emplace();
        base->values.resize(controls_.size());
        for (std::size_t i = 0; i < controls_.size(); ++i)
            if (saved[i] && *saved[i] != own_[i])
                base->values[i] = saved[i];
    }
    Effect fx;
    std::vector<std::int32_t> applied;
    if (!Build(base, nullptr, {}, fx, applied))
        return false;
    for (std::size_t i = 0; i < applied.size(); ++i)
        if (saved[i])
            applied[i] = *saved[i];
    base_ = std::move(base);
    settled_ = applied;
    Install(std::move(fx), applied);
    return true;
}

} // namespace qorlv2
