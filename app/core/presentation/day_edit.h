#pragma once

// A day picked on a form: the one shown form of a day (dd/MM/yyyy) and a calendar that drops down from it.
//
//     auto *from = dayEdit(today, today.addDays(-30), today.addDays(365));
//     form->addRow(QStringLiteral("From"), from);

#include <QDate>

class QDateEdit;
class QWidget;

namespace veltra::presentation {

QDateEdit *dayEdit(const QDate &initial, const QDate &minimum, const QDate &maximum, QWidget *parent = nullptr);

} // namespace veltra::presentation
