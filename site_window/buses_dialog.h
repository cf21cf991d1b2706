#pragma once
// The site's buses as a table edited in place: a row per bus with its name, port and
// address list, the first row the bus of [OBIEKT] (named OBIEKT, kept, not renamed).
// "Zapisz" checks every row as site.ini's loader would and stays open with the reason
// of the first fault; a kept bus keeps its TLS keys and controller names by its row, so
// renaming it keeps them.

#include "site_buses.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class BusesDialog : public QDialog {
    Q_OBJECT
public:
    explicit BusesDialog(const std::vector<SiteBus>& buses, QWidget* parent = nullptr);

    // The buses as the table has them, in its order, unchecked.
    std::vector<SiteBus> Buses() const;
    // Why the last "Zapisz" or "Usuń" was refused, as the dialog shows it; an edit clears it.
    QString Error() const;
    QTableWidget* Table() const { return table_; }
    // What "Zapisz" does: accepts when every row is right, else says why and stays open.
    void Save();

private:
    void BuildControls();
    void FitWidth();
    QPushButton* AddButton(const QString& caption, void (BusesDialog::*action)());
    void AddRow(const SiteBus& bus, int origin);
    void AddBus();
    void RemoveBus();
    // The first fault of the table, with the cell to show it at; empty when none.
    QString Check(int& row, int& column) const;
    void Refuse(const QString& text);

    std::vector<SiteBus> given_;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};
