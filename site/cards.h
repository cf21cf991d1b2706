#pragma once
// Cards across a site: the 17 code slots of a controller's memory, the map of every card
// a set of memories holds, and the three card changes (revoke, replace, add) worked out
// on one memory. A change on the bus goes the way of every other change
// (ChangeController: read, keep in the history, write, read back); on a site folder it
// changes the controller's file. Nothing here opens a port, prints or shows anything.

#include "config_image.h"
#include "controller_change.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A code slot: its file entry, the window's control and where its five bytes lie.
struct CardSlot {
    const char* section; // "KARTY_SERVICE"
    const char* key;     // "Service3"
    const char* control; // "Edit9"
    std::size_t offset;
    std::string entry; // "KARTY_SERVICE.Service3"
    std::string label; // the window's caption: "Obsługa3"
    std::string kind;  // "master", "service", "user-TL" ... "user-BR", "lock"
};

// The 17 slots in file order: 2 master cards, 10 service cards, 4 user keys (one per
// door), the lock card.
const std::vector<CardSlot>& CardSlots();

// The code text of an empty slot.
inline constexpr std::string_view kEmptyCodeText = "FFFFFFFFFF";

// --- Card codes as the user types them.

enum class CardCodeFault { None, NotCode, EmptySlot };

struct CardCode {
    std::string code; // ten upper-case hexadecimal digits
    CardCodeFault fault = CardCodeFault::None;
    std::string error; // the fault in English, naming the text
    bool Ok() const { return fault == CardCodeFault::None; }
};

// Ten hexadecimal digits, lower case taken (stored upper case); blanks around are
// dropped. The empty slot's code is refused: it is no card.
CardCode ParseCardCode(std::string_view text);

// --- The card map.

// `bus`, on a site of several buses, is the index of the controller's bus in the site's
// list (0: the first bus, or a lone one): the same address on two buses is two controllers.
struct ControllerMemory {
    std::uint8_t address = 0;
    ConfigImage image{};
    std::size_t bus = 0;
};

struct CardPlace {
    std::uint8_t address = 0;
    std::size_t slot = 0; // in CardSlots()
    std::size_t bus = 0;
};

struct CardHolding {
    std::string code;
    std::vector<CardPlace> places; // by bus, then address, then slot
};

// Every code that is not the empty slot, with each (bus, address, slot) that holds it,
// ordered by code.
std::vector<CardHolding> MapCards(const std::vector<ControllerMemory>& memories);

// The code a slot of a memory holds.
std::string CodeInSlot(const ConfigImage& image, const CardSlot& slot);

// True when the lock is on (its time is not the "off" value).
bool LockIsOn(const ConfigImage& image);

// --- The changes.

enum class CardAction { Revoke, Replace, Add };

struct CardChange {
    CardAction action = CardAction::Revoke;
    std::string code;    // the card (revoke, add) or the old card (replace)
    std::string newCode; // replace: the card that takes its slots
    // add: the slots it may take, in the order they are tried (one for a named slot),
    // and the target as the user named it.
    std::vector<std::size_t> slotIndices;
    std::string target;
};

struct SlotTarget {
    std::vector<std::size_t> slotIndices;
    std::string error; // empty when the text names a slot or a kind
};

// "KARTY_SERVICE.Service3" (a named slot) or a kind: master, service, user-TL, user-TR,
// user-BL, user-BR. Case does not matter.
SlotTarget ParseSlotTarget(std::string_view text);

struct CardEdit {
    ConfigImage image{};                  // the memory after the change
    std::vector<std::size_t> slotIndices; // the slots that change, in slot order
    bool lockSwitchedOff = false;         // the lock card was revoked: the lock is off now
    CardFault fault = CardFault::None;
    std::string reason; // the fault in English
    bool Changed() const { return !slotIndices.empty(); }
};

// The change worked out on one memory. Revoke empties every slot that holds the code
// (the lock card's slot with the lock time, as the window stores a lock that is off);
// replace puts the new code into every slot that holds the old; add puts the code into
// the first free slot of its target, and changes nothing when a slot of the target holds
// it already. Add never overwrites a slot that holds another card.
CardEdit EditCards(const ConfigImage& current, const CardChange& change);

// The memory a controller holding `current` gets from the change, for a ChangePlan's
// build: a refused edit is a refusal whose cardFault and reason say why. `edit`, when
// given, receives the edit.
ImageBuild BuildCardChange(const std::optional<ConfigImage>& current, const CardChange& change,
                           CardEdit* edit = nullptr);

// A card code as a list handed over shows it: all but its last four digits hidden
// ("••••••C3D4"), since a code is all a copier needs.
std::string MaskedCode(const std::string& code);

// A controller as a column of the card list: its address and its name (may be empty);
// on a further bus of a site, that bus's index and name too.
struct CardColumn {
    std::uint8_t address = 0;
    std::string name;
    std::size_t bus = 0;
    std::string busName; // empty on the first bus
};

// A column's title: "Adres 3 (Wejście)", "Adres Brama/3" on a further bus.
std::string CardColumnTitle(const CardColumn& column);

// The card list as CSV for the spreadsheets used in Poland: UTF-8 with a byte-order mark,
// ";" between fields, CRLF; the columns Kod, Nazwa and one per controller with the labels
// of the slots the card holds there. Codes masked unless `fullCodes`. A field that a
// spreadsheet would take for a formula is written as text.
std::string CardListCsv(const std::vector<CardHolding>& cards,
                        const std::map<std::string, std::string>& names,
                        const std::vector<CardColumn>& columns, bool fullCodes);

// The labels of the slots that hold the card at an address of a bus: "Obsługa4, Klucz2 BR".
std::string LabelsAt(const CardHolding& card, std::uint8_t address, std::size_t bus = 0);

// --- On the bus.

struct CardChangeResult {
    std::uint8_t address = 0;
    CardEdit edit; // as worked out on the memory read (when it was read)
    ChangeResult change;
};

// The change on one controller through ChangeController: `plan` gives the address,
// verify, dry run, history and record (and expectedBefore, when the user saw a memory);
// its build is this card change. A refused edit is ChangeOutcome::Refused, its reason
// in edit.
CardChangeResult ChangeCardsOn(ChangePlan plan, const CardChange& change,
                               const FrameExchange& exchange, const ChangeProgress& progress = {});

// --- On a site folder's files.

enum class CardFileOutcome {
    Changed,     // the file was changed in place
    WouldChange, // a dry run: nothing written
    NoChange,    // nothing to change in it
    Refused,     // the edit was refused (edit.reason)
    Unreadable,  // the file is not a configuration, or a value of it cannot be built
    SaveFailed,  // it could not be written; the old file is whole
};

struct CardFileResult {
    std::uint8_t address = 0;
    std::string file;
    CardFileOutcome outcome = CardFileOutcome::Unreadable;
    std::optional<ConfigImage> before; // the memory the file gives, when it gives one
    CardEdit edit;
    std::string error; // Unreadable, SaveFailed: why
};

// The memories that a site folder's addr-NN.tvk files give, for the addresses that have
// a file; the files that cannot be read into a memory are in `refused`.
struct FolderMemories {
    std::vector<ControllerMemory> memories;
    std::vector<CardFileResult> refused;
};
FolderMemories ReadFolderMemories(const std::string& folder,
                                  const std::vector<std::uint8_t>& addresses);

// The change on the file of one address: its memory as the file gives it, the edit, and
// the changed entries written back in place (every other line kept, atomically).
CardFileResult ChangeCardsInFile(const std::string& folder, std::uint8_t address,
                                 const CardChange& change, bool dryRun);
