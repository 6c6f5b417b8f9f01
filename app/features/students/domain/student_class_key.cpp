/*
 * Turns a class value into the one text that students' classes are compared by. storedForm first
 * asks isClassDocumentId, and a value that is no document id goes on to normalizeName. That method
 * strips the prefix and then tries its readings in a fixed order, whole-text matches before
 * numbers found inside longer text, and the first hit is returned. The two lookup helpers answer 0
 * for "no match", so their result serves as the condition of the next step.
 */
#include "features/students/domain/student_class_key.h"

#include <QRegularExpression>
#include <QStringList>

namespace veltra::students {

namespace {

QString classKeyOf(int number)
{
    return QStringLiteral("Class ") + QString::number(number);
}

// The value of a lower-case Roman numeral from i to xii, else 0.
int classKeyRoman(const QString &lower)
{
    static const QStringList numerals {QStringLiteral("i"),   QStringLiteral("ii"),  QStringLiteral("iii"),
                                       QStringLiteral("iv"),  QStringLiteral("v"),   QStringLiteral("vi"),
                                       QStringLiteral("vii"), QStringLiteral("viii"), QStringLiteral("ix"),
                                       QStringLiteral("x"),   QStringLiteral("xi"),  QStringLiteral("xii")};
    // indexOf answers -1 for a numeral that is not in the list, so adding 1 gives 0; "v" is at
    // index 4 and gives 5.
    return int(numerals.indexOf(lower)) + 1;
}

// The value of "first" ... "twelfth" or "one" ... "twelve", else 0.
int classKeyWord(const QString &letters)
{
    static const QStringList ordinals {
        QStringLiteral("first"),   QStringLiteral("second"), QStringLiteral("third"),   QStringLiteral("fourth"),
        QStringLiteral("fifth"),   QStringLiteral("sixth"),  QStringLiteral("seventh"), QStringLiteral("eighth"),
        QStringLiteral("ninth"),   QStringLiteral("tenth"),  QStringLiteral("eleventh"), QStringLiteral("twelfth")};
    static const QStringList cardinals {
        QStringLiteral("one"),   QStringLiteral("two"),   QStringLiteral("three"), QStringLiteral("four"),
        QStringLiteral("five"),  QStringLiteral("six"),   QStringLiteral("seven"), QStringLiteral("eight"),
        QStringLiteral("nine"),  QStringLiteral("ten"),   QStringLiteral("eleven"), QStringLiteral("twelve")};
    if (const qsizetype i = ordinals.indexOf(letters); i >= 0) {
        return int(i) + 1;
    }
    if (const qsizetype i = cardinals.indexOf(letters); i >= 0) {
        return int(i) + 1;
    }
    return 0;
}

} // namespace

// Feeding a result back in gives the same result: "Class 5" loses its prefix, "5" is read as a
// number and becomes "Class 5" again.
QString StudentClassKey::normalizeName(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression prefix(QStringLiteral("^(class|std|standard|grade|cls)\\s*[:.\\-]?\\s*"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression twoDigits(QStringLiteral("^\\d{1,2}$"));
    static const QRegularExpression romanOnly(QStringLiteral("^[ivxlcdm]+$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression notLetters(QStringLiteral("[^a-z]"));
    static const QRegularExpression romanWord(QStringLiteral("\\b([ivxlcdm]{1,5})\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number(QStringLiteral("\\b(\\d{1,2})\\b"));

    // Blanks are joined before the tests, so that "Lower   KG" is still found by the "lower kg"
    // test below.
    QString s = name.trimmed().replace(blanks, QStringLiteral(" "));
    s = s.remove(prefix).trimmed();

    if (twoDigits.match(s).hasMatch()) {
        const int value = s.toInt();
        // A number outside 1 to 12 falls through all the tests and comes back as text: "13" stays
        // "13".
        if (value >= 1 && value <= 12) {
            return classKeyOf(value);
        }
    }
    // remove changes the string it is called on, so a copy loses the dots and s keeps them for the
    // later tests: "X.I." is read here as "xi", which is 11.
    const QString withoutDots = QString(s).remove(QLatin1Char('.'));
    if (!withoutDots.isEmpty() && romanOnly.match(withoutDots).hasMatch()) {
        if (const int value = classKeyRoman(withoutDots.toLower())) {
            return classKeyOf(value);
        }
    }
    const QString lower = s.toLower();
    // The letters of the whole remaining text are compared, so "Fifth." matches once its dot is
    // gone.
    if (const int value = classKeyWord(QString(lower).remove(notLetters))) {
        return classKeyOf(value);
    }
    if (lower.contains(QLatin1String("nurs"))) {
        return QStringLiteral("Nursery");
    }
    if (lower == QLatin1String("lkg") || lower.contains(QLatin1String("lower kg"))) {
        return QStringLiteral("LKG");
    }
    if (lower == QLatin1String("ukg") || lower.contains(QLatin1String("upper kg"))) {
        return QStringLiteral("UKG");
    }
    if (const auto match = romanWord.match(s); match.hasMatch()) {
        // A match that is no numeral up to xii gives 0 and the search goes on: in "5 C" the "C" is
        // matched here, and the number test below then finds the 5.
        if (const int value = classKeyRoman(match.captured(1).toLower())) {
            return classKeyOf(value);
        }
    }
    if (const auto match = number.match(s); match.hasMatch()) {
        const int value = match.captured(1).toInt();
        if (value >= 1 && value <= 12) {
            return classKeyOf(value);
        }
    }
    return s;
}

// With an empty set the "cls_" prefix alone decides, and its case matters. An empty or blank value
// is never an id.
bool StudentClassKey::isClassDocumentId(const QString &value, const QSet<QString> &classDocumentIds)
{
    const QString id = value.trimmed();
    if (id.isEmpty()) {
        return false;
    }
    return classDocumentIds.contains(id) || id.startsWith(QLatin1String("cls_"));
}

QString StudentClassKey::storedForm(const QString &value, const QSet<QString> &classDocumentIds)
{
    // The id test has to come first: normalizeName would take "cls" for a prefix and turn "cls_7"
    // into "_7".
    if (isClassDocumentId(value, classDocumentIds)) {
        return value.trimmed();
    }
    return normalizeName(value);
}

} // namespace veltra::students
