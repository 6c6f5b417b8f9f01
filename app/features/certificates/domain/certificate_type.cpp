/*
 * Maps certificate kinds to a lower-case name and a display label, reads such text back into a
 * kind, and tells staff kinds from student kinds. Both parsers walk allCertificateTypes() and
 * compare with the texts the two switches return, so a name or label written here is read back as
 * the same kind. Text that matches nothing gives bonafide.
 */
#include "features/certificates/domain/certificate_type.h"

namespace veltra::certificates {

const QList<CertificateType> &allCertificateTypes()
{
    // Built on the first call and then shared by reference. A new kind has to be added here and to
    // both switches, or the parsers and the dashboard's tiles will not see it.
    static const QList<CertificateType> types {CertificateType::transfer,  CertificateType::bonafide,
                                               CertificateType::character, CertificateType::study,
                                               CertificateType::fee,       CertificateType::income,
                                               CertificateType::migration, CertificateType::experience,
                                               CertificateType::relieving};
    return types;
}

QString certificateTypeName(CertificateType type)
{
    switch (type) {
    case CertificateType::transfer: return QStringLiteral("transfer");
    case CertificateType::bonafide: return QStringLiteral("bonafide");
    case CertificateType::character: return QStringLiteral("character");
    case CertificateType::study: return QStringLiteral("study");
    case CertificateType::fee: return QStringLiteral("fee");
    case CertificateType::income: return QStringLiteral("income");
    case CertificateType::migration: return QStringLiteral("migration");
    case CertificateType::experience: return QStringLiteral("experience");
    case CertificateType::relieving: return QStringLiteral("relieving");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("bonafide");
}

QString certificateTypeLabel(CertificateType type)
{
    switch (type) {
    case CertificateType::transfer: return QStringLiteral("Transfer Certificate");
    case CertificateType::bonafide: return QStringLiteral("Bonafide Certificate");
    case CertificateType::character: return QStringLiteral("Character Certificate");
    case CertificateType::study: return QStringLiteral("Study Certificate");
    case CertificateType::fee: return QStringLiteral("Fee Certificate");
    case CertificateType::income: return QStringLiteral("Income Certificate");
    case CertificateType::migration: return QStringLiteral("Migration Certificate");
    case CertificateType::experience: return QStringLiteral("Experience Certificate");
    case CertificateType::relieving: return QStringLiteral("Relieving Certificate");
    }
    return QStringLiteral("Bonafide Certificate");
}

bool isStaffKind(CertificateType type)
{
    return type == CertificateType::experience || type == CertificateType::relieving;
}

CertificateType certificateTypeFromNameOrLabel(const QString &text)
{
    if (text.isEmpty()) {
        return CertificateType::bonafide;
    }
    for (const CertificateType type : allCertificateTypes()) {
        // The text is not trimmed: "FEE certificate" gives fee through its label, " fee" gives
        // bonafide.
        if (certificateTypeName(type).compare(text, Qt::CaseInsensitive) == 0
            || certificateTypeLabel(type).compare(text, Qt::CaseInsensitive) == 0) {
            return type;
        }
    }
    return CertificateType::bonafide;
}

CertificateType certificateTypeFromName(const QString &text)
{
    for (const CertificateType type : allCertificateTypes()) {
        // Labels do not count here: "study" gives study, but "Study Certificate" gives bonafide.
        if (!text.isEmpty() && certificateTypeName(type).compare(text, Qt::CaseInsensitive) == 0) {
            return type;
        }
    }
    return CertificateType::bonafide;
}

bool isQueryFlagOn(const QString &value)
{
    // The comparison is case-sensitive, so "True" and "yes" leave the flag off.
    return value == QLatin1String("1") || value == QLatin1String("true");
}

} // namespace veltra::certificates
