#include "field_check_runner.h"

#include "Unit1.h"
#include "field_checks.h"

namespace {

// True while a failed check (or an operation) hands the focus back to a field:
// the leave of the field that the focus comes from runs no check then, so two
// invalid fields never start a chain of boxes.
bool handingFocusBack = false;

class FocusHandBack {
public:
    FocusHandBack() { handingFocusBack = true; }
    ~FocusHandBack() { handingFocusBack = false; }
    FocusHandBack(const FocusHandBack&) = delete;
    FocusHandBack& operator=(const FocusHandBack&) = delete;
};

} // namespace

void PointAtField(TEdit* field, const char* message) {
    {
        FocusHandBack guard;
        field->selectAll();
        field->setFocus(Qt::OtherFocusReason);
    }
    ActiveDialogs().Warning(field->window(), QString::fromUtf8(kWarningCaption),
                            QString::fromUtf8(message));
}

void CheckFieldOnExit(TEdit* field) {
    if (handingFocusBack) {
        return;
    }
    const FieldCheck* check = FindFieldCheck(field->objectName().toStdString());
    if (check == nullptr || PassesFieldCheck(*check, field->text().toStdString())) {
        return;
    }
    field->setText(QString::fromUtf8(check->resetText));
    PointAtField(field, check->message);
}

#define TREVIK4_DEFINE_EXIT(name)                                                                  \
    void TForm1::name##Exit(QObject*) {                                                            \
        CheckFieldOnExit(name);                                                                    \
    }
TREVIK4_EXIT_HANDLERS(TREVIK4_DEFINE_EXIT)
