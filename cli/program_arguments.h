#pragma once
// The program's arguments in UTF-8 on every platform: Windows hands main() its
// arguments in the ANSI code page, which cannot hold every file name.

#include <string>
#include <vector>

class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);

    int Count() const { return static_cast<int>(pointers_.size()); }
    char** Values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};
