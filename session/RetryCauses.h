// Why blocks of an update went again: the instrument rejected them, or no answer came in time and
// they were sent again after the silence. The retries the user reads are the two together; the
// split shows a good cable on a slow instrument for what it is.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>

class RetryCauses
{
    Q_DECLARE_TR_FUNCTIONS(RetryCauses)

public:
    std::int64_t rejected = 0;
    std::int64_t resent = 0;

    std::int64_t total() const { return rejected + resent; }
    // "2 rejected, 3 resent after a silence"
    QString text() const;
};
