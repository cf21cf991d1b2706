#include "site_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

SiteIniLock::SiteIniLock(const std::string& path, std::chrono::milliseconds wait) {
    // Anyone who may write site.ini may take its lock: the mode follows the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    handle_ = fd;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
            // A file system that keeps no locks: the edit goes on unguarded, as before.
            held_ = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

SiteIniLock::~SiteIniLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_)); // lets the lock go
    }
}
