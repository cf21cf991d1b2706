// Files through POSIX calls: open, fstat, read, write, fsync, rename.

#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports an error (a delayed write error).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The file that a chain of symbolic links ends in, so that the link stays a link and
// its target gets the new content; the name itself when it is no link, and when the
// chain does not end (a loop).
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 128 && IsSymbolicLink(current); ++depth) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : FolderOf(current) + '/' + target;
    }
    return IsSymbolicLink(current) ? path : current;
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false; // a full disk, a file size limit, an I/O error
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// A new file beside `target`, created exclusively; -1 when none can be made.
int CreateTemporaryFile(const std::string& target, mode_t mode, std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + '.' + std::to_string(random()) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

bool PathExists(const std::string& utf8Path) {
    struct stat info {};
    return ::stat(utf8Path.c_str(), &info) == 0;
}

bool ReadFileInPieces(const std::string& utf8Path, std::size_t maxBytes,
                      const std::function<void(std::string_view piece)>& piece) {
    FileDescriptor file(::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::string buffer(64 * 1024, '\0');
    std::size_t total = 0;
    while (total <= maxBytes) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        total += static_cast<std::size_t>(count);
        if (total <= maxBytes) {
            piece(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        }
    }
    return false; // larger than maxBytes
}

bool ReplaceFileContent(const std::string& utf8Path, std::string_view bytes) {
    if (utf8Path.empty()) {
        return false;
    }
    const std::string target = FinalTarget(utf8Path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) {
        return false;
    }
    // Private until it holds the whole content; then it takes the old file's
    // permissions. A new file gets the usual 0666 less the umask.
    std::string temporary;
    FileDescriptor file(CreateTemporaryFile(target, exists ? 0600 : 0666, temporary));
    if (file.get() < 0) {
        return false;
    }
    bool done = WriteAll(file.get(), bytes);
    if (done && exists) {
        ::fchmod(file.get(), existing.st_mode & 0777); // as before when refused (FAT)
    }
    done = done && ::fsync(file.get()) == 0;
    done = file.Close() && done;
    done = done && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!done) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    return true;
}

bool CreateNewFile(const std::string& utf8Path, std::string_view bytes, std::string& reason) {
    reason.clear();
    std::string temporary;
    FileDescriptor file(CreateTemporaryFile(utf8Path, 0600, temporary));
    if (file.get() < 0) {
        reason = std::strerror(errno);
        return false;
    }
    int error = 0;
    if (!WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (!file.Close() && error == 0) {
        error = errno;
    }
    // link() refuses a name that exists, where rename() would replace it. A file
    // system without hard links (FAT) gets a rename after a check instead.
    if (error == 0 && ::link(temporary.c_str(), utf8Path.c_str()) != 0) {
        error = errno;
        if ((error == EPERM || error == ENOTSUP || error == ENOSYS) && !PathExists(utf8Path)) {
            error = ::rename(temporary.c_str(), utf8Path.c_str()) == 0 ? 0 : errno;
        }
    }
    ::unlink(temporary.c_str());
    if (error != 0) {
        reason = error == EEXIST ? "" : std::strerror(error);
        return false;
    }
    // The new name itself reaches the disk with the folder.
    FileDescriptor folder(::open(FolderOf(utf8Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    return true;
}
