// The site window's "Raport…" through its real widgets: the rows on screen read on the
// worker thread and written as PDF (its text read back with pdftotext, its fonts checked
// with pdffonts) or HTML; a file that cannot be written is a warning and nothing else.

#include "site_window_fixture.h"

#include <QFile>
#include <cstdio>
#include <string>

namespace {

class ReportDialogs : public RecordingSiteDialogs {
public:
    std::optional<ReportTarget> target;
    int reportQuestions = 0;
    QStringList warnings;

    std::optional<ReportTarget> ChooseReportFile(QWidget*, const QString&) override {
        ++reportQuestions;
        return target;
    }
    void Warn(QWidget*, const QString& text) override { warnings << text; }
};

// What a command prints; empty when it cannot be run.
std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, read);
    }
    ::pclose(pipe);
    return output;
}

class SiteReportWindowTest : public SiteWindowTest {
protected:
    void SetUp() override {
        SiteWindowTest::SetUp();
        UseSiteDialogs(&reportDialogs);
        Run(QStringLiteral("Skanuj")); // the rows: the controllers that answer
        ASSERT_EQ(Rows(), (std::vector<int>{1, 2, 3}));
        const int row = window->RowOf(1);
        window->Table()->item(row, kColumnName)->setText(QStringLiteral("Kasa <1> & wejście"));
    }
    // Presses "Raport…" and waits until it has written.
    void Report(const QString& path, ReportFormat format) {
        reportDialogs.target = ReportTarget{path, format};
        Run(QStringLiteral("Raport…"));
    }
    QString Path(const QString& name) const { return reportFolder.filePath(name); }

    QTemporaryDir reportFolder;
    ReportDialogs reportDialogs;
};

TEST_F(SiteReportWindowTest, ThePdfHoldsThePolishLabelsAndTheValuesOfEachRow) {
    const QPushButton* button = Button(QStringLiteral("Raport…"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Raport…"));
    Report(Path(QStringLiteral("Biurowiec ł.pdf")), ReportFormat::Pdf);
    EXPECT_EQ(reportDialogs.reportQuestions, 1);
    EXPECT_TRUE(reportDialogs.warnings.isEmpty());
    const std::string pdf = Path(QStringLiteral("Biurowiec ł.pdf")).toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(pdf)));
    EXPECT_EQ(Cell(1, kColumnResult), "odczytano do raportu");

    const std::string text = CommandOutput("pdftotext -enc UTF-8 '" + pdf + "' -");
    ASSERT_FALSE(text.empty()) << "pdftotext (poppler-utils) is needed";
    for (const char* expected :
         {"Raport obiektu", "Sterowniki", "Obecny", "Czas otwarcia [s]", "Sygnalizacja", "Master1",
          "Obsługa10", "Klucz2 BR", "Blokada", "Kasa <1> & wejście", "Sterownik 3", "••••••7801",
          "••••••7803", "trevik4-site", "COM1", "1-3", "ukryte"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The bus's controllers hold 3,0 s on every door and the card 12345678NN.
    EXPECT_NE(text.find("3,0"), std::string::npos);
    EXPECT_EQ(text.find("1234567801"), std::string::npos);
    // Every font is embedded, so the Polish letters print anywhere.
    const std::string fonts = CommandOutput("pdffonts '" + pdf + "'");
    std::size_t lines = 0;
    std::size_t pos = fonts.find("---");
    pos = fonts.find('\n', pos);
    while (pos != std::string::npos && pos + 1 < fonts.size()) {
        const std::size_t end = fonts.find('\n', pos + 1);
        const std::string line = fonts.substr(pos + 1, end - pos - 1);
        if (!line.empty()) {
            ++lines;
            EXPECT_NE(line.find(" yes "), std::string::npos) << line;
        }
        pos = end;
    }
    EXPECT_GT(lines, 0u) << fonts;
}

TEST_F(SiteReportWindowTest, HtmlIsTheCoresDocumentAndABadPathIsOnlyAWarning) {
    const QString html = Path(QStringLiteral("raport.html"));
    Report(html, ReportFormat::Html);
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(text.find("Kasa &lt;1&gt; &amp; wejście"), std::string::npos);
    EXPECT_EQ(text.find("1234567801"), std::string::npos);

    // A folder that does not exist: a warning in Polish, no file, the rows as they were.
    const QString bad = Path(QStringLiteral("brak/raport.pdf"));
    Report(bad, ReportFormat::Pdf);
    ASSERT_EQ(reportDialogs.warnings.size(), 1);
    EXPECT_TRUE(
        reportDialogs.warnings.front().startsWith(QStringLiteral("Nie można zapisać raportu")))
        << reportDialogs.warnings.front().toStdString();
    EXPECT_FALSE(QFile::exists(bad));
    EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3}));

    // Cancelled: nothing is read.
    reportDialogs.target.reset();
    QTest::mouseClick(Button(QStringLiteral("Raport…")), Qt::LeftButton);
    EXPECT_FALSE(window->Busy());
}

} // namespace
