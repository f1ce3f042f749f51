#pragma once
// Test side of the stand-in algorithm library: the control functions it exports and a helper that
// opens the same module (dlopen shares it with the binding under test) and resolves them.
//
// The stand-in records every entry-point call: its name, its scalar arguments in the order the
// library received them (pointers as addresses, signed values sign-extended), for a few entry
// points extra values after them (see StandinEntries.cpp), and its text argument. A result forced
// for an entry point is returned instead of doing the work (an initialisation then creates no
// instance, a release frees nothing).
#include <cstdint>
#include <cstddef>
#include <string>
#include <type_traits>

#include "platform/DynamicLibrary.h"
#include "tests/standin/StandinCodes.h"

extern "C" {
using StandinResetFn = void (*)();
using StandinCallCountFn = int (*)(const char* entry);
using StandinArgCountFn = int (*)(const char* entry);
using StandinLastArgFn = unsigned long long (*)(const char* entry, int index);
using StandinLastTextFn = const char* (*)(const char* entry);
using StandinForceResultFn = void (*)(const char* entry, int result);
using StandinTotalCallsFn = int (*)();
using StandinCallNameFn = const char* (*)(int index);
using StandinLiveInstancesFn = int (*)();
}

namespace standin {

class Control {
public:
    // directory: absolute, with or without the trailing '/'.
    explicit Control(const std::string& directory)
    {
        std::string path = directory;
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += "libTessaril.so";
        if (!module_.Open(path))
            return;
        Resolve(reset_, "StandinReset");
        Resolve(callCount_, "StandinCallCount");
        Resolve(argCount_, "StandinArgCount");
        Resolve(lastArg_, "StandinLastArg");
        Resolve(lastText_, "StandinLastText");
        Resolve(forceResult_, "StandinForceResult");
        Resolve(totalCalls_, "StandinTotalCalls");
        Resolve(callName_, "StandinCallName");
        Resolve(liveInstances_, "StandinLiveInstances");
    }

    bool Ok() const
    {
        return reset_ && callCount_ && argCount_ && lastArg_ && lastText_ && forceResult_ && totalCalls_ && callName_ &&
               liveInstances_;
    }
    const std::string& Error() const { return module_.LastError(); }

    void Reset() const { reset_(); }
    int Calls(const char* entry) const { return callCount_(entry); }
    int ArgCount(const char* entry) const { return argCount_(entry); }
    std::uint64_t Arg(const char* entry, int index) const { return lastArg_(entry, index); }
    // The text of the last call; null when it received none.
    const char* Text(const char* entry) const { return lastText_(entry); }
    void Force(const char* entry, int result) const { forceResult_(entry, result); }
    int TotalCalls() const { return totalCalls_(); }
    std::string CallName(int index) const
    {
        const char* name = callName_(index);
        return name != nullptr ? name : "";
    }
    int LiveInstances() const { return liveInstances_(); }

private:
    template <class Fn>
    void Resolve(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(module_.Symbol(name));
    }

    platform::DynamicLibrary module_;
    StandinResetFn reset_ = nullptr;
    StandinCallCountFn callCount_ = nullptr;
    StandinArgCountFn argCount_ = nullptr;
    StandinLastArgFn lastArg_ = nullptr;
    StandinLastTextFn lastText_ = nullptr;
    StandinForceResultFn forceResult_ = nullptr;
    StandinTotalCallsFn totalCalls_ = nullptr;
    StandinCallNameFn callName_ = nullptr;
    StandinLiveInstancesFn liveInstances_ = nullptr;
};

} // namespace standin
