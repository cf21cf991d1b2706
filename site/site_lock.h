#pragma once
// An exclusive lock on a site folder's site.ini between programs, and between installers
// on a shared drive: held on the file site.ini.lock beside it, since every atomic write
// of site.ini puts a new file in its place and a lock on the old one would guard nothing.
// A lock is a process's own while the object lives; a second one waits for it.

#include <chrono>
#include <cstdint>
#include <string>

class SiteIniLock {
public:
    // Takes the lock of the lock file at `path` (made when missing), waiting up to `wait`
    // for another holder to let it go.
    explicit SiteIniLock(const std::string& path,
                         std::chrono::milliseconds wait = std::chrono::seconds(10));
    ~SiteIniLock();
    SiteIniLock(const SiteIniLock&) = delete;
    SiteIniLock& operator=(const SiteIniLock&) = delete;

    // True when the lock is held; false when the lock file cannot be made or opened, or
    // another holder kept it past the wait.
    bool Held() const { return held_; }

private:
    std::intptr_t handle_ = -1;
    bool held_ = false;
};
