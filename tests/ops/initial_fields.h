/*
 * Gives each entry of kImageFields a text according to its encoding, so tests can start from one
 * common window state and edit only what they need.
 */
#pragma once
// The window's configuration fields as they stand when the program starts.

#include "config_image.h"

inline ConfigFields InitialWindowFields() {
    ConfigFields fields;
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        switch (kImageFields[i].encoding) {
        case ImageEncoding::NumberByte:
            fields.texts[i] = "30";
            break;
        case ImageEncoding::Code:
            fields.texts[i] = "FFFFFFFFFF";
            break;
        case ImageEncoding::LockTime:
            fields.texts[i] = "2400";
            break;
        case ImageEncoding::SignallingPair:
            fields.texts[i] = "50";
            break;
        }
    }
    // Must follow the loop, which gave this number byte 30 like the others. The boxes keep the
    // defaults of ConfigFields.
    fields.Text("Edit27") = "1";
    return fields;
}
