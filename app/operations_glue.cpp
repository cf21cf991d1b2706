/*
 * Carries values between the window's fields and the controller operations. Each entry point takes
 * what it needs from the form as UTF-8 text, calls the operation, and shows a result only when one
 * came back. Operations that need an answer from one controller go through
 * SingleControllerAddress, which refuses the broadcast address; writing the memory and opening
 * outputs take the address as it stands. Field names from the tables are resolved to widgets
 * through FieldNamed, so they must match the form's own names.
 */
#include "operations_glue.h"

#include "Unit1.h"
#include "config_image.h"
#include "field_check_runner.h"
#include "field_checks.h"
#include "operations.h"
#include "requests.h"

#include <optional>
#include <string>

namespace {

QString FromUtf8(std::string_view text) {
    // The length is passed because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string TextOf(const TEdit* field) {
    return field->text().toStdString();
}

TEdit* FieldNamed(const TForm1& form, std::string_view name) {
    TEdit* field = form.Field(FromUtf8(name));
    Q_ASSERT(field != nullptr);
    return field;
}

// Gives a field whose value an operation refuses the focus and its check's warning.
void PointAtRefusedField(const TForm1& form, std::string_view name) {
    // A field without an entry in the check table still gets the focus, with an empty message.
    const FieldCheck* check = FindFieldCheck(name);
    PointAtField(FieldNamed(form, name), check != nullptr ? check->message : "");
}

std::uint8_t AddressOfWindow(const TForm1& form) {
    return AddressByteFromText(TextOf(form.Edit25));
}

// The address byte, or nullopt after refusing the broadcast address on the window.
std::optional<std::uint8_t> SingleControllerAddress(TForm1& form) {
    const std::uint8_t address = AddressOfWindow(form);
    if (address != kBroadcastAddress) {
        return address;
    }
    form.SetStatus(FromUtf8(kBadAddressText));
    form.Edit25->selectAll();
    form.Edit25->setFocus(Qt::OtherFocusReason);
    return std::nullopt;
}

// The returned callback keeps a reference to the form, so it must not outlive it. repaint() draws
// the bar at once, without waiting for the event loop.
ProgressReport ProgressOf(TForm1& form) {
    return [&form](int position) {
        form.ProgressBar1->setValue(position);
        form.ProgressBar1->repaint();
    };
}

ConfigFields FieldsOfWindow(const TForm1& form) {
    ConfigFields fields;
    // texts[i] belongs to kImageFields[i]; ShowFieldsInWindow relies on the same pairing.
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        fields.texts[i] = TextOf(FieldNamed(form, kImageFields[i].field));
    }
    fields.lockOn = form.CheckBox1->isChecked();
    fields.signallingOn = form.CheckBox2->isChecked();
    return fields;
}

// Texts first, then the boxes: a box whose state changes runs its rule, and the
// fields it governs are enabled or disabled to match.
void ShowFieldsInWindow(TForm1& form, const ConfigFields& fields) {
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        // An entry without a text leaves its field as it was.
        if (fields.texts[i]) {
            FieldNamed(form, kImageFields[i].field)->SetTextFromProgram(FromUtf8(*fields.texts[i]));
        }
    }
    form.CheckBox1->setChecked(fields.lockOn);
    // setChecked signals nothing when the state stays the same, so the enabled states are also set
    // here: a box already off still disables its fields.
    form.Edit18->setEnabled(fields.lockOn);
    form.Edit19->setEnabled(fields.lockOn);
    form.CheckBox2->setChecked(fields.signallingOn);
    form.Edit28->setEnabled(fields.signallingOn);
}

} // namespace

void ReadMemoryIntoWindow(TForm1& form) {
    const auto address = SingleControllerAddress(form);
    if (!address) {
        return;
    }
    const auto image = ReadConfigMemory(*address, ProgressOf(form));
    if (!image) {
        return;
    }
    ShowFieldsInWindow(form, DecodeConfigImage(*image));
    form.ProgressBar1->setValue(0);
    form.SetStatus(FromUtf8(kMemoryReadText));
}

void WriteMemoryFromWindow(TForm1& form) {
    form.SetStatusAndRepaint(FromUtf8(kMemoryWritingText));
    const EncodeResult encoded = EncodeConfigImage(FieldsOfWindow(form)); // may raise
    // A refused field ends the operation before any block is sent.
    if (encoded.refusedField) {
        PointAtRefusedField(form, *encoded.refusedField);
        return;
    }
    if (!WriteConfigMemory(AddressOfWindow(form), encoded.image, ProgressOf(form))) {
        return;
    }
    form.ProgressBar1->setValue(0);
    form.SetStatus(FromUtf8(kMemoryWrittenText));
}

int ReadReaderCode(TEdit* target) {
    // The form is found from the field itself, so the target must lie inside a TForm1 window.
    auto* form = qobject_cast<TForm1*>(target->window());
    Q_ASSERT(form != nullptr);
    const auto address = SingleControllerAddress(*form);
    if (!address) {
        return 0;
    }
    const auto reading = QueryReader(*address);
    if (!reading) {
        return 0;
    }
    target->SetTextFromProgram(FromUtf8(reading->code));
    form->Label30->setText(FromUtf8(reading->statusBits));
    form->SetStatus(FromUtf8(kReaderReadText));
    return 1;
}

void ReadReaderCodeForButton(TForm1& form, std::string_view button) {
    // A button name that is not in the table does nothing.
    for (const ReaderButton& entry : kReaderButtons) {
        if (entry.button == button) {
            ReadReaderCode(FieldNamed(form, entry.target));
            return;
        }
    }
}

void OpenOutputsForButton(TForm1& form, std::string_view button) {
    const DoorCommand* door = FindDoorCommand(button);
    if (door == nullptr) {
        return;
    }
    const auto tenths = DoorTimeByte(TextOf(FieldNamed(form, door->timeField)));
    // A time that gives no byte is refused here, before anything is sent, and the focus goes to
    // the door's own time field.
    if (!tenths) {
        PointAtRefusedField(form, door->timeField);
        return;
    }
    if (OpenOutputs(AddressOfWindow(form), *door, *tenths)) {
        form.SetStatus(FromUtf8(door->sentText));
    }
}
