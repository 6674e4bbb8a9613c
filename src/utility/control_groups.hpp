// The control groups and labels of a utility-backed effect class, by
// control index (the position in its dynamic parameter list), for the
// extra slot that shows hosts how the list is organised.
#pragma once

#include "utility/utility.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qortech {

// Built once from the first utility handed to it, then read-only: the texts
// stay valid until the library unloads.
class UtilityControlGroups {
public:
    // Builds from utility when empty; a null utility does nothing.
    void BuildOnce(IQorTechUtility* utility);
    // The group name and label of control index; false (nothing stored)
    // beyond the list or for a null pointer.
    bool Get(uint32_t index, const char** group, const char** label) const;

private:
    std::vector<std::string> groups_; // one per group index met
    std::vector<std::string> labels_;
    std::vector<size_t> groupOf_;   // per control: position in groups_
    std::vector<int32_t> groupIds_; // the group index of each groups_ entry
    bool built_ = false;
};

} // namespace qortech
