// Whole-file reads, and replace-on-success file writes through a temporary file.
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {

namespace {

// Creates a new temporary file beside `path` with the permissions of an ordinary new file
// (0666 less the umask, which open applies itself); returns its descriptor or -1.
int CreateSiblingTemporary(const std::string& path, std::string& name)
{
    // Shared by the whole process, so concurrent calls never draw the same number; pid and random
    // part separate processes. First call for "/d/a.bin" in process 812: "/d/a.bin.tmp812-0-" plus
    // eight hex digits.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp%d-%u-%08x", static_cast<int>(::getpid()), counter.fetch_add(1),
                      rd());
        name = path + suffix;
        // O_EXCL refuses an existing name, so another writer's temporary is never opened.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name collision earns another try; a missing directory, say, ends the search at
        // once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer)
{
    if (path.empty())
        return false;
    std::string name;
    const int fd = CreateSiblingTemporary(path, name);
    if (fd < 0)
        return false;
    // From here the stream owns fd, and fclose closes both.
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    bool ok = writer(f);
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    // Must follow fflush, which hands the stdio buffer to the kernel, and precede the rename, so
    // the target name never points to unsynced content.
    ok = ok && ::fsync(fd) == 0;
    // fclose stands first so that the stream is closed even after an earlier failure.
    ok = (std::fclose(f) == 0) && ok;
    ok = ok && ::rename(name.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.c_str());
    return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
    // Size 0 skips fwrite, so data may then be null; the result is an empty file.
    return WriteFileAtomically(path, [&](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; });
}

FileRead ReadWholeFile(const std::string& path, std::string* content)
{
    content->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return FileRead::NotOpened;
    char chunk[8192];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content->append(chunk, n);
    // fread gives 0 at the end and on error alike; after an error the part already read stays in
    // *content.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? FileRead::Failed : FileRead::Read;
}

} // namespace platform
