#pragma once
// The site window: one row per controller of a bus (those that answered a scan or have a
// file in the site folder), and the actions that work on the selected rows, or on every
// row when none is selected. The bus work runs on a worker thread; each row changes as
// its controller finishes.

#include "report_document.h"
#include "site_worker.h"

#include <QThread>
#include <QWidget>
#include <cstdint>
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
    // The row of an address, or -1.
    int RowOf(std::uint8_t address) const;
    QString Cell(std::uint8_t address, SiteColumn column) const;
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
    bool CardsReadEnded(const JobEnd& end);
    void ChangeCards(const CardChange& change, const std::vector<std::uint8_t>& addresses,
                     const QString& title);
    void ReadReaderForCards(std::uint8_t address);
    void Report();
    void WriteReport(const JobEnd& end);
    void Stop();
    void ChooseFolder();

    bool EnsureFolder();
    std::optional<std::vector<std::uint8_t>> RangeAddresses();
    std::vector<std::uint8_t> TargetAddresses();
    void Start(SiteJob job);
    void StartPreview(std::vector<PlannedChange> plans, QString title, std::string command,
                      bool fromFolder = false);
    void OnStarted(std::size_t index, std::size_t count, std::uint8_t address);
    void OnDone(const RowReport& report, std::size_t done, std::size_t count);
    void OnFinished(const JobEnd& end);
    void ConfirmPreview(const JobEnd& end);
    void EndAction();
    void SetBusy(bool busy);
    int EnsureRow(std::uint8_t address);
    void SetCell(int row, SiteColumn column, const QString& text);
    void SaveSettings();
    void NameEdited(int row, int column);
    void UpdateCaption();
    void NoteFurtherBuses();
    std::string Port() const;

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

    QThread thread_;
    SiteWorker* worker_ = nullptr;
    bool busy_ = false;
    bool closeAfterWork_ = false;
    bool fillingTable_ = false;
    // The change a preview is for: its caption and what the history records.
    QString previewTitle_;
    std::string previewCommand_;
    bool previewFromFolder_ = false;
    // The controllers of the running action, in order, for those a stop leaves out.
    std::vector<std::uint8_t> jobAddresses_;
    // The cards dialog's errand on the bus: reading the memories, a change (read again
    // once written), or a reader's code.
    enum class CardsStep { None, Reading, Change, Reader };
    CardsStep cardsStep_ = CardsStep::None;
    CardsDialog* cardsDialog_ = nullptr;
    std::vector<std::uint8_t> cardsAddresses_;
    std::vector<ControllerMemory> readMemories_;
    std::string readerCode_;
    // Where the report of a running Report action goes.
    std::optional<ReportTarget> reportTarget_;
};

// "Trevik4 Obiekt – <folder name>"
QString SiteCaption(const std::string& folder);
