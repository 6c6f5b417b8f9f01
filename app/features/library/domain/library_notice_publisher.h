#pragma once

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltra::library {

// A school-wide notice of the library (audience "All", type "Notice", published at once, not pinned).
struct LibraryNotice
{
    QString id;
    QString schoolId;
    QString title;
    QString content;
    QDateTime date;
    // "Normal" or "High".
    QString priority;
};

// Where the library's notices go: the school's notice board. Failures stay inside the publisher.
class LibraryNoticePublisher
{
public:
    virtual ~LibraryNoticePublisher() = default;
    virtual QCoro::Task<> publish(LibraryNotice notice) = 0;
};

} // namespace veltra::library
