#pragma once
// A real TForm1, shown and active, with every box and file dialog answered by
// the test instead of a modal loop.

#include "Unit1.h"
#include "dialogs.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

struct ShownBox {
    QString kind; // "warning" or "error"
    QString caption;
    QString text;
    QWidget* focusWhenShown;
};

class RecordingDialogs : public DialogSeam {
public:
    std::vector<ShownBox> boxes;
    QStringList openAnswers; // next names the open dialog returns ("" = cancel)
    QStringList saveAnswers;
    std::vector<FileDialogRequest> openRequests;
    std::vector<FileDialogRequest> saveRequests;

    void Warning(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({QStringLiteral("warning"), caption, text, QApplication::focusWidget()});
    }
    void Error(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({QStringLiteral("error"), caption, text, QApplication::focusWidget()});
    }
    QString OpenFileName(QWidget*, const FileDialogRequest& request) override {
        openRequests.push_back(request);
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString SaveFileName(QWidget*, const FileDialogRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
};

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        UseDialogs(&dialogs);
        form = std::make_unique<TForm1>();
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->Edit17->setFocus();
    }
    void TearDown() override {
        form.reset();
        UseDialogs(nullptr);
    }

    // Types into a field as a user would: focus it by a click, replace its text.
    void TypeInto(TEdit* field, const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        for (QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    void PressTab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

    // A button pressed by a click, which it must take.
    void Press(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A text as a file load would put it there: no check runs on it.
    void Put(const char* field, const QString& text) {
        form->Field(QString::fromLatin1(field))->SetTextFromProgram(text);
    }
    QString TextOf(const char* field) const {
        return form->Field(QString::fromLatin1(field))->text();
    }
    QString Status() const { return form->Label18->text(); }

    RecordingDialogs dialogs;
    std::unique_ptr<TForm1> form;
};
