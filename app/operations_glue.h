#pragma once
// The window's side of the four controller operations: read the fields, call the
// operations core, write the results back. The handlers of TForm1 are one call each.

#include <string_view>

class TForm1;
class TEdit;

// "Odczytaj EEPROM": the whole memory into the fields and boxes.
void ReadMemoryIntoWindow(TForm1& form);

// "Zapisz EEPROM": the fields into a fresh image, sent in 32 blocks.
void WriteMemoryFromWindow(TForm1& form);

// Asks the controller for its status byte and reader code; the code goes to `target`,
// the status bits to Label30. Returns 1 when both were shown, 0 otherwise.
int ReadReaderCode(TEdit* target);

// The reader button `button` ("BitBtn5" .. "BitBtn22") with its target field.
void ReadReaderCodeForButton(TForm1& form, std::string_view button);

// The "Otwórz" button `button` ("Button1" .. "Button5") with its time field.
void OpenOutputsForButton(TForm1& form, std::string_view button);
