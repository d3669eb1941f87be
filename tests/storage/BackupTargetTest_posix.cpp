// What a backup may replace and how, and what a restore may read, on the real filesystem: only
// regular files, their mode (and for root their owner) kept, links kept, the system's own text
// for a failed write, and the leftovers of a killed run cleaned up.
#include "BackupTarget.h"
#include "FileText.h"
#include "PresetFile.h"
#include "RegularFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace
{

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool makeSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = native(path);
    if (fd < 0 || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A process id that surely belongs to no process: one of a child that has been reaped.
pid_t deadProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A user no account on the test machine has.
constexpr uid_t Stranger = 4242;

mode_t modeOf(const QString& path)
{
    struct stat info {
    };
    ::lstat(native(path).constData(), &info);
    return info.st_mode;
}

} // namespace

class BackupTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusesWhatIsNotAFile_data();
    void refusesWhatIsNotAFile();
    void keepsModeOwnerAndLinks();
    void removesOnlyLeftoversOfKilledRuns();
    void dropsSetIdAndStickyBits();
    void followsNoLinkAStrangerPlanted_data();
    void followsNoLinkAStrangerPlanted();
    void fullFilesystemGivesTheSystemsText();
    void readsOnlyRegularFiles();
    void aPipeSwappedInAfterTheLookIsNeitherReadNorWaitedOn();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString mounted;
};

void BackupTargetTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void BackupTargetTest::cleanup()
{
    if (!mounted.isEmpty())
        ::umount(native(mounted).constData());
    mounted.clear();
    dir.reset();
}

using Make = std::function<bool(const QString&)>;

void BackupTargetTest::refusesWhatIsNotAFile_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("device") << Make([](const QString& p) {
        return ::mknod(native(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }) << "a device" << true;
    QTest::newRow("fifo") << Make([](const QString& p) {
        return ::mkfifo(native(p).constData(), 0666) == 0;
    }) << "a named pipe (FIFO)"
                          << false;
    QTest::newRow("socket") << Make(makeSocket) << "a socket" << false;
    QTest::newRow("folder") << Make([](const QString& p) { return QDir().mkdir(p); }) << "a folder"
                            << false;
}

// Refused before anything is written, the thing itself left as it was, also behind a link.
void BackupTargetTest::refusesWhatIsNotAFile()
{
    QFETCH(Make, make);
    QFETCH(QString, kind);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("mknod needs root: the device node case runs only as root");
    const QString target = dir->filePath(QStringLiteral("target"));
    QVERIFY(make(target));
    const mode_t before = modeOf(target);
    const QString link = dir->filePath(QStringLiteral("link.syx"));
    QVERIFY(QFile::link(QStringLiteral("target"), link));
    for (const QString& path : {target, link}) {
        QString error;
        QVERIFY(!BackupTarget::check(path, error));
        QVERIFY2(error.contains(kind) && error.contains(path), qPrintable(error));
        QVERIFY(!BackupTarget::write(path, QByteArray(10, 'x'), error));
        QVERIFY2(error.contains(kind), qPrintable(error));
    }
    QCOMPARE(modeOf(target), before);
    QVERIFY((modeOf(link) & S_IFMT) == S_IFLNK);
    QCOMPARE(
        QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(),
        2);
}

void BackupTargetTest::keepsModeOwnerAndLinks()
{
    const QString real = dir->filePath(QStringLiteral("real.syx"));
    QVERIFY(writeText(real, "old"));
    QVERIFY(::chmod(native(real).constData(), 0640) == 0);
    // Root's replacement keeps another owner's file that owner's.
    const bool root = ::geteuid() == 0;
    constexpr uid_t OtherUser = 4242;
    constexpr gid_t OtherGroup = 4343;
    if (root)
        QVERIFY(::chown(native(real).constData(), OtherUser, OtherGroup) == 0);
    const QString link = dir->filePath(QStringLiteral("link.syx"));
    QVERIFY(QFile::link(QStringLiteral("real.syx"), link));
    QString error;
    QVERIFY2(BackupTarget::check(link, error), qPrintable(error));
    QVERIFY2(BackupTarget::write(link, "new", error), qPrintable(error));
    QCOMPARE(readText(real), QByteArray("new"));
    QCOMPARE(modeOf(real) & 07777, static_cast<mode_t>(0640));
    QVERIFY((modeOf(link) & S_IFMT) == S_IFLNK);
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    if (root) {
        struct stat info {
        };
        QVERIFY(::stat(native(real).constData(), &info) == 0);
        QCOMPARE(info.st_uid, OtherUser);
        QCOMPARE(info.st_gid, OtherGroup);
    }
    // A link to a file not there yet makes it, and stays a link.
    const QString dangling = dir->filePath(QStringLiteral("dangling.syx"));
    QVERIFY(QFile::link(QStringLiteral("later.syx"), dangling));
    QVERIFY2(BackupTarget::write(dangling, "first", error), qPrintable(error));
    QCOMPARE(readText(dir->filePath(QStringLiteral("later.syx"))), QByteArray("first"));
    QVERIFY((modeOf(dangling) & S_IFMT) == S_IFLNK);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::System).size(), 4);
}

// A run killed between its write and its rename left a whole temporary; the next backup to the
// same file removes it, and nothing that merely looks alike.
void BackupTargetTest::removesOnlyLeftoversOfKilledRuns()
{
    const QString target = dir->filePath(QStringLiteral("presets.syx"));
    const QString killed =
        target + QStringLiteral(".kelvane-%1.tmp").arg(static_cast<qint64>(deadProcess()));
    const QString running = target + QStringLiteral(".kelvane-%1.tmp").arg(::getppid());
    const QString users = target + QStringLiteral(".kelvane-notes.tmp");
    const QString otherTarget =
        dir->filePath(QStringLiteral("other.syx.kelvane-%1.tmp").arg(deadProcess()));
    // Named as ours, of a run that ended, but another user's: not ours to remove.
    const QString strangers =
        target + QStringLiteral(".kelvane-%1.tmp").arg(static_cast<qint64>(deadProcess()));
    for (const QString& path : {killed, running, users, otherTarget, strangers})
        QVERIFY(writeText(path, "left"));
    QStringList kept{running, users, otherTarget};
    if (::geteuid() == 0) {
        QVERIFY(::chown(native(strangers).constData(), Stranger, Stranger) == 0);
        kept << strangers;
    }
    QString error;
    QVERIFY2(BackupTarget::check(target, error), qPrintable(error));
    QVERIFY(!QFile::exists(killed));
    for (const QString& path : kept)
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(!QFile::exists(target));
}

// A preset file is no program: set-user-ID, set-group-ID and sticky bits of the old file are
// not given to the new one; its permissions are.
void BackupTargetTest::dropsSetIdAndStickyBits()
{
    const QString target = dir->filePath(QStringLiteral("presets.syx"));
    QVERIFY(writeText(target, "old"));
    QVERIFY(::chmod(native(target).constData(), 07754) == 0);
    QString error;
    QVERIFY2(BackupTarget::write(target, "new", error), qPrintable(error));
    QCOMPARE(readText(target), QByteArray("new"));
    QCOMPARE(modeOf(target) & 07777, static_cast<mode_t>(0754));
}

void BackupTargetTest::followsNoLinkAStrangerPlanted_data()
{
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<uid_t>("folderOwner");
    QTest::addColumn<uid_t>("linkOwner");
    QTest::addColumn<bool>("followed");
    const uid_t root = 0;
    QTest::newRow("a stranger's link in a sticky folder anyone writes to")
        << mode_t{01777} << root << Stranger << false;
    QTest::newRow("our own link there") << mode_t{01777} << root << root << true;
    QTest::newRow("the folder owner's link there") << mode_t{01777} << Stranger << Stranger << true;
    QTest::newRow("a stranger's link in a folder of theirs")
        << mode_t{0755} << Stranger << Stranger << true;
}

// Run as root, as in the attack: the link points at root's file; the kernel's own protection may
// be off (fs.protected_symlinks = 0), the backup still refuses, and root's file is unchanged.
void BackupTargetTest::followsNoLinkAStrangerPlanted()
{
    QFETCH(mode_t, folderMode);
    QFETCH(uid_t, folderOwner);
    QFETCH(uid_t, linkOwner);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("links and folders of another user need root: runs only as root");
    const QString roots = dir->filePath(QStringLiteral("root-only"));
    QVERIFY(writeText(roots, "root's own"));
    const QString folder = dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chmod(native(folder).constData(), folderMode) == 0);
    QVERIFY(::chown(native(folder).constData(), folderOwner, folderOwner) == 0);
    const QString link = folder + QStringLiteral("/presets.syx");
    QVERIFY(QFile::link(roots, link));
    QVERIFY(::lchown(native(link).constData(), linkOwner, linkOwner) == 0);
    QString error;
    QCOMPARE(BackupTarget::check(link, error), followed);
    QCOMPARE(BackupTarget::write(link, "the backup", error), followed);
    QCOMPARE(readText(roots), followed ? QByteArray("the backup") : QByteArray("root's own"));
    if (!followed)
        QVERIFY2(error.contains(link) && error.contains(QLatin1String("another user's")),
                 qPrintable(error));
    QVERIFY((modeOf(link) & S_IFMT) == S_IFLNK);
}

void BackupTargetTest::fullFilesystemGivesTheSystemsText()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root: the full filesystem case runs only as root");
    const QString folder = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    if (::mount("tmpfs", native(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    mounted = folder;
    const QString target = folder + QStringLiteral("/presets.syx");
    QVERIFY(writeText(target, "the old backup"));
    QString error;
    QVERIFY2(BackupTarget::check(target, error), qPrintable(error));
    QVERIFY(!BackupTarget::write(target, QByteArray(PresetFile::FileBytes, 'x'), error));
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) &&
                 error.contains(target),
             qPrintable(error));
    QCOMPARE(readText(target), QByteArray("the old backup"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("presets.syx")});
}

// A named pipe without a writer, a device and a folder are refused at once, none read from.
void BackupTargetTest::readsOnlyRegularFiles()
{
    const QString fifo = dir->filePath(QStringLiteral("pipe.syx"));
    QVERIFY(::mkfifo(native(fifo).constData(), 0600) == 0);
    const struct {
        QString path;
        const char* kind;
    } cases[] = {
        {fifo, "a named pipe (FIFO)"},
        {QStringLiteral("/dev/zero"), "a device"},
        {dir->path(), "a folder"},
    };
    for (const auto& c : cases) {
        // Not even opened: opening a device may do something of its own.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, native(c.path).constData(), IN_OPEN) >= 0);
        QByteArray bytes;
        QString error;
        QVERIFY(!RegularFile::read(c.path, PresetFile::FileBytes + 1, bytes, error));
        char event[sizeof(inotify_event) + NAME_MAX + 1];
        const ssize_t opened = ::read(watch, event, sizeof event);
        ::close(watch);
        QVERIFY2(opened < 0, c.kind);
        QVERIFY2(error.contains(QLatin1String(c.kind)) && error.contains(c.path),
                 qPrintable(error));
        QVERIFY(bytes.isEmpty());
    }
    const QString file = dir->filePath(QStringLiteral("small.syx"));
    QVERIFY(writeText(file, "abcdef"));
    QByteArray bytes;
    QString error;
    QVERIFY2(RegularFile::read(file, 4, bytes, error), qPrintable(error));
    QCOMPARE(bytes, QByteArray("abcd"));
}

// Whatever the first look saw, what is opened is looked at again, and opening never waits for
// a writer: a pipe put in its place between the two is refused, not read as an empty file, and
// never holds the read. The reads get a bound: one that waits fails the test, and is let go by
// a writer of the test's own, not left hanging.
void BackupTargetTest::aPipeSwappedInAfterTheLookIsNeitherReadNorWaitedOn()
{
    constexpr int Reads = 20000;
    const QString path = dir->filePath(QStringLiteral("presets.syx"));
    const QString pipe = dir->filePath(QStringLiteral("pipe"));
    QVERIFY(writeText(path, "regular"));
    QVERIFY(::mkfifo(native(pipe).constData(), 0600) == 0);
    std::atomic<bool> swapping{true};
    std::atomic<bool> finished{false};
    std::atomic<int> wrong{0};
    std::thread swapper([&] {
        while (swapping)
            ::renameat2(AT_FDCWD, native(path).constData(), AT_FDCWD, native(pipe).constData(),
                        RENAME_EXCHANGE);
    });
    std::thread reader([&] {
        for (int i = 0; i < Reads && wrong == 0; ++i) {
            QByteArray bytes;
            QString error;
            const bool right = RegularFile::read(path, PresetFile::FileBytes, bytes, error)
                                   ? bytes == "regular"
                                   : error.contains(QLatin1String("a named pipe (FIFO)"));
            if (!right)
                ++wrong;
        }
        finished = true;
    });
    const QDeadlineTimer patience(std::chrono::seconds(20));
    while (!finished && !patience.hasExpired())
        QTest::qSleep(10);
    const bool waited = !finished;
    swapping = false;
    swapper.join();
    while (!finished) {
        for (const QString& name : {path, pipe}) {
            const int fd = ::open(native(name).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QTest::qSleep(10);
    }
    reader.join();
    QVERIFY2(!waited, "a read waited on the pipe");
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(BackupTargetTest)
#include "BackupTargetTest_posix.moc"
