#pragma once
// Files named by UTF-8 paths, as the programs keep every path. On Windows a narrow name
// would be read in the ANSI code page, so the name is widened first.

#include <cstdio>
#include <string>

// fopen with a UTF-8 path and a mode such as "rb"; nullptr when it cannot be opened (or,
// on Windows, the path is not UTF-8).
std::FILE* OpenUtf8File(const std::string& utf8Path, const char* mode);

#ifdef _WIN32
// The UTF-8 text as UTF-16; empty when it is empty or not UTF-8.
std::wstring WideFromUtf8(const std::string& utf8);
// UTF-16 text as UTF-8.
std::string Utf8FromWide(const wchar_t* wide);
#endif
