#pragma once
// Raising the calling thread's priority.

namespace platform {

// Raises the calling thread to the highest priority of the normal time-sharing policy: the lowest
// nice value the process may take. Never switches to a real-time policy and never lowers a
// thread's priority. Returns 0 when the thread now runs at that level (or higher), else the errno
// of the refusal, which callers log and otherwise ignore.
int RaiseCurrentThreadToHighestNormalPriority();

} // namespace platform
