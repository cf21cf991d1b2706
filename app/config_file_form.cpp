/*
 * Moves the configuration between the window's controls and a file. Both directions walk
 * kConfigFileEntries, whose entries say which control to use and whether it holds a text or a
 * tick, with ConfigValues as the plain form in between. Saving and loading each ask for a name
 * first, do nothing if there is none, and report their result in the status line.
 */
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

// Casts to QCheckBox because TCheckBox has no Q_OBJECT of its own. The result is null for a
// missing name or another kind of control, and the callers dereference it, so the table must name
// real check boxes.
QCheckBox* CheckBoxOf(const TForm1& form, const char* name) {
    return qobject_cast<QCheckBox*>(form.Control(Name(name)));
}

// The name chosen in the dialog, remembered there for next time; empty when the
// user cancels.
QString AskFileName(TForm1& form, TFileDialog& dialog, bool save) {
    // Only loading requires that the file already exists.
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
            values.texts.emplace(entry.control,
                                 form.Field(Name(entry.control))->text().toStdString());
        } else {
            values.checks.emplace(entry.control, CheckBoxOf(form, entry.control)->isChecked());
        }
    }
    return values;
}

// A control missing from `values` gets an empty text or an unticked box.
void ApplyConfigValuesToForm(TForm1& form, const ConfigValues& values) {
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            const auto text = values.texts.find(entry.control);
            form.Field(Name(entry.control))
                ->SetTextFromProgram(
                    text == values.texts.end() ? QString() : QString::fromStdString(text->second));
        } else {
            const auto check = values.checks.find(entry.control);
            // The end test comes first, so a missing entry is never dereferenced and simply
            // unticks the box.
            CheckBoxOf(form, entry.control)
                ->setChecked(check != values.checks.end() && check->second);
        }
    }
}

void SaveConfigurationFromForm(TForm1& form) {
    const QString path = AskFileName(form, form.SaveDialog1, true);
    if (path.isEmpty()) {
        return;
    }
    // The fields are read after the dialog has closed, so a cancelled save collects nothing.
    form.SetStatus(SaveConfigFile(path.toStdString(), ConfigValuesOfForm(form)) ? kSaved
                                                                                : kSaveFailed);
}

void LoadConfigurationIntoForm(TForm1& form) {
    const QString path = AskFileName(form, form.OpenDialog1, false);
    if (path.isEmpty()) {
        return;
    }
    const std::optional<ConfigValues> values = LoadConfigFile(path.toStdString());
    // Tested before any control is touched, so a failed load leaves the fields as they were.
    if (!values) {
        form.SetStatus(kLoadFailed);
        return;
    }
    ApplyConfigValuesToForm(form, *values);
    form.SetStatus(kLoaded);
}
