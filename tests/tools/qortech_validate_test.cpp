// qortech validate against a library of effects broken on purpose
// (validate_fixtures.cpp): each fault is found in its family and only that
// kind of finding is reported for it, the sound effect runs clean, and a
// finding's repeat line runs its case again.
#include "tool_harness.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qortooltest {
namespace {

using json = nlohmann::json;

// Adds one shortcut to the harness fixture. Tests that need text output, another seed or a bad
// library call Run directly instead.
class QortechValidate : public QortechTool {
protected:
    // validate on the fixture library; the JSON report (null when stdout is not JSON).
    json Validate(std::vector<std::string> args, Result* result = nullptr) const
    {
        // The fixed options go ahead of the caller's arguments, so every call runs with seed 3 and
        // reports in JSON. The fault test looks for that same seed in the repeat lines.
        args.insert(args.begin(), {"validate", "--library", QORTECH_VALIDATE_FIXTURES, "--json", "--seed", "3"});
        const Result r = Run(args);
        if (result)
            *result = r;
        // With exceptions switched off, bad JSON comes back as a discarded value. Callers must
        // check is_discarded() before they index the report, and can then print the raw output.
        return json::parse(r.out, nullptr, false);
    }
};

TEST_F(QortechValidate, TheSoundFixtureRunsEveryFamilyClean)
{
    Result r;
    const json report = Validate({"Fixture Sound", "--quick"}, &r);
    ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(report["clean"].get<bool>());
    ASSERT_EQ(report["effects"].size(), 1u);
    const json& fx = report["effects"][0];
    EXPECT_TRUE(fx["validated"].get<bool>());
    std::set<std::string> families;
    for (const auto& f : fx["families"]) {
        // A family that ran no cases would also have no findings, so a clean result counts only
        // when each family did some work.
        EXPECT_GT(f["cases"].get<int>(), 0) << f["name"];
        families.insert(f["name"].get<std::string>());
    }
    // Comparing whole sets fails on a missing family and on an unexpected one. A family added to
    // the validator has to be added here too.
    EXPECT_EQ(families, (std::set<std::string>{"rates", "channels", "blocks", "parameters", "sequences", "blobs",
                                               "hostile", "denormals", "lifecycle", "lists"}));
    EXPECT_TRUE(fx["findings"].empty()) << fx["findings"].dump(2);
}

// One row of the fault table. A fault may also show up in other families, as long as every finding
// has this kind.
struct Fault {
    const char* effect;
    const char* family; // where it must be found
    const char* kind;   // the only kind reported for it
};

// GoogleTest finds this by argument-dependent lookup and prints the effect's name for a failing
// parameter, not the bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.effect; }

class QortechValidateFaults : public QortechValidate, public ::testing::WithParamInterface<Fault> {};

TEST_P(QortechValidateFaults, TheFaultIsFoundInItsFamilyAndNothingElse)
{
    const Fault& fault = GetParam();
    Result r;
    const json report = Validate({fault.effect, "--quick"}, &r);
    ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
    EXPECT_EQ(r.code, 5) << "exit 5 when something was found";
    EXPECT_FALSE(report["clean"].get<bool>());
    const json& findings = report["effects"][0]["findings"];
    ASSERT_FALSE(findings.empty());
    bool inFamily = false;
    for (const auto& f : findings) {
        EXPECT_EQ(f["kind"], fault.kind) << f.dump();
        // One finding in the expected family is enough; the kind, by contrast, is checked on every
        // finding.
        inFamily = inFamily || f["family"] == fault.family;
        const std::string repeat = f["repeat"].get<std::string>();
        // The repeat line has to name the exact case as family/case, for example "--case
        // blocks/fixed-16", not just the family.
        EXPECT_NE(repeat.find("--case " + f["family"].get<std::string>() + "/" + f["case"].get<std::string>()),
                  std::string::npos)
            << repeat;
        EXPECT_NE(repeat.find("--seed 3"), std::string::npos) << repeat;
    }
    EXPECT_TRUE(inFamily) << "no " << fault.kind << " finding in " << fault.family << ": " << findings.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QortechValidateFaults,
                         ::testing::Values(Fault{"Fixture Overrun", "blocks", "outside-write"},
                                           Fault{"Fixture Input Writer", "lists", "input-write"},
                                           Fault{"Fixture NaN Latch", "hostile", "no-recovery"},
                                           Fault{"Fixture Leak", "lifecycle", "leak"},
                                           Fault{"Fixture Denormal Slow", "denormals", "denormal-slow"},
                                           Fault{"Fixture Crash", "parameters", "crash"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the spaces are dropped: "Fixture NaN Latch" becomes
                             // "FixtureNaNLatch". Two effects that differ only in punctuation
                             // would clash.
                             std::string name;
                             for (const char* p = info.param.effect; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST_F(QortechValidate, AFindingsRepeatLineRunsItsCaseAlone)
{
    // A bare family name selects all of its cases, while the repeat line run below narrows that to
    // one.
    const json first = Validate({"Fixture NaN Latch", "--quick", "--case", "hostile"});
    ASSERT_FALSE(first.is_discarded());
    const json& findings = first["effects"][0]["findings"];
    ASSERT_FALSE(findings.empty());
    const json& f = findings[0];
    std::string repeat = f["repeat"].get<std::string>();
    // rfind with position 0 matches only at the very start, which the cut at a fixed offset below
    // relies on.
    ASSERT_EQ(repeat.rfind("qortech validate ", 0), 0u) << repeat;
    // "qortech" is 7 characters, so substr(7) keeps everything from the space after it. The binary
    // under test takes the place of the bare name, which need not be on the PATH.
    repeat = ShellQuote(QORTECH_BINARY) + repeat.substr(7) + " --json";
    const fs::path out = path("repeat.json");
    // The line goes through a shell just as a user would paste it, so its own quoting is tested
    // too. system() returns a wait status with the exit code in bits 8 to 15, hence the shift.
    ASSERT_EQ(std::system((repeat + " >" + ShellQuote(out.string())).c_str()) >> 8, 5) << repeat;
    const json again = json::parse(Slurp(out));
    EXPECT_EQ(again["cases"], 1);
    ASSERT_EQ(again["effects"][0]["findings"].size(), 1u);
    const json& g = again["effects"][0]["findings"][0];
    EXPECT_EQ(g["case"], f["case"]);
    EXPECT_EQ(g["kind"], f["kind"]);
    EXPECT_EQ(g["detail"], f["detail"]) << "the same seed repeats the same numbers";
}

TEST_F(QortechValidate, TextOutputIsOneLinePerFindingAndATablePerEffect)
{
    // Repeated --case options add up, and a whole family can be mixed with a single case of
    // another.
    const Result r = Run({"validate", "--library", QORTECH_VALIDATE_FIXTURES, "--seed", "5", "Fixture Overrun",
                          "Fixture Sound", "--case", "blocks/fixed-16", "--case", "lists"});
    // One faulty effect is enough for exit code 5, even though the other one is clean.
    EXPECT_EQ(r.code, 5);
    // The leading newline pins the finding to the start of a line.
    EXPECT_NE(r.out.find("\nFixture Overrun: blocks/fixed-16: write outside a buffer: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("repeat: qortech validate 'Fixture Overrun' --case blocks/fixed-16 --seed 5 --library "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Fixture Sound: "), std::string::npos) << "no finding lines for the sound effect";
    // The columns are family, cases run and findings. The spacing is matched exactly, so a change
    // to the table layout has to be made here as well.
    EXPECT_NE(r.out.find("  blocks            1         1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  lists            13         0"), std::string::npos) << r.out;
}

TEST_F(QortechValidate, CommandLineAndLibraryErrors)
{
    // Exit code 2 covers names that match nothing: an unknown effect, an unknown family, and an
    // unknown case within a known family.
    EXPECT_EQ(Run({"validate", "--library", QORTECH_VALIDATE_FIXTURES, "Fixture Nothing"}).code, 2);
    EXPECT_EQ(Run({"validate", "--library", QORTECH_VALIDATE_FIXTURES, "--case", "colours"}).code, 2);
    EXPECT_EQ(Run({"validate", "--library", QORTECH_VALIDATE_FIXTURES, "Fixture Sound", "--case", "blocks/none"}).code,
              2);
    // SetUp empties the test's directory, so this file cannot exist. A library that fails to load
    // has its own exit code, 3.
    const Result missing = Run({"validate", "--library", path("missing.so").string()});
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("cannot load the library"), std::string::npos) << missing.err;
}

} // namespace
} // namespace qortooltest
