#include "config_file_form.h"

#include "Unit1.h"

namespace {

const QString kSaved = QStringLiteral("Zapisano dane do pliku ...");
const QString kSaveFailed = QStringLiteral("Błąd zapisu pliku !");
const QString kLoaded = QStringLiteral("Odczytano dane do pliku ...");
const QString kLoadFailed = QStringLiteral("Błąd odczytu pliku !");

QString Name(const char* text) {
    return QString::fromLatin1(text);
}

QCheckBox* CheckBoxOf(const TForm1& form, const char* name) {
    return qobject_cast<QCheckBox*>(form.Control(Name(name)));
}

// The name chosen in the dialog, remembered there for next time; empty when the
// user cancels.
QString AskFileName(TForm1& form, TFileDialog& dialog, bool save) {
    const FileDialogRequest request{dialog.filter, dialog.defaultExt, dialog.fileName, !save};
    const QString name = save ? ActiveDialogs().SaveFileName(&form, request)
                              : ActiveDialogs().OpenFileName(&form, request);
    if (!name.isEmpty()) {
        dialog.fileName = name;
    }
    return name;
}

} // namespace

ConfigValues ConfigValuesOfForm(const TForm1& form) {
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.insert(Name(entry.control), form.Field(Name(entry.control))->text());
        } else {
            values.checks.insert(Name(entry.control), CheckBoxOf(form, entry.control)->isChecked());
        }
    }
    return values;
}

void ApplyConfigValuesToForm(TForm1& form, const ConfigValues& values) {
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString control = Name(entry.control);
        if (entry.kind == ConfigEntryKind::Text) {
            form.Field(control)->SetTextFromProgram(values.texts.value(control));
        } else {
            CheckBoxOf(form, entry.control)->setChecked(values.checks.value(control));
        }
    }
}

void SaveConfigurationFromForm(TForm1& form) {
    const QString path = AskFileName(form, form.SaveDialog1, true);
    if (path.isEmpty()) {
        return;
    }
    form.SetStatus(SaveConfigFile(path, ConfigValuesOfForm(form)) ? kSaved : kSaveFailed);
}

void LoadConfigurationIntoForm(TForm1& form) {
    const QString path = AskFileName(form, form.OpenDialog1, false);
    if (path.isEmpty()) {
        return;
    }
    const std::optional<ConfigValues> values = LoadConfigFile(path);
    if (!values) {
        form.SetStatus(kLoadFailed);
        return;
    }
    ApplyConfigValuesToForm(form, *values);
    form.SetStatus(kLoaded);
}
