#include "output.h"

#include <cstdio>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

Output::Output(bool json) : json_(json), progressToTerminal_(isatty(fileno(stderr)) != 0) {}

Output::Output(bool json, std::string busName, std::function<void(std::string_view)> progress)
    : keeping_(true), busName_(std::move(busName)), progressSink_(std::move(progress)), json_(json),
      progressToTerminal_(false) {}

std::string Output::Place(std::uint8_t address) const {
    if (!busName_.empty()) {
        return busName_ + "/" + std::to_string(address);
    }
    return "address " + std::to_string(address) + (address == 0 ? " (broadcast)" : "");
}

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
    if (keeping_) {
        kept_.push_back({false, std::string(text)});
        return;
    }
    ClearProgress();
    std::cout << text << '\n' << std::flush;
}

void Output::Error(std::string_view text) {
    if (keeping_) {
        kept_.push_back({true, std::string(text)});
        return;
    }
    ClearProgress();
    std::cerr << "trevik4-cli: " << text << '\n' << std::flush;
}

void Output::Progress(std::string_view text) {
    if (progressSink_) {
        progressSink_(text);
        return;
    }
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
    if (keeping_) {
        keptJson_ = document;
        return;
    }
    ClearProgress();
    if (json_) {
        std::cout << document.dump(2) << '\n' << std::flush;
    }
}
