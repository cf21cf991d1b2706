#pragma once
// The site's cards: one row per card with its name and, for each controller read, the
// slots it holds there. Its buttons ask the site window for what needs the bus (a card
// change through the window's preview, the code of a controller's reader); the names are
// saved in the site folder's site.ini as they are edited.

#include "cards.h"
#include "site_buses.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// What the dialog shows: the memories read (from the bus, or the folder's files when the
// bus is not there) and the controllers as columns.
struct CardsView {
    std::vector<ControllerMemory> memories;
    std::vector<CardColumn> columns;
    bool fromFolder = false;
    std::string folder; // whose site.ini names the cards; empty: names cannot be saved
};

class CardsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CardsDialog(QWidget* parent = nullptr);

    void Show(const CardsView& view);
    // While the window works on the bus, nothing else may be asked of it.
    void SetBusy(bool busy);
    // The code that a controller's reader reported, into the code field.
    void SetReaderCode(const QString& code);
    void SetStatus(const QString& text);

    QTableWidget* Table() const { return table_; }
    QLineEdit* CodeEdit() const { return codeEdit_; }
    // The row of a code in the table, or -1.
    int RowOf(const std::string& code) const;

signals:
    // A change for the window to preview and, once confirmed, write and verify.
    void ChangeRequested(const CardChange& change, const std::vector<SitePlace>& places,
                         const QString& title);
    void ReaderCodeRequested(SitePlace place);

private:
    void BuildControls();
    QPushButton* AddButton(const QString& caption, void (CardsDialog::*action)());
    void Fill();
    void NameEdited(int row, int column);
    std::optional<std::string> SelectedCode();
    std::optional<std::string> TypedCode();
    std::vector<SitePlace> HoldersOf(const std::string& code) const;
    std::vector<SitePlace> ReadPlaces() const;
    void Warn(const QString& text);
    void AddCard();
    void ReplaceCard();
    void RevokeCard();
    void ReadReader();
    void SaveList();

    CardsView view_;
    std::vector<CardHolding> cards_;
    std::map<std::string, std::string> names_;
    bool filling_ = false;
    QLabel* source_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLineEdit* codeEdit_ = nullptr;
    QComboBox* readerCombo_ = nullptr;
    QComboBox* slotCombo_ = nullptr;
    QCheckBox* fullCodes_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<QPushButton*> busButtons_;
};
