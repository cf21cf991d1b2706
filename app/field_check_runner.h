#pragma once
// The body that every EditNExit handler runs: the field's check from the check
// table, and on failure the reset, the selection, the focus and the warning box.

class TEdit;

void CheckFieldOnExit(TEdit* field);

// Gives a field the focus with its whole text selected and shows a warning box
// with the given message, without a check running on the way. The operations use
// it to point at a field whose value they refuse.
void PointAtField(TEdit* field, const char* message);
