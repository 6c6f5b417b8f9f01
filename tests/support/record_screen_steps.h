#pragma once

// What a test of record screens (lists, forms, details) uses beside its fixture: a navigation that records
// where the screen went, a screen shown at a size, and what a list shows.
#include "core/presentation/records/record_list.h"
#include "core/presentation/records/record_navigation.h"

#include <QSize>
#include <QStringList>

#include <memory>

namespace veltra::test {

class RecordScreenSteps
{
public:
    presentation::RecordNavigation navigation()
    {
        return {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; }, [this] { ++backs; }};
    }
    template<typename S> std::unique_ptr<S> show(std::unique_ptr<S> screen, QSize size = {1000, 800})
    {
        screen->resize(size);
        screen->show();
        return screen;
    }
    static QStringList titles(const presentation::RecordList &list)
    {
        QStringList out;
        for (const auto &row : list.rows()) {
            out << row.title;
        }
        return out;
    }
    // Whether the list shows `rows` rows, or its empty panel for none.
    static bool listed(const presentation::RecordList &list, int rows)
    {
        return list.visiblePanel() == QLatin1String(rows == 0 ? "empty" : "list") && int(list.rows().size()) == rows;
    }

    // Where the navigation went, what it pushed, and how often it went back.
    QStringList went;
    QStringList pushed;
    int backs = 0;
};

} // namespace veltra::test
