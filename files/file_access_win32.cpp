// Files through kernel32's wide functions: CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers, MoveFileExW.

#include "file_access.h"

#include <windows.h>

#include <climits>
#include <random>

namespace {

// Sole owner of a kernel handle. INVALID_HANDLE_VALUE, which CreateFileW returns on failure,
// doubles as the empty state.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close() {
        const HANDLE handle = handle_;
        // Emptied before the close, so the destructor after an explicit Close does nothing.
        // Closing an empty handle counts as success.
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// The UTF-16 name of a UTF-8 name; empty when it is empty or not UTF-8.
std::wstring WideName(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call only measures, and gives 0 for bytes that are not UTF-8. As the size is
    // passed, no terminator is counted; the wstring adds its own.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a 32-bit count, so the bytes go in chunks of at most 1 MiB: 2,500,000
        // bytes become two of 1,048,576 and one of 402,848.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        DWORD count = 0;
        // A write that succeeds with no bytes is a failure too, or the loop would never end.
        if (!WriteFile(file, bytes.data() + written, chunk, &count, nullptr) || count == 0) {
            return false;
        }
        written += count;
    }
    return true;
}

} // namespace

bool PathExists(const std::string& utf8Path) {
    const std::wstring name = WideName(utf8Path);
    return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadFileInPieces(const std::string& utf8Path, std::size_t maxBytes,
                      const std::function<void(std::string_view piece)>& piece) {
    const std::wstring name = WideName(utf8Path);
    if (name.empty()) {
        return false;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) {
        return false; // missing, unreadable, or a device or pipe
    }
    std::string buffer(64 * 1024, '\0');
    std::size_t total = 0;
    // A total equal to maxBytes needs one more read to find the end. With a limit of 100,000, a
    // file of that size is read as 65,536, 34,464 and 0 bytes and succeeds; one byte more takes
    // the total past the limit, and the second buffer is not handed over.
    while (total <= maxBytes) {
        DWORD count = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                      nullptr)) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        total += count;
        if (total <= maxBytes) {
            piece(std::string_view(buffer.data(), count));
        }
    }
    return false; // larger than maxBytes
}

// A new file beside target under a name no other file has; INVALID_HANDLE_VALUE when
// the folder cannot take one (GetLastError says why).
static HANDLE CreateTemporaryBeside(const std::wstring& target, std::wstring& temporary) {
    std::random_device random;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name extends the target's own, which keeps the file in the same folder, so the later
        // move is a rename and not a copy.
        temporary = target + L'.' + std::to_wstring(random()) + L".tmp";
        // CREATE_NEW fails on a name in use, and only that error is worth another random number.
        // Share mode 0 keeps others from opening the file while it is being filled.
        created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    return created;
}

bool ReplaceFileContent(const std::string& utf8Path, std::string_view bytes) {
    const std::wstring target = WideName(utf8Path);
    if (target.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would
    // pass for a read-only folder and could never be created.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    std::wstring temporary;
    Handle file(CreateTemporaryBeside(target, temporary));
    if (!file.valid()) {
        return false; // a missing or read-only folder
    }
    // Flushed before the move, so that the target's name does not come to stand for content that
    // has not reached the disk.
    bool done = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get()) != 0;
    // Close comes first in the expression so that it runs even after a failed write: the file was
    // opened without sharing, and neither the move nor the delete works while the handle is open.
    done = file.Close() && done;
    done = done && MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!done) {
        DeleteFileW(temporary.c_str());
    }
    return done;
}

bool CreateNewFile(const std::string& utf8Path, std::string_view bytes, std::string& reason) {
    reason.clear();
    const std::wstring target = WideName(utf8Path);
    if (target.empty()) {
        reason = "not a file name";
        return false;
    }
    std::wstring temporary;
    Handle file(CreateTemporaryBeside(target, temporary));
    if (!file.valid()) {
        reason = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    DWORD error = 0;
    if (!WriteAll(file.get(), bytes) || FlushFileBuffers(file.get()) == 0) {
        error = GetLastError();
    }
    // Closed here for the same reason as in ReplaceFileContent. An error from the write or flush
    // is kept, as it is the first cause.
    if (!file.Close() && error == 0) {
        error = GetLastError();
    }
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that exists.
    if (error == 0 && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        // An empty reason lets the caller tell a name already taken from a real failure, such as
        // "Windows error 112" for a full disk.
        const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        reason = exists ? "" : "Windows error " + std::to_string(error);
        return false;
    }
    // The move has used up the temporary name, so nothing is left to delete.
    return true;
}
