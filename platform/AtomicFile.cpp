#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer)
{
    if (path.empty())
        return false;
    std::string tmpl = path + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(name.data());
        return false;
    }
    bool ok = writer(f);
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    ok = ok && ::fsync(fd) == 0;
    ok = (std::fclose(f) == 0) && ok;
    // mkstemp creates 0600; give the file the usual permissions of a new file.
    if (ok) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(name.data(), 0666 & ~mask);
    }
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
    return WriteFileAtomically(path, [&](std::FILE* f) {
        return size == 0 || std::fwrite(data, 1, size, f) == size;
    });
}

} // namespace platform
