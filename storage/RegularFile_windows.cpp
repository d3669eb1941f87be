#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

// The names Windows keeps for its devices in every folder, whatever their case and extension
// ("nul.txt" is NUL too): a backup written there would be lost, and a read from CON would wait
// for the keyboard.
const char* const DeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// These with one digit, 0 to 9 or a superscript 1 to 3.
const char* const NumberedDeviceNames[] = {"COM", "LPT"};
const QString NumberedDeviceDigits = QStringLiteral("0123456789\u00b9\u00b2\u00b3");

// Either separator as '/', the prefixes kept (QDir::fromNativeSeparators drops \\?\).
QString slashed(const QString& path)
{
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The Win32 device namespace (\\.\COM1, \\.\pipe\name) holds no files; of the \\?\ paths only
// those of a drive or a share do.
bool devicePath(const QString& path)
{
    const QString forward = slashed(path);
    if (forward.startsWith(QLatin1String("//./")))
        return true;
    if (!forward.startsWith(QLatin1String("//?/")))
        return false;
    const QString rest = forward.mid(4);
    const bool drive = rest.size() >= 3 && rest[0].isLetter() && rest[1] == QLatin1Char(':') &&
                       rest[2] == QLatin1Char('/');
    return !drive && !rest.startsWith(QLatin1String("UNC/"), Qt::CaseInsensitive);
}

// What the system reads as the device's name: the last part of the path up to its first dot
// or colon, without the spaces before them.
QString deviceNamePart(const QString& path)
{
    QString name = slashed(path).section(QLatin1Char('/'), -1);
    if (name.size() >= 2 && name[0].isLetter() && name[1] == QLatin1Char(':'))
        name = name.mid(2);
    const qsizetype end = name.indexOf(QRegularExpression(QStringLiteral("[.:]")));
    if (end >= 0)
        name.truncate(end);
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name.toUpper();
}

bool deviceName(const QString& path)
{
    const QString name = deviceNamePart(path);
    for (const char* device : DeviceNames) {
        if (name == QLatin1String(device))
            return true;
    }
    for (const char* device : NumberedDeviceNames) {
        const QLatin1String prefix(device);
        if (name.size() == prefix.size() + 1 && name.startsWith(prefix) &&
            NumberedDeviceDigits.contains(name.back()))
            return true;
    }
    return false;
}

} // namespace

QString RegularFile::otherKind(const QString& path)
{
    if (devicePath(path) || deviceName(path))
        return tr("a device");
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? tr("a folder") : tr("neither a file nor a folder");
}

bool RegularFile::read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    if (const QString kind = otherKind(path); !kind.isEmpty()) {
        error = RegularFile::refusal(path, kind);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) {
        error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
