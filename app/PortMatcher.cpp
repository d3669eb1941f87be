/*
 * Finds the MIDI input and output device from what the user typed, or from the default name.
 * choosePair() is the way in for both sides: it uses choose() for a side that was asked for and
 * partner() to derive the other from it. A Choice carries either a device number, which is a
 * position in the list of names, or an error text that lists the ports to choose from. The caller
 * tells them apart by a negative device.
 */
#include "PortMatcher.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace
{

const QString DefaultPart = QStringLiteral("Kelvane");
// With dashes, as the error texts show them to the user.
const QString InOption = QStringLiteral("--in");
const QString OutOption = QStringLiteral("--out");

// Gives text such as: 0 "Synth", 2 "Kelvane". The devices must be valid positions in names.
QString listed(const QStringList& names, const QList<int>& devices)
{
    if (devices.isEmpty())
        return PortMatcher::tr("none");
    QStringList items;
    for (int device : devices)
        items << QStringLiteral("%1 \"%2\"").arg(device).arg(names[device]);
    return items.join(QStringLiteral(", "));
}

// An empty part would match every name, so choose() puts the default name in its place first.
QList<int> containing(const QStringList& names, const QString& part)
{
    QList<int> devices;
    for (int device = 0; device < names.size(); ++device) {
        if (names[device].contains(part, Qt::CaseInsensitive))
            devices << device;
    }
    return devices;
}

QList<int> all(const QStringList& names)
{
    QList<int> devices;
    for (int device = 0; device < names.size(); ++device)
        devices << device;
    return devices;
}

// The client of "client:port", without the ALSA address the layer adds to names it must tell
// apart and without JACK's number for a second client of the same name; empty for a name of
// another form.
QString clientOf(const QString& name)
{
    // This has to go before the colon is searched: "Kelvane:MIDI 1 20:0" becomes "Kelvane:MIDI 1"
    // and gives "Kelvane", but "Synth 20:0" would otherwise give the client "Synth 20".
    static const QRegularExpression address(QStringLiteral(" \\d+:\\d+$"));
    // Exactly two digits at the end of the client: "Kelvane-01:out" gives "Kelvane".
    static const QRegularExpression jackNumber(QStringLiteral("-\\d\\d$"));
    QString shown = name;
    shown.remove(address);
    const qsizetype colon = shown.indexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and a colon with nothing before it (0).
    if (colon <= 0)
        return QString();
    return shown.left(colon).remove(jackNumber);
}

// Compares with exact case. The client must not be empty, or names without a client would match
// each other.
QList<int> sameClient(const QStringList& names, const QString& client)
{
    QList<int> devices;
    for (int device = 0; device < names.size(); ++device) {
        if (clientOf(names[device]) == client)
            devices << device;
    }
    return devices;
}

} // namespace

PortMatcher::Choice PortMatcher::choose(const QStringList& names, const QString& wanted,
                                        const QString& option)
{
    Choice choice;
    bool number = false;
    // A number is tried first and is final: "2" means device 2 even if a name contains a 2, and -1
    // is reported as an unknown device. Empty text is not a number and goes on to the default.
    const int device = wanted.toInt(&number);
    if (number) {
        if (device >= 0 && device < names.size())
            choice.device = device;
        else
            choice.error = tr("%1 %2: there is no device with this number. The ports: %3.")
                               .arg(option, wanted, listed(names, all(names)));
        return choice;
    }
    const bool byDefault = wanted.isEmpty();
    const QList<int> matches = containing(names, byDefault ? DefaultPart : wanted);
    // Only a single match is taken; with several, the user has to choose rather than get the
    // first.
    if (matches.size() == 1) {
        choice.device = matches[0];
    } else if (byDefault) {
        choice.error =
            matches.isEmpty()
                ? tr("No port name contains \"Kelvane\". Connect the instrument, or choose its "
                     "port with %1. The ports: %2.")
                      .arg(option, listed(names, all(names)))
                : tr("Several port names contain \"Kelvane\": %2. Choose one with %1.")
                      .arg(option, listed(names, matches));
    } else {
        choice.error = matches.isEmpty()
                           ? tr("%1 %2: no port name contains this. The ports: %3.")
                                 .arg(option, wanted, listed(names, all(names)))
                           : tr("%1 %2: several port names contain this: %3. Give more of the "
                                "name, or the device number.")
                                 .arg(option, wanted, listed(names, matches));
    }
    return choice;
}

PortMatcher::Pair PortMatcher::choosePair(const QStringList& inputs, const QStringList& outputs,
                                          const QString& inWanted, const QString& outWanted)
{
    Pair pair;
    // True when both sides are given or neither is; each is then chosen on its own, without a
    // check that they belong together.
    if (inWanted.isEmpty() == outWanted.isEmpty()) {
        pair.in = choose(inputs, inWanted, InOption);
        pair.out = choose(outputs, outWanted, OutOption);
        return pair;
    }
    const bool inGiven = !inWanted.isEmpty();
    // References into pair, so the code below serves both directions. With --out 1 alone, given is
    // pair.out and the partner is searched among the inputs.
    Choice& given = inGiven ? pair.in : pair.out;
    Choice& other = inGiven ? pair.out : pair.in;
    const QStringList& givenNames = inGiven ? inputs : outputs;
    given = choose(givenNames, inGiven ? inWanted : outWanted, inGiven ? InOption : OutOption);
    if (given.device < 0) {
        // Without the given side there is no partner; either side's error says why.
        other.error = given.error;
        return pair;
    }
    other = partner(inGiven ? outputs : inputs, givenNames[given.device],
                    inGiven ? InOption : OutOption, inGiven ? OutOption : InOption);
    return pair;
}

// Tries the same full name first, then a single port of the same client, so the output
// "Kelvane:in" can find the input "Kelvane:out".
PortMatcher::Choice PortMatcher::partner(const QStringList& others, const QString& name,
                                         const QString& chosenBy, const QString& otherOption)
{
    Choice choice;
    // Of several equal names the first is taken; -1 means none.
    choice.device = static_cast<int>(others.indexOf(name));
    if (choice.device >= 0)
        return choice;
    const QString client = clientOf(name);
    const QList<int> matches = client.isEmpty() ? QList<int>() : sameClient(others, client);
    if (matches.size() == 1) {
        choice.device = matches[0];
        return choice;
    }
    // choice.device is still the -1 from indexOf(), which marks the choice as failed.
    choice.error =
        matches.isEmpty()
            ? tr("%1 chose \"%2\", and no port on the other side has its name or its client. "
                 "Choose that port with %3. The ports: %4.")
                  .arg(chosenBy, name, otherOption, listed(others, all(others)))
            : tr("%1 chose \"%2\", and several ports on the other side have its client: %4. "
                 "Choose one with %3.")
                  .arg(chosenBy, name, otherOption, listed(others, matches));
    return choice;
}
