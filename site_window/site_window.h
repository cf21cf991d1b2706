#pragma once
// The site window: one row per controller of the site's buses (those that answered a scan
// or have a file in the site folder), and the actions that work on the selected rows, or
// on every row when none is selected. Each bus's work runs on a worker thread of its own,
// every bus at once; each row changes as its controller finishes. The port and address
// fields are the first bus's; "Magistrale…" edits every bus of the folder's site.ini.

#include "report_document.h"
#include "site_buses.h"
#include "site_rows.h"

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tls_layer.h"

class CardsDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

struct SiteWindowOptions {
    std::optional<std::string> port;          // --port
    std::optional<std::string> addresses;     // --address
    std::string folder;                       // UTF-8; empty: none chosen yet
    std::optional<std::string> historyFolder; // nullopt: the platform's default
    tls::Options tls; // --tls-*: in place of the folder's site.ini Tls* keys when given
};

// The table's columns, in order.
enum SiteColumn {
    kColumnAddress,
    kColumnName,
    kColumnPresent,
    kColumnStatus,
    kColumnCode,
    kColumnFolder,
    kColumnResult,
    kColumnCount
};

class SiteWindow : public QWidget {
    Q_OBJECT
public:
    explicit SiteWindow(const SiteWindowOptions& options = {}, QWidget* parent = nullptr);
    ~SiteWindow() override;

    // Opens a site folder: its site.ini and its files make the rows.
    void OpenFolder(const std::string& folder);
    const std::string& Folder() const { return folder_; }
    bool Busy() const { return busy_; }
    QTableWidget* Table() const { return table_; }
    // The row of a controller, or -1 (an address alone: on the first bus).
    int RowOf(SitePlace place) const;
    int RowOf(std::uint8_t address) const { return RowOf(SitePlace{0, address}); }
    QString Cell(SitePlace place, SiteColumn column) const;
    QString Cell(std::uint8_t address, SiteColumn column) const {
        return Cell(SitePlace{0, address}, column);
    }
    // The site's buses as the window works them: the first with the fields' port and
    // addresses.
    std::vector<SiteBus> Buses() const;
    // The cards dialog, once "Karty…" has opened it.
    CardsDialog* Cards() const { return cardsDialog_; }

signals:
    // An action ended (after its confirmation, if it had one): for tests and the bench.
    void ActionEnded();
    // A controller's turn in an action has begun.
    void ControllerStarted(std::uint8_t address);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    QPushButton* AddButton(const QString& caption, void (SiteWindow::*action)());
    void Scan();
    void Backup();
    void Compare();
    void WriteFromFolder();
    void ChangeEntries();
    void OpenOutput();
    void Restore();
    void OpenCards();
    void ReadCards();
    void ShowCards(const std::vector<ControllerMemory>& memories, bool fromFolder);
    bool CardsReadEnded(const SiteEnd& end);
    void ChangeCards(const CardChange& change, const std::vector<SitePlace>& places,
                     const QString& title);
    void ReadReaderForCards(SitePlace place);
    void Report();
    void WriteReport();
    void Stop();
    void ChooseFolder();
    void EditBuses();

    // The controllers of an action, by bus index.
    using Targets = std::map<std::size_t, std::vector<std::uint8_t>>;
    bool EnsureFolder();
    std::optional<Targets> RangeTargets();
    Targets SelectedTargets();
    std::vector<BusJob> JobsOf(SiteAction action, const Targets& targets, bool withFolder);
    void Start(std::vector<BusJob> jobs);
    SiteRunSink RunSink();
    void StartPreview(std::map<std::size_t, std::vector<PlannedChange>> plans, QString title,
                      std::string command, bool fromFolder = false);
    void OnStarted(SitePlace place, std::size_t done);
    void OnDone(const ControllerResult& result, std::size_t done);
    void OnBusEnded(const BusEnd& end);
    void Finish(const SiteEnd& end);
    void MarkUnopened(const BusEnd& end);
    QString PortErrorText() const;
    void ConfirmPreview(const std::vector<PreviewItem>& previews);
    void EndAction();
    void SetBusy(bool busy);
    int EnsureRow(SitePlace place);
    void SetCell(int row, SiteColumn column, const QString& text);
    void SaveSettings();
    void NameEdited(int row, int column);
    void UpdateCaption();
    void FitPlaceColumn();
    std::string Port() const;
    std::string BusPort(std::size_t bus) const;
    std::string BusName(std::size_t bus) const;
    std::string BusFolderOf(std::size_t bus) const;
    QString PlaceLabel(SitePlace place) const;

    SiteWindowOptions options_;
    std::string folder_;
    QLineEdit* folderEdit_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QTableWidget* table_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<QPushButton*> actionButtons_;
    QPushButton* stopButton_ = nullptr;

    // What site.ini held of the first bus's fields and every row's name when the folder
    // was opened or last saved from here: a save writes only what changed since, so what
    // another program wrote meanwhile stays.
    struct StoredSettings {
        std::string port;
        std::string addresses;
        std::map<SitePlace, std::string> names;
    };
    StoredSettings stored_;
    // The further buses of the folder's site (index 0 stands for the first bus, whose port
    // and addresses are the fields').
    std::vector<SiteBus> buses_{SiteBus{}};
    // The run of the site's buses: a worker thread per bus during an action.
    SiteRun run_;
    bool busy_ = false;
    // The running action, and how the last one ended on every bus.
    SiteAction runningAction_ = SiteAction::Scan;
    SiteEnd siteEnd_;
    std::size_t outputDoor_ = 0; // the door command of an OpenOutput action
    bool closeAfterWork_ = false;
    bool fillingTable_ = false;
    // The change a preview is for: its caption and what the history records.
    QString previewTitle_;
    std::string previewCommand_;
    bool previewFromFolder_ = false;
    // The controllers of the running action, in order by bus, for those a stop leaves out.
    Targets jobAddresses_;
    // The cards dialog's errand on the bus: reading the memories, a change (read again
    // once written), or a reader's code.
    enum class CardsStep { None, Reading, Change, Reader };
    CardsStep cardsStep_ = CardsStep::None;
    CardsDialog* cardsDialog_ = nullptr;
    Targets cardsTargets_;
    std::vector<ControllerMemory> readMemories_;
    std::string readerCode_;
    // Where the report of a running Report action goes.
    std::optional<ReportTarget> reportTarget_;
};

// "Trevik4 Obiekt – <folder name>"
QString SiteCaption(const std::string& folder);
