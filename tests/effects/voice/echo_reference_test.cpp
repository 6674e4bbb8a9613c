// The echo-reference bridge through a scripted platform: the order of calls,
// the formats and media types handed over, the retry policy and the release
// of everything obtained.
#include "effects/voice/aec_nr_effect.hpp"
#include "effects/voice/echo_reference.hpp"
#include "effects/voice/fake_platform.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qortest {
namespace {

using Calls = std::vector<std::string>;

// One attempt that opens the capture, as logged.
Calls OpenedAttempt(int n = 1)
{
    // The log names objects by kind and number, so n picks the set of objects whose calls are
    // expected.
    const std::string e = "enumerator" + std::to_string(n), d = "device" + std::to_string(n),
                      c = "client" + std::to_string(n), k = "capture" + std::to_string(n);
    // The enumerator goes as soon as the endpoint is known, the device at the very end. Client and
    // capture gain a second reference for the keeper before the attempt drops its own, so each
    // goes from 1 to 2 and back to 1 and stays alive.
    return {"CreateEnumerator",
            "GetDefaultRenderEndpoint(" + e + ")",
            "Release(" + e + ")",
            "ActivateAudioClient(" + d + ")",
            "GetMixFormat(" + c + ")",
            "GetDevicePeriod(" + c + ")",
            "InitializeClient(" + c + ",0,0x20000,100000,0)",
            "GetCaptureService(" + c + ")",
            "AddRef(" + c + ")",
            "AddRef(" + k + ")",
            "FreeMixFormat",
            "Release(" + k + ")",
            "Release(" + c + ")",
            "Release(" + d + ")"};
}

Calls Concat(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Streaming resources are freed before the types change and allocated after both are set. Each
// media type is deleted right after its set call, so at most one exists at a time. The names say
// converter1, so the list fits only the first converter a platform hands out.
const Calls kConfigureConverter = {
    "HasMediaTypeFunctions",
    "CreateConverter",
    "FreeStreamingResources(converter1)",
    "CreateMediaType(40)",
    "SetInputType(converter1,0)",
    "DeleteMediaType",
    "CreateMediaType(40)",
    "SetOutputType(converter1,0)",
    "DeleteMediaType",
    "AllocateStreamingResources(converter1)",
};

// The media type the converter must get, field by field.
void ExpectConverterType(const MediaType& t, uint32_t ch, uint32_t rate)
{
    EXPECT_EQ(t.majorType, kMediaTypeAudio);
    // Compared with a literal as well, so a wrong value in the constant itself cannot pass
    // unnoticed. The format GUID below is spelled out for the same reason.
    EXPECT_EQ(t.majorType.data1, 0x73647561u);
    EXPECT_EQ(t.subtype, AudioGuid(1));
    EXPECT_TRUE(t.fixedSizeSamples);
    EXPECT_FALSE(t.temporalCompression);
    // One 32-bit sample per channel: 8 bytes for stereo, 24 for six channels. It must agree with
    // blockAlign further down.
    EXPECT_EQ(t.sampleSize, ch * 4);
    const Guid waveFormat = {0x05589F81u, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
    EXPECT_EQ(t.formatType, waveFormat);
    EXPECT_EQ(t.formatSize, 40u);
    const WaveFormat& f = t.format;
    // Six channels need the extensible form; the other counts use the plain float tag 3. The
    // format block is 40 bytes in both cases, but the extension fields are checked only for six.
    EXPECT_EQ(f.formatTag, ch == 6 ? 0xFFFE : 3);
    EXPECT_EQ(f.channels, ch);
    EXPECT_EQ(f.samplesPerSec, rate);
    EXPECT_EQ(f.bitsPerSample, 32);
    EXPECT_EQ(f.blockAlign, ch * 32 / 8);
    // Block size times rate, for example 8 * 44100 = 352800 bytes per second for stereo.
    EXPECT_EQ(f.avgBytesPerSec, ch * 32 / 8 * rate);
    if (ch == 6) {
        EXPECT_EQ(f.extensionSize, 22);
        EXPECT_EQ(f.validBitsPerSample, 32);
        EXPECT_EQ(f.channelMask, 0x3Fu);
        EXPECT_EQ(f.subFormat, AudioGuid(3));
    }
}

// Three counters, because mix formats and media types are given back through functions of their
// own and do not appear among the references.
void ExpectNothingHeld(const FakePlatform& p)
{
    EXPECT_EQ(p.LiveRefs(), 0);
    EXPECT_EQ(p.liveFormats, 0);
    EXPECT_EQ(p.liveMediaTypes, 0);
}

TEST(EchoReference, OpensTheLoopbackCaptureAndConfiguresTheConverterInOrder)
{
    FakePlatform p;
    {
        // The constructor does all the opening and configuring, so the log is already complete on
        // the next line. The inner block ends the object's life while the platform is still there
        // to be examined.
        EchoReference ref(p, 48000);
        EXPECT_EQ(p.calls, Concat(OpenedAttempt(), kConfigureConverter));
        EXPECT_TRUE(ref.captureOpen());
        EXPECT_EQ(ref.attempts(), 1);
        EXPECT_TRUE(p.sleeps.empty());
        EXPECT_EQ(ref.mixRate(), 44100u);
        EXPECT_EQ(ref.mixChannels(), 2u);

        // The integer mix format was rewritten to float before the client saw it.
        ASSERT_EQ(p.initializedFormats.size(), 1u);
        const WaveFormat& f = p.initializedFormats[0];
        EXPECT_EQ(f.formatTag, 0xFFFE);
        EXPECT_EQ(f.subFormat, AudioGuid(3));
        EXPECT_EQ(f.bitsPerSample, 32);
        EXPECT_EQ(f.validBitsPerSample, 32);
        // The sizes must follow the rewrite to 32 bits: 2 channels * 4 bytes = 8. A block size
        // left from the integer format would contradict bitsPerSample.
        EXPECT_EQ(f.blockAlign, 8);
        EXPECT_EQ(f.avgBytesPerSec, 8u * 44100u);
        EXPECT_EQ(f.channelMask, 0x3u);

        ASSERT_EQ(p.inputTypes.size(), 1u);
        ASSERT_EQ(p.outputTypes.size(), 1u);
        // The converter runs from the mix rate to the effect's rate with the channel count
        // unchanged.
        ExpectConverterType(p.inputTypes[0], 2, 44100);
        ExpectConverterType(p.outputTypes[0], 2, 48000);
        const ResamplerHolder& r = ref.converter();
        EXPECT_TRUE(r.configured());
        EXPECT_EQ(r.bufferFrames(), 2048u);
        EXPECT_EQ(r.inputRate(), 44100u);
        EXPECT_EQ(r.outputRate(), 48000u);

        // Held: the client, its capture service and the converter, once each.
        EXPECT_EQ(p.LiveRefs("client"), 1);
        EXPECT_EQ(p.LiveRefs("capture"), 1);
        EXPECT_EQ(p.LiveRefs("converter"), 1);
        // The total matches the three single counts above, so no enumerator or device is still
        // held.
        EXPECT_EQ(p.LiveRefs(), 3);
        EXPECT_EQ(p.liveFormats, 0);
        EXPECT_EQ(p.liveMediaTypes, 0);
        // Emptied here so that the log afterwards holds the destructor's calls alone.
        p.calls.clear();
    }
    // Teardown runs from the converter to the client, and the capture service goes before the
    // client it was obtained from.
    const Calls release = {"FreeStreamingResources(converter1)", "Release(converter1)", "Release(capture1)",
                           "Release(client1)"};
    EXPECT_EQ(p.calls, release);
    ExpectNothingHeld(p);
}

TEST(EchoReference, SixChannelMixGetsExtensibleTypesAndOtherCountsNoConverter)
{
    // Four and eight channels still open the capture; they just get no converter, because the
    // count is refused before one is created.
    struct Case {
        uint16_t channels;
        bool converter;
    } cases[] = {{1, true}, {6, true}, {4, false}, {8, false}};
    for (const Case& c : cases) {
        FakePlatform p;
        p.mixFormat = FakePlatform::IntegerMix(c.channels, 48000);
        {
            // The rates run the other way from the previous test, 48000 down to 44100.
            EchoReference ref(p, 44100);
            EXPECT_TRUE(ref.captureOpen()) << c.channels;
            EXPECT_EQ(ref.converter().configured(), c.converter) << c.channels;
            EXPECT_EQ(p.Count("CreateConverter"), c.converter ? 1 : 0) << c.channels;
            if (c.converter) {
                ExpectConverterType(p.inputTypes.at(0), c.channels, 48000);
                ExpectConverterType(p.outputTypes.at(0), c.channels, 44100);
            }
        }
        ExpectNothingHeld(p);
    }
}

TEST(EchoReference, FloatAndPlainFormatsPassUnchanged)
{
    // Starts from the integer mix, so the fields that depend on the sample size have to be changed
    // by hand: 2 channels * 4 bytes = 8.
    WaveFormat floatMix = FakePlatform::IntegerMix(2, 48000);
    floatMix.subFormat = kSubtypeIeeeFloat;
    floatMix.bitsPerSample = floatMix.validBitsPerSample = 32;
    floatMix.blockAlign = 8;
    floatMix.avgBytesPerSec = 8 * 48000;
    WaveFormat plainPcm{};
    // Integer samples under the plain PCM tag are not rewritten to float. The client is then
    // initialised with 16-bit samples, 2 * 2 = 4 bytes per frame.
    plainPcm.formatTag = kWaveFormatPcm;
    plainPcm.channels = 2;
    plainPcm.samplesPerSec = 48000;
    plainPcm.bitsPerSample = 16;
    plainPcm.blockAlign = 4;
    plainPcm.avgBytesPerSec = 4 * 48000;
    for (const WaveFormat& mix : {floatMix, plainPcm}) {
        FakePlatform p;
        p.mixFormat = mix;
        EchoReference ref(p, 48000);
        ASSERT_EQ(p.initializedFormats.size(), 1u);
        const WaveFormat& f = p.initializedFormats[0];
        EXPECT_EQ(f.formatTag, mix.formatTag);
        EXPECT_EQ(f.bitsPerSample, mix.bitsPerSample);
        EXPECT_EQ(f.blockAlign, mix.blockAlign);
        EXPECT_EQ(f.subFormat, mix.subFormat);
    }
}

TEST(EchoReference, RetriesTransientFailuresWithWaitsBetweenAttemptsOnly)
{
    // Fails three times at initialisation, then opens: four attempts, three
    // waits, and every failed attempt gives back what it obtained.
    FakePlatform p;
    // Entries in next are used up one per call, so the fourth InitializeClient succeeds. An
    // unsupported format counts as transient here, like the general failure.
    p.next["InitializeClient"] = {kStatusFail, kStatusFail, kStatusUnsupportedFormat};
    {
        EchoReference ref(p, 48000);
        EXPECT_TRUE(ref.captureOpen());
        EXPECT_EQ(ref.attempts(), 4);
        // The wait stays at 100 and does not grow from one attempt to the next.
        EXPECT_EQ(p.sleeps, (std::vector<uint32_t>{100, 100, 100}));
        EXPECT_EQ(p.Count("CreateEnumerator"), 4);
        EXPECT_EQ(p.Count("FreeMixFormat"), 4);
        EXPECT_EQ(p.Count("Release(enumerator"), 4);
        EXPECT_EQ(p.Count("Release(device"), 4);
        EXPECT_EQ(p.LiveRefs(), 3); // the fourth attempt's client and capture, the converter
        EXPECT_EQ(p.liveFormats, 0);
    }
    ExpectNothingHeld(p);

    // Ten failures: ten attempts, nine waits (none after the last), nothing
    // configured and nothing left held.
    struct Step {
        const char* call;
        size_t frees; // mix formats freed per attempt
    } steps[] = {{"CreateEnumerator", 0}, {"GetDefaultRenderEndpoint", 0}, {"ActivateAudioClient", 0},
                 {"GetMixFormat", 0},     {"GetDevicePeriod", 1},          {"InitializeClient", 1},
                 {"GetCaptureService", 1}};
    // The steps stand in call order, and frees turns to 1 once GetMixFormat has succeeded. A
    // failing GetDevicePeriod thus gives 10 * 1 = 10 freed formats, a failing GetMixFormat none.
    for (const Step& s : steps) {
        FakePlatform q;
        q.always[s.call] = kStatusFail;
        {
            EchoReference ref(q, 48000);
            EXPECT_FALSE(ref.captureOpen()) << s.call;
            EXPECT_EQ(ref.openStatus(), kStatusFail) << s.call;
            EXPECT_EQ(ref.attempts(), 10) << s.call;
            EXPECT_EQ(q.sleeps, std::vector<uint32_t>(9, 100)) << s.call;
            EXPECT_EQ(q.Count("FreeMixFormat"), static_cast<int>(10 * s.frees)) << s.call;
            // This is the first call of the converter setup, so a count of 0 shows that the setup
            // was never entered.
            EXPECT_EQ(q.Count("HasMediaTypeFunctions"), 0) << s.call;
            EXPECT_FALSE(ref.converter().configured()) << s.call;
            // Checked while the reference still exists: the failed attempts clean up after
            // themselves and do not leave it to the destructor. The second check covers the
            // destructor.
            ExpectNothingHeld(q);
        }
        ExpectNothingHeld(q);
    }
}

TEST(EchoReference, FailuresThatCannotChangeEndTheRetriesAtOnce)
{
    struct Case {
        const char* call;
        Status status;
    } cases[] = {
        {"CreateEnumerator", kStatusNotInitialized},    {"CreateEnumerator", kStatusClassNotRegistered},
        {"CreateEnumerator", kStatusServiceNotRunning}, {"CreateEnumerator", kStatusModuleNotFound},
        {"GetDefaultRenderEndpoint", kStatusNotFound},  {"ActivateAudioClient", kStatusNotFound},
    };
    for (const Case& c : cases) {
        FakePlatform p;
        // The failure is permanent, so a retry would fail too and be counted. A single attempt
        // with no wait shows that the status ended the loop; kStatusFail from the same calls is
        // tried ten times.
        p.always[c.call] = c.status;
        {
            EchoReference ref(p, 48000);
            EXPECT_FALSE(ref.captureOpen()) << c.call;
            EXPECT_EQ(ref.openStatus(), c.status) << c.call;
            EXPECT_EQ(ref.attempts(), 1) << c.call;
            EXPECT_TRUE(p.sleeps.empty()) << c.call;
        }
        ExpectNothingHeld(p);
    }
}

TEST(EchoReference, ConverterFailuresReleaseItAndFreeEveryMediaType)
{
    struct Case {
        const char* call;
        // Deletions must equal this number. SetOutputType fails with the second type in hand, so
        // 2; a failing CreateMediaType produces none to delete.
        int mediaTypes; // created before the failure
    } cases[] = {{"SetInputType", 1}, {"SetOutputType", 2}, {"CreateMediaType", 0}};
    for (const Case& c : cases) {
        FakePlatform p;
        p.always[c.call] = kStatusTypeNotAccepted;
        {
            EchoReference ref(p, 48000);
            // A converter failure does not undo the capture. Callers have to ask for the two
            // states separately.
            EXPECT_TRUE(ref.captureOpen()) << c.call;
            EXPECT_FALSE(ref.converter().configured()) << c.call;
            EXPECT_EQ(ref.converter().resampler(), nullptr) << c.call;
            EXPECT_EQ(p.Count("DeleteMediaType"), c.mediaTypes) << c.call;
            EXPECT_EQ(p.liveMediaTypes, 0) << c.call;
            EXPECT_EQ(p.LiveRefs("converter"), 0) << c.call;
            EXPECT_EQ(p.Count("AllocateStreamingResources"), 0) << c.call;
        }
        ExpectNothingHeld(p);
    }

    // Without the media-type functions nothing is created at all.
    FakePlatform p;
    p.mediaTypeFunctions = false;
    {
        EchoReference ref(p, 48000);
        EXPECT_TRUE(ref.captureOpen());
        EXPECT_FALSE(ref.converter().configured());
        EXPECT_EQ(p.Count("CreateConverter"), 0);
        EXPECT_EQ(p.Count("CreateMediaType"), 0);
    }
    ExpectNothingHeld(p);

    // A converter that cannot be created, or cannot allocate: not configured,
    // and nothing stays held once the reference is gone.
    for (const char* call : {"CreateConverter", "AllocateStreamingResources"}) {
        FakePlatform q;
        q.always[call] = kStatusOutOfMemory;
        {
            EchoReference ref(q, 48000);
            // No reference count is checked inside the block: after a failed allocation the holder
            // may keep its converter until it is destroyed.
            EXPECT_FALSE(ref.converter().configured()) << call;
        }
        ExpectNothingHeld(q);
    }
}

TEST(ResamplerHolder, ValidatesComparesAndStoresOnlyAfterSuccess)
{
    FakePlatform p;
    ResamplerHolder r(p);
    // Refused channels leave nothing stored, so the next valid call with the
    // same rates really configures.
    EXPECT_FALSE(r.Configure(44100, 48000, 4));
    EXPECT_EQ(r.inputRate(), 0u);
    EXPECT_EQ(r.bufferFrames(), 0u);
    // The channel count is checked before the platform is asked for anything.
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(r.Configure(44100, 48000, 2));
    EXPECT_TRUE(r.configured());
    EXPECT_EQ(p.calls, kConfigureConverter);

    // The same configuration again touches nothing.
    p.calls.clear();
    EXPECT_TRUE(r.Configure(44100, 48000, 2));
    EXPECT_TRUE(p.calls.empty());

    // A change of the input rate alone is seen and reconfigures the same object.
    EXPECT_TRUE(r.Configure(32000, 48000, 2));
    // The log was emptied before the identical call, which added nothing, so these counts belong
    // to the rate change alone.
    EXPECT_EQ(p.Count("CreateConverter"), 0);
    EXPECT_EQ(p.Count("SetInputType"), 1);
    EXPECT_EQ(p.inputTypes.back().format.samplesPerSec, 32000u);
    EXPECT_EQ(r.inputRate(), 32000u);

    // A failed reconfiguration releases the converter and forgets the old one.
    p.calls.clear();
    // One failure is queued, so the second attempt with the same arguments can succeed.
    p.next["SetOutputType"] = {kStatusTypeNotAccepted};
    EXPECT_FALSE(r.Configure(32000, 44100, 2));
    EXPECT_FALSE(r.configured());
    EXPECT_EQ(p.LiveRefs("converter"), 0);
    // The failed call had the same input rate as the last good one, so 32000 is still reported
    // although no converter is left. The rates alone do not say whether one is configured.
    EXPECT_EQ(r.inputRate(), 32000u);
    EXPECT_TRUE(r.Configure(32000, 44100, 2));
    // The log covers both calls since the failure was queued. The failed one reused the old
    // converter, the repeat had to create a new one: 1 in total.
    EXPECT_EQ(p.Count("CreateConverter"), 1);
    // An explicit release, because r is still in scope when the counts are checked.
    r.Release();
    ExpectNothingHeld(p);
}

TEST(EchoReference, AecNrReplacesItsReferenceAtEveryInitAndReleasesItWhenDestroyed)
{
    // Declared before the effect, so it is destroyed after it and can still take the release calls
    // if the test ends early.
    FakePlatform p;
    auto fx = std::make_unique<qortech::QorTech_AECNR>(p);
    // Construction opens nothing. The pointer stays null until the first Init, so it must not be
    // followed before then.
    EXPECT_EQ(fx->echoReference(), nullptr);
    EXPECT_EQ(p.LiveRefs(), 0);
    EXPECT_TRUE(fx->Init(2, 48000));
    EXPECT_TRUE(fx->echoReference()->captureOpen());
    EXPECT_EQ(fx->echoReference()->effectRate(), 48000u);
    EXPECT_EQ(p.LiveRefs(), 3);

    // The next Init opens a new reference, then releases the first one's
    // converter, capture service and client.
    p.calls.clear();
    EXPECT_TRUE(fx->Init(2, 44100));
    EXPECT_EQ(fx->echoReference()->effectRate(), 44100u);
    EXPECT_EQ(p.LiveRefs(), 3);
    EXPECT_EQ(p.LiveRefs("client1"), 0);
    EXPECT_EQ(p.LiveRefs("client2"), 1);
    // The old reference's releases are the last four calls, after the new one has been opened, so
    // both are held for a moment. Taking the tail needs at least four logged calls.
    const Calls tail(p.calls.end() - 4, p.calls.end());
    EXPECT_EQ(tail, (Calls{"FreeStreamingResources(converter1)", "Release(converter1)", "Release(capture1)",
                           "Release(client1)"}));

    // A failed open still gives a working pass-through effect.
    p.always["CreateEnumerator"] = kStatusServiceNotRunning;
    EXPECT_TRUE(fx->Init(2, 48000));
    EXPECT_FALSE(fx->echoReference()->captureOpen());
    // The old reference is given up even though the new one failed to open, so nothing of the
    // earlier capture lives on.
    EXPECT_EQ(p.LiveRefs(), 0);
    EXPECT_TRUE(fx->Init(2, 48000));
    fx.reset();
    ExpectNothingHeld(p);
}

} // namespace
} // namespace qortest
