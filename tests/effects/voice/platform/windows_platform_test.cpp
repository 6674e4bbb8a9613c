// The Windows back end against the system's audio services; under Wine there
// is no output device. The component model is the host's: these tests set
// it up on their own threads as a host would, and check the bridge without
// it too.
#include "effects/voice/aec_nr_effect.hpp"

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qortech {
namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on a thread of its own inside a single-threaded apartment.
template <class Fn>
void InApartment(Fn&& fn)
{
    std::thread worker([&] {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        fn();
        CoUninitialize();
    });
    worker.join();
}

TEST(WindowsPlatform, WithoutTheComponentModelTheBridgeStopsAtOnce)
{
    // This thread never initialised it and no thread has joined the
    // multithreaded apartment yet (this test runs first): creating the
    // enumerator is refused.
    QorTech_AECNR fx;
    ASSERT_TRUE(fx.Init(2, 44100));
    const voice::EchoReference* ref = fx.echoReference();
    ASSERT_NE(ref, nullptr);
    EXPECT_FALSE(ref->captureOpen());
    EXPECT_EQ(ref->openStatus(), voice::kStatusNotInitialized) << std::hex << ref->openStatus();
    EXPECT_EQ(ref->attempts(), 1);
}

TEST(WindowsPlatform, InitReturnsQuicklyAndPassesAudioWithoutAnOutputDevice)
{
    InApartment([] {
        QorTech_AECNR fx;
        const auto start = Clock::now();
        ASSERT_TRUE(fx.Init(2, 48000));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const voice::EchoReference* ref = fx.echoReference();
        ASSERT_NE(ref, nullptr);
        if (ref->captureOpen())
            GTEST_SKIP() << "skipped: this system has an output device";
        EXPECT_LT(seconds, 0.2);
        EXPECT_EQ(ref->attempts(), 1) << std::hex << ref->openStatus();
        EXPECT_FALSE(ref->converter().configured());

        std::vector<float> in(64, 0.25f), out(64, 0.0f);
        ChannelNode inNode{in.data(), 0, 0, nullptr}, outNode{out.data(), 0, 0, nullptr};
        ASSERT_TRUE(fx.Process(&inNode, &outNode, 64, nullptr));
        EXPECT_EQ(out, in);
    });
}

TEST(WindowsPlatform, MediaTypeFunctionsResolveOnceForEveryThread)
{
    voice::AudioPlatform& p = voice::SystemAudioPlatform();
    std::vector<std::thread> threads;
    std::vector<char> found(4, 0);
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = p.HasMediaTypeFunctions(); });
    for (auto& t : threads)
        t.join();
    for (char f : found)
        EXPECT_TRUE(f);

    voice::MediaType* type = nullptr;
    ASSERT_EQ(p.CreateMediaType(40, &type), voice::kStatusOk);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->formatSize, 40u);
    EXPECT_EQ(p.DeleteMediaType(type), voice::kStatusOk);
}

TEST(WindowsPlatform, TheResamplerAcceptsTheConverterTypes)
{
    InApartment([] {
        for (uint32_t channels : {1u, 2u, 6u}) {
            voice::ResamplerHolder r(voice::SystemAudioPlatform());
            const bool ok = r.Configure(44100, 48000, channels);
            if (!ok && !r.resampler()) {
                // Not every system registers the resampler object.
                std::printf("skipped: no resampler object on this system\n");
                return;
            }
            EXPECT_TRUE(ok) << channels;
        }
    });
}

} // namespace
} // namespace qortech
