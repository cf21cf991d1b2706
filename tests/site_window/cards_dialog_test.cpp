// The site window's cards dialog through its real widgets, on the simulated bus: the cards
// that the controllers hold, a card enrolled from a reader, added, replaced and revoked on
// every controller through the window's preview, names in site.ini and the list as CSV.
// Each test leaves the bus as it found it (under Wine the bus is one for every test).

#include "site_window_fixture.h"

#include "cards.h"
#include "cards_dialog.h"
#include "code_text.h"
#include "site_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>

namespace {

// The card that each controller of the fixture's bus holds in Master1.
std::string MasterOf(int address) {
    char code[11];
    std::snprintf(code, sizeof code, "12345678%02X", address);
    return code;
}

class CardsDialogTest : public SiteWindowTest {
protected:
#ifdef _WIN32
    // The Wine leg's bus is not prepared as the simulator here prepares it: each
    // controller gets its Master1 card once, and its Service1 slot free for the card the
    // tests add (the main window's tests before may have filled it).
    static void SetUpTestSuite() {
        SiteWindowTest::SetUpTestSuite();
        if (OpenBusPort("1")) {
            return;
        }
        {
            CheckedBus bus(3);
            for (std::uint8_t address = 1; address <= 3; ++address) {
                std::optional<ConfigImage> image = ReadConfigMemory(address, {}, bus.Repeating());
                const std::string code = MasterOf(address);
                if (!image) {
                    continue;
                }
                const ConfigImage before = *image;
                CodeFromText(code, image->data() + CardSlots()[0].offset);
                CodeFromText(kEmptyCodeText, image->data() + CardSlots()[2].offset);
                if (*image != before) {
                    WriteConfigMemory(address, *image, {}, bus.Repeating());
                }
            }
        }
        ClosePort();
    }
#endif

    // Scans 1-3 and opens the cards of the selected controllers (none: all three).
    void OpenCards(const std::vector<std::uint8_t>& selected = {}) {
        Run(QStringLiteral("Skanuj"));
        if (!selected.empty()) {
            Select(selected);
        }
        Run(QStringLiteral("Karty…"));
        dialog = window->Cards();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
    }

    // Clicks a dialog button whose work runs on the bus, and waits until it has ended.
    void RunInDialog(const QString& caption) {
        QSignalSpy ended(window.get(), &SiteWindow::ActionEnded);
        QPushButton* button = Button(caption, dialog);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << caption.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(ended.count() > 0 || ended.wait(120000)) << caption.toStdString();
    }

    void TypeCode(const QString& code) {
        dialog->CodeEdit()->clear();
        QTest::keyClicks(dialog->CodeEdit(), code);
    }

    void SelectCard(const std::string& code) {
        const int row = dialog->RowOf(code);
        ASSERT_GE(row, 0) << code;
        dialog->Table()->selectRow(row);
    }

    // The text of a card's cell in the column of a controller.
    std::string CardCell(const std::string& code, int address) const {
        const QString header = QStringLiteral("Adres %1").arg(address);
        const int row = dialog->RowOf(code);
        if (row < 0) {
            return "(no row)";
        }
        for (int column = 0; column < dialog->Table()->columnCount(); ++column) {
            const QString title = dialog->Table()->horizontalHeaderItem(column)->text();
            if (title == header || title.startsWith(header + QStringLiteral(" ("))) {
                return dialog->Table()->item(row, column)->text().toStdString();
            }
        }
        return "(no column)";
    }

    CardsDialog* dialog = nullptr;
};

} // namespace

TEST_F(CardsDialogTest, ShowsEveryCardWhereItSitsAndKeepsItsName) {
    OpenCards();
    for (int address = 1; address <= 3; ++address) {
        EXPECT_EQ(CardCell(MasterOf(address), address), "Master1") << address;
    }
    EXPECT_EQ(CardCell(MasterOf(1), 2), "");
    for (const char* caption : {"Kod z czytnika", "Dodaj kartę…", "Zamień kartę…",
                                "Unieważnij kartę", "Zapisz listę…", "Zamknij"}) {
        EXPECT_NE(Button(QString::fromUtf8(caption), dialog), nullptr);
    }

    // A name typed into the table goes into site.ini at once.
    const int row = dialog->RowOf(MasterOf(2));
    QTableWidgetItem* name = dialog->Table()->item(row, 1);
    ASSERT_TRUE(name->flags() & Qt::ItemIsEditable);
    name->setText(QStringLiteral("Jan <Kowalski> & syn"));
    EXPECT_EQ(LoadCardNames(Folder()).at(MasterOf(2)), "Jan <Kowalski> & syn");

    // The list as CSV for a spreadsheet: codes masked unless asked.
    dialogs.saveFileAnswer = QString::fromStdString(Folder() + "/karty.csv");
    QTest::mouseClick(Button(QStringLiteral("Zapisz listę…"), dialog), Qt::LeftButton);
    QFile csv(dialogs.saveFileAnswer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFKod;Nazwa;Adres 1")) << bytes.toStdString();
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("••••••7802;Jan <Kowalski> & syn;;Master1;")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(MasterOf(2))));
}

TEST_F(CardsDialogTest, ACardFromAReaderIsAddedReplacedAndRevokedOnEveryController) {
    // Controller 3 answers every frame late: it takes no part, to keep the test short.
    OpenCards({1, 2});
    // Enrolled by holding it to controller 1's reader.
    dialog->findChild<QComboBox*>()->setCurrentIndex(0);
    RunInDialog(QStringLiteral("Kod z czytnika"));
    ASSERT_EQ(dialog->CodeEdit()->text(), QStringLiteral("5A17E0C0DE"));
    const std::string card = "5A17E0C0DE";
    ASSERT_EQ(dialog->RowOf(card), -1) << "the bus holds the card from an earlier run";

    dialogs.confirmAnswers = {true};
    RunInDialog(QStringLiteral("Dodaj kartę…"));
    ASSERT_EQ(dialogs.confirmTexts.size(), 1);
    EXPECT_TRUE(dialogs.confirmTexts[0].contains(QStringLiteral("5A17E0C0DE")))
        << dialogs.confirmTexts[0].toStdString();
    for (int address = 1; address <= 2; ++address) {
        EXPECT_EQ(CardCell(card, address), "Obsługa1") << address;
    }
    EXPECT_EQ(CardCell(card, 3), "(no column)");

    // Replaced by a lower-case code: stored upper case, in the same slots.
    SelectCard(card);
    TypeCode(QStringLiteral("5a17e0c0df"));
    dialogs.confirmAnswers = {true};
    RunInDialog(QStringLiteral("Zamień kartę…"));
    EXPECT_EQ(dialog->RowOf(card), -1);
    const std::string replaced = "5A17E0C0DF";
    EXPECT_EQ(CardCell(replaced, 2), "Obsługa1");

    // Revoked: cancelled first, nothing changes; then confirmed, gone everywhere.
    SelectCard(replaced);
    dialogs.confirmAnswers = {false};
    RunInDialog(QStringLiteral("Unieważnij kartę"));
    EXPECT_GE(dialog->RowOf(replaced), 0);
    SelectCard(replaced);
    dialogs.confirmAnswers = {true};
    RunInDialog(QStringLiteral("Unieważnij kartę"));
    EXPECT_EQ(dialog->RowOf(replaced), -1);
    EXPECT_EQ(CardCell(MasterOf(2), 2), "Master1"); // others untouched
}

TEST_F(CardsDialogTest, BadCodesAreRefusedWithAWarningAndNothingIsAsked) {
    OpenCards();
    for (const QString& code :
         {QStringLiteral("FFFFFFFFFF"), QStringLiteral("12345"), QStringLiteral("12345678XY")}) {
        TypeCode(code);
        dialogs.informed.clear();
        QTest::mouseClick(Button(QStringLiteral("Dodaj kartę…"), dialog), Qt::LeftButton);
        EXPECT_EQ(dialogs.informed.size(), 1) << code.toStdString();
        EXPECT_TRUE(dialogs.confirmTexts.isEmpty()) << code.toStdString();
        EXPECT_FALSE(window->Busy());
    }
    // Nothing selected: revoke asks for a card first.
    dialog->Table()->clearSelection();
    dialogs.informed.clear();
    QTest::mouseClick(Button(QStringLiteral("Unieważnij kartę"), dialog), Qt::LeftButton);
    EXPECT_EQ(dialogs.informed.size(), 1);
    EXPECT_FALSE(window->Busy());
}
