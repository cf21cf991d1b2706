#pragma once
// GoogleTest shows these values as readable text in its failure messages.

#include "config_file.h"

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral("|")).toStdString() << ']';
}

inline void PrintTo(const ConfigValues& values, std::ostream* out) {
    for (auto it = values.texts.cbegin(); it != values.texts.cend(); ++it) {
        *out << it.key().toStdString() << "=\"" << it.value().toStdString() << "\" ";
    }
    for (auto it = values.checks.cbegin(); it != values.checks.cend(); ++it) {
        *out << it.key().toStdString() << '=' << it.value() << ' ';
    }
}
