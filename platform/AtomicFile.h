#pragma once
// Whole-file reads, and replace-on-success file writes: the content goes to a temporary file in the same directory,
// is flushed to disk and renamed over the target, so a failed write leaves the old file intact.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// `writer` writes the whole content to the stream and returns false on its own failure.
// Returns false (target untouched, temporary removed) when the writer, a write, the flush or the rename fails.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer);
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

enum class FileRead { Read, NotOpened, Failed };
// The whole file into *content (cleared first). NotOpened: it does not open; Failed: it opened but
// could not be read whole.
FileRead ReadWholeFile(const std::string& path, std::string* content);

} // namespace platform
