// Every controller operation of the window against every fault of the bus, end to end
// through the real window, a pseudo-terminal and the simulated controller. In every
// cell: the handler ends in bounded time, the status line says what happened, a
// failure changes no field and leaves the progress bar at the last acknowledged
// block, a vanished port never shows a success text, and the next operation works
// (after closing the port and plugging the controller in again where it vanished).

#include "reliability_fixture.h"

#include "operations.h"

namespace reliability {
namespace {

enum class Fault {
    Silent,
    LatePastPollLimit,
    LateWithinPollLimit,
    Truncated,
    ExtraBytes,
    Garbled,
    StopsAfterSomeRequests,
    PortVanishes,
};

struct FaultCase {
    const char* name;
    Fault fault;
    bool succeeds; // the operation still works under this fault
};

// Far beyond the 200 polls of 1 ms; within them.
constexpr unsigned kLateMs = 1200;
constexpr unsigned kSlightlyLateMs = 40;
// Order of magnitude of one exchange, under sanitizers and a busy machine: a hang
// would be unbounded.
constexpr qint64 kExchangeBudgetMs = 2000;

const FaultCase kFaults[] = {
    {"silent", Fault::Silent, false},
    {"late_past_poll_limit", Fault::LatePastPollLimit, false},
    {"late_within_poll_limit", Fault::LateWithinPollLimit, true},
    {"truncated", Fault::Truncated, false},
    {"extra_bytes", Fault::ExtraBytes, true},
    {"garbled", Fault::Garbled, true},
    {"stops_after_some_requests", Fault::StopsAfterSomeRequests, false},
    {"port_vanishes", Fault::PortVanishes, false},
};

class FaultMatrixTest;

struct OperationCase {
    const char* name;
    const char* button;
    std::size_t exchanges; // requests a complete operation sends
    // Where "stops after" and "vanishes" strike: the request's index (0-based) counted
    // from the first press; past the first operation, the ones before it complete.
    std::size_t failingExchange;
    int progressPerExchange;      // of the progress bar, for each acknowledged exchange
    std::string_view successText; // the status line after success
    void (*checkDone)(FaultMatrixTest&, const FaultCase&);
};

class FaultMatrixTest : public ReliabilityTest,
                        public testing::WithParamInterface<std::tuple<OperationCase, FaultCase>> {
public:
    using ReliabilityTest::FieldsOfWindow;
    using ReliabilityTest::MemoryOf;
    using ReliabilityTest::Openings;
    using ReliabilityTest::Replies;
    using WindowTest::form;

    const OperationCase& Op() const { return std::get<0>(GetParam()); }
    const FaultCase& Cell() const { return std::get<1>(GetParam()); }

    QAbstractButton* Button() const {
        return form->findChild<QAbstractButton*>(QString::fromLatin1(Op().button));
    }

    void Inflict() {
        sim::Faults faults;
        switch (Cell().fault) {
        case Fault::Silent:
            faults.silent = true;
            break;
        case Fault::LatePastPollLimit:
            faults.delayMs = kLateMs;
            break;
        case Fault::LateWithinPollLimit:
            faults.delayMs = kSlightlyLateMs;
            break;
        case Fault::Truncated:
            faults.truncate = 9; // short of every reply: 10, 16 or 266 bytes
            break;
        case Fault::ExtraBytes:
            faults.extra = 7;
            break;
        case Fault::Garbled:
            faults.garble = true;
            break;
        case Fault::StopsAfterSomeRequests:
            faults.failAfter = static_cast<unsigned>(Op().failingExchange);
            break;
        case Fault::PortVanishes:
            // The reply to the request that pulls the plug never leaves, so the tool is
            // surely waiting for it when the port goes.
            faults.failAfter = static_cast<unsigned>(Op().failingExchange);
            vanisher->ArmAt(Op().failingExchange + 1);
            break;
        }
        simulator->SetFaults(1, faults);
    }

    // The exchange at which the operation fails: the first, unless the fault strikes later.
    std::size_t FailedAt() const {
        const bool late =
            Cell().fault == Fault::StopsAfterSomeRequests || Cell().fault == Fault::PortVanishes;
        return late ? Op().failingExchange : 0;
    }

    std::string_view FailureText() const {
        return Cell().fault == Fault::PortVanishes ? kPortErrorText : kNoReplyText;
    }

    // The port vanished: close it, plug the controller in again, open it again.
    void Recover() {
        if (Cell().fault == Fault::PortVanishes) {
            ASSERT_TRUE(vanisher->Vanished());
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
            ASSERT_FALSE(form->PortIsOpen());
            Unplug();
            PlugIn();
            OpenPort();
            return;
        }
        if (Cell().fault == Fault::LatePastPollLimit) {
            QTest::qWait(static_cast<int>(kLateMs)); // until the late replies are out
        }
        simulator->SetFaults(1, {});
        std::lock_guard lock(repliesMutex);
        replies.clear();
    }
};

// --- what each operation leaves after success ---

void CheckRead(FaultMatrixTest& t, const FaultCase& cell) {
    // What the tool received, garbled or not, is what the fields show.
    ConfigImage image{};
    const std::vector<Bytes> got = t.Replies(2);
    ASSERT_EQ(got.size(), 2u);
    std::copy_n(got[0].begin() + 8, 256, image.begin());
    std::copy_n(got[1].begin() + 8, 256, image.begin() + 256);
    if (cell.fault != Fault::Garbled) {
        ASSERT_TRUE(std::equal(image.begin(), image.end(), t.MemoryOf().begin()));
    }
    const ConfigFields shown = DecodeConfigImage(image);
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        if (shown.texts[i]) {
            EXPECT_EQ(t.form->Field(Text(kImageFields[i].field))->text(), Text(*shown.texts[i]))
                << kImageFields[i].field;
        }
    }
    EXPECT_EQ(t.form->CheckBox1->isChecked(), shown.lockOn);
    EXPECT_EQ(t.form->CheckBox2->isChecked(), shown.signallingOn);
}

void CheckWrite(FaultMatrixTest& t, const FaultCase&) {
    const EncodeResult expected = EncodeConfigImage(t.FieldsOfWindow());
    const sim::Memory memory = t.MemoryOf();
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), expected.image.begin()));
}

void CheckReader(FaultMatrixTest& t, const FaultCase&) {
    const std::vector<Bytes> got = t.Replies(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(t.form->Edit26->text(), Text(CodeToText(&got[0][9])));
    EXPECT_EQ(t.form->Label30->text(), Text(StatusBitsText(got[0][8])));
}

void CheckDoor(FaultMatrixTest& t, const FaultCase&) {
    const auto openings = t.Openings();
    ASSERT_FALSE(openings.empty());
    EXPECT_EQ(openings.back().output, 6u);
    EXPECT_EQ(openings.back().tenths, 30);
}

void CheckService(FaultMatrixTest& t, const FaultCase&) {
    const auto openings = t.Openings();
    ASSERT_GE(openings.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(openings[openings.size() - 4 + i].output, 6 + i);
        EXPECT_EQ(openings[openings.size() - 4 + i].tenths, 30);
    }
}

void PrintTo(const OperationCase& op, std::ostream* out) {
    *out << op.name;
}
void PrintTo(const FaultCase& cell, std::ostream* out) {
    *out << cell.name;
}

const OperationCase kOperations[] = {
    {"read", "BitBtn2", 2, 1, 256, kMemoryReadText, CheckRead},
    {"write", "BitBtn3", 32, 5, 16, kMemoryWrittenText, CheckWrite},
    {"reader_query", "BitBtn5", 1, 1, 0, kReaderReadText, CheckReader},
    {"door", "Button1", 1, 1, 0, "Wysłany rozkaz otwarcia TL", CheckDoor},
    {"service", "Button5", 1, 1, 0, "Wysłany rozkaz otwarcia serwis", CheckService},
};

void ExpectSuccess(FaultMatrixTest& t, const OperationCase& op, const FaultCase& cell,
                   qint64 elapsedMs) {
    EXPECT_EQ(t.form->Label18->text().toStdString(), op.successText);
    EXPECT_EQ(t.form->ProgressBar1->value(), 0);
    EXPECT_LT(elapsedMs, static_cast<qint64>(op.exchanges) * kExchangeBudgetMs);
    op.checkDone(t, cell);
}

TEST_P(FaultMatrixTest, EndsInTimeSaysWhatHappenedLosesNothingAndTheNextOperationWorks) {
    const OperationCase& op = Op();
    const FaultCase& cell = Cell();
    Inflict();
    // A controller that worked and then stops: the earlier operations succeed.
    for (std::size_t done = 0; done < FailedAt() / op.exchanges; ++done) {
        PressTimed(Button());
        ASSERT_EQ(Status(), op.successText);
    }
    const WindowState before = State();
    const sim::Memory memoryBefore = MemoryOf();

    const qint64 elapsed = PressTimed(Button());

    if (cell.succeeds) {
        ExpectSuccess(*this, op, cell, elapsed);
    } else {
        const std::size_t failedAt = FailedAt() % op.exchanges;
        EXPECT_EQ(Status(), FailureText());
        EXPECT_NE(Status(), op.successText);
        EXPECT_EQ(State(), before) << "a failed operation changed the window";
        EXPECT_EQ(Progress(), static_cast<int>(failedAt) * op.progressPerExchange);
        EXPECT_LT(elapsed, static_cast<qint64>(failedAt + 1) * kExchangeBudgetMs);
        if (op.progressPerExchange == 16) {
            // Blocks after the failed one were never sent.
            const sim::Memory memory = MemoryOf();
            const std::size_t untouched = (failedAt + 1) * 16;
            EXPECT_TRUE(std::equal(memory.begin() + untouched, memory.end(),
                                   memoryBefore.begin() + untouched));
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty());

    Recover();
    if (HasFatalFailure()) {
        return;
    }
    const qint64 again = PressTimed(Button());
    ExpectSuccess(*this, op, {"none", Fault::Silent, true}, again);
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndFault, FaultMatrixTest,
                         testing::Combine(testing::ValuesIn(kOperations),
                                          testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "__" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
} // namespace reliability
