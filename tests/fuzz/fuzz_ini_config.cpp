// The configuration file's reader on any bytes, walked with the loader's entry table:
// no crash, and a file the tool writes loads back unchanged. The input is read as a
// file; its own lines then serve as the values the tool saves into it.

#include "config_file.h"
#include "ini_document.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString Name(const char* text) {
    return QString::fromLatin1(text);
}

// What the loader takes from the document: one text or state per entry.
ConfigValues Load(const IniDocument& document) {
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString section = Name(entry.section);
        const QString key = Name(entry.key);
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.insert(Name(entry.control),
                                document.ReadText(section, key, Name(entry.defaultText)));
        } else {
            values.checks.insert(Name(entry.control), document.ReadBool(section, key, false));
        }
    }
    return values;
}

// Values to save, taken from the input's lines (a value is one line, as a field's text).
ConfigValues ValuesFrom(const QString& text) {
    const QStringList lines = text.split(u'\n');
    ConfigValues values;
    qsizetype next = 0;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString line = lines[next++ % lines.size()];
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.insert(Name(entry.control),
                                line.left(IniDocument::kMaxTextLength).remove(u'\r'));
        } else {
            values.checks.insert(Name(entry.control), line.size() % 2 == 1);
        }
    }
    return values;
}

IniDocument Saved(IniDocument document, const ConfigValues& values) {
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString control = Name(entry.control);
        if (entry.kind == ConfigEntryKind::Text) {
            document.WriteText(Name(entry.section), Name(entry.key), values.texts.value(control));
        } else {
            document.WriteBool(Name(entry.section), Name(entry.key), values.checks.value(control));
        }
    }
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const IniDocument file = IniDocument::FromBytes(bytes);
    (void)Load(file);

    QStringDecoder decoder("windows-1250");
    const QString text = decoder.decode(bytes);
    const ConfigValues values = ValuesFrom(text);
    const IniDocument updated = Saved(file, values);
    if (Load(updated) != values) {
        std::abort(); // what was saved must load back as it was
    }
    // Through the file's bytes too, when every character has a windows-1250 byte.
    if (!decoder.hasError() && !text.contains(QChar::ReplacementCharacter) &&
        Load(IniDocument::FromBytes(updated.ToBytes())) != values) {
        std::abort();
    }
    return 0;
}
