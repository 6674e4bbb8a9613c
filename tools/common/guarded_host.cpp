/*
 * Runs a Process call over buffers ringed by guard samples and reports what the call did to them.
 * Shape sizes the pool, gives each buffer its role bits and links the nodes; the caller then fills
 * the inputs, and Process prepares, times and checks the call. The role decides the treatment: an
 * output-only buffer is zeroed first, an input-only one is compared with a copy afterwards, and
 * one that is both gets neither. Shape must come before Process, because the nodes point straight
 * into the pool's storage.
 */
#include "guarded_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <time.h>

namespace qorhost {

namespace {

// Compares bits, since the guard is a NaN and == is false for a NaN even against itself. Taking x
// by reference avoids a float copy, which on some targets would alter a signalling NaN.
bool IsGuard(const float& x)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == kGuardBits;
}

void FillGuard(float* first, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(first + i, &kGuardBits, sizeof kGuardBits);
}

// A node of id 0 on buffer 2 reads "0=b2", one without a buffer "0(no buffer)". An empty list
// reads "null" because it is handed over as a null pointer.
std::string ListText(const std::vector<NodeSpec>& nodes, bool circular)
{
    if (nodes.empty())
        return "null";
    std::string s;
    for (const NodeSpec& n : nodes) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(n.id);
        if (n.buffer < 0)
            s += "(no buffer)";
        else
            s += "=b" + std::to_string(n.buffer);
    }
    return circular ? s + " circular" : s;
}

// Expects a non-finite x. NaN has to be tested first: NaN > 0 is false, so it would otherwise come
// out as "-Inf".
const char* Kind(float x) { return std::isnan(x) ? "NaN" : x > 0 ? "+Inf" : "-Inf"; }

} // namespace

void GuardedBuffer::Resize(std::size_t frames)
{
    frames_ = frames;
    // For 480 frames this is 608 floats: the front guard at 0, samples from 64, the back guard
    // from 544. Even 0 frames leaves storage for the guards, which is how allocated() tells a
    // sized buffer from a fresh one.
    storage_.assign(frames + 2 * kGuardFrames, 0.0f);
    RestoreGuards();
}

GuardedBuffer::Damage GuardedBuffer::GuardDamage() const
{
    Damage d;
    for (std::size_t i = 0; i < kGuardFrames; ++i) {
        d.before += !IsGuard(storage_[i]);
        d.after += !IsGuard(storage_[kGuardFrames + frames_ + i]);
    }
    return d;
}

void GuardedBuffer::RestoreGuards()
{
    FillGuard(storage_.data(), kGuardFrames);
    FillGuard(storage_.data() + kGuardFrames + frames_, kGuardFrames);
}

ListShape ListShape::Plain(std::uint32_t channels, bool inPlace)
{
    ListShape s;
    // With 2 channels the inputs use buffers 0 and 1 and the outputs 2 and 3, both under ids 0 and
    // 1; in place the outputs use 0 and 1 again.
    for (std::uint32_t c = 0; c < channels; ++c) {
        s.in.push_back({static_cast<int>(c), c});
        s.out.push_back({static_cast<int>(inPlace ? c : channels + c), c});
    }
    return s;
}

int ListShape::buffers() const
{
    // The highest index plus one, not a count of distinct buffers: nodes on 0 and 3 need a pool of
    // 4. A node without a buffer is negative and adds nothing.
    int n = 0;
    for (const NodeSpec& node : in)
        n = std::max(n, node.buffer + 1);
    for (const NodeSpec& node : out)
        n = std::max(n, node.buffer + 1);
    return n;
}

std::string ListShape::describe() const
{
    if (sameList)
        return "in = out = [" + ListText(in, circularIn) + "]";
    return "in [" + ListText(in, circularIn) + "], out [" + ListText(out, circularOut) + "]";
}

void GuardedLists::Shape(const ListShape& shape, std::uint32_t frames, std::uint32_t outFrames)
{
    shape_ = shape;
    inFrames_ = frames;
    outFrames_ = outFrames;
    const std::size_t count = static_cast<std::size_t>(shape.buffers());
    role_.assign(count, 0);
    id_.assign(count, 0);
    std::vector<bool> named(count, false);
    // Roles add up over all nodes, but the id is that of the first node naming the buffer. Inputs
    // are marked first, so an in-place buffer goes by its input id.
    auto mark = [&](const std::vector<NodeSpec>& nodes, unsigned role) {
        for (const NodeSpec& n : nodes)
            if (n.buffer >= 0) {
                const auto b = static_cast<std::size_t>(n.buffer);
                role_[b] |= role;
                if (!named[b]) {
                    named[b] = true;
                    id_[b] = n.id;
                }
            }
    };
    mark(shape.in, kInput);
    mark(shape.sameList ? shape.in : shape.out, kOutput);
    pool_.resize(count);
    before_.resize(count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t n = role_[b] == kInput    ? frames
                              : role_[b] == kOutput ? outFrames
                                                    : std::max(frames, outFrames);
        // A buffer of the right size keeps its samples and gets only new guards. The allocated()
        // test matters for n = 0, where a fresh buffer already reports 0 frames but has no guards
        // yet.
        if (pool_[b].frames() != n || !pool_[b].allocated())
            pool_[b].Resize(n);
        else
            pool_[b].RestoreGuards();
        if (role_[b] == kInput)
            before_[b].resize(n);
    }
    // Linking comes last because Resize can move a buffer's storage, and the nodes hold raw
    // pointers to it.
    Link();
}

void GuardedLists::Link()
{
    auto build = [&](std::vector<ChannelNode>& nodes, const std::vector<NodeSpec>& shape, bool circular) {
        // Sized in full before any address is taken, since growing the vector later would leave
        // the next pointers dangling.
        nodes.assign(shape.size(), ChannelNode{});
        for (std::size_t i = 0; i < shape.size(); ++i) {
            nodes[i].buffer = shape[i].buffer < 0 ? nullptr : pool_[static_cast<std::size_t>(shape[i].buffer)].data();
            nodes[i].channelId = shape[i].id;
            nodes[i].next = i + 1 < shape.size() ? &nodes[i + 1] : circular ? &nodes[0] : nullptr;
        }
    };
    build(inNodes_, shape_.in, shape_.circularIn);
    build(outNodes_, shape_.out, shape_.circularOut);
}

CallCheck GuardedLists::Process(IQorDSP* fx, std::uint32_t frames, const ProcessCallback* callback)
{
    CallCheck check;
    for (std::size_t b = 0; b < pool_.size(); ++b) {
        GuardedBuffer& buf = pool_[b];
        // Clears what an earlier call left, so that an old NaN is not reported against this one.
        // An in-place buffer is skipped because it holds the input.
        if (role_[b] == kOutput)
            std::fill_n(buf.data(), buf.frames(), 0.0f);
        if (role_[b] & kInput) {
            const std::size_t n = std::min<std::size_t>(frames, buf.frames());
            for (std::size_t i = 0; i < n && check.inputFinite; ++i)
                check.inputFinite = std::isfinite(buf.data()[i]);
        }
        if (role_[b] == kInput)
            std::copy_n(buf.data(), buf.frames(), before_[b].begin());
    }
    ChannelNode* in = inNodes_.empty() ? nullptr : inNodes_.data();
    ChannelNode* out = shape_.sameList ? in : outNodes_.empty() ? nullptr : outNodes_.data();
    timespec t0 = {}, t1 = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    check.returned = fx->lpVtbl->Process(fx, in, out, frames, callback);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    // The nanosecond difference may be negative and still add up: from 1.9 s to 2.1 s is 1 - 0.8 =
    // 0.2 s.
    check.seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);

    for (std::size_t b = 0; b < pool_.size(); ++b) {
        GuardedBuffer& buf = pool_[b];
        const auto damage = buf.GuardDamage();
        // Only the first damaged buffer is described, yet the guards of each damaged one are
        // restored below, so the next call is judged on its own.
        if (damage.any() && check.outsideWrite.empty()) {
            check.outsideWrite = std::to_string(damage.before + damage.after) + " samples changed ";
            if (damage.before)
                check.outsideWrite += std::to_string(damage.before) + " before the start" +
                                      (damage.after ? " and " : "");
            if (damage.after)
                check.outsideWrite += std::to_string(damage.after) + " past the end";
            check.outsideWrite += " of the " + std::to_string(buf.frames()) + "-frame " + Describe(b);
        }
        if (damage.any())
            buf.RestoreGuards();
        // Bytes are compared rather than values, so an untouched NaN input counts as unchanged.
        if (role_[b] == kInput && check.inputWrite.empty())
            for (std::size_t i = 0; i < buf.frames(); ++i)
                if (std::memcmp(&buf.data()[i], &before_[b][i], sizeof(float)) != 0) {
                    check.inputWrite = "the " + Describe(b) + " changed at frame " + std::to_string(i);
                    break;
                }
    }
    // Scans output buffers to their full length, also past the frames asked for when the buffers
    // are longer.
    check.nonFinite = NonFiniteFrom(0);
    return check;
}

std::string GuardedLists::Describe(std::size_t b) const
{
    return std::string(role_[b] == kInput    ? "input"
                       : role_[b] == kOutput ? "output"
                                             : "in-place") +
           " buffer of id " + std::to_string(id_[b]);
}

std::string GuardedLists::NonFiniteFrom(std::uint32_t from) const
{
    for (std::size_t b = 0; b < pool_.size(); ++b) {
        if (!(role_[b] & kOutput))
            continue;
        const GuardedBuffer& buf = pool_[b];
        for (std::size_t i = from; i < buf.frames(); ++i)
            if (!std::isfinite(buf.data()[i]))
                return std::string(Kind(buf.data()[i])) + " in the " + Describe(b) + " at frame " + std::to_string(i);
    }
    return {};
}

namespace {

void WriteVoice(ChannelNode* list, std::uint32_t frames, void*)
{
    std::uint32_t walked = 0;
    // A circular list ends when next leads back to the head. The limit of 16 nodes ends a loop
    // that closes on a later node, which the head test would miss.
    for (ChannelNode* n = list; n && walked < 16; n = n->next == list ? nullptr : n->next, ++walked)
        if (n->buffer)
            for (std::uint32_t i = 0; i < frames; ++i)
                n->buffer[i] = 0.1f * static_cast<float>((i % 64u) < 32u ? 1 : -1);
}

constexpr ProcessCallback kVoiceCallback = {WriteVoice, nullptr};

} // namespace

const ProcessCallback* VoiceCallback() { return &kVoiceCallback; }

} // namespace qorhost
