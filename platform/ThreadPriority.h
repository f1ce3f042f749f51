#pragma once
// Raising the calling thread's priority.

namespace platform {

// Raises the calling thread to the highest priority the process may take. Best effort:
// returns false when the system refuses, which callers do not treat as an error.
bool RaiseCurrentThreadToHighestPriority();

} // namespace platform
