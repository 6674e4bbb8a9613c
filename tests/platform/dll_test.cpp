// qortech64.dll as a Windows host sees it: loaded at run time by file name,
// entry points found by their undecorated names, version resource readable
// through the system's version API.
#include <qortech64/qortech64.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using EnumFn = void (*)(void (*)(const char*, void*), void*);
using CreateFn = bool (*)(const char*, IQorDSP**);
using DestroyFn = void (*)(IQorDSP*);

// The DLL next to this test program.
std::wstring DllPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    // A null module asks for the path of the running program, and n is its length without the
    // terminator.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring dir(path.data(), n);
    // Keeps everything up to and including the last separator, so C:\t\a.exe gives
    // C:\t\qortech64.dll. With no separator, npos + 1 wraps to 0 and the bare file name is left.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"qortech64.dll";
}

class Dll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded anew for each test of the fixture. A fatal failure here keeps the test body from
        // running with a null module.
        module_ = LoadLibraryW(DllPath().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    // GoogleTest calls this even after SetUp has failed, hence the check. Function pointers
    // obtained from Export are invalid once the library is freed.
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    // Gives null for a name the DLL does not export, so callers check the result before calling
    // it. Fn must match the real signature, as the casts turn off any checking by the compiler.
    template <class Fn>
    Fn Export(const char* name)
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
};

// Copies the name into a std::string, so the list does not depend on how long the DLL keeps its
// text.
void Collect(const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); }

TEST_F(Dll, EntryPointsResolveByUndecoratedNameAndWork)
{
    auto enumerate = Export<EnumFn>("QorTechEnumProcesses");
    auto create = Export<CreateFn>("QorTechCreateProcess");
    auto destroy = Export<DestroyFn>("QorTechDestroyProcess");
    ASSERT_NE(enumerate, nullptr);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    // The decorated spellings must be absent, which shows that the plain names are the exported
    // ones.
    EXPECT_EQ(Export<void*>("_QorTechCreateProcess"), nullptr);
    EXPECT_EQ(Export<void*>("QorTechCreateProcess@16"), nullptr);

    std::vector<std::string> names;
    enumerate(Collect, &names);
    // Fatal on a mismatch, since front() and back() need a non-empty list.
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.front(), "Qor Ambra");
    EXPECT_EQ(names.back(), "Qor Subtera");

    // Whatever can be created through the DLL is destroyed through it too.
    for (const std::string& name : names) {
        IQorDSP* fx = reinterpret_cast<IQorDSP*>(0x1);
        // Creation may fail for a listed name, but then it has to leave null behind; when it
        // succeeds, the object must report the name it was created by.
        if (create(name.c_str(), &fx)) {
            ASSERT_NE(fx, nullptr);
            EXPECT_STREQ(fx->lpVtbl->GetName(fx), name.c_str());
            destroy(fx);
        } else {
            EXPECT_EQ(fx, nullptr) << name;
        }
    }
    IQorDSP* none = reinterpret_cast<IQorDSP*>(0x1);
    EXPECT_FALSE(create("Qor Ambra ", &none));
    EXPECT_EQ(none, nullptr);
    destroy(nullptr);
}

// Widens one char at a time without a code page, which is right for plain ASCII such as a version
// number.
std::wstring Widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

TEST(DllVersionResource, CarriesTheProductAndFileVersions)
{
    const std::wstring path = DllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version resource: " << GetLastError();
    // The buffer must outlive the queries below: VerQueryValueW returns pointers into it, not
    // copies.
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit numbers, the first in the high half: version 1.2 would be
    // 0x00010002. The LS half holds the patch number and a fourth part of 0.
    EXPECT_EQ(fixed->dwFileVersionMS, (QORTECH64_VERSION_MAJOR << 16) | QORTECH64_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, (QORTECH64_VERSION_PATCH << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    const std::wstring version = Widen(QORTECH64_VERSION);
    struct Field {
        const wchar_t* key;
        std::wstring expected; // empty: any non-empty text
    };
    const Field fields[] = {
        {L"ProductName", L"qortech64"},    {L"OriginalFilename", L"qortech64.dll"},
        {L"FileVersion", version + L".0"}, {L"ProductVersion", version},
        {L"FileDescription", L""},
    };
    for (const Field& f : fields) {
        // The strings are looked up under this one language and code page block, so a resource
        // that files them under another fails here.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.key;
        wchar_t* text = nullptr;
        UINT chars = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &chars))
            << "missing " << std::string(f.key, f.key + wcslen(f.key));
        const std::wstring value(text);
        if (f.expected.empty())
            EXPECT_FALSE(value.empty());
        else
            EXPECT_EQ(value, f.expected) << std::string(f.key, f.key + wcslen(f.key));
    }
}

} // namespace
