// fpdhost: a command-line host that plays the detector kit and drives the engine.
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <string>

#include "host/Calibrate.h"
#include "host/Correct.h"
#include "host/Demo.h"
#include "host/korvax/Korvax.h"

namespace {

// Exit status for a malformed command line. It is kept apart from 1, which stands for a run that
// failed, so that a calling script can tell the two cases.
constexpr int kUsageError = 2;

// Takes the stream as a parameter because the same text serves two ends: standard output when help
// was asked for, standard error behind a usage error.
void PrintOverview(std::ostream& out)
{
    out << "usage: fpdhost calibrate [--workdir DIR] [--product N] [--size WxH] [--frames K] [--seed S]\n"
           "                        [--param ID=VALUE]...\n"
           "       fpdhost correct --workdir DIR [--mask HEX] [--out DIR] FRAME...\n"
           "       fpdhost demo [--product CODE] [--workdir DIR]\n"
           "       fpdhost COMMAND --help   the options of one command\n"
           "  calibrate  calibrates a synthetic panel through the engine and measures the correction\n"
           "  correct    corrects raw or TIFF frame files with the templates of a work directory\n"
           "  demo       takes one engine through its life cycle\n"
           "exit status: 0 success, 1 failure, 2 usage error\n";
}

// The limits and defaults are streamed from the fpdhost constants. RunCalibrateCommand checks
// --size and --frames against the same limits, so the text follows when a constant changes.
void PrintCalibrateHelp(std::ostream& out)
{
    out << "usage: fpdhost calibrate [--workdir DIR] [--product N] [--size WxH] [--frames K] [--seed S]\n"
           "                        [--param ID=VALUE]...\n"
           "  Generates the pre-offset, gain and defect templates of a seeded synthetic panel from its\n"
           "  dark and flat frame series, corrects a phantom and a step wedge, reports the error against\n"
           "  the panel's ground truth and writes PNG pictures into the work directory.\n"
           "  --workdir DIR  work directory (default: a fresh directory under the temp folder)\n"
           "  --product N    product of the product table (default "
        << fpdhost::kDefaultDemoProduct
        << ")\n"
           "  --size WxH     panel size, "
        << fpdhost::kMinPanelSize << " to " << fpdhost::kMaxPanelSize << " per side (default "
        << fpdhost::kDefaultPanelSize << "x" << fpdhost::kDefaultPanelSize
        << ")\n"
           "  --frames K     frames per series: dark frames, flats per dose point, frames of the highest\n"
           "                 defect dose, "
        << fpdhost::kMinSeriesFrames << " to " << fpdhost::kMaxSeriesFrames << " (default "
        << fpdhost::kDefaultSeriesFrames
        << "; with fewer the defect search's noise test marks good pixels;\n"
           "                 a calib.ini already in DIR is kept)\n"
           "  --seed S       seed of the panel (default 1)\n"
           "  --param ID=VALUE  a host parameter the host serves (written to host.ini), e.g. 2019=3 and\n"
           "                 2032=1 (prep acquisition: products of image group kind 3 take a dark frame\n"
           "                 before each light frame) or 2050=0x81 (paired light and dark defect frames)\n"
           "  The series follow the product's image group kind and its pairing; a product that needs\n"
           "  the algorithm library is refused in one line.\n"
           "  exit status 1 when a step fails or the correction misses its thresholds\n";
}

void PrintCorrectHelp(std::ostream& out)
{
    out << "usage: fpdhost correct --workdir DIR [--mask HEX] [--out DIR] FRAME...\n"
           "  Prepares the engine on the work directory (product and size from host.ini, templates from\n"
           "  Correct/Default) and corrects each frame file. A .tif/.tiff frame is read as a 16-bit\n"
           "  greyscale TIFF and delivered as <name>.corrected.tif; any other file is one raw\n"
           "  little-endian 16-bit frame, delivered as <name>.corrected.raw.\n"
           "  --mask HEX  correct options (default: the templates in Correct/Default)\n"
           "  --out DIR   where the corrected frames go (default: beside each frame)\n";
}

// Only the default product is streamed in; it applies when neither --product nor host parameter
// 2001 in host.ini names one.
void PrintDemoHelp(std::ostream& out)
{
    out << "usage: fpdhost demo [--product CODE] [--workdir DIR]\n"
           "  Prepares a work directory and takes one engine through Initialize, SwitchSubset,\n"
           "  SetSize (region of interest and back) and destruction.\n"
           "  --product CODE  product of the product table (default: host.ini's 2001, else "
        << fpdhost::kDefaultDemoProduct
        << ")\n"
           "  --workdir DIR   work directory (default: a fresh directory under the temp folder)\n";
}

// Shared exit of the parsers and main for bad input. The help function is passed as a pointer so
// that the message is followed by the usage of the command at hand. Callers return the result
// straight away, so no command runs on a partly parsed line.
int UsageError(const std::string& message, void (*help)(std::ostream&))
{
    std::cerr << "fpdhost: " << message << "\n";
    help(std::cerr);
    return kUsageError;
}

// Both spellings are accepted as the command itself and in any option position. An argument
// already consumed as an option's value is not tested, so "--workdir --help" names a directory.
bool IsHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// Strict decimal parse: the entire text must be one number that fits int64_t. Leading blanks, a
// plus sign and trailing characters fail; a minus sign passes, so callers check the range
// themselves. *value may have been written even when the result is false: "12x" stores 12 and then
// fails.
bool ParseWhole(const std::string& text, int64_t* value)
{
    const char* last = text.data() + text.size();
    // from_chars reports overflow through ec and stops at the first character that is not a digit,
    // so both ec and end have to be looked at.
    const auto [end, ec] = std::from_chars(text.data(), last, *value);
    return !text.empty() && ec == std::errc() && end == last;
}

// Parses the options of demo and hands them to RunDemo, whose result becomes the exit status.
// Options are handled left to right: a bad one before --help still ends in a usage error, and a
// repeated one overwrites the earlier value.
int RunDemoCommand(int argc, char** argv)
{
    fpdhost::DemoOptions options;
    // Starts at 2 because argv[0] is the program and argv[1] the command.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value. It then matches none of the branches below and
        // ends in the "unknown or incomplete" error instead of reading past the arguments.
        const bool hasValue = i + 1 < argc;
        if (IsHelp(arg)) {
            PrintDemoHelp(std::cout);
            return 0;
        }
        if (arg == "--product" && hasValue) {
            int32_t code = 0;
            if (!fpdhost::ParseParamId(argv[++i], &code))
                return UsageError("--product needs a decimal product code", PrintDemoHelp);
            options.productCode = code;
        } else if (arg == "--workdir" && hasValue) {
            options.workDir = argv[++i];
            if (options.workDir.empty())
                return UsageError("--workdir needs a directory", PrintDemoHelp);
        } else {
            return UsageError("unknown or incomplete option '" + arg + "'", PrintDemoHelp);
        }
    }
    return fpdhost::RunDemo(options, std::cout);
}

// Every option here takes exactly one value, so the option name is checked once, the value is
// fetched in one place and the branches only convert it. Nothing is run until the whole line has
// parsed.
int RunCalibrateCommand(int argc, char** argv)
{
    fpdhost::CalibrateOptions options;
    // Tests standard output because that is the stream handed to RunCalibrate for its report; it
    // is false when the output goes to a pipe or a file.
    options.terminal = ::isatty(STDOUT_FILENO) == 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsHelp(arg)) {
            PrintCalibrateHelp(std::cout);
            return 0;
        }
        // Refuses unknown names and a missing value together. Later code relies on it: argv[++i]
        // exists, and the last branch can only be --seed. A new option must be added here as well
        // as in the chain below.
        if (i + 1 >= argc || (arg != "--workdir" && arg != "--product" && arg != "--size" && arg != "--frames" &&
                              arg != "--seed" && arg != "--param"))
            return UsageError("unknown or incomplete option '" + arg + "'", PrintCalibrateHelp);
        const std::string value = argv[++i];
        int64_t number = 0;
        if (arg == "--workdir") {
            if (value.empty())
                return UsageError("--workdir needs a directory", PrintCalibrateHelp);
            options.workDir = value;
        } else if (arg == "--product") {
            int32_t code = 0;
            if (!fpdhost::ParseParamId(value, &code))
                return UsageError("--product needs a decimal product code, not '" + value + "'", PrintCalibrateHelp);
            options.productCode = code;
        } else if (arg == "--size") {
            // Splits at the first lower-case x: "512x256" gives "512" and "256". With "512x256x2"
            // the second part is "256x2", which ParseWhole refuses.
            const auto x = value.find('x');
            int64_t w = 0;
            int64_t h = 0;
            if (x == std::string::npos || !ParseWhole(value.substr(0, x), &w) || !ParseWhole(value.substr(x + 1), &h) ||
                w < fpdhost::kMinPanelSize || h < fpdhost::kMinPanelSize || w > fpdhost::kMaxPanelSize ||
                h > fpdhost::kMaxPanelSize)
                return UsageError("--size needs WxH, each " + std::to_string(fpdhost::kMinPanelSize) + " to " +
                                      std::to_string(fpdhost::kMaxPanelSize) + ", not '" + value + "'",
                                  PrintCalibrateHelp);
            // The values are narrowed only after the range check on the 64-bit numbers, so an
            // oversized input is refused rather than wrapped into range.
            options.width = static_cast<int32_t>(w);
            options.height = static_cast<int32_t>(h);
        } else if (arg == "--frames") {
            if (!ParseWhole(value, &number) || number < fpdhost::kMinSeriesFrames || number > fpdhost::kMaxSeriesFrames)
                return UsageError("--frames needs a count of " + std::to_string(fpdhost::kMinSeriesFrames) + " to " +
                                      std::to_string(fpdhost::kMaxSeriesFrames) + ", not '" + value + "'",
                                  PrintCalibrateHelp);
            options.frames = static_cast<int32_t>(number);
        } else if (arg == "--param") {
            // Splits at the first equals sign: "2050=0x81" gives id 2050 and value 0x81, which is
            // 129. The id must be decimal, while the value may also be hexadecimal.
            const auto eq = value.find('=');
            int32_t id = 0;
            int32_t parameter = 0;
            if (eq == std::string::npos || !fpdhost::ParseParamId(value.substr(0, eq), &id) ||
                !fpdhost::ParseParamNumber(value.substr(eq + 1), &parameter))
                return UsageError("--param needs ID=VALUE (a decimal id, a decimal or 0x number), not '" + value + "'",
                                  PrintCalibrateHelp);
            // Appended rather than overwritten, so --param can be repeated; the pairs keep their
            // command-line order, and a repeated id stays in the list twice.
            options.params.emplace_back(id, parameter);
        } else {
            // Parsed as unsigned instead of through ParseWhole, so that the full 64-bit range is
            // accepted. For an unsigned target from_chars takes no minus sign, so "-1" is refused.
            uint64_t seed = 0;
            const char* last = value.data() + value.size();
            const auto [end, ec] = std::from_chars(value.data(), last, seed);
            if (value.empty() || ec != std::errc() || end != last)
                return UsageError("--seed needs a whole number, not '" + value + "'", PrintCalibrateHelp);
            options.seed = seed;
        }
    }
    return fpdhost::RunCalibrate(options, std::cout, std::cerr);
}

// Options and frame files may be mixed in any order; whatever is neither an option nor an option's
// value is collected as a frame path.
int RunCorrectCommand(int argc, char** argv)
{
    fpdhost::CorrectOptions options;
    options.terminal = ::isatty(STDOUT_FILENO) == 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (IsHelp(arg)) {
            PrintCorrectHelp(std::cout);
            return 0;
        }
        if (arg == "--workdir" && hasValue) {
            options.workDir = argv[++i];
        } else if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--mask" && hasValue) {
            int32_t mask = 0;
            const std::string value = argv[++i];
            if (!fpdhost::ParseParamNumber(value, &mask))
                return UsageError("--mask needs a number (0x hexadecimal or decimal), not '" + value + "'",
                                  PrintCorrectHelp);
            // The cast keeps the bit pattern of the signed number. For example 0x150000 is 0x10000
            // + 0x40000 + 0x100000: CorrectSwPreOffset, CorrectSwGain and CorrectSwDefect.
            options.mask = static_cast<uint32_t>(mask);
        } else if (arg.rfind("--", 0) == 0) {
            // Catches mistyped options, and known ones without a value, before they are taken for
            // file names. A frame whose name begins with two dashes can still be given as
            // "./--name".
            return UsageError("unknown or incomplete option '" + arg + "'", PrintCorrectHelp);
        } else {
            options.frames.emplace_back(arg);
        }
    }
    // Checked after the loop because the required parts may come in any order, and so that --help
    // works without them. An empty --workdir value is caught here too.
    if (options.workDir.empty() || options.frames.empty())
        return UsageError("correct needs --workdir and at least one frame file", PrintCorrectHelp);
    return fpdhost::RunCorrect(options, std::cout, std::cerr);
}

} // namespace

// Picks the command from argv[1]; each command parses the rest itself, and its return value is the
// exit status of the process.
int main(int argc, char** argv)
{
    // The kit's system library must be loaded in the host process (the engine locates it).
    if (KorvaxSystemVersion() < 1) {
        // Status 1 and no usage text, since the command line is not at fault.
        std::cerr << "fpdhost: unexpected system library\n";
        return 1;
    }
    if (argc < 2)
        return UsageError("no command given", PrintOverview);
    const std::string command = argv[1];
    if (command == "calibrate")
        return RunCalibrateCommand(argc, argv);
    if (command == "correct")
        return RunCorrectCommand(argc, argv);
    if (command == "demo")
        return RunDemoCommand(argc, argv);
    // Help that was asked for goes to standard output with status 0, unlike the same overview
    // printed after an error.
    if (command == "help" || IsHelp(command)) {
        PrintOverview(std::cout);
        return 0;
    }
    return UsageError("unknown command '" + command + "'", PrintOverview);
}
