/*
 * Shows a site's buses as an editable table of names, ports and addresses and gives the edited
 * list back. The constructor copies the buses into given_, and each row keeps on its name cell the
 * index of the bus it came from. Buses rebuilds the list by laying the cells' texts over those
 * copies, so whatever else a SiteBus holds survives an edit. Save runs Check on that list and
 * closes the dialog only when it finds no fault; otherwise the reason goes to status_ and the
 * faulty cell becomes current. Row 0 stands for the first bus throughout: its name is fixed and it
 * cannot be removed.
 */
#include "buses_dialog.h"

#include "address_list.h"
#include "port_url.h"
#include "serial_port.h"
#include "site_dialogs.h"
#include "window_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// The captions and tips in BuildControls are matched to columns by position, so a change of order
// here has to be made there too.
constexpr int kColumnName = 0;
constexpr int kColumnPort = 1;
constexpr int kColumnAddresses = 2;
// The bus of the input a row shows, -1 for one added here; kept on the name cell.
constexpr int kOriginRole = Qt::UserRole;

QString Quoted(const QString& text) {
    return QStringLiteral("„%1”").arg(text);
}

QString PortFaultText(PortUrlFault fault) {
    switch (fault) {
    case PortUrlFault::UnknownScheme:
        return QStringLiteral("nieznany rodzaj adresu; są tcp://, rfc2217://, tls:// i "
                              "rfc2217+tls://");
    case PortUrlFault::NoHost:
        return QStringLiteral("brak nazwy lub adresu serwera");
    case PortUrlFault::BadHost:
        return QStringLiteral("błędna nazwa lub adres serwera");
    case PortUrlFault::NoPort:
        return QStringLiteral("brak numeru portu sieciowego (:PORT)");
    case PortUrlFault::BadPort:
        return QStringLiteral("numer portu sieciowego musi być od 1 do 65535");
    // None shares the general text below with values that have no case.
    case PortUrlFault::None:
        break;
    }
    return QStringLiteral("błędny adres");
}

// Why a trimmed port text names no port a bus can open, in the window's words; empty
// when it names one. Which texts are one port is the site's own rule (PortIdentityOf).
QString PortFault(const std::string& trimmed, const PortIdentity& identity) {
    // A server identity is accepted at once, so a URL that reaches the next test is one that did
    // not count as a server, and it is parsed again only to learn why.
    if (identity.kind == PortKind::Server) {
        return {};
    }
    if (IsPortUrl(trimmed)) {
        return PortFaultText(ParsePortUrl(trimmed).fault);
    }
    // What is left has to be a plain COM number; number 0 is refused with the same words as a text
    // that is no port.
    if (identity.kind == PortKind::None || identity.comName || identity.key == "COM0") {
        return QStringLiteral("to ani numer portu COM (1–3 cyfry, np. 3), ani adres serwera "
                              "(np. tcp://10.0.0.7:4001)");
    }
    return {};
}

// Why BusNameError refuses a name, in the window's words.
QString NameFaultText(const QString& name) {
    // Counted in code points, not UTF-16 units, so a character stored as a surrogate pair counts
    // once. Length is tested first because the other reasons share one sentence.
    if (name.toUcs4().size() > static_cast<qsizetype>(kMaxBusNameLength)) {
        return QStringLiteral("jest dłuższa niż %1 znaki").arg(kMaxBusNameLength);
    }
    return QStringLiteral("jest niedozwolona: nazwa magistrali to litery, cyfry, spacje, „-” i "
                          "„_”, inna niż nazwy urządzeń Windows (CON, NUL, COM1…)");
}

} // namespace

BusesDialog::BusesDialog(const std::vector<SiteBus>& buses, QWidget* parent)
    : QDialog(parent), given_(buses) {
    // Row 0 must exist, since it stands for the site's first bus; a site without buses therefore
    // starts with one blank row.
    if (given_.empty()) {
        given_.emplace_back();
    }
    setWindowTitle(QStringLiteral("Magistrale – %1").arg(QString::fromUtf8(kSiteTitle)));
    // Set before BuildControls, which measures row height and column widths in the font in force
    // at that time.
    if (parent != nullptr) {
        setFont(parent->font());
    }
    // The order matters: the rows need table_ and status_ to exist, and FitWidth needs the rows,
    // whose texts it measures.
    BuildControls();
    for (std::size_t i = 0; i < given_.size(); ++i) {
        // The index into given_ travels with the row, because a row's position changes when one
        // above it is removed.
        AddRow(given_[i], static_cast<int>(i));
    }
    FitWidth();
}

QPushButton* BusesDialog::AddButton(const QString& caption, void (BusesDialog::*action)()) {
    auto* button = new QPushButton(caption, this);
    button->setAccessibleName(caption);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then add or
    // remove a bus.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, action);
    return button;
}

void BusesDialog::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("Pierwsza magistrala to OBIEKT: jej sterowniki są w folderze obiektu, "
                       "każdej następnej w podfolderze jej nazwy. Port: numer portu COM (np. 3) "
                       "albo serwer w sieci, np. tcp://10.0.0.7:4001 (także rfc2217://, tls://, "
                       "rfc2217+tls://). Adresy: np. 1-12 lub 1,3,7-9."),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    table_ = new QTableWidget(0, 3, this);
    table_->setAccessibleName(QStringLiteral("Magistrale"));
    const QStringList captions{QStringLiteral("Nazwa"), QStringLiteral("Port"),
                               QStringLiteral("Adresy")};
    const QStringList tips{
        QStringLiteral("Nazwa magistrali: litery, cyfry, spacje, „-” i „_”, do 32 znaków"),
        QStringLiteral("Numer portu COM albo serwer portu szeregowego w sieci: tcp://HOST:PORT, "
                       "rfc2217://HOST:PORT, w TLS tls://HOST:PORT lub rfc2217+tls://HOST:PORT"),
        QStringLiteral("Adresy sterowników od 1 do 32, np. 1-12 lub 1,3,7-9")};
    for (int column = 0; column < captions.size(); ++column) {
        auto* header = new QTableWidgetItem(captions[column]);
        header->setToolTip(tips[column]);
        table_->setHorizontalHeaderItem(column, header);
    }
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 10);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // Wide enough for a long name, a URL inside TLS and a list of several ranges.
    const QFontMetrics metrics = table_->fontMetrics();
    // The samples are typical long entries, measured in the table's own font; the added pixels
    // leave room for the cell margins.
    const int name = metrics.horizontalAdvance(QStringLiteral("Magistrala zachodnia 2")) + 28;
    const int port =
        metrics.horizontalAdvance(QStringLiteral("rfc2217+tls://10.0.0.100:4001")) + 36;
    const int addresses = metrics.horizontalAdvance(QStringLiteral("1-4,7,9-12,20-32")) + 28;
    table_->setColumnWidth(kColumnName, name);
    table_->setColumnWidth(kColumnPort, port);
    table_->setColumnWidth(kColumnAddresses, addresses);
    // The addresses column takes up the spare width, which is why FitWidth does not widen it.
    table_->horizontalHeader()->setStretchLastSection(true);
    // Room for five rows and the header, however few buses there are.
    table_->setMinimumHeight(table_->verticalHeader()->defaultSectionSize() * 5 +
                             table_->horizontalHeader()->sizeHint().height());
    // An edit makes the last message out of date. Filling a cell with setItem sends this signal
    // too, so no row may be added before status_ is created further down.
    connect(table_, &QTableWidget::cellChanged, this, [this] { status_->clear(); });
    layout->addWidget(table_, 1);

    auto* rows = new QHBoxLayout;
    rows->addWidget(AddButton(QStringLiteral("Dodaj"), &BusesDialog::AddBus));
    rows->addWidget(AddButton(QStringLiteral("Usuń"), &BusesDialog::RemoveBus));
    rows->addStretch(1);
    layout->addLayout(rows);

    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Stan"));
    status_->setStyleSheet(QStringLiteral("color: #b00000"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* box = new QDialogButtonBox(this);
    for (const auto& [caption, role] :
         {std::pair{QStringLiteral("Zapisz"), QDialogButtonBox::AcceptRole},
          std::pair{QStringLiteral("Anuluj"), QDialogButtonBox::RejectRole}}) {
        box->addButton(caption, role)->setAccessibleName(caption);
    }
    // Leads to Save rather than straight to accept, so that a list with a fault keeps the dialog
    // open.
    connect(box, &QDialogButtonBox::accepted, this, &BusesDialog::Save);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

void BusesDialog::FitWidth() {
    // A name or URL longer than the columns were made for widens its column.
    const QAbstractItemView& view = *table_;
    int columns = 0;
    for (int column = 0; column < table_->columnCount(); ++column) {
        if (column != kColumnAddresses) {
            // sizeHintForColumn is protected in QTableView but public in QAbstractItemView, hence
            // the call through the base reference. Columns only grow: at width 200 a hint of 230
            // gives 242, while a hint of 150 leaves 200.
            table_->setColumnWidth(
                column, std::max(table_->columnWidth(column), view.sizeHintForColumn(column) + 12));
        }
        columns += table_->columnWidth(column);
    }
    // Columns, both frame edges and a vertical scroll bar, so that the bar's appearance does not
    // force sideways scrolling.
    table_->setMinimumWidth(columns + 2 * table_->frameWidth() +
                            style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
    // The hint is read after the minimum width is set, because it depends on it.
    resize(sizeHint().width(), sizeHint().height() + 60);
}

// `origin` is the bus's index in given_, or -1 for a row added by the user. The row's number is
// the count before insertion, so the new row goes at the end. The table takes ownership of the
// items.
void BusesDialog::AddRow(const SiteBus& bus, int origin) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    const bool first = row == 0;
    // Row 0 shows the fixed name whatever bus.name holds; Buses gives that row an empty name
    // again.
    auto* name = new QTableWidgetItem(first ? QString::fromUtf8(kFirstBusName) : Utf8(bus.name));
    name->setData(kOriginRole, origin);
    if (first) {
        // The bus of [OBIEKT] is named by the site itself.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setToolTip(
            QStringLiteral("Pierwsza magistrala obiektu (sekcja [OBIEKT]): jej nazwy nie można "
                           "zmienić ani jej usunąć"));
        QFont font = name->font();
        font.setBold(true);
        name->setFont(font);
    }
    table_->setItem(row, kColumnName, name);
    // A missing port or address list appears as an empty cell, and Buses turns an empty cell back
    // into a missing value.
    table_->setItem(row, kColumnPort, new QTableWidgetItem(Utf8(bus.port.value_or(""))));
    table_->setItem(row, kColumnAddresses, new QTableWidgetItem(Utf8(bus.addresses.value_or(""))));
}

void BusesDialog::AddBus() {
    SiteBus bus;
    // The whole range of controller addresses, for the user to narrow down.
    bus.addresses = "1-32";
    AddRow(bus, -1);
    const int row = table_->rowCount() - 1;
    table_->setCurrentCell(row, kColumnName);
    // Opens the editor at once, because the new row has no name and Check refuses a nameless bus.
    table_->editItem(table_->item(row, kColumnName));
}

void BusesDialog::RemoveBus() {
    const int row = table_->currentRow();
    if (row < 0) {
        Refuse(QStringLiteral("Zaznacz magistralę do usunięcia."));
        return;
    }
    if (row == 0) {
        Refuse(QStringLiteral("Magistrali OBIEKT nie można usunąć: to pierwsza magistrala "
                              "obiektu."));
        return;
    }
    // given_ is left as it is, so the indexes kept on the remaining rows still point to the right
    // buses.
    table_->removeRow(row);
    // Removing a row changes no cell and so sends no cellChanged; the old message has to be
    // cleared here.
    status_->clear();
}

std::vector<SiteBus> BusesDialog::Buses() const {
    std::vector<SiteBus> buses;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const int origin = table_->item(row, kColumnName)->data(kOriginRole).toInt();
        // If the middle one of three buses was removed, the remaining rows carry 0 and 2 and start
        // from given_[0] and given_[2]. An added row starts from a blank SiteBus.
        SiteBus bus = origin >= 0 ? given_[static_cast<std::size_t>(origin)] : SiteBus{};
        bus.name = row == 0 ? std::string()
                            : table_->item(row, kColumnName)->text().trimmed().toStdString();
        const std::string port = TrimPortText(table_->item(row, kColumnPort)->text().toStdString());
        bus.port = port.empty() ? std::nullopt : std::optional(port);
        const std::string addresses =
            table_->item(row, kColumnAddresses)->text().trimmed().toStdString();
        bus.addresses = addresses.empty() ? std::nullopt : std::optional(addresses);
        buses.push_back(std::move(bus));
    }
    return buses;
}

QString BusesDialog::Error() const {
    return status_->text();
}

// Goes through the rows in order and returns the first fault, or an empty text when there is none.
// `row` and `column` are set ahead of each group of tests, so on a fault they name the cell to
// correct; without one they hold just the last cell looked at.
QString BusesDialog::Check(int& row, int& column) const {
    const std::vector<SiteBus> buses = Buses();
    const auto busText = [&](std::size_t i) {
        const QString name =
            i == 0 ? QString::fromUtf8(kFirstBusName) : Quoted(Utf8(buses[i].name));
        return QStringLiteral("Magistrala %1 (wiersz %2)").arg(name).arg(i + 1);
    };
    // Each bus that passes its port tests adds exactly one key, so a key's position here is also
    // its bus's index.
    std::vector<std::string> portKeys;
    for (std::size_t i = 0; i < buses.size(); ++i) {
        row = static_cast<int>(i);
        const QString lead = QStringLiteral("Wiersz %1: ").arg(i + 1);
        column = kColumnName;
        const QString name = Utf8(buses[i].name);
        // Bus 0 is exempt from the name tests, as Buses leaves its name empty.
        if (i > 0 && name.isEmpty()) {
            return lead + QStringLiteral("magistrala nie ma nazwy.");
        }
        // Tested on its own so that the user learns the name is already that of the first bus.
        if (i > 0 && SameBusName(buses[i].name, kFirstBusName)) {
            return lead + QStringLiteral("nazwa %1 to nazwa pierwszej magistrali, OBIEKT "
                                         "(wielkość liter się nie liczy).")
                              .arg(Quoted(name));
        }
        if (i > 0 && !BusNameError(buses[i].name).empty()) {
            return lead +
                   QStringLiteral("nazwa magistrali %1 %2.").arg(Quoted(name), NameFaultText(name));
        }
        // Starts at 1 because the first bus's name was dealt with above. If buses 1 and 3 are
        // named Hala and HALA, the text starts with row 4 and points to row 2, since rows are
        // shown counted from 1.
        for (std::size_t j = 1; j < i; ++j) {
            if (SameBusName(buses[i].name, buses[j].name)) {
                return lead + QStringLiteral("nazwę %1 ma już magistrala %2 z wiersza %3 "
                                             "(wielkość liter się nie liczy).")
                                  .arg(Quoted(name), Quoted(Utf8(buses[j].name)))
                                  .arg(j + 1);
            }
        }

        column = kColumnPort;
        if (!buses[i].port) {
            return busText(i) + QStringLiteral(": brak portu. Wpisz numer portu COM (np. 3) "
                                               "albo adres serwera (np. tcp://10.0.0.7:4001).");
        }
        // Ports are compared by key, not by the text typed, so two spellings with the same key
        // count as one port.
        const PortIdentity port = PortIdentityOf(*buses[i].port);
        if (const QString fault = PortFault(*buses[i].port, port); !fault.isEmpty()) {
            return busText(i) + QStringLiteral(": port %1 jest błędny: %2.")
                                    .arg(Quoted(Utf8(*buses[i].port)), fault);
        }
        const auto same = std::find(portKeys.begin(), portKeys.end(), port.key);
        if (same != portKeys.end()) {
            const auto j = static_cast<std::size_t>(same - portKeys.begin());
            return busText(i) + QStringLiteral(": port %1 ma już magistrala %2.")
                                    .arg(Utf8(PortDisplayName(*buses[i].port)),
                                         j == 0 ? QString::fromUtf8(kFirstBusName)
                                                : Quoted(Utf8(buses[j].name)));
        }
        portKeys.push_back(port.key);

        column = kColumnAddresses;
        // An empty address list is accepted, unlike an empty port; only a list that was typed in
        // gets parsed.
        if (buses[i].addresses && !ParseAddressList(*buses[i].addresses, false).error.empty()) {
            return busText(i) + QStringLiteral(": lista adresów %1 jest błędna; adresy są od 1 "
                                               "do 32, np. 1-12 lub 1,3,7-9.")
                                    .arg(Quoted(Utf8(*buses[i].addresses)));
        }
    }
    return {};
}

void BusesDialog::Refuse(const QString& text) {
    status_->setText(text);
}

void BusesDialog::Save() {
    int row = 0;
    int column = 0;
    const QString fault = Check(row, column);
    if (!fault.isEmpty()) {
        Refuse(fault);
        // Moving the current cell changes no contents, so the message just set stays visible until
        // the next edit.
        table_->setCurrentCell(row, column);
        return;
    }
    status_->clear();
    // Nothing is stored here; the dialog closes as accepted and the edited list remains available
    // from Buses.
    accept();
}
