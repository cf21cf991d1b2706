// The buses dialog through its real widgets: cells edited in place through their editors,
// buses added and removed with its buttons, "Zapisz" refusing a wrong list with a reason
// that names the row and staying open, and a kept bus keeping its names and TLS keys by
// its row. The seam's default runs the same dialog modally.

#include "buses_dialog.h"
#include "site_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives the buses dialog as a user would and checks what it shows, refuses and returns. Open
// creates and shows a dialog from a list of buses, the helpers type through the table's own
// editors and press buttons found by caption, and the tests then read result(), Error() and
// Buses(). Helpers share the fixture's dialog pointer, so Open must come first. The last test
// leaves the fixture aside and reaches the dialog through ActiveSiteDialogs(), answering it from a
// timer while the call blocks.
constexpr int kName = 0;
constexpr int kPort = 1;
constexpr int kAddresses = 2;

// OBIEKT on COM3 with a named controller and a CA, and Brama behind a server, its own CA.
std::vector<SiteBus> TwoBuses() {
    // The first bus is left without a name: the table shows it as OBIEKT, and it must come back
    // from Buses() with an empty name. The two buses have different CA files and controller names,
    // so data attached to the wrong row is noticed.
    SiteBus first;
    first.port = "3";
    first.addresses = "1-12";
    first.tls.caFile = "/site/ca.crt";
    first.names = {{1, "Wejście główne"}};
    SiteBus gate;
    gate.name = "Brama";
    gate.port = "rfc2217://10.0.0.7:4001";
    gate.addresses = "1-4";
    gate.tls.caFile = "/site/brama-ca.crt";
    gate.names = {{3, "Szlaban"}};
    return {first, gate};
}

// Searches by accessible name, not by the visible text, so a button must keep its accessible name
// for these tests to find it. Returns nullptr when none matches; callers check that before
// clicking.
QPushButton* Button(QWidget* dialog, const QString& caption) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->accessibleName() == caption) {
            return button;
        }
    }
    return nullptr;
}

class BusesDialogTest : public testing::Test {
protected:
    // Assigning the new dialog destroys the previous one, so a test may call Open repeatedly and
    // start afresh each time, as the refusal loop does.
    void Open(const std::vector<SiteBus>& buses = TwoBuses()) {
        dialog = std::make_unique<BusesDialog>(buses);
        dialog->show();
        // Key and mouse events need a window that is really on screen. A failure here leaves Open
        // but not the calling test, since a fatal assertion returns from its own function only.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
    }

    QTableWidget* Table() const { return dialog->Table(); }
    // The row and column must exist and have an item: item() returns nullptr otherwise, and it is
    // dereferenced unchecked.
    QString Cell(int row, int column) const { return Table()->item(row, column)->text(); }

    // The click is delivered before mouseClick returns, so tests can check its effect on the next
    // line.
    void Click(const QString& caption) {
        QPushButton* button = Button(dialog.get(), caption);
        ASSERT_NE(button, nullptr) << caption.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The editor the table opened on a cell, or nullptr.
    QLineEdit* Editor() const {
        // An open cell editor is a child of the table's viewport. A closed one can linger there
        // until Qt deletes it, hence the visibility test.
        for (QLineEdit* edit : Table()->viewport()->findChildren<QLineEdit*>()) {
            if (edit->isVisible()) {
                return edit;
            }
        }
        return nullptr;
    }

    // Types into the editor already open (as "Dodaj" opens one) and ends it with Enter.
    void TypeInEditor(const QString& text) {
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr);
        // Selecting all and pressing Backspace empties the editor first. This is what makes an
        // empty text work: the loop sends nothing and the cell ends up blank, as the "no name"
        // case needs.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        for (const QChar c : text) {
            // Letters beyond ASCII (ó, ł) have no key of their own here: sent as text.
            if (c.unicode() < 0x80) {
                QTest::keyClick(editor, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            }
        }
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate may finish the edit through the event loop, so pending events are run
        // before a caller looks at the cell or for an open editor.
        QApplication::processEvents();
    }

    // Opens the cell's editor as a double click on it does, and types the text.
    void EditCell(int row, int column, const QString& text) {
        Table()->setCurrentCell(row, column);
        Table()->editItem(Table()->item(row, column));
        TypeInEditor(text);
        // The cell must hold exactly what was typed, spaces included. Any trimming is therefore
        // seen in Buses() and not in the table.
        ASSERT_EQ(Cell(row, column), text) << row << "," << column;
    }

    void AddBus(const QString& name, const QString& port, const QString& addresses) {
        Click(QStringLiteral("Dodaj"));
        // A new bus is appended, so its row is the last one, counted after the click: with two
        // buses present it is row 2.
        const int row = Table()->rowCount() - 1;
        TypeInEditor(name); // "Dodaj" opens the new name for typing
        ASSERT_EQ(Cell(row, kName), name);
        EditCell(row, kPort, port);
        EditCell(row, kAddresses, addresses);
    }

    std::unique_ptr<BusesDialog> dialog;
};

TEST_F(BusesDialogTest, AnAddedBusIsSavedAfterTheKeptOnesWhichKeepTheirNamesAndTls) {
    Open();
    ASSERT_EQ(Table()->rowCount(), 2);
    EXPECT_EQ(Cell(0, kName), QStringLiteral("OBIEKT"));
    EXPECT_EQ(Cell(1, kPort), QStringLiteral("rfc2217://10.0.0.7:4001"));
    const QStringList columns{QStringLiteral("Nazwa"), QStringLiteral("Port"),
                              QStringLiteral("Adresy")};
    for (int column = 0; column < columns.size(); ++column) {
        EXPECT_EQ(Table()->horizontalHeaderItem(column)->text(), columns[column]);
    }

    // The port is typed with a space at either end. The cell keeps them, while the saved port is
    // expected without.
    AddBus(QStringLiteral("Parking północ"), QStringLiteral(" rfc2217+tls://10.0.0.100:4001 "),
           QStringLiteral("1,3,7-9"));
    EXPECT_TRUE(dialog->isVisible()) << "Enter in a cell only ends its edit";
    // Edits a kept bus as well, to show that new addresses do not cost it its controller names or
    // TLS options.
    EditCell(0, kAddresses, QStringLiteral("1-16"));
    Click(QStringLiteral("Zapisz"));

    EXPECT_EQ(dialog->result(), QDialog::Accepted) << dialog->Error().toStdString();
    EXPECT_TRUE(dialog->Error().isEmpty());
    const std::vector<SiteBus> given = TwoBuses();
    const std::vector<SiteBus> buses = dialog->Buses();
    ASSERT_EQ(buses.size(), 3u);
    // The OBIEKT shown in the table is not stored: the first bus is saved with the empty name it
    // came with.
    EXPECT_EQ(buses[0].name, "");
    EXPECT_EQ(buses[0].port, "3");
    EXPECT_EQ(buses[0].addresses, "1-16");
    EXPECT_EQ(buses[0].names, given[0].names);
    EXPECT_EQ(buses[0].tls, given[0].tls);
    EXPECT_EQ(buses[1].name, "Brama");
    EXPECT_EQ(buses[1].names, given[1].names);
    EXPECT_EQ(buses[1].tls, given[1].tls);
    EXPECT_EQ(buses[2].name, "Parking północ");
    EXPECT_EQ(buses[2].port, "rfc2217+tls://10.0.0.100:4001");
    EXPECT_EQ(buses[2].addresses, "1,3,7-9");
    EXPECT_TRUE(buses[2].names.empty());
    // A bus added in the dialog starts with default TLS options, even when its port uses a TLS
    // scheme, and inherits nothing from the other rows.
    EXPECT_EQ(buses[2].tls, tls::Options{});
}

// Edits of a third bus (Parking on COM4, 1-8) or of the others that "Zapisz" refuses: the
// dialog stays open, the reason names the row's bus, the faulty cell is made current; the
// edits put back, the list is saved.
struct CellEdit {
    // Counted from 0, while the dialog's messages count from 1: row 2 here is "Wiersz 3" in a
    // reason.
    int row;
    int column;
    const char* text;
};

struct Refusal {
    const char* what;
    std::vector<CellEdit> edits;
    // May differ from the edited row. When Brama in row 1 is renamed to "parking", the clash is
    // reported on row 2, the later of the two.
    int faultRow;
    int faultColumn;
    // Fragments that must all occur in the reason, in any order; the full wording is left free.
    std::vector<const char*> reasonHolds;
};

TEST_F(BusesDialogTest, SaveRefusesAFaultyRowNamingItsBusAndStaysOpen) {
    // The clashes show what counts as equal. Names ignore letter case, so "obiekt" collides with
    // OBIEKT. COM ports compare as numbers, so "03" is the first bus's 3. Servers compare by host
    // and port number, whatever the scheme or the host's letter case, so a tcp port on Brama's
    // rfc2217 server is refused.
    const std::vector<Refusal> refusals{
        {"no name", {{2, kName, ""}}, 2, kName, {"Wiersz 3", "nie ma nazwy"}},
        {"a device's name", {{2, kName, "con"}}, 2, kName, {"Wiersz 3", "„con”"}},
        {"a slash", {{2, kName, "Brama/2"}}, 2, kName, {"Wiersz 3", "„Brama/2”"}},
        {"too long",
         {{2, kName, "Magistrala bardzo długa nazwa 33 z"}},
         2,
         kName,
         {"Wiersz 3", "32 znaki"}},
        {"the first bus's name",
         {{2, kName, "obiekt"}},
         2,
         kName,
         {"Wiersz 3", "„obiekt”", "OBIEKT"}},
        {"a taken name",
         {{2, kName, "BRAMA"}},
         2,
         kName,
         {"Wiersz 3", "„BRAMA”", "„Brama”", "wiersza 2"}},
        {"a taken name, the earlier bus renamed",
         {{1, kName, "parking"}},
         2,
         kName,
         {"Wiersz 3", "„Parking”", "„parking”"}},
        {"no port", {{2, kPort, "  "}}, 2, kPort, {"„Parking” (wiersz 3)", "brak portu"}},
        {"no port on OBIEKT", {{0, kPort, ""}}, 0, kPort, {"OBIEKT (wiersz 1)", "brak portu"}},
        {"a URL without its port",
         {{2, kPort, "tcp://10.0.0.9"}},
         2,
         kPort,
         {"„Parking”", "„tcp://10.0.0.9”"}},
        {"an unknown scheme",
         {{2, kPort, "http://10.0.0.9:80"}},
         2,
         kPort,
         {"„Parking”", "„http://10.0.0.9:80”", "tcp://"}},
        {"not a COM number", {{2, kPort, "COM4"}}, 2, kPort, {"„Parking”", "„COM4”"}},
        {"COM0", {{2, kPort, "0"}}, 2, kPort, {"„Parking”", "„0”"}},
        {"OBIEKT's COM port as 03",
         {{2, kPort, "03"}},
         2,
         kPort,
         {"„Parking” (wiersz 3)", "COM03", "OBIEKT"}},
        {"Brama's server", {{2, kPort, "tcp://10.0.0.7:4001"}}, 2, kPort, {"„Parking”", "„Brama”"}},
        {"one server, its host in two letter cases",
         {{1, kPort, "tcp://Serwer:4001"}, {2, kPort, "TCP://serwer:4001"}},
         2,
         kPort,
         {"„Parking”", "„Brama”"}},
        {"an address past 32",
         {{2, kAddresses, "1-40"}},
         2,
         kAddresses,
         {"„Parking” (wiersz 3)", "„1-40”"}},
        {"the broadcast address", {{2, kAddresses, "0"}}, 2, kAddresses, {"„Parking”", "„0”"}},
        {"not a list", {{0, kAddresses, "jeden"}}, 0, kAddresses, {"OBIEKT (wiersz 1)", "„jeden”"}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        Open();
        // Adds a valid third bus, so the edits that follow are the one reason for a refusal.
        AddBus(QStringLiteral("Parking"), QStringLiteral("4"), QStringLiteral("1-8"));
        std::vector<QString> before;
        for (const CellEdit& edit : refusal.edits) {
            before.push_back(Cell(edit.row, edit.column));
            EditCell(edit.row, edit.column, QString::fromUtf8(edit.text));
        }
        // Moves the current cell to a place where no case has its fault. Otherwise the check of
        // the current cell below could pass merely because the last edit left it there.
        Table()->setCurrentCell(1, kName);
        Click(QStringLiteral("Zapisz"));

        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        const QString reason = dialog->Error();
        for (const char* words : refusal.reasonHolds) {
            EXPECT_TRUE(reason.contains(QString::fromUtf8(words)))
                << reason.toStdString() << " lacks " << words;
        }
        QLabel* status = nullptr;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Keeps the label whose accessible name is "Stan" and passes over the others; status
            // stays nullptr if there is none, which the assertion below catches.
            status = label->accessibleName() == QStringLiteral("Stan") ? label : status;
        }
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), reason);
        EXPECT_EQ(Table()->currentRow(), refusal.faultRow);
        EXPECT_EQ(Table()->currentColumn(), refusal.faultColumn);

        // Undoes the edits last to first, so a cell edited twice would end with its oldest text.
        // The index is unsigned, hence the test before the decrement: two edits give i = 1, then
        // 0, and the loop stops.
        for (std::size_t i = refusal.edits.size(); i-- > 0;) {
            EditCell(refusal.edits[i].row, refusal.edits[i].column, before[i]);
        }
        EXPECT_TRUE(dialog->Error().isEmpty()) << "an edit clears the reason";
        Click(QStringLiteral("Zapisz"));
        // The same dialog must accept the list once it is correct again: a refusal leaves nothing
        // behind that blocks a later save.
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << dialog->Error().toStdString();
    }
}

TEST_F(BusesDialogTest, RemovedBusLeavesTheOthersTheirOwnNamesByRow) {
    Open();
    AddBus(QStringLiteral("Parking"), QStringLiteral("4"), QStringLiteral("1-8"));
    // The current cell is in the port column, which shows that "Usuń" takes the row of the current
    // cell whatever its column.
    Table()->setCurrentCell(1, kPort);
    Click(QStringLiteral("Usuń"));
    ASSERT_EQ(Table()->rowCount(), 2);
    // Parking moves up from row 2 to row 1, the place Brama had.
    EXPECT_EQ(Cell(1, kName), QStringLiteral("Parking"));
    // A new bus of the removed one's name is a new bus: nothing of the old one's.
    AddBus(QStringLiteral("Brama"), QStringLiteral("tcp://10.0.0.8:4001"), QStringLiteral("1-2"));
    Click(QStringLiteral("Zapisz"));

    ASSERT_EQ(dialog->result(), QDialog::Accepted) << dialog->Error().toStdString();
    const std::vector<SiteBus> buses = dialog->Buses();
    ASSERT_EQ(buses.size(), 3u);
    EXPECT_EQ(buses[0].names, TwoBuses()[0].names);
    EXPECT_EQ(buses[1].name, "Parking");
    // Parking now sits where a bus with names and a CA used to be. Looking up kept data by the
    // present row number would give it Brama's.
    EXPECT_TRUE(buses[1].names.empty());
    EXPECT_EQ(buses[1].tls, tls::Options{});
    EXPECT_EQ(buses[2].name, "Brama");
    EXPECT_EQ(buses[2].port, "tcp://10.0.0.8:4001");
    EXPECT_TRUE(buses[2].names.empty());
    EXPECT_EQ(buses[2].tls, tls::Options{});
}

TEST_F(BusesDialogTest, RenamedBusKeepsItsNamesAndTlsAfterAnEarlierOneIsRemoved) {
    std::vector<SiteBus> given = TwoBuses();
    SiteBus yard;
    yard.name = "Plac";
    yard.port = "5";
    yard.tls.fingerprint = std::string(64, 'a');
    yard.names = {{2, "Brama wjazdowa"}};
    // Inserted between the two, so Brama starts at index 2 of given, and the first bus stays
    // first.
    given.insert(given.begin() + 1, yard);
    Open(given);
    Table()->setCurrentCell(1, kName);
    Click(QStringLiteral("Usuń"));
    // After the removal Brama is in row 1, and now its name changes too. Neither its position nor
    // its name leads back to the original entry, so its data has to travel with the row.
    EditCell(1, kName, QStringLiteral("Brama wschodnia"));
    Click(QStringLiteral("Zapisz"));

    ASSERT_EQ(dialog->result(), QDialog::Accepted) << dialog->Error().toStdString();
    const std::vector<SiteBus> buses = dialog->Buses();
    ASSERT_EQ(buses.size(), 2u);
    EXPECT_EQ(buses[1].name, "Brama wschodnia");
    EXPECT_EQ(buses[1].port, given[2].port);
    EXPECT_EQ(buses[1].addresses, given[2].addresses);
    // Compared with index 2 of the given list although the bus is now at index 1, where given has
    // Plac with its own names and fingerprint.
    EXPECT_EQ(buses[1].names, given[2].names);
    EXPECT_EQ(buses[1].tls, given[2].tls);
}

TEST_F(BusesDialogTest, TheFirstBusIsNeitherRenamedNorRemoved) {
    Open();
    QTableWidgetItem* first = Table()->item(0, kName);
    EXPECT_FALSE(first->flags() & Qt::ItemIsEditable);
    Table()->setCurrentCell(0, kName);
    // Asks for the editor directly, so the missing edit flag alone must keep it from opening.
    Table()->editItem(first);
    EXPECT_EQ(Editor(), nullptr);
    // Typing on a table can start an edit of the current cell, so this way in is tried too.
    QTest::keyClicks(Table(), QStringLiteral("Brama"));
    EXPECT_EQ(Cell(0, kName), QStringLiteral("OBIEKT"));

    // The port cell of the first row can be edited, unlike its name, yet removal from there must
    // still be refused.
    Table()->setCurrentCell(0, kPort);
    Click(QStringLiteral("Usuń"));
    EXPECT_EQ(Table()->rowCount(), 2);
    EXPECT_TRUE(dialog->Error().contains(QStringLiteral("OBIEKT")))
        << dialog->Error().toStdString();
    EXPECT_TRUE(dialog->isVisible());

    // The message left by the refused removal does not stop the list from being saved.
    Click(QStringLiteral("Zapisz"));
    ASSERT_EQ(dialog->result(), QDialog::Accepted) << dialog->Error().toStdString();
    EXPECT_EQ(dialog->Buses().front().name, "") << "the first bus has no name of its own";
}

// The seam's default shows the real dialog modally: its buses when saved, none when
// cancelled.
TEST(BusesDialogSeam, DefaultRunsTheDialogModally) {
    struct Case {
        const char* button;
        bool saved;
    };
    for (const Case& c : {Case{"Zapisz", true}, Case{"Anuluj", false}}) {
        SCOPED_TRACE(c.button);
        QWidget parent;
        bool answered = false;
        // Queued before EditBuses, because that call blocks in the modal dialog's event loop, and
        // that loop is what fires the timer. Capturing by reference works since the loop ends
        // before these locals go out of scope.
        QTimer::singleShot(0, &parent, [&] {
            auto* shown = qobject_cast<BusesDialog*>(QApplication::activeModalWidget());
            if (shown == nullptr) {
                ADD_FAILURE() << "no buses dialog";
                // Closes whatever other modal widget is up, so that EditBuses can return and the
                // test fails instead of hanging.
                if (QWidget* other = QApplication::activeModalWidget()) {
                    other->close();
                }
                return;
            }
            if (c.saved) {
                // Sets the item's text without an editor: this test is about the buses getting
                // back to the caller, not about typing.
                shown->Table()->item(1, kAddresses)->setText(QStringLiteral("5-6"));
            }
            QPushButton* button = Button(shown, QString::fromUtf8(c.button));
            ASSERT_NE(button, nullptr);
            // Set before the click, which ends the dialog. Checked after the call, it proves that
            // the real dialog was up and answered.
            answered = true;
            button->click();
        });
        const std::optional<std::vector<SiteBus>> buses =
            ActiveSiteDialogs().EditBuses(&parent, TwoBuses());
        EXPECT_TRUE(answered);
        // An empty optional means cancelled, so the caller can tell it from a saved list. The
        // assertion is fatal because the lines below reach into the value.
        ASSERT_EQ(buses.has_value(), c.saved);
        if (c.saved) {
            ASSERT_EQ(buses->size(), 2u);
            EXPECT_EQ(buses->at(1).addresses, "5-6");
            EXPECT_EQ(buses->at(1).names, TwoBuses()[1].names);
        }
    }
}

} // namespace
