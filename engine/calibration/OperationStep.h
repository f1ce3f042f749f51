#pragma once
// The one failure path of an engine step: a failed step raises StepFailure with its code (its text
// is empty), RunSteps runs the steps of an operation, catches everything and answers the code
// (ErrFailed when there is no positive one) and the caught exception's text, which the operation
// logs in its own failure line.
#include <exception>
#include <stdexcept>
#include <string>

#include "EngineTypes.h"

struct StepFailure : std::runtime_error {
    explicit StepFailure(int c) : std::runtime_error(""), code(c) {}
    int code;
};

// Raises StepFailure unless code is ErrOk.
inline void CheckStep(int code)
{
    if (code != ErrOk)
        throw StepFailure(code);
}

struct StepOutcome {
    int code = ErrOk; // ErrOk when every step succeeded
    std::string what; // the caught exception's text; empty for a StepFailure
};

// Runs steps (no result) and reports how they ended.
template <class Steps>
StepOutcome RunSteps(Steps&& steps) noexcept
{
    StepOutcome outcome;
    try {
        try {
            steps();
        } catch (const StepFailure& failure) {
            outcome.code = failure.code > 0 ? failure.code : ErrFailed;
        } catch (const std::exception& e) {
            outcome.code = ErrFailed;
            outcome.what = e.what();
        } catch (...) {
            outcome.code = ErrFailed;
            outcome.what = "unknown";
        }
    } catch (...) {
        outcome.code = ErrFailed; // the text could not be kept
    }
    return outcome;
}
