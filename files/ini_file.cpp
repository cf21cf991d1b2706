#include "ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::optional<IniDocument> ReadIniFile(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxIniFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxIniFileBytes) {
        return std::nullopt;
    }
    return IniDocument::FromBytes(bytes);
}

bool WriteIniFile(const QString& path, const IniDocument& document) {
    // Unbuffered, so a short write (disk full, file size limit) shows in write()'s
    // count: a buffered QSaveFile can lose that error at commit and keep a cut file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray bytes = document.ToBytes();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
