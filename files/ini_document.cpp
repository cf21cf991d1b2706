#include "ini_document.h"

#include "number_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr auto kCodePage = "windows-1250";

// "[name]" with blanks allowed around; anything after "]" is ignored.
std::optional<QString> SectionNameOf(QStringView line) {
    const QStringView trimmed = line.trimmed();
    const qsizetype close = trimmed.indexOf(u']');
    if (!trimmed.startsWith(u'[') || close < 0) {
        return std::nullopt;
    }
    return trimmed.mid(1, close - 1).trimmed().toString();
}

bool IsComment(QStringView line) {
    const QStringView trimmed = line.trimmed();
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Position of the "=" of an entry line, or -1 for any other line.
qsizetype EqualsOf(const QString& line) {
    if (IsComment(line) || SectionNameOf(line)) {
        return -1;
    }
    return line.indexOf(u'=');
}

bool SameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString OneLine(QString value) {
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

// windows-1250 bytes of a line; a character the code page lacks becomes "?".
QByteArray EncodeLine(const QString& line) {
    QStringEncoder encoder(kCodePage);
    QByteArray bytes = encoder.encode(line);
    if (!encoder.hasError()) {
        return bytes;
    }
    bytes.clear();
    for (const char32_t codePoint : line.toUcs4()) {
        QStringEncoder single(kCodePage);
        const QByteArray one = single.encode(QString::fromUcs4(&codePoint, 1));
        bytes += single.hasError() ? QByteArray("?") : one;
    }
    return bytes;
}

} // namespace

IniDocument IniDocument::FromBytes(QByteArrayView bytes) {
    QStringDecoder decoder(kCodePage);
    const QString text = decoder.decode(bytes);
    IniDocument document;
    // One pass, each line copied once without its CR; a line end at the very end of
    // the text ends the last line rather than starting an empty one.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        end = end < 0 ? text.size() : end;
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        document.lines_.append(line.toString());
        start = end + 1;
    }
    return document;
}

QByteArray IniDocument::ToBytes() const {
    QByteArray bytes;
    for (const QString& line : lines_) {
        bytes += EncodeLine(line);
        bytes += "\r\n";
    }
    return bytes;
}

std::optional<qsizetype> IniDocument::FindSection(QStringView section) const {
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const std::optional<QString> name = SectionNameOf(lines_[i]);
        if (name && SameName(*name, section)) {
            return i;
        }
    }
    return std::nullopt;
}

qsizetype IniDocument::SectionEnd(qsizetype header) const {
    qsizetype end = header + 1;
    while (end < lines_.size() && !SectionNameOf(lines_[end])) {
        ++end;
    }
    return end;
}

std::optional<qsizetype> IniDocument::FindEntry(qsizetype header, QStringView key) const {
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const qsizetype equals = EqualsOf(lines_[i]);
        if (equals >= 0 && SameName(QStringView(lines_[i]).left(equals).trimmed(), key)) {
            return i;
        }
    }
    return std::nullopt;
}

qsizetype IniDocument::LastEntryOrHeader(qsizetype header) const {
    qsizetype last = header;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (EqualsOf(lines_[i]) >= 0) {
            last = i;
        }
    }
    return last;
}

// Only the first section of a name counts, and in it the first entry of a key, as
// for FindSection and FindEntry.
const IniDocument::EntryIndex& IniDocument::Index() const {
    if (index_) {
        return *index_;
    }
    EntryIndex& index = index_.emplace();
    qsizetype header = -1; // -1: no section yet, or a repeated one
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        if (const std::optional<QString> name = SectionNameOf(lines_[i])) {
            const QString folded = name->toCaseFolded();
            header = index.sections.contains(folded) ? -1 : i;
            if (header >= 0) {
                index.sections.insert(folded, header);
            }
            continue;
        }
        const qsizetype equals = EqualsOf(lines_[i]);
        if (header < 0 || equals < 0) {
            continue;
        }
        std::pair entry{header,
                        QStringView(lines_[i]).left(equals).trimmed().toString().toCaseFolded()};
        if (!index.entries.contains(entry)) {
            index.entries.insert(std::move(entry), i);
        }
    }
    return index;
}

std::optional<QString> IniDocument::Value(QStringView section, QStringView key) const {
    const EntryIndex& index = Index();
    const auto header = index.sections.constFind(section.toString().toCaseFolded());
    if (header == index.sections.constEnd()) {
        return std::nullopt;
    }
    const auto entry = index.entries.constFind({*header, key.toString().toCaseFolded()});
    if (entry == index.entries.constEnd()) {
        return std::nullopt;
    }
    const QString& line = lines_[*entry];
    return line.mid(EqualsOf(line) + 1);
}

QString IniDocument::ReadText(QStringView section, QStringView key, const QString& fallback) const {
    const std::optional<QString> value = Value(section, key);
    return value ? value->left(kMaxTextLength) : fallback;
}

bool IniDocument::ReadBool(QStringView section, QStringView key, bool fallback) const {
    const std::optional<QString> value = Value(section, key);
    if (!value) {
        return fallback;
    }
    const QByteArray text = value->left(kMaxTextLength).toUtf8();
    return NumberFromText(std::string_view(text.constData(), text.size()), 0) != 0;
}

void IniDocument::WriteText(QStringView section, QStringView key, const QString& value) {
    index_.reset();
    const QString oneLine = OneLine(value);
    const std::optional<qsizetype> header = FindSection(section);
    if (!header) {
        lines_.append(u'[' + section.toString() + u']');
        lines_.append(key.toString() + u'=' + oneLine);
        return;
    }
    if (const std::optional<qsizetype> entry = FindEntry(*header, key)) {
        QString& line = lines_[*entry];
        line = line.left(EqualsOf(line) + 1) + oneLine; // the key keeps its spelling
        return;
    }
    lines_.insert(LastEntryOrHeader(*header) + 1, key.toString() + u'=' + oneLine);
}

void IniDocument::WriteBool(QStringView section, QStringView key, bool value) {
    WriteText(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
