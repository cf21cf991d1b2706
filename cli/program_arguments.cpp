/*
 * Keeps the program's arguments as UTF-8 strings with an argv-style list of pointers into them.
 * Windows rereads the wide command line for this; elsewhere argv is copied as it is.
 */
#include "program_arguments.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

namespace {

std::string Utf8Of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero: "é" gives 3, cut to 2 below. A failed conversion gives
    // one character, cut to empty text.
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

} // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        texts_.assign(argv, argv + argc);
    } else {
        for (int i = 0; i < count; ++i) {
            texts_.push_back(Utf8Of(wide[i]));
        }
        LocalFree(wide);
    }
    // Results and file values go to the console in UTF-8 too.
    SetConsoleOutputCP(CP_UTF8);
    // Only once texts_ is complete: a growing vector may move its strings and leave earlier
    // pointers dangling.
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
}

#else

ProgramArguments::ProgramArguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
}

#endif
