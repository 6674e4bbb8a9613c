// qortech64: C++ view of the effect interface.
//
// The object layout and function table are those of qortech64.h (one table
// pointer, 17 slots in fixed order, slot 0 a Microsoft-x64-form deleting
// destructor), so this header works with any C++ compiler: IQorDSP's members
// call through the table rather than through a compiler-built vtable.
#pragma once

#include <qortech64/qortech64.h>

#include <cstdint>

enum class ParamUnit : std::uint32_t {
    Integer = QOR_UNIT_INTEGER,
    Enumerated = QOR_UNIT_ENUMERATED,
    Percent = QOR_UNIT_PERCENT,
    Decibel = QOR_UNIT_DECIBEL,
    Scaled = QOR_UNIT_SCALED,
};

namespace qortech64 {

// The 20-slot table of a "Qor Vistora" object (the caller knows the object
// is one, e.g. from GetName).
inline const IQorVistoraVtbl* VistoraTable(IQorDSP* fx) { return reinterpret_cast<const IQorVistoraVtbl*>(fx->lpVtbl); }
inline bool SaveUserDelayLine(IQorDSP* fx) { return VistoraTable(fx)->SaveUserDelayLine(fx); }
inline bool RestoreUserDelayLine(IQorDSP* fx) { return VistoraTable(fx)->RestoreUserDelayLine(fx); }
inline bool SyncUserDelayLine(IQorDSP* fx) { return VistoraTable(fx)->SyncUserDelayLine(fx); }

// The 18-slot table of a "Qor Lumora" object.
inline const IQorLumoraVtbl* LumoraTable(IQorDSP* fx) { return reinterpret_cast<const IQorLumoraVtbl*>(fx->lpVtbl); }
inline bool GetParameterGroup(IQorDSP* fx, std::uint32_t index, const char** group, const char** label)
{
    return LumoraTable(fx)->GetParameterGroup(fx, index, group, label);
}

// Owns one effect object and destroys it through the library.
class EffectHandle {
public:
    EffectHandle() = default;
    explicit EffectHandle(const char* name) { QorTechCreateProcess(name, &object_); }
    EffectHandle(const EffectHandle&) = delete;
    EffectHandle& operator=(const EffectHandle&) = delete;
    EffectHandle(EffectHandle&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    EffectHandle& operator=(EffectHandle&& other) noexcept
    {
        if (this != &other) {
            QorTechDestroyProcess(object_);
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    ~EffectHandle() { QorTechDestroyProcess(object_); }

    explicit operator bool() const { return object_ != nullptr; }
    IQorDSP* get() const { return object_; }
    IQorDSP* operator->() const { return object_; }

private:
    IQorDSP* object_ = nullptr;
};

} // namespace qortech64
