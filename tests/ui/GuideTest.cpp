// How the window guides the user: the port lists follow the system and find the Kelvane+, empty
// lists and ports that do not open or are held by another updater are explained, closing during
// an update asks first, and the bar tells the time left. Through the real port on the fake
// WinMM, with the simulated instrument as its peer.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "InstrumentCable.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "PortListFollower.h"
#include "TestMain.h"
#include "TimeLeftEstimate.h"
#include "UpdateChecks.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{

using Names = std::vector<std::u16string>;

// Keeps the row order, so comparing the result checks which ports are listed and that row n stands
// for device n.
QStringList texts(const QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return names;
}

// Reads the selection, not the current row: a list can have a current row with nothing selected.
// Returns an empty string when no row or more than one is selected, so a comparison with a port
// name also proves that the choice is the only one.
QString selected(const QListWidget* list)
{
    const auto items = list->selectedItems();
    return items.size() == 1 ? items.front()->text() : QString();
}

// Answers the window's question before closing by pressing the named button, and keeps what
// the box offered.
class CloseAnswer
{
public:
    // Has to exist before the window is closed: close() does not return while the question is
    // open, so only a timer running in the box's own event loop can press the button. The lambda
    // holds this, which is sound because timer_ is a member and its connection ends with the
    // object.
    explicit CloseAnswer(QString button) : button_(std::move(button))
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    int asked = 0;
    QString text;
    QString defaultButton;

private:
    void poll()
    {
        // Runs on each tick, mostly with no box open; the cast also gives null for a modal widget
        // of another kind. A box that is not yet visible is left for a later tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // Counts looks at a visible box, not boxes. The click closes the box, so one question
        // gives exactly 1; a label that matches no button would leave the box open and the count
        // rising with each tick.
        ++asked;
        text = box->text();
        // Read before the click below, while the box is still open. An empty string stands for a
        // box without a default button.
        defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
        // Compares the whole label, in the language the window shows, including any shortcut
        // ampersand in it.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == button_)
                button->click();
        }
    }

    // Declared first, so it is in place before the timer exists and is destroyed after the timer
    // is gone.
    BoxesExpected expected_;
    QString button_;
    QTimer timer_;
};

} // namespace

// The fake WinMM is shared by the whole process, so a test first sets the devices it needs, then
// opens the window, then connects a peer. A ModalCloser is made before the step that raises a box,
// since a modal box would otherwise hold up the test. Tests that look at a running update hold
// back the instrument's replies from a chosen message on, and then either release or drop them.
class GuideTest : public WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the other slots. A slot whose name ends in _data fills the
    // table for the test of the same name, which then runs once per row.
    void initTestCase();

    void focusStartsOnConnect();
    void preselection_data();
    void preselection();
    void portsAppearAndGoWhileIdle();
    void listsStillWhileConnected();
    void vanishedInstrumentIsNoticed_data();
    void vanishedInstrumentIsNoticed();
    void hintTakesTheBarsPlace();
    void emptyListsExplained();
    void noMidiSystemExplained();
    void secondUpdaterOnThePortRefused();
    void otherWriterNoticed_data();
    void otherWriterNoticed();
    void closeDuringUpdateAsksFirst_data();
    void closeDuringUpdateAsksFirst();
    void closeWhenIdleAsksNothing();
    void barShowsTimeLeftAndEndsFull();
    void barCountsTheRetries();
    void timeLeftFromThePace_data();
    void timeLeftFromThePace();
    void germanForEveryNewText();

private:
    // Belongs to the test object, so the folder outlives the single tests and is deleted with its
    // contents when the object goes.
    QTemporaryDir runtime;
};

void GuideTest::initTestCase()
{
    // The port locks go to a folder of this run only.
    QVERIFY(runtime.isValid());
    // Must be set before a window connects and takes its port locks, or they would go to the real
    // session's folder and a running updater could disturb the tests.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
}

// The keyboard starts where the first step is, not in the read-only serial number.
void GuideTest::focusStartsOnConnect()
{
    openWindow();
    // A disabled button cannot hold the focus, so this is checked first to tell the two failures
    // apart.
    QVERIFY(window->ConnectButton->isEnabled());
    // The window's own focusWidget() is known even while the window is inactive;
    // QApplication::focusWidget() below needs an active window, hence the wait between the two.
    QCOMPARE(window->focusWidget(), window->ConnectButton);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(QApplication::focusWidget(), window->ConnectButton);
}

void GuideTest::preselection_data()
{
    // The expected row holds for both lists, as both get the same names; -1 is the current row of
    // an empty list.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("row");
    QTest::newRow("no instrument: row 0") << QStringList{"Midi Through", "Synth"} << 0;
    QTest::newRow("the one instrument")
        << QStringList{"Midi Through", "Synth", "Kelvane+ (simulated):out"} << 2;
    QTest::newRow("any case") << QStringList{"Midi Through", "KELVANE+ MIDI 1"} << 1;
    // Two matching names do not settle which instrument is meant, so the result is the same as
    // with no match.
    QTest::newRow("two instruments: row 0")
        << QStringList{"Midi Through", "Kelvane+ A", "Kelvane+ B"} << 0;
    QTest::newRow("none") << QStringList{} << -1;
}

void GuideTest::preselection()
{
    QFETCH(QStringList, names);
    QFETCH(int, row);
    Names devices;
    for (const QString& name : names)
        devices.push_back(name.toStdU16String());
    // Set before the window opens, so that the lists can be checked at once, without waiting for a
    // refresh.
    fakewinmm::setInputDevices(devices);
    fakewinmm::setOutputDevices(devices);
    openWindow();
    for (QListWidget* list : {window->MidiInList, window->MidiOutList}) {
        QCOMPARE(texts(list), names);
        QCOMPARE(list->currentRow(), row);
        // Row -1 is handled first, because names[row] would then be out of range.
        QCOMPARE(selected(list), row < 0 ? QString() : names[row]);
    }
    QCOMPARE(window->ConnectButton->isEnabled(), row >= 0);
}

void GuideTest::portsAppearAndGoWhileIdle()
{
    fakewinmm::setInputDevices({u"Midi Through", u"Synth B"});
    openWindow();
    QListWidget* list = window->MidiInList;
    list->setCurrentRow(1);

    // A new port before the chosen one: the choice moves with its name.
    fakewinmm::setInputDevices({u"Aux", u"Midi Through", u"Synth B"});
    // This step alone waits for the follower's own timer and so proves that it runs; the later
    // steps call refresh() directly to save the time.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 3 * PortListFollower::RefreshIntervalMs);
    // "Synth B" was row 1 and is now row 2. A choice kept by number would have landed on "Midi
    // Through".
    QCOMPARE(selected(list), QStringLiteral("Synth B"));

    // The instrument is plugged in: it is chosen for the user.
    fakewinmm::setInputDevices({u"Aux", u"Kelvane+ MIDI 1", u"Midi Through", u"Synth B"});
    // The instrument takes the selection although "Synth B" was chosen by hand and is still there.
    window->portFollower->refresh();
    QCOMPARE(selected(list), QStringLiteral("Kelvane+ MIDI 1"));
    QVERIFY(window->ConnectButton->isEnabled());

    // ... and unplugged again: back to row 0, and row n still names device n.
    fakewinmm::setInputDevices({u"Aux", u"Synth B"});
    window->portFollower->refresh();
    QCOMPARE(texts(list), (QStringList{"Aux", "Synth B"}));
    // The selected name is gone, and the earlier choice "Synth B" is not brought back although it
    // is listed in row 1.
    QCOMPARE(list->currentRow(), 0);

    InstrumentCable peer;
    // "Synth B" has been device 1, 2 and 3 during this test and is device 1 again. Opening it
    // shows that the number comes from the list as it is now: one left over from the two lists
    // before would be 2 or 3.
    list->setCurrentRow(1);
    connectTo(peer);
    QCOMPARE(window->inputRow, 1);
    QCOMPARE(fakewinmm::calls(fakewinmm::Function::InOpen).back().device, 1u);
    window->ConnectButton->click();
}

void GuideTest::listsStillWhileConnected()
{
    fakewinmm::setInputDevices({u"Midi Through", u"Kelvane+ MIDI 1"});
    fakewinmm::setOutputDevices({u"Midi Through", u"Kelvane+ MIDI 1"});
    openWindow();
    InstrumentCable peer;
    connectTo(peer);

    // The lists do not follow the system while connected (the connection only looks for its
    // own ports); the chosen rows stay selected, in colours that are not greyed out.
    fakewinmm::setInputDevices({u"Other", u"Kelvane+ MIDI 1"});
    // Two intervals are long enough for a list that still followed the system to have changed.
    QTest::qWait(2 * PortListFollower::RefreshIntervalMs);
    QCOMPARE(window->MidiInList->count(), 2);
    // The count is 2 before and after the change, so only the name of row 0 shows whether the list
    // stood still.
    QCOMPARE(window->MidiInList->item(0)->text(), QStringLiteral("Midi Through"));
    QCOMPARE(window->connectionState, ConnectionState::Connected);
    for (QListWidget* list : {window->MidiInList, window->MidiOutList}) {
        QVERIFY(!list->isEnabled());
        QCOMPARE(selected(list), QStringLiteral("Kelvane+ MIDI 1"));
        // Qt paints a disabled list from the palette's Disabled group, so the selection stays
        // readable only if that group has the same two colours as the Active one.
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
            QCOMPARE(list->palette().color(QPalette::Disabled, role),
                     list->palette().color(QPalette::Active, role));
    }

    // Disconnected, the window follows the system again.
    window->ConnectButton->click();
    // Refreshes by hand instead of waiting for the next interval. "Other" in row 0 is the change
    // that was held off during the connection.
    window->portFollower->refresh();
    QCOMPARE(texts(window->MidiInList), (QStringList{"Other", "Kelvane+ MIDI 1"}));
}

void GuideTest::vanishedInstrumentIsNoticed_data()
{
    QTest::addColumn<bool>("updating");
    QTest::newRow("while idle") << false;
    QTest::newRow("during an update") << true;
}

// The instrument's ports leave the system: whatever ran stops with a box that says so, the
// window follows the system again, and an update left half done says so on its bar.
void GuideTest::vanishedInstrumentIsNoticed()
{
    QFETCH(bool, updating);
    fakewinmm::setInputDevices({u"Midi Through", u"Kelvane+ MIDI 1"});
    fakewinmm::setOutputDevices({u"Midi Through", u"Kelvane+ MIDI 1"});
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    ModalCloser closer;
    // Replies from message 300 on are kept back, so the update is certain to be unfinished when
    // the port goes.
    if (updating)
        startTransferHeldFrom(peer, 300);
    // Only the output goes; the input stays listed. Losing one of the two ports is enough to end
    // the connection.
    fakewinmm::setOutputDevices({u"Midi Through"});
    QVERIFY(testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral("The Kelvane+ was disconnected.")),
             qPrintable(closer.boxes[0].text));
    // Compared with the row's flag, so the sentence must appear after a broken update and must be
    // absent when nothing was running.
    QCOMPARE(closer.boxes[0].text.contains(QStringLiteral("did not finish")), updating);
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QVERIFY(!window->transferRunning());
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(window->MidiInList->isEnabled());
    // The bar stays on screen only when it has an unfinished update to report; after an idle
    // connection there is nothing to show.
    QCOMPARE(window->progressBar->isVisible(), updating);
    if (updating)
        QVERIFY(window->progressBar->format().contains(QStringLiteral("did not finish")));
    // The kept replies belong to a connection that has ended, so they are forgotten rather than
    // delivered.
    peer.dropHeld();
}

// The last port leaves after an update stopped: the hint that says so takes the bar's place,
// whole, and once the port is back the bar says again that the update did not finish.
void GuideTest::hintTakesTheBarsPlace()
{
    // The instrument is the only port in each list, so removing it leaves both empty and brings up
    // the hint.
    fakewinmm::setInputDevices({u"Kelvane+ MIDI 1"});
    fakewinmm::setOutputDevices({u"Kelvane+ MIDI 1"});
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    ModalCloser closer;
    startTransferHeldFrom(peer, 300);
    fakewinmm::setInputDevices({});
    fakewinmm::setOutputDevices({});
    QVERIFY(testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }));
    // The box comes from the lost connection; this refresh then empties the lists, so the hint can
    // be checked without waiting for the timer.
    window->portFollower->refresh();
    QVERIFY(window->HintText->isVisible());
    QVERIFY(window->HintText->text().startsWith(QStringLiteral("No MIDI ports found.")));
    QVERIFY(!window->progressBar->isVisible());
    // heightForWidth() gives the height the wrapped text needs at the label's present width; a
    // larger value than the label's height would mean that lines are cut off.
    QVERIFY(window->HintText->heightForWidth(window->HintText->width()) <=
            window->HintText->height());
    fakewinmm::setInputDevices({u"Kelvane+ MIDI 1"});
    fakewinmm::setOutputDevices({u"Kelvane+ MIDI 1"});
    window->portFollower->refresh();
    QVERIFY(!window->HintText->isVisible());
    QVERIFY(window->progressBar->isVisible());
    // The message has outlasted the time the bar was hidden: hiding the bar for the hint does not
    // reset its text.
    QVERIFY(window->progressBar->format().contains(QStringLiteral("did not finish")));
    peer.dropHeld();
}

// Without any MIDI system the hint says so, and what to do, instead of blaming the instrument.
void GuideTest::noMidiSystemExplained()
{
    fakewinmm::setInputDevices({});
    fakewinmm::setOutputDevices({});
    // The count is far above the calls this test can cause, so each device query keeps failing
    // through all refreshes. The error code is what sets a missing MIDI system apart from one that
    // has no ports.
    fakewinmm::failNext(fakewinmm::Function::OutGetDevCaps, MMSYSERR_NODRIVER, 1000000);
    openWindow();
    const QLabel* hint = window->portFollower->hint();
    QVERIFY(hint->isVisible());
    // Kept as a plain literal because it serves twice: as the expected English text and as the key
    // for the German one.
    const char* source = "No MIDI system runs (no ALSA sequencer, no JACK server): load the module "
                         "snd-seq or start JACK.";
    QCOMPARE(hint->text(), QString::fromUtf8(source));
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    for (const QString& text : {hint->text(), german.translate("DeviceLists", source)}) {
        // The hint on the window shows English only, so each text is measured on a label of its
        // own with the hint's font, wrapped to the hint's width.
        QLabel sized(text);
        sized.setWordWrap(true);
        sized.setFont(hint->font());
        QVERIFY2(sized.heightForWidth(hint->width()) <= hint->height(), qPrintable(text));
    }
    // A count of 0 ends the failures set above, so the refresh below finds a working system.
    fakewinmm::failNext(fakewinmm::Function::OutGetDevCaps, MMSYSERR_NODRIVER, 0);
    // The input list is still empty, so a hint remains, but it changes to the ordinary text now
    // that the system answers.
    fakewinmm::setOutputDevices({u"Kelvane+ MIDI 1"});
    window->portFollower->refresh();
    QCOMPARE(hint->text(),
             QStringLiteral("No MIDI ports found. Connect the Kelvane+ and wait a moment."));
}

void GuideTest::emptyListsExplained()
{
    // Only the inputs are emptied: one empty list is enough for the hint and for disabling
    // Connect.
    fakewinmm::setInputDevices({});
    openWindow();
    const QLabel* hint = window->portFollower->hint();
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(),
             QStringLiteral("No MIDI ports found. Connect the Kelvane+ and wait a moment."));
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(!window->ConnectButton->isEnabled());
    QCOMPARE(window->MidiInList->currentRow(), -1);
    // It fits its place inside the window, in German too.
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    // The English text is itself the key of its translation. A missing entry would give an empty
    // text, which fits anywhere; germanForEveryNewText checks that the entry exists.
    for (const QString& text :
         {hint->text(), german.translate("PortListFollower", qPrintable(hint->text()))}) {
        QLabel sized(text);
        sized.setWordWrap(true);
        sized.setFont(hint->font());
        QVERIFY2(sized.heightForWidth(hint->width()) <= hint->height(), qPrintable(text));
    }
    // geometry() is in the parent's coordinates, so it is compared with the parent's rect() and
    // not with the window's.
    QVERIFY(hint->parentWidget()->rect().contains(hint->geometry()));

    fakewinmm::setInputDevices({u"Kelvane+ MIDI 1"});
    window->portFollower->refresh();
    QVERIFY(!hint->isVisible());
    QVERIFY(window->ConnectButton->isEnabled());

    // A list without a selection does not connect to row 0 behind the user's back.
    window->MidiOutList->clearSelection();
    QVERIFY(!window->ConnectButton->isEnabled());
    // Called directly because a disabled button ignores click(). This checks that Connect() itself
    // turns down a missing selection, whatever state the button is in.
    window->Connect();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QVERIFY(fakewinmm::calls(fakewinmm::Function::InOpen).empty());
}

void GuideTest::secondUpdaterOnThePortRefused()
{
    openWindow();
    // Both windows live in this one process, and the port lock still has to keep them apart.
    const std::unique_ptr<MainWindow> second = shownWindow();
    InstrumentCable peer;
    connectTo(peer);

    // Made after the first window has connected, so the single box counted below can only come
    // from the second window's attempt.
    ModalCloser closer;
    second->ConnectButton->click();
    testsupport::settle(peer);
    QCOMPARE(second->connectionState, ConnectionState::Idle);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(
        closer.boxes[0].text.contains(QLatin1String("already using the MIDI port \"Fake In 0\"")),
        qPrintable(closer.boxes[0].text));
    // The one call is the first window's. The second was refused before it tried to open the port.
    QCOMPARE(fakewinmm::calls(fakewinmm::Function::InOpen).size(), std::size_t{1});

    // Once the first lets go, the second may have it.
    window->ConnectButton->click();
    // The first window is still open, only disconnected: the lock is tied to the connection and
    // not to the life of the window.
    connectWindow(*second, peer);
    second->ConnectButton->click();
}

void GuideTest::otherWriterNoticed_data()
{
    QTest::addColumn<bool>("beforeConnect");
    QTest::newRow("before Connect") << true;
    QTest::newRow("during an update") << false;
}

// Another program connected to the instrument's input: Connect is refused before anything is
// sent, or the update stops unfinished; either box names the program. The instrument never
// receives the whole image.
void GuideTest::otherWriterNoticed()
{
    QFETCH(bool, beforeConnect);
    // Two writers, so that the box is also checked for naming them all, joined by a comma.
    const std::vector<std::u16string> writers{u"Sequencer:out", u"Keyboard:port 0"};
    const QString named = QStringLiteral("Another program (Sequencer:out, Keyboard:port 0)");
    openWindow();
    InstrumentCable peer;
    ModalCloser closer;
    if (beforeConnect) {
        fakewinmm::setOtherWriters(writers);
        // Clicks the button itself, because this connection is expected to fail.
        window->ConnectButton->click();
        testsupport::settle(peer);
    } else {
        // The connection and the update must be under way before the writers appear, otherwise
        // Connect would already be refused as in the other row.
        connectTo(peer);
        startTransferHeldFrom(peer, 300);
        fakewinmm::setOtherWriters(writers);
        QVERIFY(testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }));
    }
    QCOMPARE(closer.boxes.size(), 1);
    const QString& text = closer.boxes[0].text;
    QVERIFY2(text.startsWith(named), qPrintable(text));
    // The sentence with the port's name belongs to the refusal only; the box for a stopped update
    // is told apart by "did not finish".
    QCOMPARE(
        text.contains(QLatin1String("is connected to the Kelvane+'s MIDI input \"Fake Out 0\"")),
        beforeConnect);
    QCOMPARE(text.contains(QLatin1String("did not finish")), !beforeConnect);
    QVERIFY(!window->transferRunning());
    if (beforeConnect) {
        QCOMPARE(window->connectionState, ConnectionState::Idle);
        // Zero messages show that the check comes before the first one is sent, and the line below
        // that the refusal leaves no output port open.
        QCOMPARE(peer.messagesSeen(), std::uint64_t{0});
        QCOMPARE(fakewinmm::openOutputPorts(), 0);
    } else {
        QVERIFY(window->progressBar->format().contains(QStringLiteral("did not finish")));
    }
    // The order matters: the kept replies are dropped and the fake finishes its work before the
    // instrument is inspected, as it may only be touched while the fake is idle.
    peer.dropHeld();
    fakewinmm::waitIdle();
    // A non-empty text describes what is wrong with the flash. It is expected in both rows, since
    // neither lets the whole image through.
    QVERIFY(!peer.inspect([](sim::SimulatedInstrument& instrument) {
                     return testsupport::flashFault(instrument);
                 })
                 .isEmpty());
}

void GuideTest::closeDuringUpdateAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("keep updating") << QStringLiteral("Keep updating") << false;
    QTest::newRow("close anyway") << QStringLiteral("Close anyway") << true;
}

void GuideTest::closeDuringUpdateAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    startTransferHeldFrom(peer, 50);
    // Makes sure that the replies held from message 50 on really left the update running; without
    // it a missing question would have two possible causes.
    QVERIFY(window->transferRunning());

    // Stands ready before close(), which waits for the answer. The ModalCloser further down is
    // made only after the question is settled, so the two never compete for this box.
    CloseAnswer user(answer);
    window->close();
    QCOMPARE(user.asked, 1);
    QVERIFY(user.text.contains(QLatin1String("without complete firmware")));
    // Pressing Enter without reading must keep the update going.
    QCOMPARE(user.defaultButton, QStringLiteral("Keep updating"));
    QCOMPARE(window->isVisible(), !closes);
    // A closed window has no update left to follow; only the kept one must still reach its end.
    if (closes)
        return;

    // The update goes on to its end.
    ModalCloser closer;
    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful"));
    window->ConnectButton->click();
}

void GuideTest::closeWhenIdleAsksNothing()
{
    openWindow();
    // A question that came up by mistake would be answered by staying open, so both checks below
    // would fail and the test would not hang.
    CloseAnswer user(QStringLiteral("Keep updating"));
    window->close();
    QCOMPARE(user.asked, 0);
    QVERIFY(!window->isVisible());
}

void GuideTest::barShowsTimeLeftAndEndsFull()
{
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    startTransferHeldFrom(peer, 100);
    // A pace needs time to be measured.
    QCOMPARE(window->progressBar->format(), QStringLiteral("%p%"));
    // Goes past the time before which no estimate is given, with 100 ms to spare.
    QTest::qWait(static_cast<int>(TimeLeftEstimate::FirstEstimateMs) + 100);
    peer.release();
    // Must follow release(), which ends the holding. The messages from 100 to 149 move the bar on
    // while the elapsed time is already long enough, so an estimate can appear, and the update
    // then stands still to be read.
    peer.holdFrom(150);
    testsupport::settle(peer);
    // Checks only the form, since the time itself depends on the machine. text() is used because
    // it has the percentage filled in, while format() still holds the placeholder.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+% — about \\d+:\\d\\d left$"))
                 .match(window->progressBar->text())
                 .hasMatch(),
             qPrintable(window->progressBar->text()));

    // A value the bar cannot show as its maximum, so the check below fails if the callback never
    // ran.
    int valueWhileBoxOpen = -1;
    QString textWhileBoxOpen;
    // The bar is read from inside the callback, while the box is open, because its state after the
    // box closes may be a different one.
    ModalCloser closer([&] {
        valueWhileBoxOpen = window->progressBar->value();
        textWhileBoxOpen = window->progressBar->text();
    });
    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(valueWhileBoxOpen, window->progressBar->maximum());
    QCOMPARE(textWhileBoxOpen, QStringLiteral("100%"));
    window->ConnectButton->click();
}

// A slow update says why while it runs: the retries join the bar's text from the first one on.
void GuideTest::barCountsTheRetries()
{
    openWindow();
    InstrumentCable peer;
    sim::SimulatedInstrument::Faults faults;
    // Three rejections, at messages 5, 40 and 41. They are set before connecting, while the fake
    // is idle and the instrument may be touched.
    faults.rejectMessages = {5, 40, 41};
    peer.instrument().setFaults(faults);
    connectTo(peer);
    // Held from message 3, before the first rejection at 5, so the bar must not mention retries
    // yet.
    startTransferHeldFrom(peer, 3);
    QCOMPARE(window->progressBar->text(), QStringLiteral("0%"));
    peer.release();
    // 60 lies beyond the last rejection at 41, so all three retries have been counted when the
    // update stands still again.
    peer.holdFrom(60);
    testsupport::settle(peer);
    // The bar catches up by the end of the display's frame.
    QTRY_VERIFY2(
        QRegularExpression(
            QStringLiteral("^\\d+% — 3 retries \\(3 rejected, 0 resent after a silence\\)$"))
            .match(window->progressBar->text())
            .hasMatch(),
        qPrintable(window->progressBar->text()));

    ModalCloser closer;
    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    // The closing box gives the total only; the split into rejected and resent belongs to the bar.
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful, 3 retries"));
    window->ConnectButton->click();
}

void GuideTest::timeLeftFromThePace_data()
{
    // Each row gives the steps done, the time since the start and the expected format. The rows
    // without an estimate cover too short a time, no step done, and no step left.
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("format");
    const QString none = QStringLiteral("%p%");
    // The bar's steps take the same time each, so the pace is in steps.
    QTest::newRow("too early") << 1024 << qint64{1999} << none;
    // With 0 steps there is no pace to divide by, however long it has been running.
    QTest::newRow("no progress") << 0 << qint64{60000} << none;
    QTest::newRow("at the end") << FirmwareTransfer::ProgressTotal << qint64{60000} << none;
    // 1024 steps in 10 s, 9824 left: 95.9 s, rounded up.
    QTest::newRow("early") << 1024 << qint64{10000} << QStringLiteral("%p% — about 1:36 left");
    // 6448 steps in 30 s, 4400 left: 20.5 s.
    QTest::newRow("late") << 6448 << qint64{30000} << QStringLiteral("%p% — about 0:21 left");
    // 10 steps in 10 s, 10838 left.
    QTest::newRow("over an hour") << 10 << qint64{10000}
                                  << QStringLiteral("%p% — about 3:00:38 left");
}

void GuideTest::timeLeftFromThePace()
{
    QFETCH(int, count);
    QFETCH(qint64, msecs);
    QFETCH(QString, format);
    TimeLeftEstimate estimate(FirmwareTransfer::TimeScale);
    // Starts at step 0 and time 0, so the row's count and milliseconds are the progress and the
    // time elapsed. The time left is elapsed * left / done: for 10 steps in 10 s with 10838 left
    // that is 10838 s, or 3:00:38.
    estimate.start(0, 0);
    QCOMPARE(estimate.barFormat(count, FirmwareTransfer::ProgressTotal, msecs), format);
}

void GuideTest::germanForEveryNewText()
{
    // A translation is found by context and source together, and the source must match to the
    // letter. When a text in the program changes, its entry here and the one in the German
    // catalogue must change with it.
    const struct {
        const char* context;
        const char* source;
    } texts[] = {
        {"MainWindow", "The MIDI ports \"%1\" and \"%2\" could not be opened.\n\nAnother program "
                       "may be using them: close it and try again. Or unplug the Kelvane+, plug "
                       "it in again and wait a moment."},
        {"MainWindow", "The Kelvane+ stopped answering. Check the cable and the MIDI ports."},
        {"MainWindow", "Another instrument answered on these ports (another serial number or "
                       "firmware mode), so the work was stopped. Connect only the Kelvane+ you "
                       "want to work with."},
        {"MainWindow", "The Kelvane+ is restarting on its new firmware. Waiting up to %1 s for "
                       "it to come back…"},
        {"MainWindow", "The Kelvane+'s MIDI ports went away. Waiting up to %1 s for them to "
                       "come back; leave it connected…"},
        {"MainWindow", "The Kelvane+ is back; the connection goes on."},
        {"MainWindow", "The Kelvane+ was disconnected."},
        {"MainWindow", "The MIDI system stopped (JACK server gone)."},
        {"MainWindow", "Stopped before its end."},
        {"MainWindow", "Another program (%1) is connected to the Kelvane+'s MIDI input \"%2\" and "
                       "may send to it. The instrument would answer that program as well, and "
                       "its answers would be taken for answers to the updater, so nothing was "
                       "sent.\n\nClose that program or disconnect it from the port, then "
                       "connect again."},
        {"MainWindow", "Another program (%1) was connected to the Kelvane+'s MIDI input while the "
                       "work ran, so the work was stopped: the instrument's answers to that "
                       "program would have been taken for answers to the updater. Close that "
                       "program or disconnect it from the port."},
        {"MainWindow", "Another program was connected to the Kelvane+'s MIDI input while the "
                       "work ran, so the work was stopped: the instrument's answers to that "
                       "program would have been taken for answers to the updater. Close that "
                       "program or disconnect it from the port."},
        {"MainWindow", "The update did not finish, so the instrument holds incomplete firmware: "
                       "connect it again and update it again before you use it."},
        {"MainWindow", "Not every preset was transferred: connect the Kelvane+ again and try "
                       "again."},
        {"MainWindow", "Connect it again and choose its ports."},
        {"MainWindow", "%p% — the update did not finish"},
        {"MainWindow", "Puts firmware %1 on the Kelvane+"},
        {"MainWindow", "The built-in firmware image cannot be read; nothing was sent. Install "
                       "the program again."},
        {"CommandRunner", "Installing firmware %1 on the Kelvane+ (it now runs %2)"},
        {"CloseQuestion", "The update is still running. If you close the window now, the Kelvane+ "
                          "is left without complete firmware and must be updated again."},
        {"CloseQuestion", "Keep updating"},
        {"CloseQuestion", "Close anyway"},
        {"PortListFollower", "No MIDI ports found. Connect the Kelvane+ and wait a moment."},
        {"PortLock", "Another Kelvane+ Update is already using the MIDI port \"%1\": %2 holds "
                     "the lock file %3.\n\n%4"},
        {"PortLock", "Finish the work there and close that window, or choose another port."},
        {"PortLock", "Let that command finish, or choose another port."},
        {"LockHolder", "the window of process %1 (user %2)"},
        {"LockHolder", "the command line of process %1 (user %2)"},
        {"TimeLeftEstimate", "%p% — about %1 left"},
        {"TimeLeftEstimate", "1 retry"},
        {"TimeLeftEstimate", "%1 retries"},
    };
    // Loaded but not installed, so the lookups go straight to the catalogue and the application's
    // own language stays as it is.
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    for (const auto& text : texts) {
        const QString translated = german.translate(text.context, text.source);
        // An empty result means that the catalogue has no entry; one equal to the source means
        // that the text was left in English. The failure message prints the source text, which
        // identifies the row.
        QVERIFY2(!translated.isEmpty() && translated != QString::fromUtf8(text.source),
                 text.source);
        // Every placeholder survives the translation.
        for (const char* mark : {"%1", "%2", "%3", "%p%"})
            QCOMPARE(translated.contains(QLatin1String(mark)),
                     QString::fromUtf8(text.source).contains(QLatin1String(mark)));
    }
}

KELVANE_WINDOW_TEST_MAIN(GuideTest)
#include "GuideTest.moc"
