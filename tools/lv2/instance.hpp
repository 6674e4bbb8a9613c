// One running plugin: an effect object driven like any outside host drives
// it, with LV2's port model on top. Ports are numbered audio inputs, audio
// outputs, one control input per parameter, then the latency output.
//
// Real-time rules of Run: no allocation, lock or system call. Control ports
// are read at the start of each call and a parameter is set only when its
// port changed (non-finite values are ignored). The effect runs behind a
// FIFO that hands it whole blocks: its fixed call size, or the granularity
// the generator measured (16 frames or more, which keeps the plugins'
// latency as it was), so every host block size gives the same output; the
// latency port reports the FIFO plus the effect's own delay.
//
// Settings that outlive the object (state save and restore, re-activation)
// are rebuilt on a fresh effect from a base (a settings blob, or values by
// name) and the port values, in the order the qortech tool uses: base and
// changed values, Init, and both again when Init discarded them.
#pragma once

#include "model.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorlv2 {

// One entry of the plugin binary's table, generated with the Turtle files.
struct PluginRecord {
    const char* uri;
    const char* effect;
    std::uint32_t inputs;
    std::uint32_t outputs;
    std::uint64_t fingerprint; // 0: not checked
    std::uint32_t granularity; // any-size effects get whole multiples of this (0: no FIFO)
};

class Instance {
public:
    // Null with a reason in *error when the effect cannot be created or
    // initialised, or its ports no longer match the plugin record's fingerprint.
    static std::unique_ptr<Instance> Create(const EffectApi& api, const PluginRecord& record, double rate,
                                            std::string* error);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::uint32_t PortCount() const { return latencyPort_ + 1; }
    std::uint32_t ControlPort(std::size_t control) const { return firstControl_ + static_cast<std::uint32_t>(control); }
    std::uint32_t LatencyPort() const { return latencyPort_; }
    const std::vector<Control>& controls() const { return controls_; }
    const Layout& layout() const { return layout_; }
    // Frames the output lags the input with the settings in force.
    std::uint32_t Latency() const { return latency_; }

    void Connect(std::uint32_t port, void* data);
    // Starts from a fresh effect unless nothing has run since the last
    // build and the ports hold what it was built with.
    void Activate();
    void Run(std::uint32_t frames);

    // State: the parameters in force by name ("NAME<tab>VALUE" lines,
    // enumerations by their string) and, for effects that keep one, the
    // settings blob, which also holds what no parameter reaches.
    bool KeepsBlob() const { return blobSize_ != 0; }
    std::uint32_t BlobSize() const { return blobSize_; }
    // Safe while Run runs on another thread: they read only the base and the
    // applied values, and the blob comes from an effect object of its own.
    std::vector<unsigned char> SaveBlob() const;
    std::string SaveParameters() const;
    // Replaces the base and rebuilds (not while Run runs): the blob when
    // given, else the parameters that differ from the effect's own; with
    // neither, the effect's own settings. The parameters are what the ports
    // held, so ports restored to them change nothing. False, and nothing
    // changed, for a blob of the wrong size or one the effect refuses.
    bool Restore(const void* blob, std::size_t blobSize, const std::string* parameters);

private:
    struct Base {
        std::vector<unsigned char> blob;                 // fixed-table effects
        std::vector<std::optional<std::int32_t>> values; // by control, utility-backed effects
    };

    Instance(const EffectApi& api, const PluginRecord& record, std::uint32_t rate);
    // A fresh effect with the base and, when given, the ports that differ
    // from `settled` (what the effect holds with the base after Init).
    bool Build(const std::optional<Base>& base, const std::vector<std::int32_t>* ports,
               const std::vector<std::int32_t>& settled, Effect& out, std::vector<std::int32_t>& applied) const;
    bool ApplyBase(IQorDSP* fx, const Base& base) const;
    void Install(Effect fx, const std::vector<std::int32_t>& applied);
    std::vector<std::optional<std::int32_t>> ParseParameters(const std::string& text) const;
    void Publish();
    std::vector<std::int32_t> Applied() const;
    std::uint32_t MeasureLatency() const;
    void ProcessDirect(std::uint32_t frames);
    void ProcessFifo(std::uint32_t frames);
    void ProcessPiece(std::uint32_t done, std::uint32_t frames);

    const EffectApi* api_;
    std::string effectName_;
    Layout layout_;
    std::uint32_t rate_;
    std::uint32_t initRate_ = 0; // the rate Init took (the host's, or its set's)
    std::vector<Control> controls_;
    std::uint32_t firstControl_ = 0;
    std::uint32_t latencyPort_ = 0;
    std::uint32_t blobSize_ = 0;
    std::uint32_t block_ = 0; // fixed call size, 0 when any count is accepted
    std::uint32_t grain_ = 0; // the FIFO's size: block_, the granularity, or 0

    Effect fx_;
    std::optional<Base> base_;
    bool dirty_ = false; // audio has run since the effect was built

    // Ports.
    std::vector<const float*> in_;
    std::vector<float*> out_;
    std::vector<const float*> controlPorts_;
    float* latencyOut_ = nullptr;
    std::vector<float> lastPort_;       // raw port values last seen
    std::vector<std::int32_t> current_; // host values in force
    std::vector<std::int32_t> settled_; // the port values the base stands for
    std::vector<std::int32_t> own_;     // the effect's own values after Init
    std::uint32_t latency_ = 0;

    // Applied values for a concurrent save: a sequence lock, odd while Run
    // writes them.
    std::unique_ptr<std::atomic<std::int32_t>[]> published_;
    std::atomic<std::uint32_t> sequence_{0};

    // Audio buffers and the channel lists over them. The FIFO keeps fewer
    // than grain_ input frames pending, where the next block starts, and the
    // grain_ - pending output frames still due of the last block it ran,
    // where they were produced, so the output lags by grain_ frames whatever
    // the host's calls.
    std::uint32_t capacity_ = 0;              // frames per piece of a host call
    std::vector<float> zeros_;                // capacity_ frames of silence
    std::vector<std::vector<float>> fifoIn_;  // per input, grain_ + capacity_
    std::vector<std::vector<float>> fifoOut_; // per output: a block, then a discard area of capacity_
    std::uint32_t pending_ = 0;
    std::vector<ChannelNode> inNodes_, outNodes_;
    std::vector<std::uint8_t> direct_; // per input: read in the host's buffer this piece
    std::vector<float*> dst_;          // per output: where this piece's frames go
};

} // namespace qorlv2
