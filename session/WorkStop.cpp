/*
 * Words why a piece of work ended early and what the user should do next. text() joins two
 * independent parts: the cause, chosen by the reason, and the consequence, chosen by the kind of
 * work. The details matter for two reasons only, the rejected block's address and the names of
 * other writers; the other causes are fixed sentences.
 */
#include "WorkStop.h"

#include "FirmwareTransfer.h"

#include <QCoreApplication>

namespace WorkStop
{

namespace
{

// Whole sentences, so a translation can put the name where its language wants it.
QString otherWriter(const QString& writers)
{
    // Without names the sentence leaves out the parentheses, which would otherwise stand empty.
    if (writers.isEmpty())
        return QCoreApplication::translate(
            "MainWindow",
            "Another program was connected to the Kelvane+'s MIDI input while the work ran, so "
            "the work was stopped: the instrument's answers to that program would have been "
            "taken for answers to the updater. Close that program or disconnect it from the "
            "port.");
    return QCoreApplication::translate(
               "MainWindow",
               "Another program (%1) was connected to the Kelvane+'s MIDI input while the work "
               "ran, so the work was stopped: the instrument's answers to that program would "
               "have been taken for answers to the updater. Close that program or disconnect it "
               "from the port.")
        .arg(writers);
}

QString cause(Reason reason, const Details& details)
{
    // There is no default, so a compiler can warn about a reason without a case. Such a reason
    // would give an empty cause, and text() would begin with a space.
    switch (reason) {
    case Reason::Silent:
        return QCoreApplication::translate(
            "MainWindow", "The Kelvane+ stopped answering. Check the cable and the MIDI ports.");
    case Reason::OtherInstrument:
        return QCoreApplication::translate(
            "MainWindow", "Another instrument answered on these ports (another serial number or "
                          "firmware mode), so the work was stopped. Connect only the Kelvane+ "
                          "you want to work with.");
    case Reason::PortsGone:
        return QCoreApplication::translate("MainWindow", "The Kelvane+ was disconnected.");
    case Reason::SystemStopped:
        return QCoreApplication::translate("MainWindow",
                                           "The MIDI system stopped (JACK server gone).");
    case Reason::ByUser:
        return QCoreApplication::translate("MainWindow", "Stopped before its end.");
    // Here only surplus replies point to another program, so the text says "may be"; OtherWriter
    // stands for a connection that was seen and can name the program.
    case Reason::UnbalancedReplies:
        return QCoreApplication::translate(
            "MainWindow",
            "The Kelvane+ sent replies to messages the updater never sent: another program may "
            "be sending to the instrument. Close every other MIDI program, or disconnect it from "
            "the Kelvane+'s ports.");
    case Reason::BlockRejected:
        // The address is padded to at least five hexadecimal digits: 0x1200 reads "0x01200", and a
        // longer one is not cut.
        return QCoreApplication::translate(
                   "MainWindow", "The Kelvane+ rejected the firmware block at address 0x%1 %2 "
                                 "times in a row.")
            .arg(details.blockAddress, 5, 16, QLatin1Char('0'))
            .arg(FirmwareTransfer::MaxRejectionsInARow);
    case Reason::OtherWriter:
        return otherWriter(details.writers);
    }
    return {};
}

QString consequence(Work work)
{
    // The reason plays no part here: an update the user stopped leaves incomplete firmware just as
    // one that failed, so both get the same warning.
    switch (work) {
    case Work::Update:
        return QCoreApplication::translate(
            "MainWindow", "The update did not finish, so the instrument holds incomplete "
                          "firmware: connect it again and update it again before you use it.");
    case Work::Presets:
        return QCoreApplication::translate(
            "MainWindow", "Not every preset was transferred: connect the Kelvane+ again and try "
                          "again.");
    // No transfer was cut short, so the advice is only to connect again.
    case Work::Nothing:
        break;
    }
    return QCoreApplication::translate("MainWindow", "Connect it again and choose its ports.");
}

} // namespace

QString text(Reason reason, Work work, const Details& details)
{
    // The space is added here, so that neither part, nor a translation of it, has to carry one.
    return cause(reason, details) + QLatin1Char(' ') + consequence(work);
}

} // namespace WorkStop
