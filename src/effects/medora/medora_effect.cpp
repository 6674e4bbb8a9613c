/*
 * Republishes the composite's parameter list under another tag and stores an integer for each
 * entry, without any effect on the audio. The first construction reads the composite's control
 * table, and RetaggedParamList::Build copies its names and value strings with the tag exchanged.
 * The finished list is shared by the class, while each instance has its own values, and a
 * parameter's position in the list is also its index in the values. Process just copies input to
 * output.
 */
#include "effects/medora/medora_effect.hpp"

#include "framework/channels.hpp"
#include "framework/params.hpp"
#include "utility/adapter.hpp"
#include "utility/lumora_controls.hpp"

namespace qortech {

namespace {
constexpr size_t kNone = static_cast<size_t>(-1);
constexpr std::string_view kTag = "MEDORA";

// The text from the first '-' on, or nothing when there is none.
bool TagTail(const char* text, std::string_view* tail)
{
    if (!text)
        return false;
    const std::string_view s(text);
    // The tail keeps its dash: "LUMORA3D-Main Tech" gives "-Main Tech", ready to follow the new
    // tag. It is a view into the source text, which must outlive its use.
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos)
        return false;
    *tail = s.substr(dash);
    return true;
}
} // namespace

void RetaggedParamList::Build(std::span<const ParamDesc> source, std::string_view tag)
{
    // Positions while the text list grows, addresses once it is complete.
    struct Positions {
        size_t name;
        size_t firstValue;
    };
    std::vector<ParamDesc> descs;
    std::vector<const char*> texts;
    // A deque, because appending leaves its elements where they are. In a vector, growth would
    // move the strings, and short ones keep their characters inside the object, so the pointers in
    // texts would dangle.
    std::deque<std::string> store;
    std::vector<Positions> positions;
    auto add = [&](std::string_view tail) {
        store.emplace_back(tag);
        store.back() += tail;
        texts.push_back(store.back().c_str());
        return texts.size() - 1;
    };
    for (const ParamDesc& s : source) {
        std::string_view tail;
        if (!TagTail(s.name, &tail))
            continue;
        // The name is added before its value strings, so those end up side by side in texts and
        // can serve as the enumeration table.
        Positions pos{add(tail), kNone};
        ParamDesc d{};
        d.minimum = s.minimum;
        d.maximum = s.maximum;
        d.defaultValue = s.defaultValue;
        d.unit = s.unit;
        d.scale = s.scale;
        if (s.enumCount > 0 && s.enumStrings) {
            int32_t kept = 0;
            for (int32_t k = 0; k < s.enumCount; ++k) {
                if (!TagTail(s.enumStrings[k], &tail))
                    continue;
                const size_t p = add(tail);
                // Only the first kept string's position is noted. Of three value strings with no
                // dash in the second, two are kept, and the table starts at the first.
                if (kept++ == 0)
                    pos.firstValue = p;
            }
            // The names kept, so that a host never reads past the table.
            d.enumCount = kept;
        }
        descs.push_back(d);
        positions.push_back(pos);
    }
    for (size_t j = 0; j < descs.size(); ++j) {
        descs[j].name = texts[positions[j].name];
        descs[j].enumStrings = positions[j].firstValue != kNone ? texts.data() + positions[j].firstValue : nullptr;
    }
    // Moving keeps every address: the descriptors stay valid.
    descs_.swap(descs);
    // The three lists change together, as the descriptors point into texts_ and those into store_.
    // Swapping last leaves the old list whole if anything above throws.
    texts_.swap(texts);
    store_.swap(store);
}

int32_t RetaggedParamList::Find(const char* name) const
{
    if (!name)
        return -1;
    for (size_t i = 0; i < descs_.size(); ++i)
        if (NamesEqual(descs_[i].name, name))
            return static_cast<int32_t>(i);
    return -1;
}

const RetaggedParamList& QorTech_Medora::ParamList()
{
    static RetaggedParamList list; // one per class, built by the first instance
    if (list.Count() == 0) {
        // The composite's own list, read from its control table: the same
        // adapter over the same controls, without the engine.
        QorLumora3DControls controls;
        UtilityParamList composite;
        composite.BuildOnce(&controls);
        // Build must run while the composite list is alive; the copied texts are what lets the
        // result outlast this scope.
        list.Build({composite.Descriptors(), composite.Count()}, kTag);
    }
    return list;
}

// A parameter reads back 0 until it is set, whatever default its descriptor gives.
QorTech_Medora::QorTech_Medora() : values_(ParamList().Count(), 0) {}

size_t QorTech_Medora::GetDynamicParameters(const ParamDesc** list)
{
    const RetaggedParamList& params = ParamList();
    if (list && params.Count() > 0)
        *list = params.Descriptors();
    return params.Count();
}

bool QorTech_Medora::SetParameter(const char* name, int32_t value)
{
    const int32_t i = ParamList().Find(name);
    if (i < 0 || static_cast<size_t>(i) >= values_.size())
        return false;
    values_[static_cast<size_t>(i)] = value;
    return true;
}

bool QorTech_Medora::GetParameter(const char* name, int32_t* value)
{
    // A null value is treated like an unknown name, so both end in the same refusal.
    const int32_t i = value ? ParamList().Find(name) : -1;
    if (i < 0 || static_cast<size_t>(i) >= values_.size())
        return false;
    *value = values_[static_cast<size_t>(i)];
    return true;
}

bool QorTech_Medora::Init(uint32_t, uint32_t) { return true; }

bool QorTech_Medora::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback*)
{
    PassThroughCopy(in, out, frames);
    return true;
}

} // namespace qortech
