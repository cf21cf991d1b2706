#pragma once
// Changing one controller's memory with nothing lost: read what it holds, build what
// it is to hold, leave it alone when that is the same, keep what it held in the
// history, and only then write it and read it back. Every step's outcome is a value
// that the front end prints or shows; it sends nothing itself.

#include "configuration.h"
#include "history.h"
#include "operations.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

enum class ChangeOutcome {
    Verified,         // written and read back the same
    Written,          // written, not read back
    NoChange,         // it holds that memory already: nothing kept, nothing sent
    WouldChange,      // a dry run that found differences: nothing sent
    Refused,          // a value of the new memory cannot be written: nothing sent
    ReadFailed,       // its memory could not be read first: nothing sent
    ChangedSinceRead, // it holds another memory than the one the change was planned on
    KeepFailed,       // its memory could not be kept: nothing sent
    WriteFailed,      // a block was not acknowledged: it may hold old and new blocks
    VerifyFailed,     // the read-back got no sound reply
    VerifyDiffers,    // the read-back differs from what was written
};

// "written and verified", "no change", ...
std::string_view ChangeOutcomeText(ChangeOutcome outcome);

enum class ChangeStage { Reading, Writing, Verifying };
// The stage and, while writing, the bytes acknowledged so far.
using ChangeProgress = std::function<void(ChangeStage stage, int position)>;

struct ChangePlan {
    std::uint8_t address = 0; // 0: a broadcast, written without reading or keeping
    // The memory to write, from the memory the controller holds (none at address 0).
    std::function<ImageBuild(const std::optional<ConfigImage>& current)> build;
    bool verify = true;
    bool dryRun = false;
    // The memory the change was shown against: when the controller holds another, it
    // was changed meanwhile and gets nothing (it would get a change no one saw).
    std::optional<ConfigImage> expectedBefore;
    HistoryStore* history = nullptr; // nullptr: nothing is kept
    // The port, the command and the program of the kept memory.
    KeptMemory record;
};

struct ChangeResult {
    ChangeOutcome outcome = ChangeOutcome::ReadFailed;
    std::optional<ConfigImage> before; // what it held, when read
    std::optional<ConfigImage> after;  // what it was to get, when built
    std::optional<ValueRefusal> refusal;
    std::optional<KeptMemory> kept;            // the memory kept before the write
    HistoryResult keeping;                     // why it could not be kept (KeepFailed)
    std::vector<std::size_t> differingOffsets; // VerifyDiffers
    // True when a block may have reached the controller.
    bool Sent() const;
    bool Ok() const;
};

ChangeResult ChangeController(ChangePlan plan, const FrameExchange& exchange,
                              const ChangeProgress& progress = {});
