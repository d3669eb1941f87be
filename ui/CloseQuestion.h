// Asked when the window is closed while an update runs: closing stops the update half way.
#pragma once

#include <QCoreApplication>

class QWidget;

class CloseQuestion
{
    Q_DECLARE_TR_FUNCTIONS(CloseQuestion)

public:
    // True when the user chose to close all the same; "Keep updating" is the default.
    static bool closeAnyway(QWidget* parent, const QString& title);
};
