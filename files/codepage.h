#pragma once
// windows-1250, the code page of the configuration file, to and from UTF-8, through
// the platform's own converter: iconv on Linux, kernel32's code page functions on
// Windows.

#include <string>
#include <string_view>

// The text of windows-1250 bytes. The five byte values that windows-1250 leaves
// undefined (0x81, 0x83, 0x88, 0x90, 0x98) read as U+FFFD. Throws std::runtime_error
// only when the platform has no windows-1250 converter at all.
std::string Windows1250ToUtf8(std::string_view bytes);

// The windows-1250 bytes of a UTF-8 text, one byte per character: a character that
// windows-1250 lacks, and a byte that is not part of well-formed UTF-8, is written as
// "?". Throws std::runtime_error only when the platform has no windows-1250 converter.
std::string Utf8ToWindows1250(std::string_view text);
