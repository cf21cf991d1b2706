/*
 * Moves a controller's memory between a Memory object and a file of raw bytes, and builds the demo
 * contents. Loading fills a local copy and hands it over once the length is proved; saving goes
 * through a temporary file that takes the real name as its last step. The demo functions write
 * fixed offsets over an erased memory, turning code text into bytes.
 */
#include "memory_file.h"

#include "code_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace sim {

LoadResult LoadMemoryFile(const std::string& path, Memory& memory, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A path that does not exist is Missing; one that exists but will not open falls through
        // to Failed.
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
            return LoadResult::Missing;
        }
        error = "cannot read " + path + ": " + std::strerror(errno);
        return LoadResult::Failed;
    }
    Memory loaded;
    file.read(reinterpret_cast<char*>(loaded.data()), loaded.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    // A short file shows in the count, a long one in the peek: of 513 bytes, 512 are read and one
    // is left.
    if (got != kMemorySize || file.peek() != std::char_traits<char>::eof()) {
        error = path + " is not a controller memory (it must be exactly 512 bytes long)";
        return LoadResult::Failed;
    }
    memory = loaded;
    return LoadResult::Loaded;
}

bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string& error) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(memory.data()), memory.size());
        // Closed before the test, because buffered bytes may fail to reach the disk only at this
        // flush.
        file.close();
        if (!file) {
            error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

namespace {
// Ten hex digits make five bytes, so neighbouring codes lie five apart: 7, 12, 17.
void PutCode(Memory& memory, std::size_t offset, const char* text) {
    CodeFromText(text, &memory[offset]);
}
} // namespace

Memory DemoMemory() {
    Memory memory = ErasedMemory();
    memory[1] = 1;
    const std::uint8_t doorTimes[] = {30, 30, 50, 50, 80}; // TL, TR, BL, BR, S in 0.1 s
    std::copy(std::begin(doorTimes), std::end(doorTimes), memory.begin() + 2);
    PutCode(memory, 7, "0A1B2C3D4E");  // master 1
    PutCode(memory, 12, "0A1B2C3D4F"); // master 2
    PutCode(memory, 17, "12000000A1"); // service 1 to 3
    PutCode(memory, 22, "12000000A2");
    PutCode(memory, 27, "12000000A3");
    PutCode(memory, 67, "04A1B2C3D4"); // user keys of BL, BR, TL, TR
    PutCode(memory, 72, "04A1B2C3D5");
    PutCode(memory, 77, "04A1B2C3D6");
    PutCode(memory, 82, "04A1B2C3D7");
    memory[87] = 0x00; // signalling on
    memory[88] = 20;
    PutCode(memory, 505, "7E57C0DE01"); // lock card
    memory[510] = 0;                    // lock time 72 h
    memory[511] = 72;
    return memory;
}

ReaderCode DemoCard() {
    ReaderCode code;
    CodeFromText("5A17E0C0DE", code.data());
    return code;
}

} // namespace sim
