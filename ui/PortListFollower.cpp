/*
 * Polls the MIDI ports on a timer and mirrors their names into an input and an output list,
 * choosing a row after each refill. A refresh refills a list when its names differ from the rows
 * shown, then updates the hint and reports one change for both lists. The rows themselves are the
 * record of the previous port names; no separate copy is kept. follow(true) starts the timer;
 * until then refresh runs only when called directly.
 */
#include "PortListFollower.h"

#include "DeviceLists.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

namespace
{

const QLatin1String InstrumentMark("Kelvane");

QString selectedName(const QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text();
}

QStringList shownNames(const QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return names;
}

// A disabled list (while connected) would grey its selection out of sight.
void keepSelectionVisible(QListWidget* list)
{
    QPalette palette = list->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);
}

} // namespace

// The input list becomes the parent and deletes this object with itself, so port, the output list
// and the hint must stay valid until then. The timer is set up here but not started.
PortListFollower::PortListFollower(MidiPort& port, QListWidget* inputs, QListWidget* outputs,
                                   QLabel* hint)
    : QObject(inputs),
      port_(port), lists_{{inputs, &DeviceLists::inputs}, {outputs, &DeviceLists::outputs}},
      hint_(hint)
{
    timer_.setInterval(RefreshIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PortListFollower::refresh);
    for (const List& list : lists_) {
        keepSelectionVisible(list.widget);
        connect(list.widget, &QListWidget::itemSelectionChanged, this, &PortListFollower::changed);
    }
}

void PortListFollower::refresh()
{
    bool refilled = false;
    // refill stands first in the ||, so the output list is refilled even when the input list has
    // just changed.
    for (const List& list : lists_)
        refilled = refill(list) || refilled;
    showHint();
    if (refilled)
        emit changed();
}

void PortListFollower::follow(bool on)
{
    // Starting a running timer would begin its interval anew, so repeated calls with true could
    // put off the refresh without end.
    if (on && !timer_.isActive())
        timer_.start();
    else if (!on)
        timer_.stop();
    showHint();
}

bool PortListFollower::ready() const
{
    return !inputName().isEmpty() && !outputName().isEmpty();
}

QString PortListFollower::inputName() const
{
    return selectedName(lists_[0].widget);
}

QString PortListFollower::outputName() const
{
    return selectedName(lists_[1].widget);
}

int PortListFollower::chooseRow(const QStringList& names, const QStringList& before,
                                const QString& kept)
{
    QList<int> instruments;
    QList<int> appeared;
    for (int row = 0; row < names.size(); ++row) {
        if (!names[row].contains(InstrumentMark, Qt::CaseInsensitive))
            continue;
        instruments << row;
        if (!before.contains(names[row]))
            appeared << row;
    }
    // A single new instrument wins even over the kept choice: from before = {A} to names = {A,
    // Kelvane+} with A kept, the result is row 1. Two that appear together decide nothing here and
    // fall through to the kept name.
    if (appeared.size() == 1)
        return appeared.front();
    if (!kept.isEmpty() && names.contains(kept))
        return static_cast<int>(names.indexOf(kept));
    if (instruments.size() == 1)
        return instruments.front();
    return names.isEmpty() ? -1 : 0;
}

bool PortListFollower::refill(const List& list)
{
    const QStringList names = list.names(port_);
    const QStringList before = shownNames(list.widget);
    if (names == before)
        return false;
    const QString kept = selectedName(list.widget);
    // Without the blocker, clear and setCurrentRow would emit changed while the other list may
    // still be stale; refresh emits it once after both.
    const QSignalBlocker blocker(list.widget);
    list.widget->clear();
    list.widget->addItems(names);
    list.widget->setCurrentRow(chooseRow(names, before, kept));
    return true;
}

// Outside the idle state the window uses the place for hints of its own.
void PortListFollower::showHint()
{
    if (!timer_.isActive())
        return;
    const bool empty = lists_[0].widget->count() == 0 || lists_[1].widget->count() == 0;
    const QString noSystem = empty ? DeviceLists::noSystemText(port_, shownNames(lists_[0].widget),
                                                               shownNames(lists_[1].widget))
                                   : QString();
    if (empty)
        hint_->setText(noSystem.isEmpty()
                           ? tr("No MIDI ports found. Connect the Kelvane+ and wait a moment.")
                           : noSystem);
    hint_->setVisible(empty);
}
