/*
 * Validates the effects of one library build and reports what went wrong. RunValidate checks the
 * case filters, loads the library, then for each chosen effect has one child process describe it
 * and further children run the selected cases, one child per case. What a child finds comes back
 * through its ChildReport; the parent turns that, and an abnormal end, into Finding records
 * gathered in one EffectResult per effect. Case seeds come from the run's seed, the effect name
 * and the case id, so the repeat command in a finding reproduces its random choices. Text mode
 * prints as it goes, while JSON mode holds everything back for one document at the end.
 */
#include "validate.hpp"

#include "effect.hpp"
#include "interrupt.hpp"
#include "isolation.hpp"
#include "library.hpp"
#include "validate_cases.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>

namespace qortool {

namespace {

using json = nlohmann::ordered_json;

// A case yields one of these per finding kind with a nonzero count, plus one for an abnormal end,
// so `count` carries the repetitions while `detail` holds a single text.
struct Finding {
    std::string family;
    std::string caseName;
    FindingKind kind;
    std::string detail;
    std::uint32_t count = 1;
    std::string repeat;
};

// `findings` counts Finding records, not occurrences: one case with five non-finite calls adds 1.
struct FamilyTally {
    std::size_t cases = 0;
    std::size_t findings = 0;
    double seconds = 0.0;
};

// When `available` is false, `info` stays at its defaults and `note` gives the reason, yet
// `findings` can still hold the crash seen at creation.
struct EffectResult {
    std::string name;
    bool available = false;
    EffectInfo info;
    std::size_t cases = 0;
    double seconds = 0.0;
    std::map<std::string, FamilyTally> families;
    std::vector<Finding> findings;
    std::string note; // why it was not validated
};

// Returns the word as it is when each character is plain to a shell, else wraps it in single
// quotes. An empty word becomes '' so that the argument does not vanish from the command.
std::string ShellWord(const std::string& word)
{
    bool plain = !word.empty();
    // Unsigned, because std::isalnum is undefined for negative char values.
    for (unsigned char c : word)
        plain = plain && (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '+');
    if (plain)
        return word;
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Takes the run's seed, not the case's, since the repeated run derives the case seed from it
// again.
std::string Repeat(const ValidateOptions& options, const std::string& effect, const std::string& caseId,
                   std::uint64_t seed)
{
    std::string line = "qortech validate " + ShellWord(effect) + " --case " + ShellWord(caseId) + " --seed " +
                       std::to_string(seed);
    // Quick mode changes step counts and the case list, so without this flag the repeated case
    // would take another course.
    if (options.quick)
        line += " --quick";
    if (!options.library.empty())
        line += " --library " + ShellWord(options.library);
    return line;
}

std::string FindingLine(const std::string& effect, const Finding& f)
{
    std::string line = effect + ": " + f.family + "/" + f.caseName + ": " + KindName(f.kind) + ": " + f.detail;
    if (f.count > 1)
        line += " (" + std::to_string(f.count) + " times in the case)";
    return line + "; repeat: " + f.repeat;
}

// Filters must equal the family or the full id; a prefix selects nothing more, so blocks/fixed-1
// does not also pick blocks/fixed-15.
bool Selected(const std::vector<std::string>& filters, const Case& c)
{
    if (filters.empty())
        return true;
    for (const auto& f : filters)
        if (f == c.family || f == c.id())
            return true;
    return false;
}

// Only the family part can be checked this early, because case names depend on the effect. An
// unknown case name passes here and shows up in RunValidate as no match.
void CheckFilters(const std::vector<std::string>& filters)
{
    for (const auto& f : filters) {
        // Without a slash, find returns npos and substr takes the whole filter as the family.
        const std::string family = f.substr(0, f.find('/'));
        const auto& families = Families();
        if (std::find(families.begin(), families.end(), family) == families.end())
            throw ToolError(kExitUsage, "unknown case family " + Quote(family) + " in --case " + Quote(f) +
                                            "; families: " + JoinQuoted(families));
    }
}

// The listed name a requested one stands for (exact, else ignoring case).
std::string Resolve(const std::vector<std::string>& names, const std::string& requested)
{
    // The exact pass covers the whole list first, so an exact name wins over an earlier one that
    // differs only in case. Either way the listed spelling is returned, which the seeds and repeat
    // commands depend on.
    for (const auto& n : names)
        if (n == requested)
            return n;
    for (const auto& n : names)
        if (Lower(n) == Lower(requested))
            return n;
    throw ToolError(kExitUsage, "unknown effect " + Quote(requested) + "; effects: " + JoinQuoted(names));
}

// Flushed line by line, so a finding is visible while later cases still run, even with output
// redirected. In JSON mode it would break the document, hence the test.
void Emit(const ValidateOptions& options, const std::string& line)
{
    if (!options.json) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

// Reads the effect's description in a child; a crash there is a finding.
void Describe(const ValidateOptions& options, const EffectLibrary& lib, EffectResult& result, std::uint64_t seed)
{
    // The child cannot change `result` for the parent, so the description travels as JSON text in
    // the report's payload.
    const ChildOutcome o = RunInChild(
        [&](ChildReport& report) {
            report.Step("creating and describing " + Quote(result.name));
            EffectInfo info;
            if (DescribeEffect(lib, result.name, info))
                report.SetPayload(info.ToJson());
        },
        options.timeout, [] { return InterruptSignal() != 0; });
    // Comes before the crash test because an interrupted child has not ended normally either and
    // would be recorded as a crash if control went on.
    if (o.ended == ChildOutcome::Ended::Interrupted)
        CheckInterrupted();
    if (o.ended != ChildOutcome::Ended::Normally) {
        // The repeat command names the whole lifecycle family, since BuildCases makes no case
        // called create; describing the effect precedes the cases, so the crash is met again.
        Finding f{"lifecycle",   "create", FindingKind::Crash,
                  o.CrashText(), 1,        Repeat(options, result.name, "lifecycle", seed)};
        Emit(options, FindingLine(result.name, f));
        result.findings.push_back(f);
        result.families["lifecycle"].findings++;
        result.note = "its creation crashed";
        return;
    }
    // The child sets a payload only when DescribeEffect succeeded, so an empty one after a normal
    // end means that no object was created.
    if (o.report->payloadSize == 0) {
        result.note = "the library lists it but does not create it (not in this build)";
        return;
    }
    result.info = EffectInfo::FromJson(std::string(o.report->payload, o.report->payloadSize));
    result.available = true;
}

// Runs one case in its own child and adds its time and findings to the effect's totals and the
// family's.
void RunCase(const ValidateOptions& options, const EffectLibrary& lib, const std::vector<std::string>& names,
             EffectResult& result, const Case& c, std::uint64_t seed)
{
    // Depends on the case id and not on its place in the list, so running a single case with
    // --case gives it the same random choices as a full run.
    const std::uint64_t caseSeed = CaseSeed(seed, result.name, c.id());
    const ChildOutcome o = RunInChild(
        [&](ChildReport& report) {
            CaseContext ctx{lib, result.info, names, options.quick, caseSeed, report};
            c.run(ctx);
        },
        options.timeout, [] { return InterruptSignal() != 0; });
    if (o.ended == ChildOutcome::Ended::Interrupted)
        CheckInterrupted();
    // The reference stays valid while `add` uses it, since std::map does not move its elements.
    FamilyTally& tally = result.families[c.family];
    tally.cases++;
    tally.seconds += o.seconds;
    result.cases++;
    result.seconds += o.seconds;
    auto add = [&](FindingKind kind, const std::string& detail, std::uint32_t count) {
        Finding f{c.family, c.name, kind, detail, count, Repeat(options, result.name, c.id(), seed)};
        Emit(options, FindingLine(result.name, f));
        result.findings.push_back(f);
        tally.findings++;
    };
    // The report has one slot per kind, indexed by enumerator, so findings come out in enum order,
    // not in the order they happened. The slots are read after a crash too, which keeps what was
    // found before it.
    for (std::size_t k = 0; k < static_cast<std::size_t>(FindingKind::Count); ++k) {
        const auto& e = o.report->findings[k];
        if (e.count)
            add(static_cast<FindingKind>(k), e.detail, e.count);
    }
    if (o.ended != ChildOutcome::Ended::Normally) {
        std::string text = o.CrashText();
        // The child's last note is added only when it exited by itself; for other endings
        // CrashText stands alone.
        if (o.ended == ChildOutcome::Ended::Exited && o.report->note[0])
            text += ": " + std::string(o.report->note);
        add(FindingKind::Crash, text, 1);
    }
}

std::string BlobText(std::uint32_t size) { return size ? std::to_string(size) + "-byte blob" : "no blob"; }

// Zero means that the effect sets no block size.
std::string BlockText(std::uint32_t frames) { return frames ? std::to_string(frames) : "any"; }

void PrintTable(const EffectResult& r)
{
    if (!r.available) {
        std::printf("%s: not validated: %s\n", r.name.c_str(), r.note.c_str());
        return;
    }
    std::printf("%s %s (%s/%s frames, %s, %zu parameters): %zu cases, %zu findings, %s s\n", r.name.c_str(),
                FormatVersion(r.info.version).c_str(), BlockText(r.info.inBlock).c_str(),
                BlockText(r.info.outBlock).c_str(), BlobText(r.info.blobSize).c_str(), r.info.params.size(), r.cases,
                r.findings.size(), Fixed(r.seconds, 1).c_str());
    std::printf("  %-12s %6s %9s %8s\n", "family", "cases", "findings", "seconds");
    // Walks Families() for its fixed order, as the map would sort by name; a family in which
    // nothing was recorded gets no row.
    for (const auto& family : Families()) {
        const auto it = r.families.find(family);
        if (it == r.families.end())
            continue;
        std::printf("  %-12s %6zu %9zu %8s\n", family.c_str(), it->second.cases, it->second.findings,
                    Fixed(it->second.seconds, 2).c_str());
    }
}

// Readers must look at `validated` first: `note` exists only when it is false, the version, size
// and parameter keys only when it is true. The ordered json type writes keys in the order they are
// set here.
json ResultJson(const EffectResult& r)
{
    json j;
    j["name"] = r.name;
    j["validated"] = r.available;
    if (!r.available)
        j["note"] = r.note;
    if (r.available) {
        j["version"] = FormatVersion(r.info.version);
        j["inputBlockSize"] = r.info.inBlock;
        j["outputBlockSize"] = r.info.outBlock;
        j["blobSize"] = r.info.blobSize;
        j["parameters"] = r.info.params.size();
    }
    j["cases"] = r.cases;
    j["seconds"] = r.seconds;
    j["families"] = json::array();
    for (const auto& family : Families()) {
        const auto it = r.families.find(family);
        if (it != r.families.end())
            j["families"].push_back({{"name", family},
                                     {"cases", it->second.cases},
                                     {"findings", it->second.findings},
                                     {"seconds", it->second.seconds}});
    }
    j["findings"] = json::array();
    for (const auto& f : r.findings)
        j["findings"].push_back({{"family", f.family},
                                 {"case", f.caseName},
                                 {"kind", KindKey(f.kind)},
                                 {"what", KindName(f.kind)},
                                 {"detail", f.detail},
                                 {"count", f.count},
                                 {"repeat", f.repeat}});
    return j;
}

} // namespace

// Returns kExitOk or kExitFindings; usage and file errors leave as ToolError instead.
int RunValidate(const ValidateOptions& options)
{
    CheckFilters(options.cases);
    const std::string path = options.library.empty() ? LinkedLibraryPath() : options.library;
    if (path.empty())
        throw ToolError(kExitFile, "the file of the linked library is not known; name one with --library");
    const EffectLibrary lib(path);
    const std::vector<std::string> names = lib.Names();
    std::vector<std::string> chosen;
    // Duplicates are kept, so an effect requested twice is validated and counted twice.
    for (const auto& requested : options.effects)
        chosen.push_back(Resolve(names, requested));
    if (options.effects.empty())
        chosen = names;

    std::uint64_t seed = options.seed;
    // Mixes the random device with the clock, as std::random_device may be deterministic on some
    // platforms. The modulus keeps the seed to nine digits at most, short enough to retype; a seed
    // that was given is used unreduced.
    if (!options.seedGiven) {
        std::random_device device;
        seed = (static_cast<std::uint64_t>(device()) << 20) ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed %= 1000000000ull;
    }
    if (!options.json)
        std::printf("qortech validate: %s, seed %llu%s\n", lib.path().c_str(), static_cast<unsigned long long>(seed),
                    options.quick ? ", quick" : "");

    std::vector<EffectResult> results;
    std::size_t matched = 0;
    for (const auto& name : chosen) {
        EffectResult r;
        r.name = name;
        Describe(options, lib, r, seed);
        // The list is built anew for each effect because it depends on that effect's parameters
        // and blob size.
        if (r.available)
            for (const Case& c : BuildCases(r.info, names, options.quick))
                if (Selected(options.cases, c)) {
                    ++matched;
                    RunCase(options, lib, names, r, c, seed);
                }
        if (!options.json)
            PrintTable(r);
        results.push_back(std::move(r));
    }
    // `matched` is summed over the chosen effects, so a filter that fits a parameter of just one
    // of them is accepted.
    if (!options.cases.empty() && matched == 0)
        throw ToolError(kExitUsage, "no case matches " + JoinQuoted(options.cases));

    // A creation crash counts as a finding without a case, so a run with zero cases can still end
    // with kExitFindings.
    std::size_t findings = 0, cases = 0;
    for (const auto& r : results) {
        findings += r.findings.size();
        cases += r.cases;
    }
    if (options.json) {
        json j;
        j["library"] = lib.path();
        j["seed"] = seed;
        j["quick"] = options.quick;
        j["clean"] = findings == 0;
        j["cases"] = cases;
        j["findings"] = findings;
        j["effects"] = json::array();
        for (const auto& r : results)
            j["effects"].push_back(ResultJson(r));
        std::printf("%s\n", j.dump(2).c_str());
    } else if (findings == 0) {
        std::printf("clean: %zu cases, no findings\n", cases);
    } else {
        std::printf("%zu findings in %zu cases\n", findings, cases);
    }
    return findings == 0 ? kExitOk : kExitFindings;
}

} // namespace qortool
