#pragma once
// A file size limit on this process: every write beyond it fails, as on a full
// disk. Unlike a read-only folder it binds root too.

#ifdef _WIN32
inline bool LimitFileWrites(long long) {
    return false;
}
inline void LiftFileWriteLimit() {}
#else
#include <csignal>
#include <sys/resource.h>

// False when the limit cannot be set.
inline bool LimitFileWrites(long long bytes) {
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    const rlimit limit{static_cast<rlim_t>(bytes), RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

inline void LiftFileWriteLimit() {
    const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}
#endif
