/*
 * Finds, edits and lists the card codes held in controller memory images. The slot table from
 * CardSlots is the base: other functions refer to a slot by its index there and read or write its
 * code at the slot's offset. EditCards applies a change to a copy of an image. ChangeCardsOn
 * reaches it through a build callback during a controller change, and ChangeCardsInFile uses it to
 * decide which entries of a configuration file to rewrite. MapCards turns several images into a
 * list by card, which CardListCsv exports.
 */
#include "cards.h"

#include "code_text.h"
#include "config_file.h"
#include "config_sources.h"
#include "file_access.h"
#include "ini_file.h"
#include "window_layout.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// The kind of the slots of a card section; a user key's kind names its door, which the
// window's caption ends with ("Klucz3 TL").
std::string KindOf(std::string_view section, const std::string& label) {
    if (section == "KARTY_MASTER") {
        return "master";
    }
    if (section == "KARTY_SERVICE") {
        return "service";
    }
    if (section == "KARTY_USER") {
        // With no blank in the label, rfind gives npos, npos + 1 wraps to 0, and the whole label
        // becomes the suffix.
        return "user-" + label.substr(label.rfind(' ') + 1);
    }
    return "lock";
}

// Keeps the file entries whose control maps to an image field encoded as a card code. Slots follow
// the order of kConfigFileEntries, and that order decides which free slot Add fills first when a
// kind is the target.
std::vector<CardSlot> BuildSlots() {
    std::vector<CardSlot> slots;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const std::optional<std::size_t> field = ImageFieldIndex(entry.control);
        if (!field || kImageFields[*field].encoding != ImageEncoding::Code) {
            continue;
        }
        CardSlot slot{entry.section,
                      entry.key,
                      entry.control,
                      kImageFields[*field].offset,
                      std::string(entry.section) + "." + entry.key,
                      CaptionOfControl(entry.control),
                      {}};
        // Set after construction because the kind of a user slot is taken from the label.
        slot.kind = KindOf(entry.section, slot.label);
        slots.push_back(std::move(slot));
    }
    return slots;
}

// The lock time field: two bytes after the lock card.
const ImageField& LockTimeField() {
    // Dereferenced unchecked: "Edit19" must stay in the image field table.
    return kImageFields[*ImageFieldIndex("Edit19")];
}

bool IsLockSlot(const CardSlot& slot) {
    return slot.kind == "lock";
}

void PutCode(ConfigImage& image, const CardSlot& slot, std::string_view code) {
    CodeFromText(code, image.data() + slot.offset);
}

// Changes only A to Z, whatever the locale, and leaves other bytes alone, so UTF-8 text stays
// intact.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

std::string_view TrimmedBlanks(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

// Empties each slot that holds the code, not just the first. The codes are compared in `current`
// while the writes go to edit.image, so earlier writes cannot affect later matches. The code must
// not be the empty one, which would match the free slots; ParseCardCode refuses it.
void Revoke(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (CodeInSlot(current, slots[i]) != change.code) {
            continue;
        }
        edit.slotIndices.push_back(i);
        PutCode(edit.image, slots[i], kEmptyCodeText);
        // A lock without its card is switched off too: its time is erased along with the code.
        // lockSwitchedOff is set only if the lock was on before, and tells ChangeCardsInFile to
        // update the lock's entry in the file.
        if (IsLockSlot(slots[i])) {
            edit.lockSwitchedOff = LockIsOn(current);
            const ImageField& time = LockTimeField();
            std::fill_n(edit.image.begin() + static_cast<std::ptrdiff_t>(time.offset), time.length,
                        kErasedByte);
        }
    }
}

// Swaps the code in each slot that holds it. A card found nowhere leaves slotIndices empty and the
// image as it was, without a fault.
void Replace(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (CodeInSlot(current, slots[i]) == change.code) {
            edit.slotIndices.push_back(i);
            PutCode(edit.image, slots[i], change.newCode);
        }
    }
}

// Puts the card into the first empty slot among change.slotIndices. Only these slots are searched
// for the card beforehand, so one that already opens another door can still be added here.
void Add(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    const bool held =
        std::any_of(change.slotIndices.begin(), change.slotIndices.end(),
                    [&](std::size_t i) { return CodeInSlot(current, slots[i]) == change.code; });
    if (held) {
        return; // it opens these doors already
    }
    for (const std::size_t i : change.slotIndices) {
        if (CodeInSlot(current, slots[i]) != kEmptyCodeText) {
            continue;
        }
        // Ends the search instead of trying the next slot: a code stored while the lock is off
        // would have no effect.
        if (IsLockSlot(slots[i]) && !LockIsOn(current)) {
            edit.fault = CardFault::LockOff;
            edit.reason = "the lock is off: its card slot is not used (switch the lock on first)";
            return;
        }
        edit.slotIndices.push_back(i);
        PutCode(edit.image, slots[i], change.code);
        return;
    }
    // No listed slot was empty. One named slot can report the card it holds; a kind with several
    // slots reports only that none is free.
    if (change.slotIndices.size() == 1) {
        edit.fault = CardFault::SlotTaken;
        edit.reason = slots[change.slotIndices.front()].entry + " holds another card (" +
                      CodeInSlot(current, slots[change.slotIndices.front()]) + ")";
    } else {
        edit.fault = CardFault::NoFreeSlot;
        edit.reason = "no free " + change.target + " slot";
    }
}

} // namespace

// Built on first use and unchanged afterwards, so references to the table and indices into it stay
// valid for the rest of the run.
const std::vector<CardSlot>& CardSlots() {
    static const std::vector<CardSlot> slots = BuildSlots();
    return slots;
}

// Trims and uppercases before checking, so " 04a1b2c3d4 " becomes "04A1B2C3D4". Codes are later
// compared as text, which needs one spelling. The error quotes the text as it was typed.
CardCode ParseCardCode(std::string_view text) {
    const std::string_view trimmed = TrimmedBlanks(text);
    std::string upper(trimmed);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    if (upper.size() != 2 * kCodeLength || !IsCodeText(upper)) {
        return {{},
                CardCodeFault::NotCode,
                Quoted(text).append(" is not a card code (ten hexadecimal digits, 0-9 and A-F)")};
    }
    // The empty code is well formed but marks a free slot. Let through, it would make Revoke and
    // Replace match the unused slots.
    if (upper == kEmptyCodeText) {
        return {{}, CardCodeFault::EmptySlot, upper + " is the empty slot, not a card"};
    }
    return {upper, CardCodeFault::None, {}};
}

std::string CodeInSlot(const ConfigImage& image, const CardSlot& slot) {
    return CodeToText(image.data() + slot.offset);
}

// Reads the lock time as 16 bits, high byte first: bytes 0x01 and 0x2C give 300. Any value but
// kLockOffValue counts as on.
bool LockIsOn(const ConfigImage& image) {
    const std::size_t offset = LockTimeField().offset;
    return ((image[offset] << 8) | image[offset + 1]) != kLockOffValue;
}

// Turns memories by controller into holdings by card. The map groups equal codes and puts the
// result in rising order of code; empty slots are left out.
std::vector<CardHolding> MapCards(const std::vector<ControllerMemory>& memories) {
    std::map<std::string, std::vector<CardPlace>> places;
    const std::vector<CardSlot>& slots = CardSlots();
    for (const ControllerMemory& memory : memories) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string code = CodeInSlot(memory.image, slots[i]);
            if (code != kEmptyCodeText) {
                places[code].push_back({memory.address, i, memory.bus});
            }
        }
    }
    std::vector<CardHolding> cards;
    for (auto& [code, where] : places) {
        // Sorts by bus, then address. The sort must be stable: places at one controller were added
        // in slot order, and they keep it.
        std::stable_sort(where.begin(), where.end(), [](const CardPlace& a, const CardPlace& b) {
            return std::tie(a.bus, a.address) < std::tie(b.bus, b.address);
        });
        cards.push_back({code, std::move(where)});
    }
    return cards;
}

// A full entry name gives exactly that slot and wins at once; a kind gathers all its slots. Case
// and outer blanks do not matter, so " USER-tl " selects the slots of kind user-TL.
SlotTarget ParseSlotTarget(std::string_view text) {
    const std::string wanted = Lowered(TrimmedBlanks(text));
    const std::vector<CardSlot>& slots = CardSlots();
    SlotTarget target;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (Lowered(slots[i].entry) == wanted) {
            return {{i}, {}};
        }
        // The lock slot can be chosen only by its entry name. The word "lock" ends in the error
        // below.
        if (Lowered(slots[i].kind) == wanted && slots[i].kind != "lock") {
            target.slotIndices.push_back(i);
        }
    }
    if (target.slotIndices.empty()) {
        target.error = Quoted(text).append(" is neither a slot (KARTY_SERVICE.Service3, ...) nor a "
                                           "kind (master, service, user-TL, user-TR, user-BL, "
                                           "user-BR)");
    }
    return target;
}

// Starts from a full copy of the image, so bytes outside the touched slots, and the lock time
// where Revoke clears it, stay the same.
CardEdit EditCards(const ConfigImage& current, const CardChange& change) {
    CardEdit edit;
    edit.image = current;
    switch (change.action) {
    case CardAction::Revoke:
        Revoke(current, change, edit);
        break;
    case CardAction::Replace:
        Replace(current, change, edit);
        break;
    case CardAction::Add:
        Add(current, change, edit);
        break;
    }
    return edit;
}

// Adapts EditCards to the build step of a controller change: an image on success, a refusal
// otherwise. `current` must hold an image, since it is dereferenced unchecked. `edit` may be null;
// if given, it is filled on refusal too, so the caller can see the fault.
ImageBuild BuildCardChange(const std::optional<ConfigImage>& current, const CardChange& change,
                           CardEdit* edit) {
    const CardEdit edited = EditCards(*current, change);
    if (edit != nullptr) {
        *edit = edited;
    }
    if (edited.fault == CardFault::None) {
        return {edited.image, std::nullopt};
    }
    ValueRefusal refusal;
    // The refusal names a key only when a single slot was meant. For a kind with several slots it
    // gives the section of the first one and leaves the key empty.
    if (!change.slotIndices.empty()) {
        refusal.section = CardSlots()[change.slotIndices.front()].section;
        refusal.key =
            change.slotIndices.size() == 1 ? CardSlots()[change.slotIndices.front()].key : "";
    }
    refusal.text = change.code;
    refusal.reason = edited.reason;
    refusal.cardFault = edited.fault;
    return {std::nullopt, refusal};
}

// Shows the last four characters and one bullet for each one before them: "04A1B2C3D4" becomes six
// bullets and "C3D4". Text of four characters or fewer comes back unmasked.
std::string MaskedCode(const std::string& code) {
    if (code.size() <= 4) {
        return code;
    }
    std::string masked;
    for (std::size_t i = 4; i < code.size(); ++i) {
        masked += "\xE2\x80\xA2"; // U+2022 BULLET in UTF-8
    }
    return masked + code.substr(code.size() - 4);
}

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line break; one that starts
// as a formula does gets an apostrophe, which spreadsheets take as "this is text".
std::string CsvField(const std::string& text) {
    std::string field = text;
    if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos) {
        field.insert(field.begin(), '\'');
    }
    // The apostrophe is already in place here, so it ends up inside the quotes: =a;b becomes
    // "'=a;b".
    if (field.find_first_of(";\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        // A quote inside a quoted field is doubled, or it would end the field early.
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ';';
        }
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

} // namespace

// Joins the labels of all slots the card has at one controller, for one table cell. Bus and
// address must both match, since two buses can use the same address. The result is empty if the
// card is not held there.
std::string LabelsAt(const CardHolding& card, std::uint8_t address, std::size_t bus) {
    std::string labels;
    for (const CardPlace& place : card.places) {
        if (place.address == address && place.bus == bus) {
            if (!labels.empty()) {
                labels += ", ";
            }
            labels += CardSlots()[place.slot].label;
        }
    }
    return labels;
}

// Bus and controller names appear only when set: address 3 alone gives "Adres 3", and with bus "A"
// and name "Front" it gives "Adres A/3 (Front)".
std::string CardColumnTitle(const CardColumn& column) {
    std::string title = "Adres ";
    if (!column.busName.empty()) {
        title += column.busName;
        title += '/';
    }
    title += std::to_string(column.address);
    if (!column.name.empty()) {
        title += " (";
        title += column.name;
        title += ')';
    }
    return title;
}

std::string CardListCsv(const std::vector<CardHolding>& cards,
                        const std::map<std::string, std::string>& names,
                        const std::vector<CardColumn>& columns, bool fullCodes) {
    std::vector<std::string> header{"Kod", "Nazwa"};
    for (const CardColumn& column : columns) {
        header.push_back(CardColumnTitle(column));
    }
    // The leading bytes are the UTF-8 byte order mark, which lets spreadsheets recognise the
    // encoding of names and bullets.
    std::string csv = "\xEF\xBB\xBF" + CsvLine(header);
    for (const CardHolding& card : cards) {
        // Looked up by the full code even when the column shows the masked one. Masked codes with
        // the same last four digits look alike, so the name may be what tells them apart.
        const auto name = names.find(card.code);
        std::vector<std::string> fields{fullCodes ? card.code : MaskedCode(card.code),
                                        name != names.end() ? name->second : std::string()};
        for (const CardColumn& column : columns) {
            fields.push_back(LabelsAt(card, column.address, column.bus));
        }
        csv += CsvLine(fields);
    }
    return csv;
}

// Hands the card change to ChangeController as the plan's build step; any build already in `plan`
// is replaced.
CardChangeResult ChangeCardsOn(ChangePlan plan, const CardChange& change,
                               const FrameExchange& exchange, const ChangeProgress& progress) {
    CardChangeResult result;
    // Read before the plan is moved away below.
    result.address = plan.address;
    CardEdit& edit = result.edit;
    // Captures result.edit by reference so that the edit made during the exchange ends up in the
    // result. The callback must not be run after this function returns, as both references may be
    // gone by then.
    plan.build = [&edit, &change](const std::optional<ConfigImage>& current) {
        return BuildCardChange(current, change, &edit);
    };
    result.change = ChangeController(std::move(plan), exchange, progress);
    return result;
}

// Sorts the addresses into three groups: loaded memories, refused files with their error, and
// addresses without a file, which are left out silently. One bad file does not stop the others.
FolderMemories ReadFolderMemories(const std::string& folder,
                                  const std::vector<std::uint8_t>& addresses) {
    FolderMemories found;
    for (const std::uint8_t address : addresses) {
        const std::string file = AddressFileName(folder, address);
        const SourceLoad load = LoadConfigSource(file);
        // Only a file that does not exist is skipped. One that exists but cannot be read goes on
        // to ImageFromSource, so its error can be reported.
        if (load.fault == SourceFault::Unreadable && !PathExists(file)) {
            continue; // no file: no controller of the office copy
        }
        const FileImage image = ImageFromSource(load, address);
        if (!image.image) {
            CardFileResult refused;
            refused.address = address;
            refused.file = file;
            refused.error = image.error;
            found.refused.push_back(std::move(refused));
            continue;
        }
        found.memories.push_back({address, *image.image});
    }
    return found;
}

// Works out the edit on the image, then writes only the affected entries back into the file's own
// text. The file is written once, at the end, so a return before that leaves it unchanged.
CardFileResult ChangeCardsInFile(const std::string& folder, std::uint8_t address,
                                 const CardChange& change, bool dryRun) {
    CardFileResult result;
    result.address = address;
    result.file = AddressFileName(folder, address);
    const FileImage image = ImageFromFile(result.file, address);
    if (!image.image) {
        result.error = image.error;
        return result;
    }
    result.before = image.image;
    result.edit = EditCards(*image.image, change);
    if (result.edit.fault != CardFault::None) {
        result.outcome = CardFileOutcome::Refused;
        return result;
    }
    if (!result.edit.Changed()) {
        result.outcome = CardFileOutcome::NoChange;
        return result;
    }
    // Comes after the checks for refusal and no change, so a dry run reports those just as a real
    // run would.
    if (dryRun) {
        result.outcome = CardFileOutcome::WouldChange;
        return result;
    }
    // Read again as an INI document, because the image holds only encoded values and could not
    // give back the rest of the file.
    std::optional<IniDocument> document = ReadIniFile(result.file);
    if (!document) {
        result.outcome = CardFileOutcome::SaveFailed;
        result.error = result.file + " cannot be read";
        return result;
    }
    try {
        for (const std::size_t i : result.edit.slotIndices) {
            const CardSlot& slot = CardSlots()[i];
            // The text comes from the edited image, so a revoked slot is written as the empty code
            // and a replaced one as the new code.
            document->WriteText(slot.section, slot.key, CodeInSlot(result.edit.image, slot));
        }
        // In the file the lock is switched off through the boolean entry of kLockBox. The search
        // must find it, since the iterator is dereferenced unchecked.
        if (result.edit.lockSwitchedOff) {
            const auto lockBox =
                std::find_if(kConfigFileEntries.begin(), kConfigFileEntries.end(),
                             [](const ConfigFileEntry& e) { return e.control == kLockBox; });
            document->WriteBool(lockBox->section, lockBox->key, false);
        }
    } catch (const std::runtime_error&) {
        result.outcome = CardFileOutcome::SaveFailed;
        result.error = "no code page converter for " + result.file;
        return result;
    }
    if (!WriteIniFile(result.file, *document)) {
        result.outcome = CardFileOutcome::SaveFailed;
        result.error = result.file + " cannot be written; it is left as it was";
        return result;
    }
    result.outcome = CardFileOutcome::Changed;
    return result;
}
