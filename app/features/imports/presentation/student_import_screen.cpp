/*
 * Takes a spreadsheet from file choice to finished import for one module. pickAndRead reads and
 * parses the file on worker threads, proposes a field for each column and has the engine build a
 * preview; remap changes one column and builds the preview again. confirm checks the preview and
 * starts runImport, which imports the rows, refreshes the lists and opens the summary page. The
 * methods change the members and then call refresh, directly or through setError, to bring the
 * widgets in line. The coroutines may outlive the screen, so after a wait they check a QPointer
 * before they touch it.
 */
#include "features/imports/presentation/student_import_screen.h"

#include "core/desktop/import/import_export_generator.h"
#include "core/desktop/import/import_module_registry.h"
#include "core/desktop/import/import_workflow.h"
#include "core/desktop/import/smart_import_mapper.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "features/imports/presentation/import_providers.h"
#include "features/imports/presentation/import_summary_dashboard_screen.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/foundation/number_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace veltra::imports {

namespace {

// Gives a cell without a value the same result as a blank one. Headers go through here wherever
// they are read, so a header made of spaces counts as empty in the mapping list and in the
// unmapped list alike.
QString importScreenCellText(const Json &cell)
{
    return desktop::SmartImportMapper::cellToString(cell).value_or(QString()).trimmed();
}

// A missing key and a null both give an empty text. Other values that are not strings are written
// as JSON, so a _row of 7 becomes "7" instead of causing a type error.
QString importScreenField(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Runs on a worker thread and so touches no widget. A file that cannot be opened and an empty file
// both give empty bytes, which pickAndRead reports as one error.
QByteArray importScreenReadBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order has to match the object names in the constructor and the array in refresh, which are
// paired by position. chipCount comes last and so equals the number of chips, 5.
enum ImportChip { chipTotal, chipValid, chipInvalid, chipDuplicates, chipReady, chipCount };

} // namespace

StudentImportScreen::StudentImportScreen(providers::ProviderContainer &container, QString moduleId,
                                         std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_moduleId(std::move(moduleId))
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("StudentImportScreen"));
    desktop::bootstrapImportModules();
    QString definitionError;
    try {
        m_def = desktop::ImportModuleRegistry::require(m_moduleId);
    } catch (const std::exception &error) {
        // An unknown module does not stop the construction. The text is kept aside until the
        // widgets exist, m_def stays null, and refresh then disables the sample and select
        // buttons.
        definitionError = QString::fromUtf8(error.what());
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds the import page and, after an import, the summary page laid over it.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);
    m_frame = new presentation::ScreenFrame(QStringLiteral("Enterprise Import — ") + (m_def ? m_def->title : m_moduleId),
                                            m_pages);
    m_pages->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(12);

    m_errorBanner = new QLabel(content);
    m_errorBanner->setObjectName(QStringLiteral("importErrorBanner"));
    m_errorBanner->setWordWrap(true);
    m_errorBanner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBanner->setProperty("kitText", QStringLiteral("error"));
    m_errorBanner->setFrameShape(QFrame::StyledPanel);
    m_errorBanner->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(m_errorBanner);

    // The step text and the bar share one parent, so refresh can show or hide them together.
    m_progressBox = new QWidget(content);
    auto *progressLayout = new QVBoxLayout(m_progressBox);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_stepLabel = new QLabel(m_progressBox);
    m_stepLabel->setObjectName(QStringLiteral("importStepLabel"));
    m_progressBar = new QProgressBar(m_progressBox);
    m_progressBar->setObjectName(QStringLiteral("importProgressBar"));
    m_progressBar->setTextVisible(true);
    progressLayout->addWidget(m_stepLabel);
    progressLayout->addWidget(m_progressBar);
    layout->addWidget(m_progressBox);

    auto *actions = new QHBoxLayout();
    m_sampleButton = new QPushButton(QStringLiteral("Download Sample"), content);
    m_sampleButton->setObjectName(QStringLiteral("importSampleButton"));
    connect(m_sampleButton, &QPushButton::clicked, this, &StudentImportScreen::downloadSample);
    m_selectButton = new QPushButton(QStringLiteral("Select File"), content);
    m_selectButton->setObjectName(QStringLiteral("importSelectButton"));
    m_selectButton->setProperty("variant", QStringLiteral("filled"));
    connect(m_selectButton, &QPushButton::clicked, this, &StudentImportScreen::selectFile);
    actions->addWidget(m_sampleButton);
    actions->addWidget(m_selectButton);
    actions->addStretch(1);
    layout->addLayout(actions);

    m_hint = new QLabel(QStringLiteral("Download sample, then select an Excel (.xlsx) or CSV file."), content);
    m_hint->setObjectName(QStringLiteral("importHint"));
    m_hint->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(m_hint);

    m_previewBox = new QWidget(content);
    m_previewBox->setObjectName(QStringLiteral("importPreview"));
    auto *preview = new QVBoxLayout(m_previewBox);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(10);
    auto *heading = new QLabel(QStringLiteral("Preview Mode"), m_previewBox);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    preview->addWidget(heading);
    m_fileLabel = new QLabel(m_previewBox);
    m_fileLabel->setObjectName(QStringLiteral("importFileLabel"));
    preview->addWidget(m_fileLabel);
    m_chips = new QWidget(m_previewBox);
    auto *chips = new QHBoxLayout(m_chips);
    chips->setContentsMargins(0, 0, 0, 0);
    // Created in the order of ImportChip; refresh finds the badges again as children of m_chips
    // and relies on that order.
    const char *chipNames[] = {"importChipTotal", "importChipValid", "importChipInvalid", "importChipDuplicates",
                               "importChipReady"};
    for (const char *name : chipNames) {
        auto *chip = new presentation::ErpStatusBadge(QString(), presentation::ErpBadgeStatus::neutral, m_chips);
        chip->setObjectName(QString::fromLatin1(name));
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    preview->addWidget(m_chips);
    m_mappedLine = new QLabel(m_previewBox);
    m_mappedLine->setObjectName(QStringLiteral("importMappedLine"));
    m_mappedLine->setWordWrap(true);
    m_mappedLine->setProperty("kitText", QStringLiteral("muted"));
    preview->addWidget(m_mappedLine);
    m_blockedWarning = new QLabel(QStringLiteral("Confirm is blocked until Valid Rows > 0. Use Import Mapping below to map "
                                                 "required identity fields."),
                                  m_previewBox);
    m_blockedWarning->setObjectName(QStringLiteral("importBlockedWarning"));
    m_blockedWarning->setWordWrap(true);
    m_blockedWarning->setProperty("kitText", QStringLiteral("error"));
    preview->addWidget(m_blockedWarning);
    auto *mappingHeading = new QLabel(QStringLiteral("Import Mapping Preview"), m_previewBox);
    mappingHeading->setFont(bold);
    preview->addWidget(mappingHeading);
    m_mappingList = new QWidget(m_previewBox);
    m_mappingList->setObjectName(QStringLiteral("importMappingList"));
    m_mappingLayout = new QVBoxLayout(m_mappingList);
    m_mappingLayout->setContentsMargins(0, 0, 0, 0);
    m_mappingLayout->setSpacing(4);
    preview->addWidget(m_mappingList);
    m_invalidHeading = new QLabel(QStringLiteral("Invalid rows (reason)"), m_previewBox);
    m_invalidHeading->setFont(bold);
    preview->addWidget(m_invalidHeading);
    m_invalidList = new QListWidget(m_previewBox);
    m_invalidList->setObjectName(QStringLiteral("importInvalidRows"));
    m_invalidList->setMinimumHeight(160);
    m_invalidList->setWordWrap(true);
    preview->addWidget(m_invalidList);
    m_readyLine = new QLabel(m_previewBox);
    m_readyLine->setObjectName(QStringLiteral("importReadyLine"));
    preview->addWidget(m_readyLine);
    m_confirmButton = new QPushButton(m_previewBox);
    m_confirmButton->setObjectName(QStringLiteral("importConfirmButton"));
    m_confirmButton->setProperty("variant", QStringLiteral("filled"));
    connect(m_confirmButton, &QPushButton::clicked, this, &StudentImportScreen::confirm);
    preview->addWidget(m_confirmButton, 0, Qt::AlignLeft);
    layout->addWidget(m_previewBox);
    layout->addStretch(1);

    scroll->setWidget(content);
    m_frame->setBody(scroll);
    // Assigns the member directly because the refresh that follows shows it anyway.
    if (!definitionError.isEmpty()) {
        m_error = definitionError;
    }
    refresh();
}

StudentImportScreen::~StudentImportScreen() = default;

// Looks at both the count and the row list, so a report in which the two disagree is not taken as
// ready. It turns false while an import is running.
bool StudentImportScreen::canImport() const
{
    return m_preview && m_preview->validRowCount >= 1 && !m_preview->validRows.empty() && !m_importing;
}

// Covers two kinds of trouble: an error of the screen itself, and a preview that loaded well but
// holds invalid rows.
bool StudentImportScreen::hasErrors() const
{
    return !m_error.isEmpty() || (m_preview && !m_preview->invalidRows.empty());
}

// Gathers the distinct target fields in sorted order. Keys starting with "cf_" count without a
// lookup, others only if the mapper knows them for this module. If "name" is known, columns mapped
// to "name", "cf_bus", "name" and "" give "cf_bus" and "name".
QStringList StudentImportScreen::mappedFields() const
{
    QStringList keys;
    for (const auto &[column, key] : m_mapping) {
        if (!key.isEmpty() && (key.startsWith(QLatin1String("cf_")) || desktop::SmartImportMapper::isKnownField(key, m_moduleId))
            && !keys.contains(key)) {
            keys << key;
        }
    }
    keys.sort();
    return keys;
}

// Applies the test of mappedFields the other way round, but per column, so two unmapped columns
// with the same header are both listed. Columns without a header are left out, because the user
// could not recognise them. Headers "Name", "" and "Bus", with just column 0 mapped to a known
// field, give "Bus".
QStringList StudentImportScreen::unmappedHeaders() const
{
    QStringList headers;
    for (size_t i = 0; i < m_headers.size(); ++i) {
        const QString header = importScreenCellText(m_headers[i]);
        if (header.isEmpty()) {
            continue;
        }
        const auto it = m_mapping.find(int(i));
        const QString key = it == m_mapping.end() ? QString() : it->second;
        if (key.isEmpty() || (!key.startsWith(QLatin1String("cf_")) && !desktop::SmartImportMapper::isKnownField(key, m_moduleId))) {
            headers << header;
        }
    }
    return headers;
}

// Also serves as the normal end of a task: an empty text clears the banner, and refresh runs
// either way. Flags such as m_busy must be updated before the call, since refresh reads them.
void StudentImportScreen::setError(const QString &error)
{
    m_error = error;
    if (!error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("[E2E] import screen error: ") + error;
    }
    refresh();
}

void StudentImportScreen::showMessage(const QString &text, bool error)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::info, 4000);
}

void StudentImportScreen::setStep(const QString &step, int done, int total)
{
    m_stepLabel->setText(step);
    if (total > 0) {
        m_progressBar->setRange(0, total);
        // Keeps the value inside the range: 12 of 10 is shown as 10 of 10.
        m_progressBar->setValue(std::clamp(done, 0, total));
        m_progressBar->setFormat(QStringLiteral("%v of %m"));
    } else {
        // A range of 0 to 0 makes QProgressBar show a moving busy indicator, used while the amount
        // of work is unknown.
        m_progressBar->setRange(0, 0);
    }
}

// Derives the state of the widgets from the members and changes no member itself, so it can be
// called after any change. The mapping rows and the list of invalid rows are not covered; they
// have their own rebuild methods.
void StudentImportScreen::refresh()
{
    m_errorBanner->setVisible(!m_error.isEmpty());
    m_errorBanner->setText(QStringLiteral("Error: ") + m_error);
    m_progressBox->setVisible(m_busy || m_importing);
    m_selectButton->setEnabled(!m_busy && !m_importing && m_def);
    m_sampleButton->setEnabled(m_def != nullptr);
    m_hint->setVisible(!m_preview);
    m_previewBox->setVisible(m_preview != nullptr);
    // Everything below reads the preview, so it has to stop here without one. The preview box is
    // already hidden at this point.
    if (!m_preview) {
        return;
    }
    const desktop::ImportPreviewReport &p = *m_preview;
    m_fileLabel->setText(QStringLiteral("File: ") + m_fileName);
    const std::pair<QString, presentation::ErpBadgeStatus> chips[chipCount] = {
        {QStringLiteral("Total: %1").arg(p.totalRowCount), presentation::ErpBadgeStatus::info},
        {QStringLiteral("Valid: %1").arg(p.validRowCount), presentation::ErpBadgeStatus::success},
        {QStringLiteral("Invalid: %1").arg(p.invalidRows.size()), presentation::ErpBadgeStatus::error},
        {QStringLiteral("Duplicates: %1").arg(p.duplicateRows.size()), presentation::ErpBadgeStatus::warning},
        {QStringLiteral("Ready: ") + (canImport() ? QStringLiteral("Yes") : QStringLiteral("No")),
         canImport() ? presentation::ErpBadgeStatus::success : presentation::ErpBadgeStatus::neutral}};
    // Direct children come back in the order they were created, which is the order of the chip
    // array. The loop also checks the number of badges found, so it cannot run past either list.
    const auto badges = m_chips->findChildren<presentation::ErpStatusBadge *>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < chipCount && i < badges.size(); ++i) {
        badges[i]->setLabel(chips[i].first);
        badges[i]->setStatus(chips[i].second);
    }
    m_mappedLine->setText(QStringLiteral("Mapped fields: ") + mappedFields().join(QStringLiteral(", "))
                          + QStringLiteral("  ·  Unmapped headers: ") + unmappedHeaders().join(QStringLiteral(", ")));
    m_blockedWarning->setVisible(p.validRowCount == 0);
    m_invalidHeading->setVisible(!p.invalidRows.empty());
    m_invalidList->setVisible(!p.invalidRows.empty());
    m_readyLine->setVisible(p.validRowCount > 0);
    m_readyLine->setText(countText(p.validRowCount, QStringLiteral("row")) + QStringLiteral(" ready to import."));
    m_confirmButton->setText(canImport() ? QStringLiteral("Confirm Import") : QStringLiteral("Confirm Import (blocked — see log)"));
    // Stays enabled when no row is valid, so that a click reaches confirm, which tells the user
    // why the import is blocked. A running import does disable it.
    m_confirmButton->setEnabled(!m_importing);
}

// Recreates one line per column with a header, preselecting the field stored in m_mapping. It runs
// after a new file has been read and not after remap, so the box the user has just operated is not
// destroyed by its own signal.
void StudentImportScreen::rebuildMapping()
{
    // takeAt hands over the layout item but not its widget, so both must be released. The widget
    // goes through deleteLater, which waits until control is back in the event loop.
    while (QLayoutItem *item = m_mappingLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    if (!m_def) {
        return;
    }
    for (size_t i = 0; i < m_headers.size(); ++i) {
        const QString header = importScreenCellText(m_headers[i]);
        if (header.isEmpty()) {
            continue;
        }
        auto *line = new QWidget(m_mappingList);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(header, line);
        name->setMinimumWidth(200);
        row->addWidget(name);
        row->addWidget(new QLabel(QStringLiteral("→ "), line));
        auto *combo = new QComboBox(line);
        // Numbered by the column in the file, not by the visible line: headers "Name", "" and
        // "Class" give mappingCombo_0 and mappingCombo_2.
        combo->setObjectName(QStringLiteral("mappingCombo_%1").arg(i));
        combo->setAccessibleName(header);
        // Carries an empty key as its data, which is how m_mapping marks a column that is not
        // imported.
        combo->addItem(QStringLiteral("(Skip)"), QString());
        for (const auto &[key, label] : m_def->fieldLabels) {
            if (!key.isEmpty()) {
                combo->addItem(label, key);
            }
        }
        const auto it = m_mapping.find(int(i));
        const QString current = it == m_mapping.end() ? QString() : it->second;
        int index = combo->findData(current);
        if (index < 0 && !current.isEmpty()) {
            // A column the engine keeps as a custom field of the school.
            combo->addItem(QStringLiteral("Custom: ") + header, current);
            index = combo->count() - 1;
        }
        // findData returns -1 when nothing matches; the lower bound of 0 then selects "(Skip)".
        combo->setCurrentIndex(std::max(index, 0));
        const int column = int(i);
        // activated fires when the user picks an entry, not on setCurrentIndex, so filling the
        // boxes does not start a preview for each column. The column is captured as a copy because
        // the loop variable moves on.
        connect(combo, &QComboBox::activated, this, [this, combo, column](int chosen) {
            remap(column, combo->itemData(chosen).toString());
        });
        row->addWidget(combo, 1);
        m_mappingLayout->addWidget(line);
    }
}

void StudentImportScreen::rebuildInvalidRows()
{
    m_invalidList->clear();
    if (!m_preview) {
        return;
    }
    const auto &invalid = m_preview->invalidRows;
    for (size_t i = 0; i < invalid.size(); ++i) {
        const Json &row = invalid[i];
        QString number = importScreenField(row, "_row");
        if (number.isEmpty()) {
            // Used when the row carries no number of its own: the position in this list plus 2, so
            // the first entry reads "Row 2", as the first data line below a header would.
            number = QString::number(i + 2);
        }
        QString name = importScreenField(row, "name");
        // Modules differ in their name field, so firstName is tried when name is missing or empty.
        if (name.isEmpty()) {
            name = importScreenField(row, "firstName");
        }
        m_invalidList->addItem(QStringLiteral("Row ") + number + QStringLiteral(": ") + name + QLatin1Char('\n')
                               + importScreenField(row, "_error"));
    }
}

// Creates the engine on first use and keeps it for later previews and the import. If creation
// throws, nothing is stored and the next call tries again.
QCoro::Task<std::shared_ptr<desktop::EnterpriseImportEngine>> StudentImportScreen::engine()
{
    if (!m_engine) {
        QPointer<StudentImportScreen> self(this);
        auto made = co_await importMakeEngine(m_container.read(importOfflineBootstrapProvider),
                                              m_container.read(importCloudProvider));
        // The screen is gone, so m_engine must not be touched; the waiting caller still gets a
        // valid engine and makes its own check.
        if (!self) {
            co_return made;
        }
        // Another call may have finished creating an engine during the wait. The first one stored
        // is kept, and both callers get that one.
        if (!m_engine) {
            m_engine = made;
        }
    }
    co_return m_engine;
}

void StudentImportScreen::selectFile()
{
    if (m_busy || m_importing || !m_def) {
        return;
    }
    // QCoro tasks start running at once, so m_busy is set before this call returns and a second
    // click ends at the check above.
    fireAndForget(pickAndRead(), QStringLiteral("StudentImport"));
}

// Problems inside the try block are thrown and collected in one text, so there is a single place
// that ends the busy state and shows the error. The early returns for a deleted screen skip that
// place, since there is nothing left to update.
QCoro::Task<> StudentImportScreen::pickAndRead()
{
    QPointer<StudentImportScreen> self(this);
    m_busy = true;
    m_error.clear();
    setStep(QStringLiteral("Choosing a file…"));
    refresh();
    QString failure;
    try {
        const auto dialogs = m_container.read(presentation::fileDialogsProvider);
        platform::FileDialogOptions options;
        options.title = QStringLiteral("Select File");
        options.nameFilters = {QStringLiteral("Spreadsheets (*.csv *.xlsx *.xls)")};
        const auto chosen = co_await dialogs->openFiles(options, false);
        if (!self) {
            co_return;
        }
        if (!chosen) {
            throw std::runtime_error(chosen.error().toString().toStdString());
        }
        // An empty list means the dialog was closed without a choice. The file loaded before, with
        // its mapping and preview, then stays as it was.
        if (!chosen->isEmpty()) {
            const QString path = chosen->front();
            setStep(QStringLiteral("Reading file…"));
            // Reading on a worker keeps the window responsive for large files.
            QFuture<QByteArray> reading = QtConcurrent::run(importScreenReadBytes, path);
            const QByteArray bytes = co_await reading;
            if (!self) {
                co_return;
            }
            if (bytes.isEmpty()) {
                throw std::runtime_error("Could not read file bytes (withData failed).");
            }
            m_fileName = QFileInfo(path).fileName();
            // Kept as text for runImport, which hands it to the import together with the file
            // name.
            m_sourceBase64 = QString::fromLatin1(bytes.toBase64());
            const QString temporary = desktop::ImportExportGenerator::applicationTemporaryFolder();
            // The content travels behind a pointer: awaiting a future copies its value.
            QFuture<std::shared_ptr<desktop::ImportFileContent>> parsing = QtConcurrent::run(
                [](QByteArray data, QString name, QString module, QString folder) {
                    return std::make_shared<desktop::ImportFileContent>(
                        desktop::importReadFileContent(data, name, module, folder));
                },
                bytes, m_fileName, m_moduleId, temporary);
            const std::shared_ptr<desktop::ImportFileContent> parsed = co_await parsing;
            desktop::ImportFileContent &content = *parsed;
            if (!self) {
                co_return;
            }
            if (!content.error.isEmpty()) {
                throw std::runtime_error(content.error.toStdString());
            }
            m_headers = std::move(content.headers);
            m_rows = std::move(content.rows);
            m_rowNumbers = std::move(content.rowNumbers);
            // Starts over so that no choice made for the previous file is left on a column with
            // the same index. Each column gets an entry, also those without a header.
            m_mapping.clear();
            for (size_t i = 0; i < m_headers.size(); ++i) {
                m_mapping[int(i)] = desktop::SmartImportMapper::mapColumn(m_moduleId, importScreenCellText(m_headers[i]));
            }
            // The old preview belongs to other columns. It is dropped before the new one is built,
            // so if that fails there is no preview and confirm refuses to go on.
            m_preview.reset();
            rebuildMapping();
            co_await computePreview();
            if (!self) {
                co_return;
            }
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    // Has to come before setError, whose refresh would otherwise keep the progress box visible and
    // the select button disabled. With an empty failure the same call reveals the new preview.
    m_busy = false;
    setError(failure);
}

// Builds the report from the current mapping, headers and rows for the school of the session.
// Exceptions pass to the caller, which also owns m_busy and the closing refresh.
QCoro::Task<> StudentImportScreen::computePreview()
{
    QPointer<StudentImportScreen> self(this);
    setStep(QStringLiteral("Building preview of ") + countText(qint64(m_rows.size()), QStringLiteral("row")) + QStringLiteral("…"));
    const auto eng = co_await engine();
    if (!self) {
        co_return;
    }
    const QString school = m_container.read(importSessionProvider).schoolId;
    desktop::ImportPreviewReport report = co_await eng->generatePreview(m_moduleId, m_mapping, m_headers, m_rows, school,
                                                                        m_rowNumbers);
    if (!self) {
        co_return;
    }
    // Replaces the shared pointer instead of changing the report behind it, so a worker that still
    // copies the previous report is not disturbed.
    m_preview = std::make_shared<const desktop::ImportPreviewReport>(std::move(report));
    rebuildInvalidRows();
}

// Stores the choice, where an empty key means the column is skipped, and validates all rows again,
// because one column can decide whether a row is valid.
void StudentImportScreen::remap(int column, const QString &fieldKey)
{
    m_mapping[column] = fieldKey;
    if (m_headers.empty()) {
        refresh();
        return;
    }
    // The screen is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is destroyed when remap
    // returns and before the task has finished.
    auto task = [](QPointer<StudentImportScreen> self) -> QCoro::Task<> {
        self->m_busy = true;
        self->refresh();
        QString failure;
        try {
            co_await self->computePreview();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self) {
            co_return;
        }
        self->m_busy = false;
        self->setError(failure);
    };
    fireAndForget(task(QPointer<StudentImportScreen>(this)), QStringLiteral("StudentImport"));
}

// Puts the sample on the clipboard as CSV text instead of writing a file; the message tells the
// user how to turn it into a workbook.
void StudentImportScreen::downloadSample()
{
    if (!m_def) {
        return;
    }
    QGuiApplication::clipboard()->setText(desktop::importSampleCsv(*m_def));
    showMessage(QStringLiteral("Sample CSV for ") + m_def->title + QStringLiteral(" copied to clipboard (")
                + QString::number(m_def->templateHeaders.size())
                + QStringLiteral(" columns). Paste into Excel and Save As .xlsx."));
}

// Checks the state before the import starts and answers each blocked case with a message, except a
// running import, where the click is ignored. With no valid row the message contains "validRows=0"
// and points to the mapping.
void StudentImportScreen::confirm()
{
    if (m_importing) {
        return;
    }
    if (!m_preview) {
        showMessage(QStringLiteral("No preview loaded."));
        return;
    }
    if (m_preview->validRowCount < 1 || m_preview->validRows.empty()) {
        showMessage(QStringLiteral("Confirm is blocked: validRows=") + QString::number(m_preview->validRowCount)
                        + QStringLiteral(". Map Student Name or Admission No in Import Mapping Preview, or fix invalid rows "
                                         "listed below."),
                    true);
        return;
    }
    fireAndForget(runImport(), QStringLiteral("StudentImport"));
}

// Does the import and leads to the summary page on success or back to this page with an error.
// m_importing is set before the first wait, so a second click on confirm has no effect; each path
// that ends with the screen alive clears it again.
QCoro::Task<> StudentImportScreen::runImport()
{
    QPointer<StudentImportScreen> self(this);
    if (!m_preview) {
        co_return;
    }
    if (m_preview->validRowCount < 1) {
        setError(QStringLiteral("FAILED STEP 1: validRows=%1 (need > 0). Fix class/section validation.")
                     .arg(m_preview->validRowCount));
        co_return;
    }
    m_importing = true;
    m_error.clear();
    setStep(QStringLiteral("Starting the import…"));
    refresh();
    const ImportSession session = m_container.read(importSessionProvider);
    if (session.schoolId.isEmpty()) {
        // Cleared before setError, so that its refresh enables the buttons again.
        m_importing = false;
        setError(QStringLiteral("FAILED STEP 1: schoolId empty on session file=student_import_screen"));
        co_return;
    }
    qDebug().noquote() << QStringLiteral("[E2E] confirm import module=%1 school=%2 user=%3")
                              .arg(m_moduleId, session.schoolId, session.userId);
    QString failure;
    desktop::ImportDashboardReport report;
    try {
        const auto eng = co_await engine();
        if (!self) {
            co_return;
        }
        desktop::ImportConfirmedRun::Services services;
        services.engine = eng;
        services.bootstrap = m_container.read(importOfflineBootstrapProvider);
        services.cloud = m_container.read(importCloudProvider);
        // Local to the coroutine, whose frame keeps it alive across the wait below. Its progress
        // callback holds a QPointer, as progress may still arrive after the screen has been
        // closed.
        desktop::ImportConfirmedRun run(std::move(services), [self](const desktop::ImportRunProgress &progress) {
            if (self) {
                self->setStep(progress.step, progress.done, progress.total);
            }
        });
        // The run takes its own copy of the preview's thousands of rows; it is made on a worker.
        const std::shared_ptr<const desktop::ImportPreviewReport> source = m_preview;
        QFuture<std::shared_ptr<desktop::ImportPreviewReport>> copying = QtConcurrent::run(
            [source] { return std::make_shared<desktop::ImportPreviewReport>(*source); });
        const std::shared_ptr<desktop::ImportPreviewReport> preview = co_await copying;
        if (!self) {
            co_return;
        }
        // Moves the private copy into the run, so m_preview stays intact for the widgets that
        // still show it.
        report = co_await run.run(m_moduleId, std::move(*preview), m_fileName, m_sourceBase64, session.schoolId,
                                  session.userId);
        if (!self) {
            co_return;
        }
        setStep(QStringLiteral("Refreshing lists…"));
        // Awaited before the summary opens, so the user does not return to a list that was loaded
        // before the import.
        co_await refreshImportedLists(&m_container, m_moduleId);
        if (!self) {
            co_return;
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    m_importing = false;
    if (!failure.isEmpty()) {
        setError(failure);
        co_return;
    }
    refresh();
    // Reads the report before the next statement moves it away.
    qDebug().noquote() << QStringLiteral("[E2E] import done batch=%1 imported=%2").arg(report.batchId).arg(report.importedCount);
    // There is no history record yet, so nullopt is passed, and the summary leaves out the button
    // for the original file. The page is added to m_pages, which owns it, and covers the import
    // page.
    auto *summary = new ImportSummaryDashboardScreen(m_container, std::move(report), std::nullopt, m_go, m_pages);
    m_summary = summary;
    m_pages->addWidget(summary);
    m_pages->setCurrentWidget(summary);
}

// Fixes the module key and inherits the rest. The key selects the definition and the fields, and
// it is compared literally in refreshImportedLists, so both sides must use the same spelling.
TeacherImportScreen::TeacherImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                         QWidget *parent)
    : StudentImportScreen(container, QStringLiteral("teacher"), std::move(go), parent)
{
}

// As for teachers; with "staff" the staff list is the one dropped after an import.
StaffImportScreen::StaffImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                     QWidget *parent)
    : StudentImportScreen(container, QStringLiteral("staff"), std::move(go), parent)
{
}

// As above with "parent", which drops the parent list after an import.
ParentImportScreen::ParentImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                       QWidget *parent)
    : StudentImportScreen(container, QStringLiteral("parent"), std::move(go), parent)
{
}

} // namespace veltra::imports
