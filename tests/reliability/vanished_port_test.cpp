// A port whose adapter has been pulled out (the simulator's side closed) never gives
// a success text, not even for a broadcast, which awaits no reply; closing it and
// opening it again once the adapter is back makes the tool work again.

#include "reliability_fixture.h"

#include "operations.h"

namespace reliability {
namespace {

struct AfterVanishCase {
    const char* name;
    const char* button;
    const char* address;
    std::string_view successText;
};

void PrintTo(const AfterVanishCase& c, std::ostream* out) {
    *out << c.name;
}

class VanishedPortTest : public ReliabilityTest,
                         public testing::WithParamInterface<AfterVanishCase> {};

TEST_P(VanishedPortTest, ReportsAPortErrorAndWorksAgainAfterReopening) {
    const AfterVanishCase& c = GetParam();
    form->Edit25->setText(QString::fromLatin1(c.address));
    QAbstractButton* button = form->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
    simulator->Vanish();
    const WindowState before = State();

    const qint64 elapsed = PressTimed(button);

    EXPECT_EQ(Status(), kPortErrorText);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Progress(), 0);
    EXPECT_LT(elapsed, 10000);

    QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
    ASSERT_FALSE(form->PortIsOpen());
    Unplug();
    PlugIn();
    OpenPort();
    PressTimed(button);
    EXPECT_EQ(Status(), c.successText);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, VanishedPortTest,
    testing::Values(AfterVanishCase{"read", "BitBtn2", "1", kMemoryReadText},
                    AfterVanishCase{"write", "BitBtn3", "1", kMemoryWrittenText},
                    AfterVanishCase{"write_broadcast", "BitBtn3", "0", kMemoryWrittenText},
                    AfterVanishCase{"reader_query", "BitBtn5", "1", kReaderReadText},
                    AfterVanishCase{"door", "Button1", "1", "Wysłany rozkaz otwarcia TL"},
                    AfterVanishCase{"door_broadcast", "Button1", "0", "Wysłany rozkaz otwarcia TL"},
                    AfterVanishCase{"service", "Button5", "1", "Wysłany rozkaz otwarcia serwis"},
                    AfterVanishCase{"service_broadcast", "Button5", "0",
                                    "Wysłany rozkaz otwarcia serwis"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace reliability
