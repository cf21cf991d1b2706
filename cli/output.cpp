#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// The characters of a UTF-8 text: each takes one column of the terminal.
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// The text's first `columns` characters.
std::string_view FirstColumns(std::string_view text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == columns) {
            return text.substr(0, at);
        }
    }
    return text;
}

// The width of the terminal that stderr shows on (80 when it cannot be told).
std::size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return 80;
}

} // namespace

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
    // Padded over the previous line: plain carriage returns work on every console. A line
    // longer than the terminal is cut (several buses' steps side by side): a line that
    // wrapped could no longer be written over.
    const std::string_view shown =
        FirstColumns(text, std::max<std::size_t>(TerminalColumns(), 2) - 1);
    const std::size_t columns = Columns(shown);
    const std::size_t padding = progressLength_ > columns ? progressLength_ - columns : 0;
    std::cerr << '\r' << shown << std::string(padding, ' ') << std::flush;
    progressLength_ = columns;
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
