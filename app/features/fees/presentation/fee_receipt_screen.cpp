#include "features/fees/presentation/fee_receipt_screen.h"

#include "core/utils/money_format.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"
#include "core/presentation/pdf_saving.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/standard_folders.h"

#include <QDir>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::fees {

namespace {

QLabel *receiptLabel(const QString &text, QWidget *parent, bool bold = false, const char *kitText = nullptr,
                     int pointDelta = 0)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(bold);
    if (pointDelta != 0) {
        // The theme sets pixel sizes; a point size of -1 means none was set.
        if (font.pointSize() > 0) {
            font.setPointSize(font.pointSize() + pointDelta);
        } else {
            font.setPixelSize(QFontInfo(font).pixelSize() + pointDelta * 2);
        }
    }
    label->setFont(font);
    if (kitText) {
        label->setProperty("kitText", QString::fromLatin1(kitText));
    }
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame *receiptDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("kitRole", QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    return line;
}

void receiptRow(QGridLayout *grid, int row, int column, const QString &label, const QString &value, QWidget *parent)
{
    grid->addWidget(receiptLabel(label, parent, false, "muted"), row, column);
    auto *shown = receiptLabel(value, parent, true);
    shown->setObjectName(QStringLiteral("receipt_") + label.left(label.size() - 1).remove(QLatin1Char(' ')).toLower());
    grid->addWidget(shown, row, column + 1);
}

} // namespace

FeeReceiptScreen::FeeReceiptScreen(FeeReceiptData data, std::shared_ptr<platform::Printing> printing,
                                   std::shared_ptr<platform::FileDialogs> dialogs, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_printing(std::move(printing))
    , m_dialogs(std::move(dialogs))
    , m_folders(std::make_shared<platform::QtStandardFolders>())
{
    setObjectName(QStringLiteral("FeeReceiptScreen"));
    auto *frame = new presentation::ScreenFrame(m_data.refundNote ? QStringLiteral("Refund Note") : QStringLiteral("Fee Receipt"),
                                                this);
    auto *printButton = frame->addAction(QStringLiteral("Print"), [this] { print(); },
                                         presentation::ScreenFrame::ActionKind::primary, presentation::icons::kReceipt,
                                         QKeySequence::Print);
    printButton->setObjectName(QStringLiteral("receiptPrint"));
    frame->addAction(QStringLiteral("Save as PDF"), [this] { savePdf(); }, presentation::ScreenFrame::ActionKind::secondary,
                     presentation::icons::kDescription, QKeySequence::Save)
        ->setObjectName(QStringLiteral("receiptSavePdf"));

    auto *card = new presentation::VeltraCard();
    card->setObjectName(QStringLiteral("receiptCard"));
    card->setPadding(32);
    card->setMaximumWidth(600);
    card->setMinimumWidth(560);
    QWidget *body = card->body();
    auto *column = new QVBoxLayout(body);
    column->setSpacing(theme::tokens::kSpaceM);

    auto *header = new QHBoxLayout();
    header->addWidget(presentation::KitIcons::label(presentation::icons::kSchool, 36, theme::Accent::blue, card));
    auto *school = new QVBoxLayout();
    auto *schoolName = receiptLabel(m_data.schoolName, card, true, nullptr, 4);
    schoolName->setObjectName(QStringLiteral("receiptSchool"));
    schoolName->setWordWrap(true);
    school->addWidget(schoolName);
    header->addLayout(school, 1);
    auto *title = new QVBoxLayout();
    auto *feeReceipt = receiptLabel(m_data.refundNote ? QStringLiteral("REFUND NOTE") : QStringLiteral("FEE RECEIPT"), card,
                                    true, nullptr, 2);
    feeReceipt->setObjectName(QStringLiteral("receiptTitle"));
    feeReceipt->setAlignment(Qt::AlignRight);
    title->addWidget(feeReceipt);
    auto *number = receiptLabel((m_data.refundNote ? QStringLiteral("Note #: ") : QStringLiteral("Receipt #: "))
                                    + m_data.receiptNumber,
                                card);
    number->setObjectName(QStringLiteral("receiptNumber"));
    number->setAlignment(Qt::AlignRight);
    title->addWidget(number);
    auto *date = receiptLabel(QStringLiteral("Date: ") + m_data.shownDate(), card);
    date->setAlignment(Qt::AlignRight);
    title->addWidget(date);
    if (m_data.refundNote) {
        auto *against = receiptLabel(QStringLiteral("Against Receipt #: ") + m_data.refundedReceipt, card);
        against->setObjectName(QStringLiteral("receiptAgainst"));
        against->setAlignment(Qt::AlignRight);
        title->addWidget(against);
    }
    header->addLayout(title);
    column->addLayout(header);
    // A receipt that refunds took back from says so where the eye lands first.
    if (!m_data.refundStatus.isEmpty()) {
        auto *refunded = receiptLabel(m_data.refundLine(), card, true, nullptr, 3);
        refunded->setObjectName(QStringLiteral("receiptRefund"));
        refunded->setAlignment(Qt::AlignCenter);
        refunded->setProperty("kitAccent", theme::accentName(theme::Accent::red));
        column->addWidget(refunded);
    }
    column->addWidget(receiptDivider(card));

    auto *people = new QGridLayout();
    people->setHorizontalSpacing(theme::tokens::kSpaceL);
    receiptRow(people, 0, 0, QStringLiteral("Student Name:"), m_data.studentName, card);
    receiptRow(people, 1, 0, QStringLiteral("Admission No:"), m_data.admissionNumber, card);
    receiptRow(people, 0, 2, QStringLiteral("Class:"), m_data.className, card);
    if (const auto [label, value] = m_data.forLine(); !label.isEmpty()) {
        receiptRow(people, 1, 2, label, value, card);
    }
    if (m_data.refundNote) {
        receiptRow(people, 2, 0, QStringLiteral("Reason:"), m_data.refundReason, card);
    }
    column->addLayout(people);

    auto *paymentBox = new QFrame(card);
    paymentBox->setProperty("kitRole", QStringLiteral("surface"));
    auto *payment = new QGridLayout(paymentBox);
    payment->addWidget(receiptLabel(QStringLiteral("Payment Mode:"), paymentBox, false, "muted"), 0, 0);
    payment->addWidget(receiptLabel(m_data.paymentMode, paymentBox, true), 0, 1, Qt::AlignRight);
    payment->addWidget(receiptLabel(m_data.refundNote ? QStringLiteral("Amount Refunded:") : QStringLiteral("Amount Paid:"),
                                    paymentBox, false, "muted"),
                       1, 0);
    auto *amount = receiptLabel(utils::inrCurrency(m_data.amount), paymentBox, true,
                                nullptr, 4);
    amount->setObjectName(QStringLiteral("receiptAmount"));
    amount->setProperty("kitAccent", theme::accentName(m_data.refundNote ? theme::Accent::red : theme::Accent::green));
    payment->addWidget(amount, 1, 1, Qt::AlignRight);
    if (!m_data.refundNote && m_data.aboveDue.isPositive()) {
        auto *above = receiptLabel(m_data.aboveDueLine(), paymentBox, true);
        above->setObjectName(QStringLiteral("receiptAboveDue"));
        payment->addWidget(above, 2, 0, 1, 2);
    }
    column->addWidget(paymentBox);

    auto *collector = receiptLabel((m_data.refundNote ? QStringLiteral("Refunded By: ") : QStringLiteral("Collected By: "))
                                       + m_data.collectedBy,
                                   card);
    collector->setObjectName(QStringLiteral("receiptCollector"));
    column->addWidget(collector);
    column->addWidget(receiptDivider(card));
    column->addWidget(receiptLabel(m_data.refundNote ? QStringLiteral("This is a computer generated refund note.")
                                                     : QStringLiteral("This is a computer generated receipt."),
                                   card, false, "muted"));

    auto *page = new QWidget();
    page->setProperty("kitRole", QStringLiteral("page"));
    auto *centre = new QHBoxLayout(page);
    centre->addStretch(1);
    centre->addWidget(card, 0, Qt::AlignTop);
    centre->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

void FeeReceiptScreen::print()
{
    if (!m_printing) {
        presentation::Toast::show(this, QStringLiteral("Printing is not available on this computer"));
        return;
    }
    QPointer<FeeReceiptScreen> self(this);
    auto printing = m_printing;
    const auto document = feeReceiptDocument(m_data);
    fireAndForget(
        [](QPointer<FeeReceiptScreen> screen, std::shared_ptr<platform::Printing> printer,
           platform::PrintDocument doc) -> QCoro::Task<> {
            auto printed = co_await printer->print(doc);
            if (screen && !printed) {
                presentation::Toast::show(screen, printed.error().message.isEmpty() ? printed.error().toString()
                                                                                    : printed.error().message);
            }
        }(self, printing, document),
        QStringLiteral("FeeReceiptPrint"));
}

void FeeReceiptScreen::savePdf()
{
    if (!m_printing || !m_dialogs) {
        presentation::Toast::show(this, QStringLiteral("Saving files is not available on this computer"),
                                  presentation::ToastKind::error);
        return;
    }
    // The dialog opens in the user's documents folder (made when a fresh account has none yet), never in the
    // program's working folder.
    QString folder;
    if (m_folders) {
        if (const auto documents = m_folders->folder(platform::StandardFolder::Documents); documents && !documents->isEmpty()) {
            folder = *documents;
            QDir().mkpath(folder);
        }
    }
    fireAndForget(
        [](QPointer<FeeReceiptScreen> screen, std::shared_ptr<platform::Printing> printer,
           std::shared_ptr<platform::FileDialogs> dialogs, platform::PrintDocument doc, QString folder) -> QCoro::Task<> {
            platform::FileDialogOptions options;
            options.title = doc.title.startsWith(QStringLiteral("Refund_Note_")) ? QStringLiteral("Save refund note as PDF")
                                                                                 : QStringLiteral("Save receipt as PDF");
            options.directory = folder;
            options.nameFilters = {QStringLiteral("PDF documents (*.pdf)")};
            options.suggestedName = doc.title;
            co_await presentation::savePdfAs(screen.data(), printer, dialogs, options, doc);
        }(QPointer<FeeReceiptScreen>(this), m_printing, m_dialogs, feeReceiptDocument(m_data), folder),
        QStringLiteral("FeeReceiptPdf"));
}

} // namespace veltra::fees
