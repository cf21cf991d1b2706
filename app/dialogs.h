#pragma once
// Every modal box and file dialog of the window goes through one seam, so that
// tests can answer them without running a real modal loop.

#include <QString>

class QWidget;

struct FileDialogRequest {
    QString filter;        // e.g. "Plik Trevik4 (*.tvk)"
    QString defaultSuffix; // "tvk"
    QString initialName;   // the name last chosen in this dialog
    bool mustExist = false;
};

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    // Caption "Uwaga !!!", exclamation icon, one OK button.
    virtual void Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Error icon, one OK button.
    virtual void Error(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The chosen file name, or an empty string when the user cancels.
    virtual QString OpenFileName(QWidget* parent, const FileDialogRequest& request) = 0;
    virtual QString SaveFileName(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The real boxes and dialogs.
DialogSeam& PlatformDialogs();

// The seam in use; tests put their own in front. nullptr restores the real one.
DialogSeam& ActiveDialogs();
void UseDialogs(DialogSeam* dialogs);
