#pragma once
// The check that each number or code field passes when the cursor leaves it:
// its range or code text, the text it is reset to, and the warning it shows.

#include <array>
#include <string_view>

enum class FieldCheckKind { Number, Code };

struct FieldCheck {
    const char* field;
    FieldCheckKind kind;
    int low; // number fields: inclusive bounds
    int high;
    const char* resetText;
    const char* message; // UTF-8
};

inline constexpr const char* kWarningCaption = "Uwaga !!!";
inline constexpr const char* kCodeFormatMessage = "Niewłaściwy format kodu !";
inline constexpr const char* kTimeRangeMessage = "Wartość musi być z zakresu od 1 do 250 !";

extern const std::array<FieldCheck, 27> kFieldChecks;

// The check of this field, or nullptr (Edit26 and every non-field have none).
const FieldCheck* FindFieldCheck(std::string_view field);

// Whether the text passes the check: a number within the bounds (text that is
// not a number reads as -1), or a valid code text.
bool PassesFieldCheck(const FieldCheck& check, std::string_view text);
