#pragma once
// An INI text (named sections of key=value lines) held line by line, so that an
// update changes only the lines it must and keeps every other section, entry,
// comment and blank line as it stood. Section and key names match without regard
// to letter case; the first section, and in it the first entry, of a name counts.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

class IniDocument {
public:
    // A text read from its bytes: windows-1250, lines ending in LF or CRLF.
    static IniDocument FromBytes(QByteArrayView bytes);

    // The bytes of the text: windows-1250, every line ending in CRLF. A character
    // that windows-1250 lacks is written as "?".
    QByteArray ToBytes() const;

    // The entry's value exactly as it follows "=", or nullopt when the entry (or
    // its section) is absent.
    std::optional<QString> Value(QStringView section, QStringView key) const;

    // The entry's value cut to its first kMaxTextLength characters; `fallback` only
    // when the entry is absent (a present, empty entry gives an empty text).
    QString ReadText(QStringView section, QStringView key, const QString& fallback) const;

    // The entry read as number text, default 0: any value but 0 is true. An absent
    // entry gives `fallback`.
    bool ReadBool(QStringView section, QStringView key, bool fallback) const;

    // Sets an entry where it stands; a missing entry goes to the end of its
    // section, a missing section to the end of the text. Line breaks in the value
    // become spaces, since a value is one line.
    void WriteText(QStringView section, QStringView key, const QString& value);

    // Writes "1" for true, "0" for false.
    void WriteBool(QStringView section, QStringView key, bool value);

    static constexpr qsizetype kMaxTextLength = 2047;

private:
    std::optional<qsizetype> FindSection(QStringView section) const;
    qsizetype SectionEnd(qsizetype header) const;
    std::optional<qsizetype> FindEntry(qsizetype header, QStringView key) const;
    qsizetype LastEntryOrHeader(qsizetype header) const;

    // The line of each looked-up entry, by case-folded section and key name, built in
    // one pass on the first lookup and dropped by every write: a load asks for 26
    // entries, and walking a large file once per entry is too slow.
    struct EntryIndex {
        QHash<QString, qsizetype> sections;                      // name -> header line
        QHash<std::pair<qsizetype, QString>, qsizetype> entries; // (header, key) -> line
    };
    const EntryIndex& Index() const;

    QStringList lines_;
    mutable std::optional<EntryIndex> index_;
};
