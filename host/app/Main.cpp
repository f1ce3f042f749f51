// fpdhost: a command-line host that plays the detector kit and drives the engine.
#include <iostream>
#include <string>

#include "host/Correct.h"
#include "host/Demo.h"
#include "host/korvax/Korvax.h"

namespace {

void PrintUsage(std::ostream& out)
{
    out << "usage: fpdhost demo [--product CODE] [--workdir DIR]\n"
           "       fpdhost correct --workdir DIR [--mask HEX] [--out DIR] FRAME...\n"
           "  demo    prepares a work directory and takes one engine through Initialize,\n"
           "          SwitchSubset, SetSize (region of interest and back) and destruction\n"
           "  --product CODE  product of the product table (default: host.ini's 2001, else "
        << fpdhost::kDefaultDemoProduct
        << ")\n"
           "  --workdir DIR   work directory (default: a fresh directory under the temp folder)\n"
           "  correct prepares the engine on the work directory (product and size from host.ini) and\n"
           "          corrects each raw little-endian 16-bit frame file into <name>.corrected.raw\n"
           "  --mask HEX      correct options (default: the templates in Correct/Default)\n"
           "  --out DIR       where the corrected frames go (default: beside each frame)\n";
}

int RunDemoCommand(int argc, char** argv)
{
    fpdhost::DemoOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--product" && hasValue) {
            int32_t code = 0;
            if (!fpdhost::ParseParamId(argv[++i], &code)) {
                std::cerr << "fpdhost: --product needs a decimal product code\n";
                PrintUsage(std::cerr);
                return 2;
            }
            options.productCode = code;
        } else if (arg == "--workdir" && hasValue) {
            options.workDir = argv[++i];
            if (options.workDir.empty()) {
                std::cerr << "fpdhost: --workdir needs a directory\n";
                PrintUsage(std::cerr);
                return 2;
            }
        } else {
            std::cerr << "fpdhost: unknown or incomplete option '" << arg << "'\n";
            PrintUsage(std::cerr);
            return 2;
        }
    }
    return fpdhost::RunDemo(options, std::cout);
}

int RunCorrectCommand(int argc, char** argv)
{
    fpdhost::CorrectOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--workdir" && hasValue) {
            options.workDir = argv[++i];
        } else if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--mask" && hasValue) {
            int32_t mask = 0;
            if (!fpdhost::ParseParamNumber(argv[++i], &mask)) {
                std::cerr << "fpdhost: --mask needs a number (0x hexadecimal or decimal)\n";
                return 2;
            }
            options.mask = static_cast<uint32_t>(mask);
        } else if (arg.rfind("--", 0) == 0) {
            std::cerr << "fpdhost: unknown or incomplete option '" << arg << "'\n";
            PrintUsage(std::cerr);
            return 2;
        } else {
            options.frames.emplace_back(arg);
        }
    }
    if (options.workDir.empty() || options.frames.empty()) {
        std::cerr << "fpdhost: correct needs --workdir and at least one frame file\n";
        PrintUsage(std::cerr);
        return 2;
    }
    return fpdhost::RunCorrect(options, std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv)
{
    // The kit's system library must be loaded in the host process (the engine locates it).
    if (KorvaxSystemVersion() < 1) {
        std::cerr << "fpdhost: unexpected system library\n";
        return 1;
    }
    if (argc < 2) {
        PrintUsage(std::cerr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "demo")
        return RunDemoCommand(argc, argv);
    if (command == "correct")
        return RunCorrectCommand(argc, argv);
    if (command == "help" || command == "--help" || command == "-h") {
        PrintUsage(std::cout);
        return 0;
    }
    std::cerr << "fpdhost: unknown command '" << command << "'\n";
    PrintUsage(std::cerr);
    return 2;
}
