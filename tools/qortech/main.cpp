// qortech: list, inspect and run the qortech64 effects over audio files.
#include "commands.hpp"
#include "effect.hpp"
#include "interrupt.hpp"
#include "state_file.hpp"
#include "validate.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Shared by the help of the program, process and validate. The numbers are written out by hand and
// must follow ExitCode in effect.hpp; the signal codes are 128 plus 2, 15 and 1.
constexpr const char* kExitCodes =
    "Exit codes: 0 done, 2 bad command line (unknown effect, parameter or value, an\n"
    "output that is an input), 3 unreadable or unwritable file, 4 the effect refused\n"
    "(creation, SetParameter, SetState, Init, Process) or wrote non-finite samples,\n"
    "5 validate found something, 1 anything else, 128 + the signal when stopped (130 Ctrl-C, 143 SIGTERM, 129\n"
    "SIGHUP). A failed run leaves every output untouched.";

// Must hold the same names as the add_subcommand calls on app in main. The first argument is
// checked against this list before parsing, so a subcommand missing here would be refused as
// unknown. The nested "show" does not belong here.
constexpr const char* kCommands[] = {"list", "info", "process", "state", "demo", "validate"};

} // namespace

// Declares the whole command line first, then answers an empty command line, --version and an
// unknown command itself, and only then lets CLI11 parse. Parsing fills the option variables but
// runs nothing; afterwards the chosen subcommand's Run function is called and its result becomes
// the exit status. Errors reach stderr as one line, with status 2 for the command line, the code a
// ToolError carries, or 1 for any other exception.
int main(int argc, char** argv)
{
    CLI::App app{"qortech: run the qortech64 sound-enhancement effects over audio files."};
    app.name("qortech");
    // Exactly one subcommand has to be given, which the dispatch at the end relies on.
    app.require_subcommand(1);
    // kExitCodes is a pointer, not a literal, so the compiler cannot join it to the text;
    // std::string makes the + work.
    app.footer(std::string("Examples:\n"
                           "  qortech list\n"
                           "  qortech info \"Qor Hard Limiter\"\n"
                           "  qortech process \"Qor Hard Limiter\" in.wav out.wav --set \"HL-Boost Gain=6\"\n"
                           "  qortech state show limiter.qor\n"
                           "  qortech demo\n"
                           "  qortech validate --quick\n"
                           "  qortech --version\n\n") +
               kExitCodes);

    // CLI11 keeps references to these variables and writes them during parse, so they are declared
    // at function level and outlive it.
    bool listJson = false;
    auto* list = app.add_subcommand("list", "List every effect with its version, block sizes and availability.");
    list->add_flag("--json", listJson, "Print JSON instead of a table");
    list->footer("Examples:\n  qortech list\n  qortech list --json");

    std::string infoEffect;
    bool infoJson = false;
    auto* info = app.add_subcommand("info", "Show an effect's parameters: unit, range, default, values and the "
                                            "value a process run starts from.");
    info->add_option("EFFECT", infoEffect, "Display name, e.g. \"Qor Hard Limiter\"")->required();
    info->add_flag("--json", infoJson, "Print JSON instead of a table");
    info->footer("Examples:\n  qortech info \"Qor Hard Limiter\"\n  qortech info \"qor hard limiter\" --json");

    // Options write straight into this struct. One that is not given leaves its member alone, so
    // the struct's own initial values are the defaults.
    qortool::ProcessOptions process;
    auto* proc = app.add_subcommand("process", "Run an effect over an audio file.");
    // The three positionals are filled in the order they are added here: effect, input, output.
    // Reordering the calls would change the command line.
    proc->add_option("EFFECT", process.effect, "Display name, e.g. \"Qor Hard Limiter\"")->required();
    proc->add_option("IN", process.input, "Input file, any format libsndfile reads")->required();
    proc->add_option("OUT", process.output,
                     "Output file; its extension names the format (.wav = 32-bit float WAV, .flac, .aiff, .caf, "
                     ".w64, .ogg); - is standard output (WAV)")
        ->required();
    // Each --set takes exactly one value, and TakeAll gathers the repeats in order. Without
    // allow_extra_args(false) the option could also swallow the words after it, so in "--set A=1
    // in.wav" the file name would be taken as a setting.
    proc->add_option("--set", process.sets,
                     "NAME=VALUE: a number for numeric parameters, a value string for enumerated ones; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    proc->add_option("--state-in", process.stateIn,
                     "State file to apply (saved by --state-out; a raw blob of the effect's size is accepted too)");
    proc->add_option("--state-out", process.stateOut, "Save the settings after processing, as a state file");
    // The range includes both ends: 1 gives id 0 alone, 7 gives ids 0 to 6. The parser refuses 0
    // and 8, so these end with status 2 before any file is opened.
    proc->add_option("--channels", process.channels,
                     "Channel count for Init (ids 0..N-1; inputs the file lacks are silent)")
        ->check(CLI::Range(1, 7));
    proc->add_option("--out-channels", process.outChannels,
                     "Write N channels (ids 0..N-1: L R C LFE Ls Rs Bs) instead of the channels the effect writes")
        ->check(CLI::Range(1, 7));
    // Matched as exact text, which lets "float" stand beside the numbers; "Float" or "24.0" is
    // refused.
    proc->add_option("--bits", process.bits, "Sample size of WAV, FLAC, AIFF, CAF or W64 output: 16, 24, 32 or float")
        ->check(CLI::IsMember({"16", "24", "32", "float"}));
    // Compared as numbers against the three rates; 96000, for instance, is refused while parsing.
    proc->add_option("--resample", process.resample,
                     "Convert to RATE (32000, 44100 or 48000) before the effect and back after it")
        ->check(CLI::IsMember({32000u, 44100u, 48000u}));
    proc->add_flag("--no-latency-compensation", process.noLatencyCompensation,
                   "Keep the effect's delay (OUT lags IN, its last frames are cut) instead of aligning OUT with IN");
    proc->add_flag("-q,--quiet", process.quiet, "No notes, warnings or progress bar");
    proc->footer(std::string("Examples:\n"
                             "  qortech process \"Qor Hard Limiter\" song.flac loud.wav --set \"HL-Boost Gain=6\"\n"
                             "  qortech process \"Qor Hard Limiter\" in.wav out.wav --set \"HL-Limiter Level=90\" "
                             "--state-out limiter.qor\n"
                             "  qortech process \"Qor Hard Limiter\" in.wav out.wav --state-in limiter.qor\n"
                             "  qortech process \"Qor Ambra\" stereo.wav surround.wav --channels 6 \\\n"
                             "      --set \"AMBR-Input Mode=AMBR-2_0_1\" --set \"AMBR-Output Mode=AMBR-3_2_1\"\n"
                             "  qortech process \"Qor Ambra\" hires.flac out.flac --resample 48000 --bits 24\n"
                             "  qortech process \"Qor Hard Limiter\" - - < in.wav > out.wav\n\n"
                             "Channels map to ids by the file's channel mask, else by count (1 = mono,\n"
                             "2 = L R, 6 = L R C LFE Ls Rs, 7 = 6.1); a one-channel file is mono whatever\n"
                             "its mask says. OUT holds the channels the effect writes. Effects with a fixed\n"
                             "block size get exactly that many frames per call (the last block padded with\n"
                             "silence); the effect's delay is compensated, so OUT lines up with IN and\n"
                             "keeps its length.\n\n") +
                 kExitCodes);

    // capture_default_str copies the value a member holds at that moment into the help text, so a
    // default has to be in place before the option is added.
    qortool::DemoOptions demo;
    auto* dem = app.add_subcommand("demo", "Render a synthesised programme through every effect and print levels.");
    dem->add_option("DIR", demo.directory, "Where the files go")->capture_default_str();
    dem->add_option("--seconds", demo.seconds, "Programme length")
        ->check(CLI::Range(0.5, 600.0))
        ->capture_default_str();
    dem->add_flag("-q,--quiet", demo.quiet, "No notes or warnings");
    dem->footer("Examples:\n  qortech demo\n  qortech demo /tmp/demo --seconds 3\n\n"
                "Writes DIR/programme.wav and one DIR/<effect>.wav per effect, and prints peak,\n"
                "RMS and loudness in and out and the speed as a real-time factor.");

    qortool::ValidateOptions validate;
    auto* val = app.add_subcommand("validate", "Check effects the way plugin validators check plugins, every case in a "
                                               "process of its own.");
    // A vector target makes this positional take several names, each quoted as one argument.
    val->add_option("EFFECT", validate.effects, "Display names (default: every effect the library lists)");
    val->add_option("--library", validate.library,
                    "Validate this build of the library, loaded by path through its three exports (default: the "
                    "library qortech runs on)");
    val->add_flag("--quick", validate.quick, "Fewer and shorter cases (what the test suite runs)");
    // The option object is kept because the stored seed alone cannot tell a seed the user typed
    // from the initial value.
    auto* seedOption = val->add_option("--seed", validate.seed,
                                       "Seed of the random cases (default: a new one, printed); a finding's repeat "
                                       "line gives it");
    val->add_flag("--json", validate.json, "Print JSON instead of lines and tables");
    // Same rules as --set: one value per --case, so an effect name that follows it is still read
    // as a positional.
    val->add_option("--case", validate.cases, "FAMILY or FAMILY/CASE: run only these cases; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // Zero is refused as well as negative numbers: RunInChild stops a case once the elapsed time
    // is at or above the limit, which 0 would meet at its first look.
    val->add_option("--timeout", validate.timeout, "Seconds a case may run before it counts as a crash")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // Plain text that nothing ties to the checks: the families, the 50 ms and the 3x have to be
    // edited by hand when the validator changes. The last two also stand beside FindingKind in
    // isolation.hpp.
    val->footer(std::string("Examples:\n"
                            "  qortech validate --quick\n"
                            "  qortech validate \"Qor Ambra\" --seed 42\n"
                            "  qortech validate --library /opt/app/lib/libqortech64.so.1 --json\n"
                            "  qortech validate \"Qor Vistora\" --case blobs/words-nan --seed 42\n\n"
                            "Families: rates (8 to 192 kHz), channels (0 to 8, every supplied subset), blocks (1 to\n"
                            "4096 frames, fixed and changing), parameters (ends, one step beyond, integer extremes,\n"
                            "junk strings and null pointers), sequences (random changes between calls), blobs\n"
                            "(single words changed, wrong sizes, null pointers), hostile (NaN, Inf, denormals,\n"
                            "full-scale squares, DC, then clean audio), denormals (speed on denormal-range\n"
                            "input), lifecycle (Init between calls, other rates and counts, SyncFrom from every\n"
                            "effect, create/destroy leaks), lists (circular, duplicate and foreign ids, missing\n"
                            "buffers, in place, shared buffers).\n"
                            "Findings: a crash, a write outside a buffer or into an input, non-finite output for\n"
                            "finite input and in-range settings, no recovery 50 ms after hostile audio, over 3x\n"
                            "slower on denormals, heap growth per create/destroy cycle. One line per finding, a\n"
                            "table per effect; exit 0 when clean, 5 with findings.\n\n") +
                kExitCodes);

    std::string stateFile;
    auto* state = app.add_subcommand("state", "Inspect state files written by --state-out.");
    // "qortech state" alone is a usage error, so whenever state was parsed, show was too.
    state->require_subcommand(1);
    auto* stateShow = state->add_subcommand("show", "Print a state file's header and the settings it holds.");
    stateShow->add_option("FILE", stateFile, "State file (or a raw settings blob)")->required();
    stateShow->footer("Examples:\n  qortech state show limiter.qor");
    state->footer("Examples:\n  qortech state show limiter.qor");

    // Registered so that the help lists it. A lone --version could not get through the parser,
    // which insists on a subcommand.
    bool version = false; // answered before parsing
    app.add_flag("--version", version, "Print the versions of qortech and of the library");

    // With no arguments the full help is more use than the parser's one-line complaint, but it
    // goes to stderr with status 2, since nothing was run.
    if (argc < 2) {
        std::fprintf(stderr, "%s", app.help().c_str());
        return qortool::kExitUsage;
    }
    if (std::strcmp(argv[1], "--version") == 0)
        return qortool::RunVersion();
    // Only a first argument that is not an option is checked here; --help and misspelt options are
    // left to the parser. An empty argument counts as an unknown command.
    if (argv[1][0] != '-') {
        bool known = false;
        std::string commands;
        for (const char* command : kCommands) {
            // The loop goes on after a match because it also builds the list for the message:
            // "list, info, process" and so on.
            known = known || std::strcmp(argv[1], command) == 0;
            commands += (commands.empty() ? "" : ", ") + std::string(command);
        }
        if (!known) {
            std::fprintf(stderr, "qortech: error: unknown command \"%s\"; commands: %s (see qortech --help)\n", argv[1],
                         commands.c_str());
            return qortool::kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError with exit code 0; app.exit prints the
        // help text and returns 0. Real errors carry CLI11's own numbers, which are replaced by 2
        // to keep to the documented codes.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "qortech: error: %s (see qortech --help)\n", e.what());
        return qortool::kExitUsage;
    }

    // Installed once the command line is known to be good and before any command runs, so the
    // loops that call CheckInterrupted find a recorded signal.
    qortool::InstallInterruptHandler();
    try {
        // A subcommand converts to true when it was on the command line. As one is required and no
        // more are allowed, the order of these tests does not matter.
        if (*list)
            return qortool::RunList(listJson);
        if (*info)
            return qortool::RunInfo(infoEffect, infoJson);
        if (*proc)
            return qortool::RunProcess(process);
        if (*dem)
            return qortool::RunDemo(demo);
        // Tests the nested show, not its parent, because show is what owns the FILE argument.
        if (*stateShow)
            return qortool::RunStateShow(stateFile);
        if (*val) {
            // Must be set before RunValidate gets the struct. Even "--seed 0" counts as given.
            validate.seedGiven = seedOption->count() > 0;
            return qortool::RunValidate(validate);
        }
    } catch (const qortool::ToolError& e) {
        // ToolError derives from std::runtime_error, so its handler has to stand before the one
        // for std::exception; in the other order each failure would end with status 1. An
        // interrupted run arrives here too, for example with code 130 after Ctrl-C.
        std::fprintf(stderr, "qortech: error: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qortech: error: %s\n", e.what());
        return qortool::kExitFailure;
    }
    // Reached only if the parsed subcommand has no branch above; one added without a branch would
    // end here with status 1 and no message.
    return qortool::kExitFailure;
}
