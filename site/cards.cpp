#include "cards.h"

#include "code_text.h"
#include "config_file.h"
#include "config_sources.h"
#include "file_access.h"
#include "ini_file.h"
#include "window_layout.h"

#include <algorithm>
#include <map>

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
        return "user-" + label.substr(label.rfind(' ') + 1);
    }
    return "lock";
}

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
        slot.kind = KindOf(entry.section, slot.label);
        slots.push_back(std::move(slot));
    }
    return slots;
}

// The lock time field: two bytes after the lock card.
const ImageField& LockTimeField() {
    return kImageFields[*ImageFieldIndex("Edit19")];
}

bool IsLockSlot(const CardSlot& slot) {
    return slot.kind == "lock";
}

void PutCode(ConfigImage& image, const CardSlot& slot, std::string_view code) {
    CodeFromText(code, image.data() + slot.offset);
}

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

void Revoke(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (CodeInSlot(current, slots[i]) != change.code) {
            continue;
        }
        edit.slots.push_back(i);
        PutCode(edit.image, slots[i], kEmptyCodeText);
        if (IsLockSlot(slots[i])) {
            edit.lockSwitchedOff = LockIsOn(current);
            const ImageField& time = LockTimeField();
            std::fill_n(edit.image.begin() + static_cast<std::ptrdiff_t>(time.offset), time.length,
                        kErasedByte);
        }
    }
}

void Replace(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (CodeInSlot(current, slots[i]) == change.code) {
            edit.slots.push_back(i);
            PutCode(edit.image, slots[i], change.newCode);
        }
    }
}

void Add(const ConfigImage& current, const CardChange& change, CardEdit& edit) {
    const std::vector<CardSlot>& slots = CardSlots();
    const bool held = std::any_of(change.slots.begin(), change.slots.end(), [&](std::size_t i) {
        return CodeInSlot(current, slots[i]) == change.code;
    });
    if (held) {
        return; // it opens these doors already
    }
    for (const std::size_t i : change.slots) {
        if (CodeInSlot(current, slots[i]) != kEmptyCodeText) {
            continue;
        }
        if (IsLockSlot(slots[i]) && !LockIsOn(current)) {
            edit.fault = CardFault::LockOff;
            edit.reason = "the lock is off: its card slot is not used (switch the lock on first)";
            return;
        }
        edit.slots.push_back(i);
        PutCode(edit.image, slots[i], change.code);
        return;
    }
    if (change.slots.size() == 1) {
        edit.fault = CardFault::SlotTaken;
        edit.reason = slots[change.slots.front()].entry + " holds another card (" +
                      CodeInSlot(current, slots[change.slots.front()]) + ")";
    } else {
        edit.fault = CardFault::NoFreeSlot;
        edit.reason = "no free " + change.target + " slot";
    }
}

} // namespace

const std::vector<CardSlot>& CardSlots() {
    static const std::vector<CardSlot> slots = BuildSlots();
    return slots;
}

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
    if (upper == kEmptyCodeText) {
        return {{}, CardCodeFault::EmptySlot, upper + " is the empty slot, not a card"};
    }
    return {upper, CardCodeFault::None, {}};
}

std::string CodeInSlot(const ConfigImage& image, const CardSlot& slot) {
    return CodeToText(image.data() + slot.offset);
}

bool LockIsOn(const ConfigImage& image) {
    const std::size_t offset = LockTimeField().offset;
    return ((image[offset] << 8) | image[offset + 1]) != kLockOffValue;
}

std::vector<CardHolding> MapCards(const std::vector<ControllerMemory>& memories) {
    std::map<std::string, std::vector<CardPlace>> places;
    const std::vector<CardSlot>& slots = CardSlots();
    for (const ControllerMemory& memory : memories) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string code = CodeInSlot(memory.image, slots[i]);
            if (code != kEmptyCodeText) {
                places[code].push_back({memory.address, i});
            }
        }
    }
    std::vector<CardHolding> cards;
    for (auto& [code, where] : places) {
        std::stable_sort(where.begin(), where.end(), [](const CardPlace& a, const CardPlace& b) {
            return a.address < b.address;
        });
        cards.push_back({code, std::move(where)});
    }
    return cards;
}

SlotTarget ParseSlotTarget(std::string_view text) {
    const std::string wanted = Lowered(TrimmedBlanks(text));
    const std::vector<CardSlot>& slots = CardSlots();
    SlotTarget target;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (Lowered(slots[i].entry) == wanted) {
            return {{i}, {}};
        }
        if (Lowered(slots[i].kind) == wanted && slots[i].kind != "lock") {
            target.slots.push_back(i);
        }
    }
    if (target.slots.empty()) {
        target.error = Quoted(text).append(" is neither a slot (KARTY_SERVICE.Service3, ...) nor a "
                                           "kind (master, service, user-TL, user-TR, user-BL, "
                                           "user-BR)");
    }
    return target;
}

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

CardChangeResult ChangeCardsOn(ChangePlan plan, const CardChange& change,
                               const FrameExchange& exchange, const ChangeProgress& progress) {
    CardChangeResult result;
    result.address = plan.address;
    CardEdit& edit = result.edit;
    plan.build = [&edit, &change](const std::optional<ConfigImage>& current) -> ImageBuild {
        edit = EditCards(*current, change);
        if (edit.fault == CardFault::None) {
            return {edit.image, std::nullopt};
        }
        // The change path carries a refusal as a value refusal; the card fault and its
        // reason stay in `edit` for the front ends.
        ValueRefusal refusal;
        refusal.section = change.slots.empty() ? "" : CardSlots()[change.slots.front()].section;
        refusal.text = change.code;
        refusal.reason = edit.reason;
        return {std::nullopt, refusal};
    };
    result.change = ChangeController(std::move(plan), exchange, progress);
    return result;
}

FolderMemories ReadFolderMemories(const std::string& folder,
                                  const std::vector<std::uint8_t>& addresses) {
    FolderMemories found;
    for (const std::uint8_t address : addresses) {
        const std::string file = AddressFileName(folder, address);
        const SourceLoad load = LoadConfigSource(file);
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
    if (dryRun) {
        result.outcome = CardFileOutcome::WouldChange;
        return result;
    }
    std::optional<IniDocument> document = ReadIniFile(result.file);
    if (!document) {
        result.outcome = CardFileOutcome::SaveFailed;
        result.error = result.file + " cannot be read";
        return result;
    }
    try {
        for (const std::size_t i : result.edit.slots) {
            const CardSlot& slot = CardSlots()[i];
            document->WriteText(slot.section, slot.key, CodeInSlot(result.edit.image, slot));
        }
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
