// The LV2 entry point of qortech64.lv2: one descriptor per entry of the
// generated plugin table, each driving an Instance over the library's three
// exports. State is every parameter by name (atom:String) and, for effects
// that keep one, the settings blob (atom:Chunk).
#include "plugin_table.hpp"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qorlv2 {
namespace {

// Save and Restore both look state up under these two URIs, so changing either string makes
// sessions already saved with it unreadable.
constexpr const char* kBlobKey = "urn:qortech64:state#blob";
constexpr const char* kValuesKey = "urn:qortech64:state#parameters";

// What the host holds as LV2_Handle from Instantiate until Cleanup. The ids are filled only when
// the host offers urid:map; otherwise map stays null, and Save and Restore stop on that before
// using them.
struct Handle {
    std::unique_ptr<Instance> instance;
    LV2_URID_Map* map = nullptr;
    LV2_URID blobKey = 0, valuesKey = 0, chunk = 0, string = 0;
};

Handle* Cast(LV2_Handle h) { return static_cast<Handle*>(h); }

// The scan stops at the table's null uri, so an empty table is fine and an unknown uri gives null.
const PluginRecord* FindRecord(const char* uri)
{
    for (const PluginRecord* s = kPlugins; s->uri; ++s)
        if (std::strcmp(s->uri, uri) == 0)
            return s;
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* /*bundle*/,
                       const LV2_Feature* const* features)
{
    // All descriptors share these callbacks, so the URI is what tells which table entry to build.
    const PluginRecord* record = FindRecord(descriptor->URI);
    if (!record)
        return nullptr;
    // The caller is a C host, so running out of memory becomes a null handle here; record sits
    // outside the block so that the handler can name it.
    try {
        auto handle = std::make_unique<Handle>();
        std::string error;
        handle->instance = Instance::Create(LibraryApi(), *record, rate, &error);
        if (!handle->instance) {
            std::fprintf(stderr, "qortech64.lv2: %s: %s\n", record->uri, error.c_str());
            return nullptr;
        }
        // The feature array ends at a null pointer, and a null array counts as empty.
        for (const LV2_Feature* const* f = features; f && *f; ++f)
            if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
                handle->map = static_cast<LV2_URID_Map*>((*f)->data);
        if (LV2_URID_Map* m = handle->map) {
            handle->blobKey = m->map(m->handle, kBlobKey);
            handle->valuesKey = m->map(m->handle, kValuesKey);
            handle->chunk = m->map(m->handle, LV2_ATOM__Chunk);
            handle->string = m->map(m->handle, LV2_ATOM__String);
        }
        // Ownership passes to the host; on the earlier returns the unique_ptr frees the handle.
        return handle.release();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qortech64.lv2: %s: out of memory\n", record->uri);
        return nullptr;
    }
}

// Port numbers are the indices EffectTtl writes: audio inputs, audio outputs, controls, then
// latency. For stereo in and out, 0-1 are inputs, 2-3 outputs, and controls start at 4.
void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Cast(h)->instance->Connect(port, data); }

void Activate(LV2_Handle h)
{
    try {
        Cast(h)->instance->Activate();
    } catch (const std::bad_alloc&) {
        // Keeps the effect it had.
    }
}

void Run(LV2_Handle h, uint32_t frames) { Cast(h)->instance->Run(frames); }

void Cleanup(LV2_Handle h) { delete Cast(h); }

// Stores the blob first, if the effect keeps one, then the parameters. An empty blob fails the
// whole save, so no state is reported as saved without it.
LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t /*flags*/,
                      const LV2_Feature* const* /*features*/)
{
    Handle& self = *Cast(h);
    if (!self.map)
        return LV2_STATE_ERR_NO_FEATURE;
    try {
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (self.instance->KeepsBlob()) {
            const std::vector<unsigned char> blob = self.instance->SaveBlob();
            if (blob.empty())
                return LV2_STATE_ERR_UNKNOWN;
            // LV2_STATE_SUCCESS is zero, so only a failure returns here.
            if (const auto status = store(state, self.blobKey, blob.data(), blob.size(), self.chunk, flags))
                return status;
        }
        const std::string values = self.instance->SaveParameters();
        // The size counts the terminating zero, as atom:String requires: 10 characters are stored
        // as 11 bytes.
        return store(state, self.valuesKey, values.c_str(), values.size() + 1, self.string, flags);
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t /*flags*/,
                         const LV2_Feature* const* /*features*/)
{
    Handle& self = *Cast(h);
    if (!self.map)
        return LV2_STATE_ERR_NO_FEATURE;
    try {
        size_t blobSize = 0, textSize = 0;
        uint32_t blobType = 0, textType = 0, flags = 0;
        // A missing key comes back as null, which is not an error. The returned flags are not
        // used.
        const void* blob = retrieve(state, self.blobKey, &blobSize, &blobType, &flags);
        const void* text = retrieve(state, self.valuesKey, &textSize, &textType, &flags);
        // Both types are checked before the instance is touched, so a mismatch leaves its settings
        // as they were.
        if ((blob && blobType != self.chunk) || (text && textType != self.string))
            return LV2_STATE_ERR_BAD_TYPE;
        // The copy ends at the first zero byte or at textSize, so 11 stored bytes give 10
        // characters and text without a terminator is not read past its end.
        std::string parameters;
        if (text)
            parameters.assign(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), textSize));
        // Nothing retrieved: back to the effect's own settings.
        return self.instance->Restore(blob, blobSize, text ? &parameters : nullptr) ? LV2_STATE_SUCCESS
                                                                                    : LV2_STATE_ERR_UNKNOWN;
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* ExtensionData(const char* uri)
{
    // Static, because the host keeps using the pointer after this returns.
    static const LV2_State_Interface state{Save, Restore};
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

std::vector<LV2_Descriptor> MakeDescriptors()
{
    std::vector<LV2_Descriptor> list;
    // The uri pointers are borrowed from kPlugins, which lives as long as the binary. The null
    // slot is deactivate, which LV2 lets a plugin omit.
    for (const PluginRecord* s = kPlugins; s->uri; ++s)
        list.push_back({s->uri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData});
    return list;
}

} // namespace
} // namespace qorlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    // Built on the first call and never changed afterwards, so the addresses handed to the host
    // stay valid.
    static const std::vector<LV2_Descriptor> descriptors = qorlv2::MakeDescriptors();
    // Null past the end tells the host to stop asking: with three plugins, indices 0 to 2 give
    // descriptors and 3 gives null.
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}
