#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace veltra::platform {
class FileDialogs;
class Printing;
}

namespace veltra::certificates {

struct CertificateDocument;

// The certificate as an A4 PDF (margins 36 and 28 points, flowing onto further pages): the transfer form for
// a transfer certificate, the kind's certifying sentence under the school header for every other kind. The
// faces are Liberation Sans, embedded.
QByteArray renderCertificatePdf(const CertificateDocument &document);

// Outcome of an export or a print: the error text on failure, else whether it went through (false when the
// user cancelled the dialog).
struct CertificateOutputResult
{
    bool done = false;
    std::optional<QString> error;
};

// Offers the PDF to the save dialog under its certificate file name and writes it where the user chose.
QCoro::Task<CertificateOutputResult> exportCertificatePdf(platform::FileDialogs &dialogs, CertificateDocument document);

// Lays the printable page out on the platform's print dialog.
QCoro::Task<CertificateOutputResult> printCertificate(platform::Printing &printing, CertificateDocument document);

} // namespace veltra::certificates
