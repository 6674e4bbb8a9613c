// The tuning utility: typed, ranged controls with labels, groups and
// properties over a DSP engine, the technology's info store, the engine's
// memory blocks and the filter designers attached after the own controls.
//
// Everything here stays inside the library: effects that own a utility
// publish its controls to hosts through the parameter adapter (adapter.hpp).
#pragma once

#include "dsp/status.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qortech {

class IQorTechUtilityDesigner; // designers/designer.hpp

// Longest text a property, a utility string or a caller's text is read to.
inline constexpr size_t kQorTextMax = 255;

enum PropertyType : uint32_t {
    kPropertyInt = 0,
    kPropertyFloat = 1,
    kPropertyString = 2,
};

// A typed value: a type word and a 256-byte payload (Int: i32 in bytes 0-3,
// Float: an IEEE single in bytes 0-3, String: at most 255 characters and a
// NUL). Always copied whole; a default value is Int 0 with a zero payload.
struct PropertyValue {
    uint32_t type = kPropertyInt;
    unsigned char payload[256] = {};

    static PropertyValue Int(int32_t value);
    static PropertyValue Float(float value);
    static PropertyValue String(const char* text);

    // The first four payload bytes read as the given type, whatever the type
    // word says (the utilities read payloads by the control's type).
    int32_t AsInt() const;
    float AsFloat() const;
    uint32_t Bits() const;
    void SetInt(int32_t value);
    void SetFloat(float value);
    // Stores at most 255 characters of text (null reads as empty) and a NUL
    // after the last one; the type becomes String.
    void SetString(const char* text);
    void SetString(std::string_view text);
    // The payload as text: up to its first NUL, never more than 255 bytes.
    std::string_view Text() const;
};
static_assert(sizeof(PropertyValue) == 260 && alignof(PropertyValue) == 4, "PropertyValue is 260 bytes");

// An owned text of at most 255 characters; copies are deep.
class QorUtilString {
public:
    QorUtilString() = default;
    QorUtilString(const char* text); // NOLINT: tables of specs are written with literals
    QorUtilString(const QorUtilString&) = default;
    QorUtilString(QorUtilString&&) noexcept = default;
    QorUtilString& operator=(const QorUtilString&) = default;
    QorUtilString& operator=(QorUtilString&&) noexcept = default;
    virtual ~QorUtilString();

    // Takes length characters of text, stopping early at a NUL or at 255.
    void Assign(const char* text, size_t length);
    const char* Text() const { return text_.c_str(); }

private:
    std::string text_;
};

// One value of an enumerated control.
struct EnumEntry {
    QorUtilString label; // display text
    QorUtilString name;  // value string of named parameter access
    int32_t value = 0;   // the integer the control takes
};

// Control property ids.
enum ControlPropertyId : int32_t {
    kPropLabel = 0,   // String
    kPropName = 1,    // String: the parameter name
    kPropFlags = 2,   // Int: kControlFlag* bits
    kPropGroup = 3,   // Int: group index (GetGroupName)
    kPropMinimum = 4, // Int or Float, as the default
    kPropMaximum = 5,
    kPropStep = 6,
    kPropDefault = 7,
    kPropEnumCount = 8, // Int: entries of an enumeration, 0 otherwise
};

inline constexpr int32_t kControlFlagSwitch = 1;
inline constexpr int32_t kControlFlagFrequency = 2; // the designers' frequency controls
inline constexpr int32_t kControlFlagDecibel = 4;

// The static record a control is created from.
struct ControlSpec {
    QorUtilString label;
    QorUtilString name;
    int32_t group = 0;
    PropertyValue minimum;
    PropertyValue maximum;
    PropertyValue step;
    PropertyValue defaultValue;
    int32_t flags = 0;
    int32_t enumCount = 0;
    const EnumEntry* enumEntries = nullptr; // enumCount entries, null when 0
};

// Specs of the two control types: Int for switches, sizes and enumerations,
// Float for gains, levels and ratios (minimum, maximum, step and default
// share the type).
ControlSpec IntControl(const char* label, const char* name, int32_t group, int32_t minimum, int32_t maximum,
                       int32_t step, int32_t defaultValue, int32_t flags, std::span<const EnumEntry> entries = {});
ControlSpec FloatControl(const char* label, const char* name, int32_t group, float minimum, float maximum, float step,
                         float defaultValue, int32_t flags);

// Info ids of the info store.
enum InfoId : int32_t {
    kInfoDisplayName = 0,       // String
    kInfoTag = 1,               // String: prefix of the parameter names
    kInfoTechnologyVersion = 2, // String "%d.%d.%d.%d"
    kInfoModuleVersion = 3,     // String "%d.%d.%d.%d"
    kInfoInputChannels = 4,
    kInfoOutputChannels = 5,
    kInfoReserved = 7,
    kInfoBlockLength = 8, // reported as the effect's input block size
    kInfoBlockLengthCopy = 9,
    kInfoNegotiatedBlock = 10, // changed only by NegotiateBlockSize
    kInfoOutputBlockSize = 11, // reported as the effect's output block size
};

// What a utility says about its technology; the six integers fill info ids
// 4, 5, 7, 8, 9 and 11 in this order (and 10 gets the block length too).
struct UtilityDescription {
    QorUtilString displayName;
    QorUtilString tag;
    QorUtilString technologyVersion;
    QorUtilString moduleVersion;
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
    int32_t reserved = 0;
    int32_t blockLength = 0;
    int32_t blockLengthCopy = 0;
    int32_t outputBlockSize = 0;
};

// A 64-bit sample format word: bits per sample in the low half, then the
// floating-point flag (1: float samples, 0: fixed point), a second flag that
// is 1 in every format used, and two zero bytes.
struct SampleFormat {
    uint32_t bitsPerSample = 0;
    uint8_t floatingPoint = 0;
    uint8_t secondFlag = 0;
    uint8_t zero[2] = {};

    uint64_t Word() const;
    static SampleFormat FromWord(uint64_t word);
    friend bool operator==(const SampleFormat& a, const SampleFormat& b) { return a.Word() == b.Word(); }
};
static_assert(sizeof(SampleFormat) == 8, "SampleFormat is a 64-bit word");

// 32-bit float samples, the one format the utilities accept: 20 00 00 00 01 01 00 00.
inline constexpr SampleFormat kFloat32Format{32, 1, 1, {0, 0}};

// What a utility processes: channel-count pointers to frame-count samples.
struct AudioBufferSet {
    uint32_t channels = 0;
    uint32_t frames = 0;
    SampleFormat format;
    float** buffers = nullptr;
};

// The tuning-utility interface, in slot order. Integer results: kQorOk,
// kQorInvalid for an invalid index, id or argument, kQorOutOfRange for a
// designer index beyond every designer. Out-arguments are left untouched on
// failure.
class IQorTechUtility {
public:
    virtual ~IQorTechUtility() = default;
    // False when the id was found (and copied to out), true when it is absent.
    virtual bool GetInfo(int32_t id, PropertyValue* out) = 0;
    virtual bool GetSampleRate(int32_t index, uint32_t* out) = 0;   // true when index is in range
    virtual bool GetSampleFormat(int32_t index, uint64_t* out) = 0; // true when index is in range
    virtual void NegotiateBlockSize(uint32_t* frames) = 0;
    virtual int32_t Prepare(uint32_t sampleRate, bool* othersChanged) = 0;
    virtual int32_t ProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) = 0;
    virtual void ApplyDefaults() = 0;
    // Own controls plus every attached designer's controls.
    virtual int32_t GetControlCount() = 0;
    virtual int32_t GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out) = 0;
    virtual int32_t GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out) = 0;
    // othersChanged is set when the change altered other controls' values.
    virtual int32_t SetControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) = 0;
    virtual int32_t GetControlValue(int32_t index, PropertyValue* out) = 0;
    virtual int32_t ReservedQueryA(int32_t query, void* data) = 0;
    virtual bool ReservedQueryB(int32_t query, void* data) = 0;
    // Writes the group's name into out (outSize bytes, always NUL-terminated
    // when outSize > 0, cut to fit).
    virtual bool GetGroupName(uint32_t group, char* out, uint32_t outSize) = 0;
};

// The base utility: control table, info store and designer table. A subclass
// adds its description, rates, formats and controls in its constructor,
// creates its engine in blocks from AllocateBlock, attaches its designers,
// and implements the engine hooks.
class QorTechUtility : public IQorTechUtility {
public:
    QorTechUtility();
    QorTechUtility(const QorTechUtility&) = delete;
    QorTechUtility& operator=(const QorTechUtility&) = delete;
    ~QorTechUtility() override;

    bool GetInfo(int32_t id, PropertyValue* out) override;
    bool GetSampleRate(int32_t index, uint32_t* out) override;
    bool GetSampleFormat(int32_t index, uint64_t* out) override;
    void NegotiateBlockSize(uint32_t* frames) override;
    int32_t Prepare(uint32_t sampleRate, bool* othersChanged) override;
    int32_t ProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) override;
    void ApplyDefaults() override;
    int32_t GetControlCount() override;
    int32_t GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out) override;
    int32_t GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out) override;
    int32_t SetControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) override;
    int32_t GetControlValue(int32_t index, PropertyValue* out) override;
    int32_t ReservedQueryA(int32_t query, void* data) override;
    bool ReservedQueryB(int32_t query, void* data) override;
    bool GetGroupName(uint32_t group, char* out, uint32_t outSize) override;

    // Engine hooks. The base checks indices, ids and pointers before calling
    // them: value, out and othersChanged are never null here.
    virtual int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) = 0;
    virtual int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) = 0;
    // index is an own control index (0 <= index < OwnControlCount()).
    virtual int32_t SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) = 0;
    virtual int32_t GetOwnControlValue(int32_t index, PropertyValue* out) = 0;
    virtual void OnBlockSize(uint32_t* /*frames*/) {}
    virtual void OnDefaultsApplied() {}
    virtual int32_t OnReservedQueryA(int32_t /*query*/, void* /*data*/) { return 0; }
    virtual bool OnReservedQueryB(int32_t /*query*/, void* /*data*/) { return false; }
    // out is non-null and outSize > 0; write with CopyText.
    virtual bool OnGetGroupName(uint32_t /*group*/, char* /*out*/, uint32_t /*outSize*/) { return false; }

    int32_t OwnControlCount() const { return static_cast<int32_t>(controls_.size()); }
    // The stored info value, or null when the id is absent.
    const PropertyValue* FindInfo(int32_t id) const;

    // Takes size bytes from the C heap, zero-filled, owned by the utility
    // until it is destroyed. Null when the heap has none (nothing is
    // recorded then).
    void* AllocateBlock(uint32_t size);
    // A block of size bytes at an 8-byte-aligned address (size + 8 are
    // taken): kQorOk and *out, or kQorNoMemory with *out null.
    int32_t AllocateAlignedBlock(uint32_t size, void** out);
    // The same service as a plain callback; owner is the utility.
    static void* AllocateBlockCallback(uint32_t size, uint64_t reserved, void* owner);

protected:
    // Info ids 0-3 (strings), 4, 5, 7, 8, 9, 11 from the six integers and
    // 10 from the block length.
    void SetDescription(const UtilityDescription& description);
    void SetInfo(int32_t id, const PropertyValue& value);
    void AddSampleRate(uint32_t rate);
    void AddSampleFormat(uint64_t format);
    void AddSampleFormat(SampleFormat format) { AddSampleFormat(format.Word()); }
    // True when format is in the supported list, or the list is empty.
    bool AcceptsFormat(SampleFormat format) const;
    // Creates (or replaces) control index from spec; kQorInvalid for a
    // negative index. Own indices are meant to be dense from 0.
    int32_t AddControl(int32_t index, const ControlSpec& spec);
    // Appends designer's controls after the own controls and those of the
    // designers before it; the designer stays owned by the caller.
    int32_t AttachDesigner(IQorTechUtilityDesigner* designer);

    // The C heap behind AllocateBlock (tests replace it to exhaust the heap).
    virtual void* HeapAllocate(size_t size);

private:
    struct ControlEntry {
        std::map<int32_t, PropertyValue> properties;
        std::vector<EnumEntry> enumEntries;
    };
    struct DesignerEntry {
        uint32_t end; // designer controls of this designer and all before it
        IQorTechUtilityDesigner* designer;
    };
    struct Target {
        IQorTechUtilityDesigner* designer;
        int32_t index;
    };
    // Designer and its own control index for a designer-range index, or
    // kQorOutOfRange.
    int32_t FindDesignerControl(int32_t index, Target* target) const;
    const ControlEntry* FindControl(int32_t index) const;
    uint32_t DesignerControlCount() const { return designers_.empty() ? 0 : designers_.back().end; }

    std::map<int32_t, ControlEntry> controls_;
    std::map<int32_t, PropertyValue> info_;
    std::vector<uint32_t> sampleRates_;
    std::vector<uint64_t> sampleFormats_;
    std::vector<void*> blocks_;
    std::vector<DesignerEntry> designers_;
};

// Copies text into out (outSize bytes), cut to fit and NUL-terminated when
// outSize > 0; returns the characters written.
size_t CopyText(const char* text, char* out, size_t outSize);

} // namespace qortech
