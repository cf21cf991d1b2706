/*
 * Puts faults, refusals, changes and differences into Polish words for the result column and the
 * dialogs. Small pieces build the larger ones: EntryCaption names an entry, ValueRefusalWords and
 * DifferenceLine use that name, and SourceRefusalWords, ChangeWords and DifferenceWords give the
 * finished text. No state is kept between calls, and strings go in and out as UTF-8.
 */
#include "site_texts.h"

#include "window_layout.h"

#include <filesystem>

std::string EntryCaption(const ConfigFileEntry& entry) {
    const std::string caption = CaptionOfControl(entry.control);
    // A control without a caption is named by the entry's key in the file instead.
    return caption.empty() ? EntryName(entry) : caption;
}

std::string EntryCaption(std::string_view section, std::string_view key) {
    if (const ConfigFileEntry* entry = FindConfigFileEntry(section, key)) {
        return EntryCaption(*entry);
    }
    std::string name = "[";
    name.append(section).append("] ").append(key);
    return name;
}

std::string CommandWords(const std::string& command) {
    std::string words;
    std::size_t start = 0;
    // The bound is <= so that a trailing space still yields its last, empty token. After the last
    // token start is size + 1, which ends the loop.
    while (start <= command.size()) {
        std::size_t end = command.find(' ', start);
        if (end == std::string::npos) {
            end = command.size();
        }
        const std::string_view token = std::string_view(command).substr(start, end - start);
        const std::size_t dot = token.find('.');
        const std::size_t equals = token.find('=');
        // The dot has to come before the equals sign: in "x=1.5" it belongs to the value, and no
        // entry is looked up.
        const ConfigFileEntry* entry =
            dot != std::string_view::npos && equals != std::string_view::npos && dot < equals
                ? FindConfigFileEntry(token.substr(0, dot), token.substr(dot + 1, equals - dot - 1))
                : nullptr;
        if (start > 0) {
            words += ' ';
        }
        if (entry != nullptr) {
            words += EntryCaption(*entry);
            // Taken from the equals sign on, so the sign and the value follow the caption
            // unchanged.
            words += token.substr(equals);
        } else {
            words += token;
        }
        start = end + 1;
    }
    return words;
}

namespace {

// A check box's state in a difference: "włączone", as the entries dialog says it.
std::string ValueWords(std::string_view section, std::string_view key, const std::string& text) {
    const ConfigFileEntry* entry = FindConfigFileEntry(section, key);
    if (entry == nullptr || entry->kind != ConfigEntryKind::Check) {
        return text;
    }
    // A check entry whose text is neither 1 nor 0 is shown as it is, not forced into on or off.
    return text == "1" ? "włączone" : text == "0" ? "wyłączone" : text;
}

} // namespace

std::string FileNameOf(const std::string& path) {
    // Going through char8_t makes std::filesystem take the bytes as UTF-8; on Windows a plain
    // std::string would be read in the system's code page. A path that ends in a separator has an
    // empty file name.
    const std::filesystem::path name =
        std::filesystem::path(std::u8string(path.begin(), path.end())).filename();
    const std::u8string text = name.u8string();
    return std::string(text.begin(), text.end());
}

std::string CardFaultWords(const ValueRefusal& refusal) {
    switch (refusal.cardFault) {
    case CardFault::None:
        break;
    case CardFault::NoFreeSlot:
        return "brak wolnego miejsca na kartę tego rodzaju";
    case CardFault::SlotTaken:
        return "miejsce zajęte przez inną kartę";
    case CardFault::LockOff:
        return "blokada wyłączona: karta blokady nie działa";
    }
    return "odrzucono";
}

std::string ValueRefusalWords(const ValueRefusal& refusal) {
    // A card fault comes first and its words stand alone: the entry, its text and refusal.fault
    // are not used then.
    if (refusal.cardFault != CardFault::None) {
        return CardFaultWords(refusal);
    }
    std::string why;
    switch (refusal.fault) {
    case ValueFault::NotNumber:
        why = "to nie jest liczba";
        break;
    case ValueFault::OutOfRange:
        why = "wartość poza zakresem";
        break;
    case ValueFault::NotLockTime:
        why = "czas blokady musi być od 0 do 65534";
        break;
    case ValueFault::NotCode:
        why = "kod karty to 10 cyfr szesnastkowych (0-9, A-F)";
        break;
    }
    return "niepoprawna wartość " + EntryCaption(refusal.section, refusal.key) + "=" +
           refusal.text + ": " + why;
}

std::string SourceRefusalWords(const PlannedChange& plan) {
    // A plan without a file gets no prefix, so the text starts with the reason itself.
    const std::string file = plan.file.empty() ? std::string() : FileNameOf(plan.file) + ": ";
    switch (plan.fault) {
    case SourceFault::None:
        return {};
    case SourceFault::Unreadable:
        return file + "brak pliku lub nie można go odczytać";
    case SourceFault::WrongSize:
        return file + "obraz pamięci musi mieć 512 bajtów";
    case SourceFault::NotConfiguration:
        return file + "to nie jest plik konfiguracji";
    case SourceFault::LacksEntries:
        return file + "w pliku brakuje wpisów, zapis nadałby im wartości domyślne";
    case SourceFault::MergeNeedsConfiguration:
        return file + "scalanie wymaga pliku .tvk";
    // Handled after the switch, where the refused value is named if the plan carries one.
    case SourceFault::BadValue:
        break;
    }
    return plan.valueRefusal ? file + ValueRefusalWords(*plan.valueRefusal)
                             : file + "niepoprawna wartość";
}

std::string ChangeWords(const ChangeResult& change) {
    switch (change.outcome) {
    case ChangeOutcome::Verified:
        return "zapisano i sprawdzono";
    case ChangeOutcome::Written:
        return "zapisano (bez sprawdzenia)";
    case ChangeOutcome::NoChange:
        return "bez zmian";
    case ChangeOutcome::WouldChange:
        return "do zmiany";
    case ChangeOutcome::Refused:
        return change.refusal ? ValueRefusalWords(*change.refusal) : "odrzucono";
    case ChangeOutcome::ReadFailed:
        return "błąd odczytu przed zapisem";
    case ChangeOutcome::KeepFailed:
        return "nie zapisano: nie można zachować poprzedniej pamięci (" + change.keeping.Text() +
               ")";
    case ChangeOutcome::ChangedSinceRead:
        return "nie zapisano: pamięć zmieniła się od podglądu";
    case ChangeOutcome::WriteFailed:
        return "BŁĄD zapisu: sterownik może mieć część starych i nowych bloków";
    case ChangeOutcome::VerifyFailed:
        return "BŁĄD sprawdzenia: brak odczytu po zapisie";
    case ChangeOutcome::VerifyDiffers:
        return "BŁĄD sprawdzenia: odczyt różni się od zapisu";
    }
    return "błąd";
}

std::string DifferenceLine(const EntryDifference& d) {
    // The two names in parentheses are not sections of the file: one stands for the controller's
    // address, the other for memory bytes reported apart from the entries. They are handled before
    // any caption is looked up.
    if (d.section == "(controller)") {
        return "adres sterownika: " + d.left + " → " + d.right;
    }
    if (d.section == "(memory)") {
        return "inne bajty pamięci różnią się (" + d.key + ")";
    }
    // For a check entry going from 0 to 1 this gives its caption and "wyłączone → włączone"; other
    // values appear as recorded.
    return EntryCaption(d.section, d.key) + ": " + ValueWords(d.section, d.key, d.left) + " → " +
           ValueWords(d.section, d.key, d.right);
}

std::string DifferenceWords(const std::vector<EntryDifference>& differences, std::size_t named) {
    if (differences.empty()) {
        return "bez różnic";
    }
    std::string text;
    // With named at 3 and five differences, three are written out and the tail below adds "; i 2
    // więcej". With three or fewer there is no tail.
    for (std::size_t i = 0; i < differences.size() && i < named; ++i) {
        text += (i > 0 ? "; " : "") + DifferenceLine(differences[i]);
    }
    if (differences.size() > named) {
        text += "; i " + std::to_string(differences.size() - named) + " więcej";
    }
    return text;
}
