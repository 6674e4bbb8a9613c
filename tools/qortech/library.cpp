/*
 * Loads a build of the effect library at run time and reaches it through three function pointers.
 * The constructor either fills all of them or throws, so Names, Create and Destroy call them
 * unchecked. LinkedLibraryPath instead asks the loader which file the linked library came from.
 */
#include "library.hpp"

#include "effect.hpp"

#include <filesystem>

#include <dlfcn.h>

namespace qortool {

namespace fs = std::filesystem;

EffectLibrary::EffectLibrary(const std::string& path) : path_(path)
{
    // A bare file name would be searched on the library path; a path is
    // taken as given.
    std::string file = path;
    if (file.find('/') == std::string::npos)
        file = "./" + file;
    // RTLD_NOW makes unresolved symbols fail here rather than during a later call; RTLD_LOCAL
    // keeps the exports from resolving symbols of libraries loaded afterwards.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw ToolError(kExitFile, "cannot load the library " + Quote(path) + ": " + (why ? why : "unknown error"));
    }
    enumerate = reinterpret_cast<EnumFn>(dlsym(handle_, "QorTechEnumProcesses"));
    create = reinterpret_cast<CreateFn>(dlsym(handle_, "QorTechCreateProcess"));
    destroy = reinterpret_cast<DestroyFn>(dlsym(handle_, "QorTechDestroyProcess"));
    if (!enumerate || !create || !destroy)
        throw ToolError(kExitFile, Quote(path) + " does not export QorTechEnumProcesses, QorTechCreateProcess and "
                                                 "QorTechDestroyProcess");
}

std::vector<std::string> EffectLibrary::Names() const { return EffectNames(enumerate); }

IQorDSP* EffectLibrary::Create(const std::string& name) const
{
    IQorDSP* fx = nullptr;
    if (!create(name.c_str(), &fx))
        return nullptr;
    return fx;
}

void EffectLibrary::Destroy(IQorDSP* fx) const { destroy(fx); }

std::string LinkedLibraryPath()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&QorTechCreateProcess), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // If the path cannot be resolved, the loader's own spelling is returned.
    const fs::path file = fs::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : file.string();
}

} // namespace qortool
