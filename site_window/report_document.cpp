#include "report_document.h"

#include "file_access.h"

#include <QBuffer>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextOption>

ReportFormat ReportFormatOfName(const QString& path) {
    const QString name = path.toLower();
    return name.endsWith(QStringLiteral(".html")) || name.endsWith(QStringLiteral(".htm"))
               ? ReportFormat::Html
               : ReportFormat::Pdf;
}

QByteArray ReportPdf(const std::string& html) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        // QTextDocument::print adds margins of its own (2 cm, the page number in the lower).
        writer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Raport obiektu"));
        writer.setCreator(QStringLiteral("trevik4-site"));
        QTextDocument document;
        // The families the HTML names first; the PDF embeds the font that is found.
        QFont font(QStringLiteral("Liberation Sans"));
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                          QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(9);
        document.setDefaultFont(font);
        // Lines break between words only, as in a browser: a column is never narrower than
        // its longest word.
        QTextOption text = document.defaultTextOption();
        text.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(text);
        document.setHtml(QString::fromStdString(html));
        document.print(&writer);
    }
    buffer.close();
    return bytes;
}

bool WriteReportFile(const std::string& html, const ReportTarget& target) {
    const std::string path = target.path.toStdString();
    if (target.format == ReportFormat::Html) {
        return ReplaceFileContent(path, html);
    }
    const QByteArray pdf = ReportPdf(html);
    return !pdf.isEmpty() &&
           ReplaceFileContent(
               path, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
}
