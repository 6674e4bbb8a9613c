// The host side of a Process call as a checking host builds it: channel
// buffers with guard zones before and after them, channel lists of any
// shape over those buffers (circular, duplicate or foreign ids, nodes
// without a buffer, one buffer in and out or for several channels), and
// the checks after every call: guards intact, input-only buffers as they
// were handed in, output finite. The validator and the fuzz targets share it.
#pragma once

#include <qortech64/qortech64.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorhost {

// Guard samples on each side of a buffer, and their bits: a NaN with a
// payload that no arithmetic produces, so any store shows.
inline constexpr std::size_t kGuardFrames = 64;
inline constexpr std::uint32_t kGuardBits = 0x7FA5DEADu;

class GuardedBuffer {
public:
    GuardedBuffer() = default;
    explicit GuardedBuffer(std::size_t frames) { Resize(frames); }

    // Makes room for `frames` samples (zeroed) and fresh guards.
    void Resize(std::size_t frames);
    float* data() { return storage_.data() + kGuardFrames; }
    const float* data() const { return storage_.data() + kGuardFrames; }
    std::size_t frames() const { return frames_; }
    bool allocated() const { return !storage_.empty(); }

    // Guard samples that no longer hold their bits.
    struct Damage {
        std::size_t before = 0; // changed samples in the front guard
        std::size_t after = 0;  // changed samples in the back guard
        bool any() const { return before + after != 0; }
    };
    Damage GuardDamage() const;
    void RestoreGuards();

private:
    std::vector<float> storage_;
    std::size_t frames_ = 0;
};

// One node of a channel list: the pool buffer it points at (negative: a
// node whose buffer pointer is null) and its channel id.
struct NodeSpec {
    int buffer;
    std::uint32_t id;
};

// The two lists of one call over a pool of buffers. An empty list is a null
// list pointer.
struct ListShape {
    std::vector<NodeSpec> in;
    std::vector<NodeSpec> out;
    bool circularIn = false; // the last node leads back to the first
    bool circularOut = false;
    bool sameList = false; // the output list is the input list itself

    // Ids 0..n-1, buffer i for id i in and the same buffers again, in
    // place, or a second set of buffers out.
    static ListShape Plain(std::uint32_t channels, bool inPlace = false);
    // The pool size the shape needs.
    int buffers() const;
    std::string describe() const;
};

// What one call left behind. Empty texts mean the check passed.
struct CallCheck {
    bool returned = false;
    bool inputFinite = true;  // every input sample handed in was finite
    double seconds = 0.0;     // the call's CPU time (this thread)
    std::string outsideWrite; // a guard zone changed
    std::string inputWrite;   // an input-only buffer changed
    std::string nonFinite;    // first NaN or infinity in an output buffer
};

// Pool, lists and checks. Buffers that are inputs are filled by the caller
// before each call; output-only buffers are zeroed by Process.
class GuardedLists {
public:
    // The pool and nodes for `shape`; inputs get `frames` samples, outputs
    // `outFrames` (a buffer that is both gets the larger).
    void Shape(const ListShape& shape, std::uint32_t frames, std::uint32_t outFrames);
    const ListShape& shape() const { return shape_; }

    int buffers() const { return static_cast<int>(pool_.size()); }
    float* buffer(int i) { return pool_[static_cast<std::size_t>(i)].data(); }
    bool isInput(int i) const { return role_[static_cast<std::size_t>(i)] & kInput; }
    bool isOutput(int i) const { return role_[static_cast<std::size_t>(i)] & kOutput; }
    // The channel id under which buffer i is first handed in (or out).
    std::uint32_t idOf(int i) const { return id_[static_cast<std::size_t>(i)]; }

    // One Process call of `frames` frames, then the checks.
    CallCheck Process(IQorDSP* fx, std::uint32_t frames, const ProcessCallback* callback);
    // The first NaN or infinity at or after frame `from` of an output
    // buffer after the last call, described as in CallCheck, or empty.
    std::string NonFiniteFrom(std::uint32_t from) const;

private:
    enum : unsigned { kInput = 1, kOutput = 2 };
    void Link();
    std::string Describe(std::size_t b) const;

    ListShape shape_;
    std::uint32_t inFrames_ = 0;
    std::uint32_t outFrames_ = 0;
    std::vector<GuardedBuffer> pool_;
    std::vector<unsigned> role_;
    std::vector<std::uint32_t> id_;
    std::vector<std::vector<float>> before_; // input-only buffers as handed in
    std::vector<ChannelNode> inNodes_;
    std::vector<ChannelNode> outNodes_;
};

// The callback a voice host hands in: it writes a quiet tone into every
// buffer of the list it is given (the voice effects' channel 7), the
// frames the call asked for.
const ProcessCallback* VoiceCallback();

} // namespace qorhost
