#include "output.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

Output::Output(bool json) : json_(json), progressToTerminal_(isatty(fileno(stderr)) != 0) {}

void Output::ClearProgress() {
    if (progressShown_) {
        std::cerr << '\r' << std::string(progressLength_, ' ') << '\r' << std::flush;
        progressShown_ = false;
    }
}

void Output::Line(std::string_view text) {
    if (json_) {
        return;
    }
    ClearProgress();
    std::cout << text << '\n' << std::flush;
}

void Output::Error(std::string_view text) {
    ClearProgress();
    std::cerr << "trevik4-cli: " << text << '\n' << std::flush;
}

void Output::Progress(std::string_view text) {
    if (!progressToTerminal_) {
        return;
    }
    if (text.empty()) {
        ClearProgress();
        return;
    }
    // Padded over the previous line: plain carriage returns work on every console.
    const std::size_t padding = progressLength_ > text.size() ? progressLength_ - text.size() : 0;
    std::cerr << '\r' << text << std::string(padding, ' ') << std::flush;
    progressLength_ = text.size();
    progressShown_ = true;
}

void Output::PrintJson(const nlohmann::ordered_json& document) {
    ClearProgress();
    if (json_) {
        std::cout << document.dump(2) << '\n' << std::flush;
    }
}
