#pragma once
// Small helpers that the site window's files share: UTF-8 text into Qt's, and whether a
// controller's file is there.

#include "config_sources.h"

#include <QString>
#include <filesystem>
#include <string>

#ifndef TREVIK4_VERSION
#define TREVIK4_VERSION "unknown"
#endif

inline QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

inline bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(PathFromUtf8(path), error);
}
