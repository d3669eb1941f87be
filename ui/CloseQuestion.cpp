/*
 * Asks in a modal box and turns the button clicked into a yes or no for the caller.
 */
#include "CloseQuestion.h"

#include <QMessageBox>
#include <QPushButton>

bool CloseQuestion::closeAnyway(QWidget* parent, const QString& title)
{
    QMessageBox box(QMessageBox::Warning, title,
                    tr("The update is still running. If you close the window now, the "
                       "Kelvane+ is left without complete firmware and must be updated again."),
                    QMessageBox::NoButton, parent);
    QPushButton* keep = box.addButton(tr("Keep updating"), QMessageBox::RejectRole);
    QPushButton* close = box.addButton(tr("Close anyway"), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    // Escape or closing the box counts as the keep button, so the comparison below then gives
    // false.
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == close;
}
