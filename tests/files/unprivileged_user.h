#pragma once
// Runs a stretch of a test as an ordinary user when the test runs as root, as CI does.
// Root passes every permission check, so a read-only file, a read-only folder or an
// unreadable file refuses it nothing; as the user "nobody" the test meets the refusal
// an installer meets. The process keeps root as its saved user and takes it back when
// the stretch ends, so the rest of the test (and its clean-up) runs as before.
//
//     UnprivilegedUser user({folder});       // the folder and its content become nobody's
//     if (!user.failure().empty()) GTEST_SKIP() << user.failure();
//
// For a user that is not root nothing changes: the checks bind it already.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

class UnprivilegedUser {
public:
    explicit UnprivilegedUser(
        [[maybe_unused]] const std::vector<std::filesystem::path>& handOver = {}) {
#ifndef _WIN32
        if (geteuid() != 0) {
            return;
        }
        const passwd* user = getpwnam("nobody");
        if (user == nullptr) {
            failure_ = "runs as root, and this machine has no user nobody to run the case as";
            return;
        }
        for (const std::filesystem::path& path : handOver) {
            if (!HandOver(path, user->pw_uid, user->pw_gid)) {
                failure_ = "runs as root and cannot hand " + path.string() + " to the user nobody";
                return;
            }
        }
        const int count = getgroups(0, nullptr);
        groups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
        if (count > 0 && getgroups(count, groups_.data()) < 0) {
            groups_.clear();
        }
        // Groups first: once the user is not root it may no longer change them.
        if (setgroups(0, nullptr) != 0 || setresgid(user->pw_gid, user->pw_gid, 0) != 0 ||
            setresuid(user->pw_uid, user->pw_uid, 0) != 0) {
            failure_ = "runs as root and cannot take the user nobody's identity";
            Restore();
            return;
        }
        prctl(PR_SET_DUMPABLE, 1); // a change of user clears it, and with it /proc/self access
        dropped_ = true;
        // The user must reach the temporary folder and what it was handed.
        std::error_code error;
        std::vector<std::filesystem::path> reached = handOver;
        reached.push_back(std::filesystem::temp_directory_path(error));
        for (const std::filesystem::path& path : reached) {
            if (access(path.c_str(), W_OK | X_OK) != 0) {
                failure_ = "runs as root, and the user nobody cannot write in " + path.string() +
                           " (a folder above it is closed to other users)";
                Restore();
                dropped_ = false;
                return;
            }
        }
#endif
    }
    ~UnprivilegedUser() {
#ifndef _WIN32
        if (dropped_) {
            Restore();
        }
#endif
    }
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

    // Empty when the stretch runs without root's bypass; otherwise why it cannot.
    const std::string& failure() const {
        return failure_;
    }

private:
#ifndef _WIN32
    static bool HandOver(const std::filesystem::path& path, uid_t uid, gid_t gid) {
        std::error_code error;
        bool done = lchown(path.c_str(), uid, gid) == 0;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
                done = lchown(entry.path().c_str(), uid, gid) == 0 && done;
            }
        }
        return done && !error;
    }
    void Restore() {
        // Root first (the saved user), then root's groups.
        if (setresuid(0, 0, 0) == 0) {
            setresgid(0, 0, 0);
            setgroups(groups_.size(), groups_.data());
        }
    }
    std::vector<gid_t> groups_;
    bool dropped_ = false;
#endif
    std::string failure_;
};
