// The forms the library's dispatched loops can take on the processor the
// tests run on, for tests that run every form and compare their bits.
#pragma once

#include "framework/simd.hpp"

#include <vector>

namespace qortest {

// The baseline form, then AVX2 where the processor runs it.
inline std::vector<qortech::SimdForm> SimdForms()
{
    std::vector<qortech::SimdForm> forms{qortech::kSimdBaseline};
    if (qortech::CpuSimdForm() >= qortech::kSimdAvx2)
        forms.push_back(qortech::kSimdAvx2);
    return forms;
}

// One form for the scope, the library's own choice again after it.
class ScopedSimdForm {
public:
    explicit ScopedSimdForm(qortech::SimdForm form) : previous_(qortech::SimdLevel()) { qortech::SetSimdLevel(form); }
    ~ScopedSimdForm() { qortech::SetSimdLevel(previous_); }
    ScopedSimdForm(const ScopedSimdForm&) = delete;
    ScopedSimdForm& operator=(const ScopedSimdForm&) = delete;

private:
    qortech::SimdForm previous_;
};

} // namespace qortest
