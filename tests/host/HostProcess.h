#pragma once
// Runs the real host program as a subprocess: its exit code and everything it printed.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace hosttest {

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// A shell command, standard error folded into the output.
inline RunResult RunShell(const std::string& shellCommand)
{
    RunResult result;
    const std::string command = shellCommand + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// fpdhost with the arguments (already quoted for the shell).
inline RunResult RunHost(const std::string& arguments)
{
    return RunShell(std::string("'") + FPDHOST_PATH + "' " + arguments);
}

} // namespace hosttest
