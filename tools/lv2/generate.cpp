// qortech64_lv2_gen: writes the bundle's Turtle files and the plugin binary's
// table from the library it is linked with, so every effect the library can
// create gets its plugins without hand-written metadata.
#include "turtle.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

const char* const kUsage = "usage: qortech64_lv2_gen BUNDLE_DIR TABLE_SOURCE\n"
                           "\n"
                           "Writes manifest.ttl and one Turtle file per effect into BUNDLE_DIR, and the\n"
                           "plugin binary's table of plugins (C++) to TABLE_SOURCE, from the effects the\n"
                           "linked qortech64 library creates: their channel layouts, parameters (static\n"
                           "and dynamic lists) with ranges, values after Init, units and value strings.\n"
                           "\n"
                           "example: qortech64_lv2_gen build/lib/lv2/qortech64.lv2 build/tools/lv2/plugin_table.cpp\n";

bool Write(const std::string& path, const std::string& text)
{
    // Binary mode keeps line ends as they are in text on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the stream, so a write that fails only at that point still shows in the test
    // below. A failed open is caught by the same test.
    out.close();
    if (!out) {
        std::fprintf(stderr, "qortech64_lv2_gen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string bundle = argv[1];
    const std::string table = argv[2];

    std::vector<std::string> notes;
    const auto plugins = qorlv2::DescribeBundle(qorlv2::LibraryApi(), 48000, notes);
    // Granularity 0 only adds a note: the plugin is still written, and notes leave the exit code
    // alone.
    for (const auto& p : plugins)
        if (p.granularity == 0)
            notes.push_back(p.uri + ": the output depends on how calls are split at every size tried");
    for (const auto& note : notes)
        std::fprintf(stderr, "qortech64_lv2_gen: %s\n", note.c_str());

    std::error_code ec;
    // The error code is not examined here; if the directory cannot be made, writing the manifest
    // fails and reports it.
    std::filesystem::create_directories(bundle, ec);
    // Names the files the clean-up pass must keep, so the manifest is entered from the start.
    std::set<std::string> written{"manifest.ttl"};
    bool ok = Write(bundle + "/manifest.ttl", qorlv2::ManifestTtl(plugins, "qortech64_lv2.so"));
    // Each run of neighbouring plugins with the same effect becomes one file: effects A, A, B give
    // [0, 2) and [2, 3). This needs an effect's plugins to be adjacent, as a second run would
    // overwrite the first one's file.
    for (std::size_t first = 0; first < plugins.size();) {
        std::size_t last = first;
        while (last < plugins.size() && plugins[last].effect == plugins[first].effect)
            ++last;
        const std::vector<qorlv2::PluginDescription> group(plugins.begin() + first, plugins.begin() + last);
        const std::string name = qorlv2::DataFileName(plugins[first].effect);
        written.insert(name);
        // The &= still calls Write after an earlier failure, so one bad file does not hold back
        // the others, and ok stays false.
        ok &= Write(bundle + "/" + name, qorlv2::EffectTtl(group));
        first = last;
    }
    // Data files of effects this library no longer has would be read by hosts.
    for (const auto& entry : std::filesystem::directory_iterator(bundle, ec))
        if (entry.path().extension() == ".ttl" && !written.count(entry.path().filename().string()))
            std::filesystem::remove(entry.path(), ec);
    // Built from the same plugins list as the Turtle files, so that the binary's table and the
    // bundle describe the same set.
    ok &= Write(table, qorlv2::PluginTableSource(plugins));
    for (const auto& p : plugins)
        std::printf("%s  %s  %zu controls, %s\n", p.uri.c_str(), qorlv2::DataFileName(p.effect).c_str(),
                    p.controls.size(),
                    p.granularity > 1 ? (std::to_string(p.granularity) + "-frame FIFO").c_str() : "no FIFO");
    // Exit codes: 0 when every write succeeded, 1 when one failed, 2 above for wrong usage.
    return ok ? 0 : 1;
}
