#pragma once

#include <QList>
#include <QString>

namespace veltra::certificates {

// The certificate kinds, transfer first; the order decides which kind a label or name selects first.
enum class CertificateType { transfer, bonafide, character, study, fee, income, migration, experience, relieving };

const QList<CertificateType> &allCertificateTypes();
// The machine name used in locations ("transfer", "bonafide", ...).
QString certificateTypeName(CertificateType type);
// The label shown ("Transfer Certificate", ...).
QString certificateTypeLabel(CertificateType type);
// Experience and relieving certificates are issued to teachers and staff; every other kind to a student.
bool isStaffKind(CertificateType type);
inline bool isStudentKind(CertificateType type) { return !isStaffKind(type); }
inline bool isTransferKind(CertificateType type) { return type == CertificateType::transfer; }

// The generator's type text: the first kind whose name or label equals it ignoring case; bonafide when the
// text is empty or matches nothing.
CertificateType certificateTypeFromNameOrLabel(const QString &text);
// The preview's query form: names only, ignoring case; bonafide otherwise.
CertificateType certificateTypeFromName(const QString &text);
// A query flag is on when it is "1" or "true".
bool isQueryFlagOn(const QString &value);

} // namespace veltra::certificates
