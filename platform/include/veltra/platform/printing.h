#pragma once

#include "veltra/platform/platform_error.h"

#include <QPageLayout>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QPainter;
class QPagedPaintDevice;

namespace veltra::platform {

// A document to print or save as PDF: either rich text laid out over as many pages as it needs, or a number
// of pages that a callback paints one by one (the painter's unit is the device pixel; `paintRect` is the
// printable area of the page).
struct PrintDocument
{
    QString title;
    QString html;
    int pageCount = 0;
    std::function<void(QPainter &painter, int pageIndex, const QRectF &paintRect)> paintPage;
    QPageLayout layout {QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                        QPageLayout::Millimeter};

    bool isEmpty() const { return html.isEmpty() && (pageCount <= 0 || !paintPage); }
};

// Renders the document on the device, page after page. "invalid-argument" for an empty document.
PlatformResult<void> renderDocument(QPagedPaintDevice &device, const PrintDocument &document);

class Printing
{
public:
    virtual ~Printing() = default;
    // True when at least one printer is installed.
    virtual bool canPrint() const = 0;
    // Asks the user for a printer and prints. Answers false when the user cancelled; "unavailable" when no
    // printer is installed.
    virtual QCoro::Task<PlatformResult<bool>> print(PrintDocument document) = 0;
    // Writes the document as a PDF file at `path`, replacing it atomically.
    virtual PlatformResult<void> savePdf(const QString &path, const PrintDocument &document) = 0;
};

// Printing with QPrinter and QPrintDialog; PDF files with QPdfWriter.
class QtPrinting : public Printing
{
public:
    bool canPrint() const override;
    QCoro::Task<PlatformResult<bool>> print(PrintDocument document) override;
    PlatformResult<void> savePdf(const QString &path, const PrintDocument &document) override;
};

// Printing that records the titles it printed and writes real PDF files; for tests.
class RecordingPrinting : public Printing
{
public:
    bool canPrint() const override { return m_canPrint; }
    void setCanPrint(bool canPrint) { m_canPrint = canPrint; }
    QCoro::Task<PlatformResult<bool>> print(PrintDocument document) override;
    PlatformResult<void> savePdf(const QString &path, const PrintDocument &document) override;
    const QStringList &printed() const { return m_printed; }

private:
    bool m_canPrint = true;
    QStringList m_printed;
};

} // namespace veltra::platform
