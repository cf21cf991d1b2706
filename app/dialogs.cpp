/*
 * Shows the window's message boxes and file dialogs through Qt, behind a replaceable DialogSeam.
 * Callers reach it through ActiveDialogs, which gives the object set by UseDialogs or, when there
 * is none, the shared Qt implementation.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

QString RunFileDialog(QWidget* parent, const FileDialogRequest& request, bool save) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    // Added to a name typed without an extension: with "tvk", "plan" becomes "plan.tvk".
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Saving over a file updates it in place, as the user expects of this tool.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.initialName.isEmpty()) {
        dialog.selectFile(request.initialName);
    }
    // Cancelling gives an empty string, which callers take as "do nothing"; the second test keeps
    // constFirst from running on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

class QtDialogs : public DialogSeam {
public:
    void Warning(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
    }
    void Error(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
    }
    QString OpenFileName(QWidget* parent, const FileDialogRequest& request) override {
        return RunFileDialog(parent, request, false);
    }
    QString SaveFileName(QWidget* parent, const FileDialogRequest& request) override {
        return RunFileDialog(parent, request, true);
    }
};

// Not owned: an object passed to UseDialogs must stay alive until it is replaced or reset with
// nullptr.
DialogSeam* activeDialogs = nullptr;

} // namespace

DialogSeam& PlatformDialogs() {
    static QtDialogs dialogs;
    return dialogs;
}

DialogSeam& ActiveDialogs() {
    return activeDialogs != nullptr ? *activeDialogs : PlatformDialogs();
}

void UseDialogs(DialogSeam* dialogs) {
    activeDialogs = dialogs;
}
