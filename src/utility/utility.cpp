/*
 * Implements the property values, text helpers, control specs and utility base class on which
 * tuning utilities are built. A subclass fills the info, format and control tables and attaches
 * designers; the public methods check their arguments and then answer from the tables or call the
 * subclass's hooks. Controls share one index space, own controls first and then each designer's in
 * attachment order, and FindDesignerControl translates such an index into a designer and its local
 * index. Memory handed out through the allocation methods belongs to the utility and lasts until
 * its destruction.
 */
#include "utility/utility.hpp"

#include "designers/designer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qortech {

namespace {
// Control counts and designer ends are capped here so that they still fit the signed 32-bit index
// of the interface.
constexpr uint32_t kMaxControlIndex = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// Reads at most limit characters, so a text that fills its field without a terminator is not
// overrun; null has length 0.
size_t BoundedLength(const char* text, size_t limit) { return text ? strnlen(text, limit) : 0; }
} // namespace

// ---- PropertyValue ---------------------------------------------------------

PropertyValue PropertyValue::Int(int32_t value)
{
    PropertyValue v;
    v.SetInt(value);
    return v;
}

PropertyValue PropertyValue::Float(float value)
{
    PropertyValue v;
    v.SetFloat(value);
    return v;
}

PropertyValue PropertyValue::String(const char* text)
{
    PropertyValue v;
    v.SetString(text);
    return v;
}

// Reinterprets the first four payload bytes without looking at type. A value stored as the float
// 1.0 therefore reads as 1065353216, its bit pattern, so callers must check type when it can vary.
int32_t PropertyValue::AsInt() const
{
    int32_t v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}

float PropertyValue::AsFloat() const
{
    float v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}

uint32_t PropertyValue::Bits() const
{
    uint32_t v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}

void PropertyValue::SetInt(int32_t value)
{
    type = kPropertyInt;
    // Only four bytes are replaced; the rest of an earlier, longer text stays in the payload,
    // which makes type the only sign of what the value holds.
    std::memcpy(payload, &value, sizeof value);
}

void PropertyValue::SetFloat(float value)
{
    type = kPropertyFloat;
    std::memcpy(payload, &value, sizeof value);
}

void PropertyValue::SetString(const char* text)
{
    SetString(std::string_view(text ? text : "", BoundedLength(text, kQorTextMax)));
}

void PropertyValue::SetString(std::string_view text)
{
    // The payload needs room for kQorTextMax characters plus the terminator. The source must not
    // lie inside this same payload, because memcpy does not allow overlap.
    const size_t n = std::min(text.size(), kQorTextMax);
    type = kPropertyString;
    std::memcpy(payload, text.data(), n);
    payload[n] = '\0';
}

// The view points into this value, so it ends with the value and changes with the next Set call.
// The type is not checked: on a number it would show the raw bytes as text.
std::string_view PropertyValue::Text() const
{
    const void* end = std::memchr(payload, '\0', kQorTextMax);
    const size_t n = end ? static_cast<size_t>(static_cast<const unsigned char*>(end) - payload) : kQorTextMax;
    return {reinterpret_cast<const char*>(payload), n};
}

// ---- QorUtilString ---------------------------------------------------------

QorUtilString::QorUtilString(const char* text) { Assign(text, kQorTextMax); }

QorUtilString::~QorUtilString() = default;

void QorUtilString::Assign(const char* text, size_t length)
{
    // Stops at the terminator, at length or at kQorTextMax, whichever comes first; a null text
    // gives an empty string.
    text_.assign(text ? text : "", BoundedLength(text, std::min(length, kQorTextMax)));
}

// ---- Specs and formats -----------------------------------------------------

namespace {
ControlSpec Spec(const char* label, const char* name, int32_t group, int32_t flags, PropertyValue minimum,
                 PropertyValue maximum, PropertyValue step, PropertyValue defaultValue)
{
    ControlSpec s;
    s.label = label;
    s.name = name;
    s.group = group;
    s.minimum = minimum;
    s.maximum = maximum;
    s.step = step;
    s.defaultValue = defaultValue;
    s.flags = flags;
    return s;
}
} // namespace

ControlSpec IntControl(const char* label, const char* name, int32_t group, int32_t minimum, int32_t maximum,
                       int32_t step, int32_t defaultValue, int32_t flags, std::span<const EnumEntry> entries)
{
    ControlSpec s = Spec(label, name, group, flags, PropertyValue::Int(minimum), PropertyValue::Int(maximum),
                         PropertyValue::Int(step), PropertyValue::Int(defaultValue));
    s.enumCount = static_cast<int32_t>(entries.size());
    // Only the pointer is kept, so the entries must stay alive until AddControl has copied them.
    s.enumEntries = entries.empty() ? nullptr : entries.data();
    return s;
}

ControlSpec FloatControl(const char* label, const char* name, int32_t group, float minimum, float maximum, float step,
                         float defaultValue, int32_t flags)
{
    return Spec(label, name, group, flags, PropertyValue::Float(minimum), PropertyValue::Float(maximum),
                PropertyValue::Float(step), PropertyValue::Float(defaultValue));
}

// Packs the format into one comparable number: sample width in the low 32 bits, then one byte per
// remaining field. A width of 32 with floatingPoint 1 and the rest 0 gives 0x100000020. The zero
// bytes take part, so a format that differs only there does not match in AcceptsFormat.
uint64_t SampleFormat::Word() const
{
    return static_cast<uint64_t>(bitsPerSample) | static_cast<uint64_t>(floatingPoint) << 32 |
           static_cast<uint64_t>(secondFlag) << 40 | static_cast<uint64_t>(zero[0]) << 48 |
           static_cast<uint64_t>(zero[1]) << 56;
}

SampleFormat SampleFormat::FromWord(uint64_t word)
{
    SampleFormat f;
    f.bitsPerSample = static_cast<uint32_t>(word);
    f.floatingPoint = static_cast<uint8_t>(word >> 32);
    f.secondFlag = static_cast<uint8_t>(word >> 40);
    f.zero[0] = static_cast<uint8_t>(word >> 48);
    f.zero[1] = static_cast<uint8_t>(word >> 56);
    return f;
}

size_t CopyText(const char* text, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    // One byte is reserved for the terminator: "Main" into a 4-byte buffer is stored as "Mai" and
    // the result is 3. The returned length does not count the terminator.
    const size_t n = BoundedLength(text, std::min(outSize - 1, kQorTextMax));
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

// ---- QorTechUtility --------------------------------------------------------

QorTechUtility::QorTechUtility() = default;

QorTechUtility::~QorTechUtility()
{
    // Frees whatever AllocateBlock handed out, so a module must neither free such a block itself
    // nor use it after the utility is gone.
    for (void* block : blocks_)
        std::free(block);
}

// The result is inverted compared with GetSampleRate and GetSampleFormat: true means that the id
// is unknown or out is null, and false means that the value was stored.
bool QorTechUtility::GetInfo(int32_t id, PropertyValue* out)
{
    const PropertyValue* v = FindInfo(id);
    if (!v || !out)
        return true;
    *out = *v;
    return false;
}

bool QorTechUtility::GetSampleRate(int32_t index, uint32_t* out)
{
    if (!out || index < 0 || static_cast<size_t>(index) >= sampleRates_.size())
        return false;
    *out = sampleRates_[static_cast<size_t>(index)];
    return true;
}

bool QorTechUtility::GetSampleFormat(int32_t index, uint64_t* out)
{
    if (!out || index < 0 || static_cast<size_t>(index) >= sampleFormats_.size())
        return false;
    *out = sampleFormats_[static_cast<size_t>(index)];
    return true;
}

// Settles the block length in three steps: a stored non-zero length replaces the caller's,
// OnBlockSize may adjust it, and the outcome is stored for the next call. With 256 stored, a
// request for 480 reaches the hook as 256; with 0 or nothing stored it arrives as 480.
void QorTechUtility::NegotiateBlockSize(uint32_t* frames)
{
    if (!frames)
        return;
    // A stored length wins whatever its type: the caller ends up with the
    // block length the utility was built for.
    if (const PropertyValue* v = FindInfo(kInfoNegotiatedBlock); v && v->Bits() != 0)
        *frames = v->Bits();
    OnBlockSize(frames);
    info_[kInfoNegotiatedBlock] = PropertyValue::Int(static_cast<int32_t>(*frames));
}

int32_t QorTechUtility::Prepare(uint32_t sampleRate, bool* othersChanged)
{
    bool local = false;
    // The hook gets a valid flag pointer even when the caller passes none, so it can write without
    // a check.
    return OnPrepare(sampleRate, othersChanged ? othersChanged : &local);
}

int32_t QorTechUtility::ProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out)
{
    if (!in || !out)
        return kQorInvalid;
    return OnProcessBuffers(in, out);
}

void QorTechUtility::ApplyDefaults()
{
    const int32_t own = OwnControlCount();
    for (int32_t i = 0; i < own; ++i) {
        const ControlEntry* entry = FindControl(i);
        if (!entry)
            continue;
        auto def = entry->properties.find(kPropDefault);
        if (def == entry->properties.end())
            continue;
        // A copy is passed on, so the setter's argument stays valid even if the setter changes the
        // control's stored properties.
        const PropertyValue value = def->second;
        bool changed = false;
        // The result is ignored, so one refused default does not keep the remaining ones from
        // being applied.
        SetControlValue(i, &value, &changed); // through the table: the subclass's setter receives it
    }
    for (const DesignerEntry& d : designers_)
        d.designer->ApplyDefaults();
    // Called last, so that a subclass can react once to the complete set of defaults, designers
    // included.
    OnDefaultsApplied();
}

int32_t QorTechUtility::GetControlCount()
{
    // Added in 64 bits, so the sum cannot wrap before it is capped.
    const uint64_t total = static_cast<uint64_t>(controls_.size()) + DesignerControlCount();
    return static_cast<int32_t>(std::min<uint64_t>(total, kMaxControlIndex));
}

int32_t QorTechUtility::GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out)
{
    if (!out || index < 0)
        return kQorInvalid;
    if (index < OwnControlCount()) {
        const ControlEntry* entry = FindControl(index);
        if (!entry)
            return kQorInvalid;
        auto p = entry->properties.find(propertyId);
        if (p == entry->properties.end())
            return kQorInvalid;
        *out = p->second;
        return kQorOk;
    }
    Target t;
    if (const int32_t r = FindDesignerControl(index, &t); r != kQorOk)
        return r;
    // The designer gets its own local index, and its result code is returned unchanged.
    return t.designer->GetControlProperty(t.index, propertyId, out);
}

int32_t QorTechUtility::GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out)
{
    if (!out || index < 0 || entry < 0)
        return kQorInvalid;
    if (index < OwnControlCount()) {
        const ControlEntry* control = FindControl(index);
        // The bound is the number of entries copied by AddControl, not the published enum count; a
        // control registered with a count but a null entry pointer refuses every entry.
        if (!control || static_cast<size_t>(entry) >= control->enumEntries.size())
            return kQorInvalid;
        *out = control->enumEntries[static_cast<size_t>(entry)];
        return kQorOk;
    }
    Target t;
    if (const int32_t r = FindDesignerControl(index, &t); r != kQorOk)
        return r;
    return t.designer->GetControlEnumEntry(t.index, entry, out);
}

// For an own control the subclass's setter decides what othersChanged becomes. The designer's
// setter has no such argument, so on that path the flag is cleared first and reports no change. A
// null value or negative index returns before the flag is touched.
int32_t QorTechUtility::SetControlValue(int32_t index, const PropertyValue* value, bool* othersChanged)
{
    bool local = false;
    bool* changed = othersChanged ? othersChanged : &local;
    if (!value || index < 0)
        return kQorInvalid;
    if (index < OwnControlCount())
        return SetOwnControlValue(index, value, changed);
    *changed = false;
    Target t;
    if (const int32_t r = FindDesignerControl(index, &t); r != kQorOk)
        return r;
    return t.designer->SetControlValue(t.index, value);
}

int32_t QorTechUtility::GetControlValue(int32_t index, PropertyValue* out)
{
    if (!out || index < 0)
        return kQorInvalid;
    if (index < OwnControlCount())
        return GetOwnControlValue(index, out);
    Target t;
    if (const int32_t r = FindDesignerControl(index, &t); r != kQorOk)
        return r;
    return t.designer->GetControlValue(t.index, out);
}

int32_t QorTechUtility::ReservedQueryA(int32_t query, void* data) { return OnReservedQueryA(query, data); }

bool QorTechUtility::ReservedQueryB(int32_t query, void* data) { return OnReservedQueryB(query, data); }

bool QorTechUtility::GetGroupName(uint32_t group, char* out, uint32_t outSize)
{
    if (!out || outSize == 0)
        return false;
    return OnGetGroupName(group, out, outSize);
}

const PropertyValue* QorTechUtility::FindInfo(int32_t id) const
{
    auto it = info_.find(id);
    return it == info_.end() ? nullptr : &it->second;
}

void* QorTechUtility::AllocateBlock(uint32_t size)
{
    // malloc may return null for size 0, which would look like exhausted memory, so at least one
    // byte is requested.
    const size_t bytes = size ? size : 1;
    void* block = HeapAllocate(bytes);
    if (!block)
        return nullptr;
    std::memset(block, 0, bytes); // engines start from zeroed records
    try {
        blocks_.push_back(block);
    } catch (...) {
        // If the list cannot grow, the block would have no owner; it is released and the caller
        // sees an ordinary allocation failure instead of an exception.
        std::free(block);
        return nullptr;
    }
    return block;
}

int32_t QorTechUtility::AllocateAlignedBlock(uint32_t size, void** out)
{
    if (!out)
        return kQorInvalid;
    *out = nullptr;
    // 8 more bytes than asked for, so that the first 8-byte-aligned address
    // still has size bytes behind it.
    const uint64_t total = static_cast<uint64_t>(size) + 8;
    // The sum is formed in 64 bits so that sizes near the limit are refused instead of wrapping:
    // 0xFFFFFFF8 plus 8 would become 0 in 32 bits.
    if (total > std::numeric_limits<uint32_t>::max())
        return kQorNoMemory;
    void* block = AllocateBlock(static_cast<uint32_t>(total));
    if (!block)
        return kQorNoMemory;
    // An address ending in 4 is moved up by 4 and one already aligned by 0, since (8 - 0) & 7 is
    // 0. The result may differ from the start of the block, so it must not be passed to free;
    // blocks_ keeps the original address.
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    *out = static_cast<unsigned char*>(block) + ((8 - (address & 7)) & 7);
    return kQorOk;
}

void* QorTechUtility::AllocateBlockCallback(uint32_t size, uint64_t /*reserved*/, void* owner)
{
    // The owner must have been converted to QorTechUtility* before it became void*. In a class
    // with several bases, the object's own address need not be that of its QorTechUtility part.
    return owner ? static_cast<QorTechUtility*>(owner)->AllocateBlock(size) : nullptr;
}

void* QorTechUtility::HeapAllocate(size_t size) { return std::malloc(size); }

void QorTechUtility::SetDescription(const UtilityDescription& d)
{
    info_[kInfoDisplayName] = PropertyValue::String(d.displayName.Text());
    info_[kInfoTag] = PropertyValue::String(d.tag.Text());
    info_[kInfoTechnologyVersion] = PropertyValue::String(d.technologyVersion.Text());
    info_[kInfoModuleVersion] = PropertyValue::String(d.moduleVersion.Text());
    info_[kInfoInputChannels] = PropertyValue::Int(d.inputChannels);
    info_[kInfoOutputChannels] = PropertyValue::Int(d.outputChannels);
    info_[kInfoReserved] = PropertyValue::Int(d.reserved);
    info_[kInfoBlockLength] = PropertyValue::Int(d.blockLength);
    info_[kInfoBlockLengthCopy] = PropertyValue::Int(d.blockLengthCopy);
    info_[kInfoOutputBlockSize] = PropertyValue::Int(d.outputBlockSize);
    // Seeds the negotiation with the described length; calling SetDescription again discards a
    // length negotiated since.
    info_[kInfoNegotiatedBlock] = PropertyValue::Int(d.blockLength);
}

void QorTechUtility::SetInfo(int32_t id, const PropertyValue& value) { info_[id] = value; }

void QorTechUtility::AddSampleRate(uint32_t rate) { sampleRates_.push_back(rate); }

void QorTechUtility::AddSampleFormat(uint64_t format) { sampleFormats_.push_back(format); }

bool QorTechUtility::AcceptsFormat(SampleFormat format) const
{
    // An empty format list means no restriction.
    return sampleFormats_.empty() ||
           std::find(sampleFormats_.begin(), sampleFormats_.end(), format.Word()) != sampleFormats_.end();
}

int32_t QorTechUtility::AddControl(int32_t index, const ControlSpec& spec)
{
    if (index < 0)
        return kQorInvalid;
    // Adding an index a second time overwrites the listed properties and replaces the enumeration
    // entries.
    ControlEntry& entry = controls_[index];
    entry.properties[kPropLabel] = PropertyValue::String(spec.label.Text());
    entry.properties[kPropName] = PropertyValue::String(spec.name.Text());
    entry.properties[kPropGroup] = PropertyValue::Int(spec.group);
    entry.properties[kPropMinimum] = spec.minimum;
    entry.properties[kPropMaximum] = spec.maximum;
    entry.properties[kPropStep] = spec.step;
    entry.properties[kPropDefault] = spec.defaultValue;
    entry.properties[kPropFlags] = PropertyValue::Int(spec.flags);
    entry.properties[kPropEnumCount] = PropertyValue::Int(spec.enumCount);
    entry.enumEntries.clear();
    if (spec.enumCount > 0 && spec.enumEntries)
        entry.enumEntries.assign(spec.enumEntries, spec.enumEntries + spec.enumCount);
    return kQorOk;
}

// Stores a running end position: designers with 3 and 48 controls get the ends 3 and 51. The count
// is read only here, so a designer should have its controls before it is attached. The pointer is
// borrowed and must stay valid while the utility can use it.
int32_t QorTechUtility::AttachDesigner(IQorTechUtilityDesigner* designer)
{
    if (!designer)
        return kQorInvalid;
    const int32_t n = std::max(designer->GetControlCount(), 0);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(DesignerControlCount()) + static_cast<uint64_t>(n),
                                            kMaxControlIndex);
    designers_.push_back({static_cast<uint32_t>(end), designer});
    return kQorOk;
}

const QorTechUtility::ControlEntry* QorTechUtility::FindControl(int32_t index) const
{
    auto it = controls_.find(index);
    return it == controls_.end() ? nullptr : &it->second;
}

int32_t QorTechUtility::FindDesignerControl(int32_t index, Target* target) const
{
    // Designer controls follow the own controls, each designer's after the
    // designers attached before it.
    const int64_t local = static_cast<int64_t>(index) - OwnControlCount();
    int64_t base = 0;
    for (const DesignerEntry& d : designers_) {
        // With 41 own controls and ends 3 and 51, index 46 is local 5: the first designer is
        // passed, base becomes 3, and the second is asked for its control 2. A designer without
        // controls ends where it begins and is passed over too.
        if (static_cast<int64_t>(d.end) <= local) {
            base = d.end;
            continue;
        }
        const int64_t k = local - base;
        // Checked against the designer's current count, so an index is refused if the designer has
        // shrunk since it was attached.
        if (k < 0 || k >= d.designer->GetControlCount())
            return kQorOutOfRange;
        *target = {d.designer, static_cast<int32_t>(k)};
        return kQorOk;
    }
    return kQorOutOfRange;
}

} // namespace qortech
