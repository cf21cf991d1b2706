#pragma once
// Every question the site window asks goes through one seam, so that tests can answer
// them without a real modal loop: the folder, the confirmation of a change, the entries
// to change, the output to open, the kept memory to restore, closing during work.

#include "config_file.h"
#include "history.h"
#include "report_document.h"
#include "site_buses.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

struct OutputRequest {
    std::size_t door = 0;     // index into kDoorCommands
    std::uint8_t tenths = 30; // 1 to 250
};

class SiteDialogs {
public:
    virtual ~SiteDialogs() = default;
    // The chosen folder, or an empty string.
    virtual QString ChooseFolder(QWidget* parent, const QString& start) = 0;
    // The dry run's changes, controller by controller; true for "Zapisz".
    virtual bool ConfirmChanges(QWidget* parent, const QString& title, const QString& text) = 0;
    // The entries to set on each controller, checked as a write checks them.
    virtual std::optional<ConfigValues> AskEntries(QWidget* parent) = 0;
    virtual std::optional<OutputRequest> AskOutput(QWidget* parent) = 0;
    // The id of the kept memory to write back, from the newest first.
    virtual std::optional<std::string> ChooseKept(QWidget* parent,
                                                  const std::vector<KeptMemory>& kept) = 0;
    // Closing while an action runs: true to stop after the current controller and close.
    virtual bool ConfirmClose(QWidget* parent) = 0;
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    // A file to write, or an empty string: the card list.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter);
    // The file a report goes to, its form by the type chosen (PDF or HTML); nullopt when
    // cancelled. The real dialog is the default.
    virtual std::optional<ReportTarget> ChooseReportFile(QWidget* parent, const QString& start);
    // A warning box with the window's title.
    virtual void Warn(QWidget* parent, const QString& text);
    // The site's buses as edited in the buses dialog, the first one [OBIEKT]'s; nullopt
    // when cancelled. The real dialog is the default.
    virtual std::optional<std::vector<SiteBus>> EditBuses(QWidget* parent,
                                                          const std::vector<SiteBus>& buses);
};

SiteDialogs& PlatformSiteDialogs();
SiteDialogs& ActiveSiteDialogs();
// Tests put their own in front; nullptr restores the real one.
void UseSiteDialogs(SiteDialogs* dialogs);

// The window's title for its boxes.
inline constexpr const char* kSiteTitle = "Trevik4 Obiekt";
