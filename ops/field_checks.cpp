/*
 * Keeps the rules for leaving a field as one table and applies them. A caller looks a field up
 * with FindFieldCheck, hands the row and the text to PassesFieldCheck, and on failure finds the
 * reset text and the warning in the same row. Code and Time fill in what rows of one sort share.
 */
#include "field_checks.h"

#include "code_text.h"
#include "number_text.h"

namespace {
constexpr const char* kCode = "FFFFFFFFFF";

constexpr FieldCheck Code(const char* field) {
    return {field, FieldCheckKind::Code, 0, 0, kCode, kCodeFormatMessage};
}
constexpr FieldCheck Time(const char* field) {
    return {field, FieldCheckKind::Number, 1, 250, "30", kTimeRangeMessage};
}
} // namespace

const std::array<FieldCheck, 27> kFieldChecks{{
    {"Edit17", FieldCheckKind::Number, 1, 255, "1",
     "Numer portu COM musi być z zakresu od 1 do 255 !"},
    {"Edit25", FieldCheckKind::Number, 0, 32, "1", "Adres musi być z zakresu od 0 do 32 !"},
    {"Edit27", FieldCheckKind::Number, 1, 32, "1", "Nowy adres musi być z zakresu od 1 do 32 !"},
    Time("Edit20"),
    Time("Edit21"),
    Time("Edit22"),
    Time("Edit23"),
    Time("Edit24"),
    {"Edit19", FieldCheckKind::Number, 1, 65534, "2400",
     "Wartość musi być z zakresu od 1 do 65534 !"},
    {"Edit28", FieldCheckKind::Number, 1, 250, "50", kTimeRangeMessage},
    Code("Edit5"),
    Code("Edit6"),
    Code("Edit7"),
    Code("Edit8"),
    Code("Edit9"),
    Code("Edit10"),
    Code("Edit11"),
    Code("Edit12"),
    Code("Edit13"),
    Code("Edit14"),
    Code("Edit15"),
    Code("Edit16"),
    Code("Edit1"),
    Code("Edit2"),
    Code("Edit3"),
    Code("Edit4"),
    Code("Edit18"),
}};

const FieldCheck* FindFieldCheck(std::string_view field) {
    for (const FieldCheck& check : kFieldChecks) {
        if (field == check.field) {
            return &check;
        }
    }
    return nullptr;
}

bool PassesFieldCheck(const FieldCheck& check, std::string_view text) {
    if (check.kind == FieldCheckKind::Code) {
        return IsCodeText(text);
    }
    // The fallback of -1 stands for "not a number" because no row has a low bound below 0 (Edit25
    // starts at 0), so "abc" fails like an out-of-range value. A row that allowed negative numbers
    // would break this.
    const std::int32_t value = NumberFromText(text, -1);
    return value >= check.low && value <= check.high;
}
