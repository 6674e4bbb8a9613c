/*
 * Copies a utility's control labels and group names into vectors, so that later lookups no longer
 * need the utility. BuildOnce reads the controls in index order and keeps one name per distinct
 * group; Get goes from control index to group position to text, and its pointers hold because the
 * vectors stop growing once built.
 */
#include "utility/control_groups.hpp"

#include <algorithm>

namespace qortech {

void UtilityControlGroups::BuildOnce(IQorTechUtility* utility)
{
    if (built_ || utility == nullptr)
        return;
    const int32_t count = utility->GetControlCount();
    for (int32_t i = 0; i < count; ++i) {
        PropertyValue v;
        const int32_t group = utility->GetControlProperty(i, kPropGroup, &v) == kQorOk ? v.AsInt() : 0;
        labels_.emplace_back(utility->GetControlProperty(i, kPropLabel, &v) == kQorOk ? v.Text() : "");
        auto known = std::find(groupIds_.begin(), groupIds_.end(), group);
        if (known == groupIds_.end()) {
            char name[kQorTextMax + 1] = {};
            utility->GetGroupName(static_cast<uint32_t>(group), name, sizeof name);
            groupIds_.push_back(group);
            groups_.emplace_back(name);
            // push_back may have moved the vector, so the earlier iterator cannot be used for the
            // position below.
            known = groupIds_.end() - 1;
        }
        groupOf_.push_back(static_cast<size_t>(known - groupIds_.begin()));
    }
    // A utility without controls counts as built too, so a later one is not read.
    built_ = true;
}

bool UtilityControlGroups::Get(uint32_t index, const char** group, const char** label) const
{
    if (group == nullptr || label == nullptr || index >= labels_.size())
        return false;
    *group = groups_[groupOf_[index]].c_str();
    *label = labels_[index].c_str();
    return true;
}

} // namespace qortech
