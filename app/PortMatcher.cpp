#include "PortMatcher.h"

#include <QCoreApplication>

namespace
{

const QString DefaultPart = QStringLiteral("Kelvane");

QString listed(const QStringList& names, const QList<int>& devices)
{
    if (devices.isEmpty())
        return PortMatcher::tr("none");
    QStringList items;
    for (int device : devices)
        items << QStringLiteral("%1 \"%2\"").arg(device).arg(names[device]);
    return items.join(QStringLiteral(", "));
}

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

} // namespace

PortMatcher::Choice PortMatcher::choose(const QStringList& names, const QString& wanted,
                                        const QString& option)
{
    Choice choice;
    bool number = false;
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
