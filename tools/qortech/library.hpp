// A build of the effect library opened by path and reached through its three
// exports alone, whichever library the tool itself was linked against.
#pragma once

#include <qortech64/qortech64.h>

#include <string>
#include <vector>

namespace qortool {

class EffectLibrary {
public:
    // Opens `path` (dlopen) and resolves the exports; throws ToolError
    // (exit 3) when the file does not load or lacks one of them.
    explicit EffectLibrary(const std::string& path);
    EffectLibrary(const EffectLibrary&) = delete;
    EffectLibrary& operator=(const EffectLibrary&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> Names() const;
    // The object, or null when no factory takes the name.
    IQorDSP* Create(const std::string& name) const;
    void Destroy(IQorDSP* fx) const;

    using EnumFn = void (*)(void (*)(const char*, void*), void*);
    using CreateFn = bool (*)(const char*, IQorDSP**);
    using DestroyFn = void (*)(IQorDSP*);
    EnumFn enumerate = nullptr;
    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

// The file of the library this tool was linked against (canonical), or an
// empty string when the loader does not say.
std::string LinkedLibraryPath();

} // namespace qortool
