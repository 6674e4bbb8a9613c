// The echo reference on Windows: the audio endpoint services (enumerator,
// default render endpoint, audio client in loopback mode, capture service)
// and the audio resampler media object, with the media-type functions
// looked up by name in the DMO runtime the first time they are needed. The
// calling thread's component model belongs to the host: nothing here
// initialises it.
#include "effects/voice/platform/audio_platform.hpp"

#include <windows.h>

// The media-object header first: the audio client's kernel-streaming
// header then skips the records both declare.
#include <mediaobj.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>

#include <cstring>
#include <new>

namespace qortech::voice {
namespace {

// CResamplerMediaObject
constexpr CLSID kClsidResampler = {0xf447b69e, 0x1884, 0x4a7e, {0x80, 0x55, 0x34, 0x6f, 0x74, 0xd6, 0xed, 0xb3}};

// Compares sizes only. The byte copies below also need both structs to keep their fields in the
// same order.
static_assert(sizeof(Guid) == sizeof(GUID));

GUID ToNative(const Guid& g)
{
    GUID n;
    std::memcpy(&n, &g, sizeof n);
    return n;
}

Guid FromNative(const GUID& n)
{
    Guid g;
    std::memcpy(&g, &n, sizeof g);
    return g;
}

// The media-type functions of the DMO runtime, resolved once per process
// (a function-local static is initialised exactly once, whichever threads
// ask first) and kept; the runtime stays loaded.
struct MediaTypeFunctions {
    using Create = HRESULT(WINAPI*)(DMO_MEDIA_TYPE**, DWORD);
    using Delete = HRESULT(WINAPI*)(DMO_MEDIA_TYPE*);
    // Stays null when the runtime or the export is not found, as does remove. Callers test both
    // before using either.
    Create create = nullptr;
    Delete remove = nullptr;
};

template <class Fn>
Fn Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const MediaTypeFunctions& MediaTypes()
{
    // A failed load is kept as well: both pointers then stay null for the life of the process, and
    // no later call tries again.
    static const MediaTypeFunctions functions = [] {
        MediaTypeFunctions f;
        if (HMODULE dmo = LoadLibraryW(L"msdmo.dll")) {
            f.create = Lookup<MediaTypeFunctions::Create>(dmo, "MoCreateMediaType");
            f.remove = Lookup<MediaTypeFunctions::Delete>(dmo, "MoDeleteMediaType");
        }
        return f;
    }();
    return functions;
}

void CopyFormat(const WAVEFORMATEX& n, WaveFormat& f)
{
    f.formatTag = n.wFormatTag;
    f.channels = n.nChannels;
    f.samplesPerSec = n.nSamplesPerSec;
    f.avgBytesPerSec = n.nAvgBytesPerSec;
    f.blockAlign = n.nBlockAlign;
    f.bitsPerSample = n.wBitsPerSample;
    f.extensionSize = n.cbSize;
    // The tag alone is not enough: cbSize must also announce the extension, or the cast would read
    // past the end of a block that holds only the basic header. Otherwise the three extension
    // fields of f keep the values they had.
    if (n.wFormatTag == WAVE_FORMAT_EXTENSIBLE && n.cbSize >= kWaveFormatExtensionSize) {
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(n);
        f.validBitsPerSample = x.Samples.wValidBitsPerSample;
        f.channelMask = x.dwChannelMask;
        f.subFormat = FromNative(x.SubFormat);
    }
}

// Writes f into a native block of `bytes` bytes; the extension only where
// the block has room for it.
void StoreFormat(const WaveFormat& f, WAVEFORMATEX& n, size_t bytes)
{
    n.wFormatTag = f.formatTag;
    n.nChannels = f.channels;
    n.nSamplesPerSec = f.samplesPerSec;
    n.nAvgBytesPerSec = f.avgBytesPerSec;
    n.nBlockAlign = f.blockAlign;
    n.wBitsPerSample = f.bitsPerSample;
    // Both sides must agree: the block needs room and f must carry an extension. A bare 18-byte
    // WAVEFORMATEX block fails the first test, so cbSize becomes 0 and nothing is written beyond
    // the header.
    const bool extension = bytes >= sizeof(WAVEFORMATEXTENSIBLE) && f.extensionSize >= kWaveFormatExtensionSize;
    n.cbSize = extension ? f.extensionSize : 0;
    if (extension) {
        auto& x = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(n);
        x.Samples.wValidBitsPerSample = f.validBitsPerSample;
        x.dwChannelMask = f.channelMask;
        x.SubFormat = ToNative(f.subFormat);
    }
}

// The client's mix format as the bridge sees it, with the block it came in.
struct NativeFormat final : WaveFormat {
    // Owned by this object: task memory from the audio client, released in FreeMixFormat.
    WAVEFORMATEX* native = nullptr;
    // The block's size as first reported. StoreFormat may overwrite cbSize in the block, so the
    // room cannot be worked out from it again later.
    size_t bytes = 0;
};

struct NativeMediaType final : MediaType {
    // Owned by this object and given back to the runtime in DeleteMediaType. CreateMediaType never
    // hands out a wrapper in which it is null.
    DMO_MEDIA_TYPE* native = nullptr;
};

// Undoes the conversion made in Out: the reference holds an IUnknown pointer, so the cast has to
// pass through IUnknown before going down to T. Nothing is checked and no interface is queried;
// the caller must pass a reference to an object that was obtained as T.
template <class T>
T* As(ObjectRef ref)
{
    return static_cast<T*>(static_cast<IUnknown*>(ref));
}

// Hands the new object's reference to the caller, who ends it with Release. A failed call leaves
// null in *out, whatever the native call did to its own pointer.
template <class T>
Status Out(HRESULT hr, T* object, ObjectRef* out)
{
    *out = SUCCEEDED(hr) ? static_cast<IUnknown*>(object) : nullptr;
    return hr;
}

// Holds no data of its own: what a call needs travels in the references and wrappers the caller
// passes back. Native HRESULTs are returned unchanged as Status.
class WindowsPlatform final : public AudioPlatform {
public:
    Status CreateEnumerator(ObjectRef* out) override
    {
        IMMDeviceEnumerator* e = nullptr;
        const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&e));
        return Out(hr, e, out);
    }

    Status GetDefaultRenderEndpoint(ObjectRef enumerator, ObjectRef* out) override
    {
        IMMDevice* d = nullptr;
        const HRESULT hr = As<IMMDeviceEnumerator>(enumerator)->GetDefaultAudioEndpoint(eRender, eMultimedia, &d);
        return Out(hr, d, out);
    }

    Status ActivateAudioClient(ObjectRef device, ObjectRef* out) override
    {
        IAudioClient* c = nullptr;
        const HRESULT hr = As<IMMDevice>(device)->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                                           reinterpret_cast<void**>(&c));
        return Out(hr, c, out);
    }

    Status GetMixFormat(ObjectRef client, WaveFormat** out) override
    {
        *out = nullptr;
        WAVEFORMATEX* native = nullptr;
        const HRESULT hr = As<IAudioClient>(client)->GetMixFormat(&native);
        if (FAILED(hr))
            return hr;
        if (!native)
            return E_POINTER;
        auto* f = new (std::nothrow) NativeFormat;
        if (!f) {
            // No wrapper owns the block yet, so it has to be freed here.
            CoTaskMemFree(native);
            return E_OUTOFMEMORY;
        }
        f->native = native;
        // cbSize counts only the bytes after the header: an extensible format with cbSize 22 gives
        // 18 + 22 = 40, exactly the size of WAVEFORMATEXTENSIBLE.
        f->bytes = sizeof(WAVEFORMATEX) + native->cbSize;
        CopyFormat(*native, *f);
        *out = f;
        return hr;
    }

    // Takes only a non-null pointer from GetMixFormat, since the downcast is unchecked. The native
    // block goes first, while the wrapper still holds its address.
    void FreeMixFormat(WaveFormat* format) override
    {
        auto* f = static_cast<NativeFormat*>(format);
        CoTaskMemFree(f->native);
        delete f;
    }

    Status GetDevicePeriod(ObjectRef client, int64_t* period) override
    {
        // Both periods are in units of 100 ns, so 100000 means 10 ms. Only the default period is
        // passed on, and *period is written even when the call fails.
        REFERENCE_TIME def = 0, min = 0;
        const HRESULT hr = As<IAudioClient>(client)->GetDevicePeriod(&def, &min);
        *period = def;
        return hr;
    }

    Status InitializeClient(ObjectRef client, uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration,
                            int64_t periodicity, const WaveFormat* format) override
    {
        // The format is the one GetMixFormat gave: its rewritten fields go
        // back into the block the client reported.
        auto* f = static_cast<NativeFormat*>(const_cast<WaveFormat*>(format));
        // Must come before Initialize, which reads the native block and not the wrapper's fields.
        // The block is changed although the parameter is const.
        StoreFormat(*f, *f->native, f->bytes);
        return As<IAudioClient>(client)->Initialize(static_cast<AUDCLNT_SHAREMODE>(shareMode), streamFlags,
                                                    bufferDuration, periodicity, f->native, nullptr);
    }

    Status GetCaptureService(ObjectRef client, ObjectRef* out) override
    {
        IAudioCaptureClient* c = nullptr;
        // The audio client grants its services only after Initialize has succeeded, so
        // InitializeClient comes first.
        const HRESULT hr = As<IAudioClient>(client)->GetService(__uuidof(IAudioCaptureClient),
                                                                reinterpret_cast<void**>(&c));
        return Out(hr, c, out);
    }

    bool HasMediaTypeFunctions() override
    {
        const MediaTypeFunctions& f = MediaTypes();
        // Both are required: a media type that could be created but not deleted would leak.
        return f.create && f.remove;
    }

    Status CreateConverter(ObjectRef* out) override
    {
        IMediaObject* m = nullptr;
        const HRESULT hr = CoCreateInstance(kClsidResampler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMediaObject),
                                            reinterpret_cast<void**>(&m));
        return Out(hr, m, out);
    }

    Status FreeStreamingResources(ObjectRef converter) override
    {
        return As<IMediaObject>(converter)->FreeStreamingResources();
    }

    Status AllocateStreamingResources(ObjectRef converter) override
    {
        return As<IMediaObject>(converter)->AllocateStreamingResources();
    }

    Status CreateMediaType(uint32_t formatSize, MediaType** out) override
    {
        *out = nullptr;
        const MediaTypeFunctions& f = MediaTypes();
        if (!f.create || !f.remove)
            return E_FAIL;
        DMO_MEDIA_TYPE* native = nullptr;
        const HRESULT hr = f.create(&native, formatSize);
        if (FAILED(hr))
            return hr;
        if (!native)
            return E_POINTER;
        auto* t = new (std::nothrow) NativeMediaType;
        if (!t) {
            // The record has no wrapper yet; the runtime's own function frees it together with its
            // format block.
            f.remove(native);
            return E_OUTOFMEMORY;
        }
        t->native = native;
        // Taken from the record rather than from the argument, so it states the room the format
        // block really has.
        t->formatSize = native->cbFormat;
        *out = t;
        return hr;
    }

    Status DeleteMediaType(MediaType* type) override
    {
        auto* t = static_cast<NativeMediaType*>(type);
        const MediaTypeFunctions& f = MediaTypes();
        // The wrapper is deleted whatever this returns, so the pointer is dead after the call even
        // on an error.
        const HRESULT hr = f.remove ? f.remove(t->native) : E_FAIL;
        delete t;
        return hr;
    }

    Status SetInputType(ObjectRef converter, uint32_t stream, const MediaType* type) override
    {
        // Flags of 0 set the type rather than merely testing it. Native runs on each call, so
        // edits made to the wrapper's fields since the last call take effect.
        return As<IMediaObject>(converter)->SetInputType(stream, Native(*type), 0);
    }

    Status SetOutputType(ObjectRef converter, uint32_t stream, const MediaType* type) override
    {
        return As<IMediaObject>(converter)->SetOutputType(stream, Native(*type), 0);
    }

    void AddRef(ObjectRef object) override { static_cast<IUnknown*>(object)->AddRef(); }
    void Release(ObjectRef object) override { static_cast<IUnknown*>(object)->Release(); }
    // The leading :: picks the Windows function; without it the method would call itself.
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

private:
    // The media type's fields written into the native record it wraps.
    static const DMO_MEDIA_TYPE* Native(const MediaType& type)
    {
        const auto& t = static_cast<const NativeMediaType&>(type);
        // The reference is const but the record it points to is not, so a const MediaType can
        // still be brought up to date here.
        DMO_MEDIA_TYPE* n = t.native;
        n->majortype = ToNative(t.majorType);
        n->subtype = ToNative(t.subtype);
        n->bFixedSizeSamples = t.fixedSizeSamples;
        n->bTemporalCompression = t.temporalCompression;
        n->lSampleSize = t.sampleSize;
        n->formattype = ToNative(t.formatType);
        // The format is skipped when the record has no block or one too small for the basic
        // header; cbFormat and pbFormat stay as the runtime set them.
        if (n->pbFormat && n->cbFormat >= sizeof(WAVEFORMATEX)) {
            // Clears what StoreFormat may leave unwritten, such as the bytes after the header when
            // no extension is stored.
            std::memset(n->pbFormat, 0, n->cbFormat);
            StoreFormat(t.format, *reinterpret_cast<WAVEFORMATEX*>(n->pbFormat), n->cbFormat);
        }
        return n;
    }
};

} // namespace

AudioPlatform& SystemAudioPlatform()
{
    // Built on the first call and shared by all callers, who must not delete it.
    static WindowsPlatform platform;
    return platform;
}

} // namespace qortech::voice
