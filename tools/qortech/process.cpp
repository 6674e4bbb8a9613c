// qortech process: one effect over one file. Everything that can refuse the
// run does so before the first sample is processed (same files, every
// destination, formats, settings); the audio then streams from the file
// through an optional rate converter, the effect (in the calls its block
// size asks for, its delay compensated) and the converter back into the
// output's temporary, and every output is put in place only after all of
// it succeeded.
#include "commands.hpp"

#include "audio_file.hpp"
#include "destination.hpp"
#include "effect.hpp"
#include "interrupt.hpp"
#include "latency.hpp"
#include "progress.hpp"
#include "render.hpp"
#include "resampler.hpp"
#include "state_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace qortool {

namespace fs = std::filesystem;

namespace {

// Planar audio: one row per entry of the stage's id list.
using Rows = std::vector<std::vector<float>>;

// One stage of the push chain. The caller pushes any number of times and then calls finish once; a
// stage that has a successor must hand on what it still holds before it finishes that successor.
// The rows may be longer than frames, so frames alone says how much is valid.
class Consumer {
public:
    virtual ~Consumer() = default;
    virtual void push(const Rows& rows, std::size_t frames) = 0;
    virtual void finish() = 0;
};

// Writes the effect's output: at most the input's length, padded to it at
// the end; refuses non-finite samples and counts the overs an integer
// format clips.
class Sink : public Consumer {
public:
    // The writer is only referenced and must outlive the sink; the ids and the name are copied.
    Sink(SoundWriter& writer, const std::vector<int>& ids, const std::string& effectName, bool clips)
        : writer_(writer), ids_(ids), effect_(effectName), clips_(clips)
    {}
    // Sets the length of the output. It has to be called before finish, since the padding there,
    // and the cut of what the stages still flush, depend on it.
    void setTarget(std::int64_t frames) { target_ = frames; }

    void push(const Rows& rows, std::size_t frames) override
    {
        // Cuts the push to the room left: with a target of 1000 and 990 written, a push of 50
        // becomes 10, and a later one becomes 0. Without a target nothing is cut. The cut comes
        // before the sample check, so surplus frames can't fail the run.
        if (target_ >= 0)
            frames = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames),
                                                                     std::max<std::int64_t>(target_ - written_, 0)));
        const std::size_t count = ids_.size();
        interleaved_.resize(frames * count);
        // Goes from planar to interleaved one channel at a time; in stereo, frame 3 of the second
        // row lands at 3 * 2 + 1 = 7. The whole push is checked before any of it reaches the
        // writer.
        for (std::size_t c = 0; c < count; ++c) {
            const float* x = rows[c].data();
            for (std::size_t i = 0; i < frames; ++i) {
                const float v = x[i];
                if (!std::isfinite(v))
                    throw ToolError(kExitEffect, effect_ + " wrote a non-finite sample (" +
                                                     (std::isnan(v) ? "NaN"
                                                      : v > 0       ? "+inf"
                                                                    : "-inf") +
                                                     ") to output channel " + std::to_string(c + 1) + " (" +
                                                     ChannelIdName(ids_[c]) + ") at frame " +
                                                     std::to_string(written_ + static_cast<std::int64_t>(i)) +
                                                     "; nothing was written");
                // The peak is kept for float formats too, while overs count only where the format
                // clips. A magnitude of exactly 1.0 is not an over.
                const float magnitude = std::fabs(v);
                peak_ = std::max(peak_, magnitude);
                if (clips_ && magnitude > 1.0f)
                    ++clipped_;
                interleaved_[i * count + c] = v;
            }
        }
        writer_.write(interleaved_.data(), static_cast<sf_count_t>(frames));
        written_ += static_cast<std::int64_t>(frames);
    }

    void finish() override
    {
        // A converter's round trip can come out a frame short.
        const std::size_t count = ids_.size();
        // Silence goes out in pieces of at most 4096 frames: 5000 missing frames take one write of
        // 4096 and one of 904. With no target set, -1 is never above written_ and nothing is
        // padded.
        while (target_ > written_) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(target_ - written_, 4096));
            interleaved_.assign(n * count, 0.0f);
            writer_.write(interleaved_.data(), static_cast<sf_count_t>(n));
            written_ += static_cast<std::int64_t>(n);
        }
    }

    std::int64_t written() const { return written_; }
    std::int64_t clipped() const { return clipped_; }
    float peak() const { return peak_; }

private:
    SoundWriter& writer_;
    std::vector<int> ids_;
    std::string effect_;
    bool clips_;
    // Negative means that no target is set yet.
    std::int64_t target_ = -1;
    // Frames per channel, not single samples; clipped_ below counts single samples.
    std::int64_t written_ = 0;
    std::int64_t clipped_ = 0;
    float peak_ = 0.0f;
    std::vector<float> interleaved_;
};

// Converts the rate between two stages. The number of frames passed on differs from the number
// received, and a push may pass on nothing at all while the converter is still collecting input.
class ResampleStage : public Consumer {
public:
    ResampleStage(double from, double to, std::size_t rows, Consumer& next)
        : resampler_(from, to, static_cast<int>(rows)), rows_(rows), next_(next), out_(rows)
    {}
    void push(const Rows& rows, std::size_t frames) override
    {
        std::vector<const float*> in;
        for (const auto& row : rows)
            in.push_back(row.data());
        // Emptied first so that out_ holds this call's frames alone; forward takes their count
        // from the first row.
        for (auto& row : out_)
            row.clear();
        resampler_.push(in, frames, out_);
        forward();
    }
    void finish() override
    {
        for (auto& row : out_)
            row.clear();
        // What the converter still holds must reach the next stage before that stage is finished.
        // In front of the effect, the other order would put the tail of silence ahead of the last
        // input frames.
        resampler_.flush(out_);
        forward();
        next_.finish();
    }

private:
    void forward()
    {
        // With no rows there is no out_[0] to ask for a length.
        if (rows_ && !out_[0].empty())
            next_.push(out_, out_[0].size());
    }
    Resampler resampler_;
    std::size_t rows_;
    Consumer& next_;
    Rows out_;
};

// Hands the effect exactly the renderer's chunk per call (the last one
// padded), feeds `tail` frames of silence after the input and drops as many
// frames at the start, so the output lines up with the input and keeps its
// length.
class EffectStage : public Consumer {
public:
    // The delay sets both the tail and the skip. Keeping them equal is what makes the frames
    // passed on equal the frames received. Each output row has room for one full chunk, the most a
    // single call produces.
    EffectStage(Renderer& renderer, const std::vector<int>& inIds, const std::vector<int>& outIds, std::uint32_t delay,
                Consumer& next)
        : renderer_(renderer), inIds_(inIds), outIds_(outIds), tail_(delay), skip_(delay), next_(next),
          pending_(inIds.size()), out_(outIds.size(), std::vector<float>(renderer.chunk()))
    {}

    // Collects input of any length until drain finds full chunks, so the read size and the
    // converter's output sizes never show in the effect's calls.
    void push(const Rows& rows, std::size_t frames) override
    {
        for (std::size_t r = 0; r < pending_.size(); ++r)
            pending_[r].insert(pending_[r].end(), rows[r].begin(),
                               rows[r].begin() + static_cast<std::ptrdiff_t>(frames));
        pendingFrames_ += frames;
        drain(false);
    }

    void finish() override
    {
        // The silence pushes out what the effect's delay still holds. With 10000 frames of input,
        // a delay of 256 and a chunk of 4096, the effect gets 10256 frames in calls of 4096, 4096
        // and 2064; less the 256 skipped, 10000 go on.
        for (auto& row : pending_)
            row.insert(row.end(), tail_, 0.0f);
        pendingFrames_ += tail_;
        drain(true);
        next_.finish();
    }

private:
    void drain(bool last)
    {
        const std::size_t chunk = renderer_.chunk();
        std::size_t start = 0;
        // A remainder shorter than a chunk waits for the next push; only the last drain hands it
        // over.
        while (pendingFrames_ - start >= chunk || (last && pendingFrames_ > start)) {
            const std::size_t n = std::min(chunk, pendingFrames_ - start);
            // These tables are indexed by channel id, not by row, so every id in use must be below
            // kChannelIds. Ids without a row stay null.
            const float* in[kChannelIds] = {};
            float* out[kChannelIds] = {};
            for (std::size_t r = 0; r < inIds_.size(); ++r)
                in[inIds_[r]] = pending_[r].data() + start;
            // A row with a negative id gets no pointer and keeps the zeros it was built with.
            for (std::size_t r = 0; r < outIds_.size(); ++r)
                if (outIds_[r] >= 0)
                    out[outIds_[r]] = out_[r].data();
            renderer_.run(in, out, static_cast<std::uint32_t>(n));
            start += n;
            // The skip can span several calls: a delay of 5000 with chunks of 4096 drops the whole
            // first call and 904 frames of the second.
            const std::size_t drop = std::min<std::size_t>(skip_, n);
            skip_ -= static_cast<std::uint32_t>(drop);
            if (drop < n) {
                // Copied into rows of their own because the next stage reads from index 0.
                forward_.assign(outIds_.size(), {});
                for (std::size_t r = 0; r < outIds_.size(); ++r)
                    forward_[r].assign(out_[r].begin() + static_cast<std::ptrdiff_t>(drop),
                                       out_[r].begin() + static_cast<std::ptrdiff_t>(n));
                next_.push(forward_, n - drop);
            }
        }
        // Used input is removed once, after the loop, so that start stays a valid offset into
        // every row during it and the remainder moves only one time.
        for (auto& row : pending_)
            row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(start));
        pendingFrames_ -= start;
    }

    Renderer& renderer_;
    std::vector<int> inIds_;
    std::vector<int> outIds_;
    // Stays fixed, while skip_ counts down to zero as frames are dropped.
    std::uint32_t tail_;
    std::uint32_t skip_;
    Consumer& next_;
    Rows pending_;
    // Counted apart from the rows, because an effect that is fed no channel has no rows here but
    // must still run for the right number of frames.
    std::size_t pendingFrames_ = 0;
    Rows out_;
    Rows forward_;
};

// Compares files by identity, not by the text of their names. It runs before the destinations are
// made, so a refusal leaves nothing to undo.
void RefuseSameFiles(const ProcessOptions& o)
{
    // The role and the name serve the message; only the id is compared.
    struct Named {
        std::string role;
        std::string name;
        FileIdentity id;
    };
    const Named in{"the input", o.input, IdentifyInput(o.input)};
    std::vector<Named> reads = {in};
    if (!o.stateIn.empty())
        reads.push_back({"--state-in", o.stateIn, IdentifyInput(o.stateIn)});
    // OUT is always entry 0 and the state file, if asked for, entry 1; the check between the two
    // outputs relies on this.
    std::vector<Named> writes = {{"OUT", o.output, IdentifyOutput(o.output)}};
    if (!o.stateOut.empty())
        writes.push_back({"--state-out", o.stateOut, IdentifyOutput(o.stateOut)});
    auto refuse = [](const Named& w, const Named& other) {
        throw ToolError(kExitUsage, w.role + " " + Quote(w.name) + " is the same file as " + other.role + " " +
                                        Quote(other.name) + "; nothing was written");
    };
    for (const auto& w : writes)
        for (const auto& r : reads)
            if (w.id.same(r.id))
                refuse(w, r);
    // Two outputs into one device such as /dev/null lose nothing.
    if (writes.size() == 2 && writes[0].id.same(writes[1].id) && !writes[0].id.characterDevice)
        refuse(writes[1], writes[0]);
}

// The WAV channel-map codes of the output: the input's own where it had
// that channel (a side pair stays a side pair), the usual ones elsewhere.
std::vector<int> OutputMap(const std::vector<int>& outIds, const ChannelMapping& mapping)
{
    // Starts from the usual codes, which stand as they are for a mono output or when the input had
    // no channel mask.
    std::vector<int> map = FileMapForIds(outIds);
    if (!mapping.fromMask || outIds.size() == 1)
        return map;
    // Matches by channel id, not by position. With input ids 0 and 1 and output ids 0, 1 and 2,
    // the first two take the input's codes and the third keeps its usual one.
    for (std::size_t k = 0; k < outIds.size(); ++k)
        for (std::size_t c = 0; c < mapping.ids.size(); ++c)
            if (mapping.ids[c] == outIds[k] && outIds[k] >= 0)
                map[k] = mapping.fileMap[c];
    return map;
}

// Joins the names as in a sentence: "a", "a and b", "a, b and c".
std::string IdList(const std::vector<int>& ids)
{
    std::string text;
    for (std::size_t k = 0; k < ids.size(); ++k)
        text += (k == 0 ? "" : k + 1 == ids.size() ? " and " : ", ") + std::string(ChannelIdName(ids[k]));
    return text;
}

} // namespace

// Refusals leave as ToolError, and outputs are committed only at the very end. The stages refer to
// one another and to locals declared before them, so the order of the declarations matters.
int RunProcess(const ProcessOptions& o)
{
    RefuseSameFiles(o);
    auto fx = OpenEffect(o.effect);
    // The effect may return a null name, which must not reach std::string; the name given on the
    // command line stands in.
    const char* shownName = fx->GetName();
    const std::string name = shownName ? shownName : o.effect;
    const auto params = ReadParameters(fx.get());

    Configuration config;
    {
        std::vector<Setting> settings;
        for (const auto& assignment : o.sets)
            settings.push_back(ParseSetting(assignment, params, name));
        config.settings = LastOfEach(settings, o.quiet);
    }
    // A size of zero means that the effect has no blob, which rules out reading one as well as
    // writing one.
    const std::uint32_t stateSize = StateSize(fx.get());
    if ((!o.stateIn.empty() || !o.stateOut.empty()) && stateSize == 0)
        throw ToolError(kExitEffect,
                        name + " keeps no settings blob, so " +
                            (o.stateIn.empty() ? "--state-out cannot be written" : "--state-in cannot be applied"));
    if (!o.stateIn.empty()) {
        config.blob = StateBlobFor(ReadBytes(o.stateIn, "state file"), o.stateIn, name, stateSize, o.quiet);
        config.blobSource = o.stateIn;
    }
    // An unknown value makes the parse result empty and throws, so bits always holds a value where
    // it is dereferenced later.
    std::optional<SampleBits> bits = SampleBits::kDefault;
    if (!o.bits.empty() && !(bits = ParseSampleBits(o.bits)))
        throw ToolError(kExitUsage, "--bits takes 16, 24, 32 or float, not " + Quote(o.bits));

    // Every destination is checked, and its temporary made, before anything
    // else is done; a failure later removes the temporaries.
    Destination audio(o.output, "OUT");
    std::optional<Destination> state;
    if (!o.stateOut.empty())
        state.emplace(o.stateOut, "--state-out");

    const std::string inputShown = o.input == "-" ? "standard input" : o.input;
    // Held by pointer so that the input can be closed before the outputs are put in place.
    auto reader = std::make_unique<SoundReader>(o.input);
    const int fileChannels = reader->channels();
    const std::uint32_t fileRate = reader->sampleRate();
    const ChannelMapping mapping = MapChannels(fileChannels, reader->channelMap());
    for (const auto& text : mapping.notes)
        Note(o.quiet, "note: " + text);

    // The channel count Init gets: the file's layout, widened on request.
    const int channels = o.channels ? o.channels : std::max({mapping.highestId() + 1, o.outChannels, 1});
    // The two lists run in parallel: row r of the effect's input has id inIds[r] and comes from
    // file channel source[r]. File channels with a negative id go into neither.
    std::vector<int> inIds;          // ids fed to the effect
    std::vector<std::size_t> source; // their file channels
    for (std::size_t c = 0; c < mapping.ids.size(); ++c) {
        const int id = mapping.ids[c];
        if (id >= channels)
            Note(o.quiet, "note: file channel " + std::to_string(c + 1) + " (" + ChannelIdName(id) +
                              ") lies beyond --channels " + std::to_string(channels) + "; it is not fed to the effect");
        else if (id >= 0) {
            inIds.push_back(id);
            source.push_back(c);
        }
    }

    // The rate the effect runs at: the file's, or --resample's.
    std::uint32_t rate = fileRate;
    // Zero means that no conversion was asked for. Asking for the file's own rate leaves rate
    // equal to fileRate, and then no converter is built below.
    if (o.resample && o.resample == fileRate)
        Note(o.quiet, "note: " + inputShown + " is already at " + std::to_string(fileRate) +
                          " Hz; --resample has nothing to convert");
    else if (o.resample) {
        rate = o.resample;
        Note(o.quiet, "note: converting " + std::to_string(fileRate) + " Hz to " + std::to_string(rate) +
                          " Hz for the effect and back after it (libsoxr, very high quality)");
    }
    config.channels = static_cast<std::uint32_t>(channels);
    config.sampleRate = rate;
    // The returned rate is the one reported for Init, so the latency is asked for at this rate.
    const std::uint32_t initRate = Configure(fx.get(), name, config, o.quiet);
    // Builds a second instance with the same configuration, so that probing leaves no trace in the
    // state of fx. It is configured quietly because fx has already given the notes.
    auto scratch = [&] {
        auto other = OpenEffect(name);
        Configure(other.get(), name, config, true);
        return other;
    };

    // Output channels: what the effect writes, found on a scratch instance,
    // or ids 0..N-1 on request.
    std::vector<int> outIds;
    std::string outWhy;
    if (o.outChannels) {
        for (int id = 0; id < o.outChannels; ++id)
            outIds.push_back(id);
        outWhy = "--out-channels";
    } else {
        auto probe = scratch();
        outIds = Renderer(probe.get(), name, channels).WrittenIds();
        outWhy = "the channels " + name + " writes";
        if (outIds.empty()) {
            Note(o.quiet, "warning: " + name + " writes no output channel; OUT gets the input's layout, silent");
            // The file needs at least one channel, so an input that feeds nothing falls back to id
            // 0.
            outIds = inIds.empty() ? std::vector<int>{0} : inIds;
            outWhy = "the input's layout";
        }
    }
    const int outCount = static_cast<int>(outIds.size());
    const std::vector<int> outMap = OutputMap(outIds, mapping);
    const fs::path outPath(o.output == "-" ? std::string() : o.output);
    // Uses the file's rate, not the effect's, because the audio is converted back before it is
    // written. For standard output the path is empty.
    const int format = OutputFormat(outPath, outCount, fileRate, outMap, *bits);

    // Only the note needs these probes, one new instance per input channel, so a quiet run skips
    // them.
    if (!o.quiet) {
        std::vector<int> ignored;
        // The latency is added so that a delayed reaction still falls inside the probe: a latency
        // of 1024 gives 5120 frames.
        const std::uint32_t frames = 4096 + static_cast<std::uint32_t>(qorhost::LatencyFrames(fx.get(), initRate));
        for (int id : inIds) {
            auto probe = scratch();
            if (!Renderer(probe.get(), name, channels).Reads(id, frames))
                ignored.push_back(id);
        }
        if (!ignored.empty())
            Note(false, "note: " + name + " ignores the input's " + IdList(ignored) +
                            (ignored.size() > 1 ? " channels" : " channel") + " with these settings");
    }
    const int delay = qorhost::LatencyFrames(fx.get(), initRate);
    // A negative latency counts as none. The delay is in frames at the effect's rate, and
    // EffectStage applies it there, between the two converters.
    const std::uint32_t skip = o.noLatencyCompensation ? 0u : static_cast<std::uint32_t>(std::max(delay, 0));
    if (delay > 0)
        Note(o.quiet, o.noLatencyCompensation
                          ? "note: " + name + " delays its output by " + std::to_string(delay) +
                                " frames; OUT keeps the delay (--no-latency-compensation), its last " +
                                std::to_string(delay) + " frames of effect output are cut"
                          : "note: " + name + " delays its output by " + std::to_string(delay) +
                                " frames; OUT is aligned with IN and keeps its length "
                                "(--no-latency-compensation keeps the delay)");

    Renderer renderer(fx.get(), name, channels);
    SoundWriter writer(audio.fd(), audio.shown(), format, outCount, fileRate, outMap);
    Note(o.quiet, name + ": " + inputShown + " (" + std::to_string(fileChannels) + " ch " + LayoutText(mapping.ids) +
                      ", " + std::to_string(fileRate) + " Hz, " + Seconds(reader->frames(), fileRate) + ") -> " +
                      audio.shown() + " (" + std::to_string(outCount) + " ch " + LayoutText(outIds) + ": " + outWhy +
                      ", " + SampleFormatText(format) + "); Init(" + std::to_string(channels) + ", " +
                      std::to_string(initRate) + "), " +
                      (renderer.blockSize() ? "blocks of " + std::to_string(renderer.blockSize()) + " frames"
                                            : "any block size"));

    // The chain is built from its end to its start, since each stage takes a reference to the one
    // after it. Without a rate change it is just the effect and the sink.
    Sink sink(writer, outIds, name, ClipsOvers(format));
    std::unique_ptr<ResampleStage> back;
    Consumer* afterEffect = &sink;
    if (rate != fileRate) {
        // This converter carries the effect's output channels and the one in front carries its
        // input channels, so their row counts can differ.
        back = std::make_unique<ResampleStage>(rate, fileRate, outIds.size(), sink);
        afterEffect = back.get();
    }
    EffectStage effect(renderer, inIds, outIds, skip, *afterEffect);
    std::unique_ptr<ResampleStage> there;
    Consumer* first = &effect;
    if (rate != fileRate) {
        there = std::make_unique<ResampleStage>(fileRate, rate, inIds.size(), effect);
        first = there.get();
    }

    // Only the size of a read; EffectStage regroups the frames into the effect's own chunks.
    constexpr sf_count_t kChunk = 4096;
    std::vector<float> interleaved(static_cast<std::size_t>(kChunk) * static_cast<std::size_t>(fileChannels));
    Rows rows(inIds.size(), std::vector<float>(static_cast<std::size_t>(kChunk)));
    Progress progress(!o.quiet, reader->frames(), fileRate);
    std::int64_t done = 0;
    for (;;) {
        CheckInterrupted();
        const sf_count_t got = reader->read(interleaved.data(), kChunk);
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        // Picks the fed channels out of the interleaved frames: in a 6-channel file, frame 2 of
        // file channel 4 (from 0) is at 2 * 6 + 4 = 16. After a short read the rows keep old
        // samples past n, which is why n goes along with them.
        for (std::size_t r = 0; r < inIds.size(); ++r)
            for (std::size_t i = 0; i < n; ++i)
                rows[r][i] = interleaved[i * static_cast<std::size_t>(fileChannels) + source[r]];
        first->push(rows, n);
        done += got;
        progress.update(done);
    }
    // The target is the number of frames actually read, not the length the reader reported. It
    // must be set before finish, which sends the converters' remainder and the tail through the
    // chain.
    sink.setTarget(done);
    first->finish();
    progress.finish();
    if (const auto& t = renderer.callbackTally(); t.calls)
        Note(o.quiet, "callback: " + std::to_string(t.auxFrames) + " frames of channel 7 (voice aux) in " +
                          std::to_string(t.calls) + " calls");
    // The audio is complete before the state is read or anything is committed.
    writer.close();
    reader.reset();

    // At least one over means that the peak is above 1, so the logarithm below is positive.
    if (sink.clipped() > 0)
        Note(o.quiet, "warning: " + std::to_string(sink.clipped()) + " samples beyond full scale were clipped in " +
                          audio.shown() + " (" + SampleFormatText(format) + "; peak " + Fixed(sink.peak(), 3) + ", " +
                          Fixed(20.0 * std::log10(sink.peak()), 1) + " dBFS); --bits float keeps them");

    // Read from fx after the whole run, so the blob is the one the effect holds after processing.
    // An empty blob throws before any commit, so OUT isn't put in place either.
    if (state) {
        StateFile saved;
        saved.effectName = name;
        saved.effectVersion = fx->GetVersion();
        saved.blob = ReadState(fx.get());
        if (saved.blob.empty())
            throw ToolError(kExitEffect, name + " returned no settings blob (GetState)");
        const auto bytes = EncodeStateFile(saved);
        WriteAll(state->fd(), bytes.data(), bytes.size(), state->shown());
    }
    // The last point where an interrupt can stop the run with neither output committed.
    CheckInterrupted();
    // What is written in place can still fail half way; renames hardly can.
    for (Destination* d : {&audio, state ? &*state : nullptr})
        if (d && d->inPlace())
            d->commit();
    // Covers the same two destinations as the loop above, with null for a state file not asked
    // for; the inPlace test sends each one to exactly one of the loops.
    for (Destination* d : {&audio, state ? &*state : nullptr})
        if (d && !d->inPlace())
            d->commit();
    Note(o.quiet, "wrote " + audio.shown() + " (" + std::to_string(sink.written()) + " frames)" +
                      (state ? " and " + state->shown() : ""));
    return kExitOk;
}

} // namespace qortool
