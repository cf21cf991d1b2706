#pragma once
// The site report as the site window writes it: the core's HTML as it stands, or turned
// into a PDF by Qt's own PDF writer (QtGui; A4, its fonts embedded so that Polish letters
// print anywhere). The file is written atomically: a report that cannot be written leaves
// whatever was there whole.

#include <QByteArray>
#include <QString>
#include <string>

enum class ReportFormat { Pdf, Html };

struct ReportTarget {
    QString path;
    ReportFormat format = ReportFormat::Pdf;
};

// The form a file name asks for: .html or .htm is HTML, anything else PDF.
ReportFormat ReportFormatOfName(const QString& path);

// The HTML document as PDF pages on A4.
QByteArray ReportPdf(const std::string& html);

// False when the file cannot be written.
bool WriteReportFile(const std::string& html, const ReportTarget& target);
