#pragma once
// A real SiteWindow, shown, on a bus of four controllers behind COM1, with every dialog
// answered by the test. The bus is the one the Windows leg maps into the Wine prefix:
// controller 1 sound (reader code 5A17E0C0DE, status 0x81), 2 answering in pieces, 3
// answering 600 ms late, 4 cutting every reply short; nothing at 5. Here each test starts
// its own simulator; under Wine scripts/test-windows has started it.

#include "checked_operations.h"
#include "port_access.h"
#include "serial_port.h"
#include "site_dialogs.h"
#include "site_window.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#ifndef _WIN32
#include "pty_simulator.h"
#include "sim_test_support.h"
#endif

class RecordingSiteDialogs : public SiteDialogs {
public:
    QString folderAnswer;
    std::deque<bool> confirmAnswers; // "Zapisz" when true; none left: "Anuluj"
    QStringList confirmTexts;
    std::optional<ConfigValues> entriesAnswer;
    std::optional<OutputRequest> outputAnswer;
    std::vector<std::vector<KeptMemory>> keptOffered;
    bool closeAnswer = true;
    int closeQuestions = 0;
    QStringList informed;
    // Runs when a confirmation is answered "Zapisz", before the change starts.
    std::function<void()> onConfirmed;

    QString ChooseFolder(QWidget*, const QString&) override { return folderAnswer; }
    bool ConfirmChanges(QWidget*, const QString&, const QString& text) override {
        confirmTexts << text;
        const bool answer = !confirmAnswers.empty() && confirmAnswers.front();
        if (!confirmAnswers.empty()) {
            confirmAnswers.pop_front();
        }
        if (answer && onConfirmed) {
            onConfirmed();
        }
        return answer;
    }
    // When set, "Zmień wpisy…" shows the real dialog and this fills it in; it must end
    // the dialog (its "Dalej" or "Anuluj").
    std::function<void(QWidget* dialog)> fillEntriesDialog;
    std::optional<ConfigValues> AskEntries(QWidget* parent) override {
        if (!fillEntriesDialog) {
            return entriesAnswer;
        }
        QTimer::singleShot(0, parent,
                           [this] { fillEntriesDialog(QApplication::activeModalWidget()); });
        return PlatformSiteDialogs().AskEntries(parent);
    }
    std::optional<OutputRequest> AskOutput(QWidget*) override { return outputAnswer; }
    std::optional<std::string> ChooseKept(QWidget*, const std::vector<KeptMemory>& kept) override {
        keptOffered.push_back(kept);
        return kept.empty() ? std::nullopt : std::optional<std::string>(kept.front().id);
    }
    bool ConfirmClose(QWidget*) override {
        ++closeQuestions;
        return closeAnswer;
    }
    void Inform(QWidget*, const QString& text) override { informed << text; }
    // "Magistrale…": what the buses dialog would give back (nullopt: "Anuluj").
    std::optional<std::vector<SiteBus>> busesAnswer;
    std::vector<std::vector<SiteBus>> busesOffered;
    // When set, "Magistrale…" shows the real dialog and this works it; it must end the
    // dialog (its "Zapisz" or "Anuluj").
    std::function<void(QWidget* dialog)> workBusesDialog;
    std::optional<std::vector<SiteBus>> EditBuses(QWidget* parent,
                                                  const std::vector<SiteBus>& buses) override {
        busesOffered.push_back(buses);
        if (!workBusesDialog) {
            return busesAnswer;
        }
        QTimer::singleShot(0, parent,
                           [this] { workBusesDialog(QApplication::activeModalWidget()); });
        return PlatformSiteDialogs().EditBuses(parent, buses);
    }
    std::optional<ReportTarget> reportAnswer;
    std::optional<ReportTarget> ChooseReportFile(QWidget*, const QString&) override {
        return reportAnswer;
    }
    QStringList warned;
    void Warn(QWidget*, const QString& text) override { warned << text; }
    QString saveFileAnswer;
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return saveFileAnswer;
    }
};

class SiteWindowTest : public testing::Test {
protected:
#ifdef _WIN32
    // The Wine leg's bus starts erased: each controller is given its own address in its
    // memory once, as a commissioned controller holds it (the simulator here does that in
    // its preparation).
    static void SetUpTestSuite() {
        if (OpenBusPort("1")) {
            return;
        }
        {
            CheckedBus bus(3);
            for (std::uint8_t address = 1; address <= 3; ++address) {
                std::optional<ConfigImage> image = ReadConfigMemory(address, {}, bus.Repeating());
                if (image && (*image)[1] != address) {
                    (*image)[1] = address;
                    WriteConfigMemory(address, *image, {}, bus.Repeating());
                }
            }
        }
        ClosePort();
    }
#endif

    void SetUp() override {
        ASSERT_TRUE(siteFolder.isValid() && historyFolder.isValid());
#ifndef _WIN32
        sim::SimulatorOptions bus;
        bus.linkPath = home.PortLink("1");
        bus.addresses = {1, 2, 3, 4};
        bus.prepare = [](sim::Bus& b) {
            for (const std::uint8_t address : b.Addresses()) {
                sim::Controller& c = *b.Find(address);
                c.memory[1] = address;
                for (std::size_t offset = 2; offset <= 6; ++offset) {
                    c.memory[offset] = 30;
                }
                const std::array<std::uint8_t, 5> card{0x12, 0x34, 0x56, 0x78, address};
                std::copy(card.begin(), card.end(), c.memory.begin() + 7);
            }
            b.Find(1)->readerCode = {0x5A, 0x17, 0xE0, 0xC0, 0xDE};
            b.Find(1)->status = 0x81;
            sim::Faults pieces;
            pieces.pieceSize = 7;
            pieces.pieceGapMs = 2;
            b.SetFaults(2, pieces);
            sim::Faults late;
            late.delayMs = 600;
            b.SetFaults(3, late);
            sim::Faults shortReplies;
            shortReplies.truncate = 15;
            b.SetFaults(4, shortReplies);
        };
        simulator = std::make_unique<sim::PtySimulator>(std::move(bus));
#endif
        UseSiteDialogs(&dialogs);
        Open("1-3");
    }
    void TearDown() override {
        window.reset();
        UseSiteDialogs(nullptr);
    }

    // A new window on the site folder, as `trevik4-site --port 1 --address RANGE FOLDER`.
    void Open(const std::string& range) {
        window.reset();
        SiteWindowOptions options;
        options.port = "1";
        options.addresses = range;
        options.folder = Folder();
        options.historyFolder = historyFolder.path().toStdString();
        window = std::make_unique<SiteWindow>(options);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    std::string Folder() const {
        return siteFolder.path().toStdString();
    }

    // A button of the window, or of `in` (a dialog of it), by its accessible name.
    QPushButton* Button(const QString& caption, QWidget* in = nullptr) const {
        for (QPushButton* button :
             (in != nullptr ? in : window.get())->findChildren<QPushButton*>()) {
            if (button->accessibleName() == caption) {
                return button;
            }
        }
        ADD_FAILURE() << "no button " << caption.toStdString();
        return nullptr;
    }

    // Clicks an action's button and waits until it has ended (with its confirmation).
    void Run(const QString& caption) {
        QSignalSpy ended(window.get(), &SiteWindow::ActionEnded);
        QPushButton* button = Button(caption);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << caption.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(ended.count() > 0 || ended.wait(120000)) << caption.toStdString();
    }

    void Select(const std::vector<std::uint8_t>& addresses) {
        window->Table()->clearSelection();
        for (const std::uint8_t address : addresses) {
            const int row = window->RowOf(address);
            ASSERT_GE(row, 0) << int(address);
            window->Table()->selectionModel()->select(window->Table()->model()->index(row, 0),
                                                      QItemSelectionModel::Select |
                                                          QItemSelectionModel::Rows);
        }
    }

    std::vector<int> Rows() const {
        std::vector<int> addresses;
        for (int row = 0; row < window->Table()->rowCount(); ++row) {
            addresses.push_back(
                window->Table()->item(row, kColumnAddress)->data(Qt::UserRole).toInt());
        }
        return addresses;
    }

    std::string Cell(std::uint8_t address, SiteColumn column) const {
        return window->Cell(address, column).toStdString();
    }

#ifndef _WIN32
    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
#endif
    QTemporaryDir siteFolder;
    QTemporaryDir historyFolder;
    RecordingSiteDialogs dialogs;
    std::unique_ptr<SiteWindow> window;
};
