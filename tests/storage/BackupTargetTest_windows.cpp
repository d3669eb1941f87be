// What a backup may replace and how, and what a restore may read, on Windows' own filesystem:
// the names Windows keeps for its devices are refused as devices are elsewhere, and a backup
// replaces the old file whole or leaves it as it was, with no temporary behind.
#include "BackupTarget.h"
#include "FileText.h"
#include "PresetFile.h"
#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <memory>

namespace
{

// The program run with this argument is not the test but a process that runs until it is
// killed, whose temporaries are those of a run under way.
const char* const WaitArgument = "--wait";

const wchar_t* wide(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// Wine's ReplaceFile makes an empty temporary of its own beside the file (rfNNNN.tmp) and
// leaves it there when the replace fails; Windows' makes none. Under Wine that one is not ours.
bool underWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

QStringList entriesButWines(const QString& folder)
{
    QStringList names = entries(folder);
    if (!underWine())
        return names;
    const QRegularExpression wines(QStringLiteral("^rf[0-9a-f]{1,4}\\.tmp$"),
                                   QRegularExpression::CaseInsensitiveOption);
    names.removeIf([&](const QString& name) {
        return wines.match(name).hasMatch() && QFileInfo(QDir(folder).filePath(name)).size() == 0;
    });
    return names;
}

// Another program's handle on the file, which lets others read and write it but not remove or
// replace it, as an editor or a virus scanner may hold it.
class HeldOpen
{
public:
    explicit HeldOpen(const QString& path)
        : handle_(::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldOpen()
    {
        if (isOpen())
            ::CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

} // namespace

class BackupTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void devicesAreKnownByName_data();
    void devicesAreKnownByName();
    void deviceNamespaceIsRefused_data();
    void deviceNamespaceIsRefused();
    void replacesTheOldFileWhole();
    void oldFileStaysWhenItCannotBeReplaced_data();
    void oldFileStaysWhenItCannotBeReplaced();
    void folderIsRefused();
    void removesOnlyLeftoversOfKilledRuns();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void BackupTargetTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void BackupTargetTest::cleanup()
{
    dir.reset();
}

void BackupTargetTest::devicesAreKnownByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("device");
    // In any folder, in any case, with any extension, and with spaces before the extension.
    for (const char* name :
         {"NUL", "nul", "CON", "Con.syx", "PRN", "aux.txt", "NUL.txt", "nul.tar.gz", "NUL .syx",
          "COM1", "com9.syx", "COM0", "LPT1", "lpt3.backup.syx", "CONIN$", "conout$.txt",
          "COM\u00b9", "lpt\u00b2.syx"})
        QTest::newRow(name) << QString::fromUtf8(name) << true;
    // Names that only look alike are files like any other.
    for (const char* name : {"NULL", "nul_presets.syx", "console.syx", "CON1", "COM10", "LPT",
                             "com.syx", "presets.nul", "my con.syx"})
        QTest::newRow(name) << QString::fromUtf8(name) << false;
}

// A device is refused before anything is opened: the check, the backup and the restore's read
// all say it is a device and name the path; nothing appears in the folder. Any other name is a
// file the backup writes and the restore reads back.
void BackupTargetTest::devicesAreKnownByName()
{
    QFETCH(QString, name);
    QFETCH(bool, device);
    const QString path = dir->filePath(name);
    QString error;
    QCOMPARE(BackupTarget::check(path, error), !device);
    if (device)
        QVERIFY2(error.contains(QLatin1String("a device")) && error.contains(path),
                 qPrintable(error));
    error.clear();
    QCOMPARE(BackupTarget::write(path, "the backup", error), !device);
    if (device)
        QVERIFY2(error.contains(QLatin1String("a device")), qPrintable(error));
    error.clear();
    QByteArray bytes;
    QCOMPARE(RegularFile::read(path, PresetFile::FileBytes + 1, bytes, error), !device);
    if (device) {
        QVERIFY2(error.contains(QLatin1String("a device")) && error.contains(path),
                 qPrintable(error));
        QVERIFY(bytes.isEmpty());
        QVERIFY(entries(dir->path()).isEmpty());
    } else {
        QCOMPARE(bytes, QByteArray("the backup"));
        QCOMPARE(entries(dir->path()), QStringList{name});
    }
}

void BackupTargetTest::deviceNamespaceIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a device") << "\\\\.\\NUL";
    QTest::newRow("a serial port") << "\\\\.\\COM1";
    QTest::newRow("a named pipe") << "\\\\.\\pipe\\kelvane-presets";
    QTest::newRow("forward slashes") << "//./pipe/kelvane-presets";
    QTest::newRow("the object namespace") << "\\\\?\\GLOBALROOT\\Device\\Null";
}

// The namespace of devices and pipes holds no files, whatever follows its prefix.
void BackupTargetTest::deviceNamespaceIsRefused()
{
    QFETCH(QString, path);
    QString error;
    QVERIFY(!BackupTarget::check(path, error));
    QVERIFY2(error.contains(QLatin1String("a device")) && error.contains(path), qPrintable(error));
    error.clear();
    QVERIFY(!BackupTarget::write(path, "the backup", error));
    QVERIFY2(error.contains(QLatin1String("a device")), qPrintable(error));
    error.clear();
    QByteArray bytes;
    QVERIFY(!RegularFile::read(path, PresetFile::FileBytes + 1, bytes, error));
    QVERIFY2(error.contains(QLatin1String("a device")), qPrintable(error));
}

// The new content takes the old file's place in one step, also through a path of the long
// form; the folder then holds the file alone.
void BackupTargetTest::replacesTheOldFileWhole()
{
    const QString target = dir->filePath(QStringLiteral("presets.syx"));
    QVERIFY(writeText(target, "the old backup, longer than the new one"));
    QString error;
    QVERIFY2(BackupTarget::check(target, error), qPrintable(error));
    QVERIFY2(BackupTarget::write(target, "new", error), qPrintable(error));
    QCOMPARE(readText(target), QByteArray("new"));
    const QString longForm = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(target);
    QVERIFY2(BackupTarget::write(longForm, "newer", error), qPrintable(error));
    QCOMPARE(readText(target), QByteArray("newer"));
    QCOMPARE(entries(dir->path()), QStringList{QStringLiteral("presets.syx")});
}

void BackupTargetTest::oldFileStaysWhenItCannotBeReplaced_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only") << true;
    QTest::newRow("held open by another program") << false;
}

// The backup fails, says so with the path, and the old file keeps every byte; no temporary is
// left beside it.
void BackupTargetTest::oldFileStaysWhenItCannotBeReplaced()
{
    QFETCH(bool, readOnly);
    const QString target = dir->filePath(QStringLiteral("presets.syx"));
    QVERIFY(writeText(target, "the old backup"));
    const QString native = QDir::toNativeSeparators(target);
    std::unique_ptr<HeldOpen> held;
    if (readOnly) {
        QVERIFY(::SetFileAttributesW(wide(native), FILE_ATTRIBUTE_READONLY));
    } else {
        held = std::make_unique<HeldOpen>(target);
        QVERIFY(held->isOpen());
    }
    // A read-only file is refused before anything is sent; a handle is seen only at the replace.
    QString error;
    QCOMPARE(BackupTarget::check(target, error), !readOnly);
    QVERIFY(!BackupTarget::write(target, QByteArray(PresetFile::FileBytes, 'x'), error));
    QVERIFY2(error.contains(target), qPrintable(error));
    held.reset();
    QCOMPARE(readText(target), QByteArray("the old backup"));
    QCOMPARE(entriesButWines(dir->path()), QStringList{QStringLiteral("presets.syx")});
    QVERIFY(::SetFileAttributesW(wide(native), FILE_ATTRIBUTE_NORMAL));
}

void BackupTargetTest::folderIsRefused()
{
    const QString folder = dir->filePath(QStringLiteral("presets.syx"));
    QVERIFY(QDir().mkdir(folder));
    QString error;
    QVERIFY(!BackupTarget::check(folder, error));
    QVERIFY2(error.contains(QLatin1String("a folder")) && error.contains(folder),
             qPrintable(error));
    QVERIFY(!BackupTarget::write(folder, "the backup", error));
    QByteArray bytes;
    QVERIFY(!RegularFile::read(folder, PresetFile::FileBytes + 1, bytes, error));
    QVERIFY2(error.contains(QLatin1String("a folder")), qPrintable(error));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(entries(folder).isEmpty());
}

// A run killed between its write and its replace left a whole temporary; the next backup to the
// same file removes it, and nothing that merely looks alike.
void BackupTargetTest::removesOnlyLeftoversOfKilledRuns()
{
    QProcess ended;
    ended.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    QVERIFY(ended.waitForStarted());
    const qint64 gone = ended.processId();
    QVERIFY(ended.waitForFinished());
    QProcess running;
    running.start(QCoreApplication::applicationFilePath(), {QLatin1String(WaitArgument)});
    QVERIFY(running.waitForStarted());
    const QString target = dir->filePath(QStringLiteral("presets.syx"));
    const QString killed = target + QStringLiteral(".kelvane-%1.tmp").arg(gone);
    const QString runs = target + QStringLiteral(".kelvane-%1.tmp").arg(running.processId());
    const QString users = target + QStringLiteral(".kelvane-notes.tmp");
    const QString otherTarget = dir->filePath(QStringLiteral("other.syx.kelvane-%1.tmp").arg(gone));
    for (const QString& path : {killed, runs, users, otherTarget})
        QVERIFY(writeText(path, "left"));
    QString error;
    QVERIFY2(BackupTarget::check(target, error), qPrintable(error));
    running.kill();
    QVERIFY(running.waitForFinished());
    QVERIFY(!QFile::exists(killed));
    for (const QString& path : {runs, users, otherTarget})
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(!QFile::exists(target));
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], WaitArgument) == 0) {
        ::Sleep(INFINITE);
        return 0;
    }
    BackupTargetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BackupTargetTest_windows.moc"
