/*
 * Holds an exclusive Win32 lock on a lock file from construction to destruction. The constructor
 * opens the file and retries until the lock is granted, fails for another reason or outlasts the
 * wait; the destructor unlocks and closes.
 */
#include "site_lock.h"

#include "config_sources.h"

#include <thread>
#include <windows.h>

SiteIniLock::SiteIniLock(const std::string& path, std::chrono::milliseconds wait) {
    // Full sharing lets other holders open the file too and wait at the byte lock.
    const HANDLE file =
        ::CreateFileW(PathFromUtf8(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED at{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            held_ = true;
            return;
        }
        // The deadline is checked after an attempt, so even a zero wait tries once.
        if (::GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() > until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

SiteIniLock::~SiteIniLock() {
    if (handle_ == -1) {
        return;
    }
    const auto file = reinterpret_cast<HANDLE>(handle_);
    if (held_) {
        // Unlocking must name the same range that was locked: one byte at offset 0.
        OVERLAPPED at{};
        ::UnlockFileEx(file, 0, 1, 0, &at);
    }
    ::CloseHandle(file);
}
