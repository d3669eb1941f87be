// The preset file: its bytes against an encoding made with the simulated instrument's own
// packing, every kind of bad file refused whole with the first bad message named, whether
// decoded from memory or read from a file, and a write that replaces a file only when complete.
#include "PresetFile.h"
#include "PackedGroups.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace
{

constexpr int MessageBytes = 333;

std::unique_ptr<PresetStore> randomStore(std::uint32_t seed)
{
    auto store = std::make_unique<PresetStore>();
    std::mt19937 random(seed);
    for (std::uint8_t& byte : store->bytes)
        byte = static_cast<std::uint8_t>(random());
    return store;
}

// What the instrument would be sent for each program: bank 0's byte 128 two below the store's.
QByteArray expectedFile(const PresetStore& store)
{
    QByteArray file;
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            std::uint8_t data[256];
            std::memcpy(data, store.program(bank, program), sizeof data);
            if (bank == 0)
                data[128] = static_cast<std::uint8_t>(data[128] - 2);
            std::uint8_t packed[320];
            sim::packGroups(data, sizeof data, packed);
            const char head[] = {'\xF0',
                                 0,
                                 0x11,
                                 0x22,
                                 0x02,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0x02,
                                 static_cast<char>(program),
                                 static_cast<char>(bank)};
            file.append(head, sizeof head);
            file.append(reinterpret_cast<const char*>(packed), sizeof packed);
            file.append('\xF7');
        }
    return file;
}

} // namespace

class PresetFileTest : public QObject
{
    Q_OBJECT

private slots:
    void encodesWhatTheInstrumentIsSent();
    void badFilesRefusedWhole_data();
    void badFilesRefusedWhole();
    void writeReplacesOnlyWhenComplete();
};

void PresetFileTest::encodesWhatTheInstrumentIsSent()
{
    auto store = randomStore(3);
    store->program(0, 7)[128] = 0x01; // sent as 0xFF
    const QByteArray bytes = PresetFile::encode(*store);
    QCOMPARE(bytes.size(), 681984);
    QVERIFY(bytes == expectedFile(*store));

    PresetStore decoded;
    QString error;
    QVERIFY2(PresetFile::decode(bytes, decoded, error), qPrintable(error));
    QVERIFY(std::memcmp(decoded.bytes, store->bytes, PresetStore::TotalBytes) == 0);
}

void PresetFileTest::badFilesRefusedWhole_data()
{
    QTest::addColumn<std::function<void(QByteArray&)>>("spoil");
    QTest::addColumn<QString>("named");

    using Spoil = std::function<void(QByteArray&)>;
    const int at = 130 * MessageBytes; // message 130: bank 1, program 2
    QTest::newRow("empty") << Spoil([](QByteArray& f) { f.clear(); }) << "message 0 ";
    QTest::newRow("cut inside a message")
        << Spoil([](QByteArray& f) { f.chop(1); }) << "message 2047 (bank 15, program 127) is cut";
    QTest::newRow("cut at a message's end")
        << Spoil([](QByteArray& f) { f.chop(5 * MessageBytes); }) << "message 2043 ";
    QTest::newRow("no F0") << Spoil([&](QByteArray& f) { f[at] = 0x00; }) << "message 130 ";
    QTest::newRow("other maker") << Spoil([&](QByteArray& f) { f[at + 2] = 0x12; })
                                 << "message 130 (bank 1, program 2) does not start";
    QTest::newRow("wrong command") << Spoil([&](QByteArray& f) { f[at + 9] = 0x01; })
                                   << "message 130 (bank 1, program 2) has the command 0x01";
    QTest::newRow("a byte short") << Spoil([&](QByteArray& f) { f.remove(at + 40, 1); })
                                  << "message 130 (bank 1, program 2) is 332 bytes long";
    QTest::newRow("a byte long") << Spoil([&](QByteArray& f) { f.insert(at + 40, '\x01'); })
                                 << "message 130 (bank 1, program 2) is 334 bytes long";
    QTest::newRow("program out of order")
        << Spoil([&](QByteArray& f) { f[at + 10] = 3; })
        << "message 130 (bank 1, program 2) is for bank 1, program 3";
    QTest::newRow("bank out of order") << Spoil([&](QByteArray& f) { f[at + 11] = 0; })
                                       << "message 130 (bank 1, program 2) is for bank 0";
    QTest::newRow("top-bit byte") << Spoil([&](QByteArray& f) { f[at + 200] = '\x90'; })
                                  << "message 130 (bank 1, program 2) holds the byte 0x90";
    QTest::newRow("group's unused bits")
        << Spoil([&](QByteArray& f) { f[at + 12 + 4] = 0x10; })
        << "message 130 (bank 1, program 2) has a packed group (0)";
    QTest::newRow("no F7") << Spoil([&](QByteArray& f) { f.remove(at + MessageBytes - 1, 1); })
                           << "message 130 (bank 1, program 2) is cut off: it has no F7";
    QTest::newRow("goes on") << Spoil([](QByteArray& f) { f.append('\xF0'); }) << "goes on";
    QTest::newRow("one byte after the last message")
        << Spoil([](QByteArray& f) { f.append('\xF7'); }) << "goes on after the last";
}

void PresetFileTest::badFilesRefusedWhole()
{
    QFETCH(std::function<void(QByteArray&)>, spoil);
    QFETCH(QString, named);
    auto store = randomStore(4);
    QByteArray bytes = PresetFile::encode(*store);
    spoil(bytes);

    auto target = randomStore(5);
    auto before = std::make_unique<PresetStore>(*target);
    QString error;
    QVERIFY(!PresetFile::decode(bytes, *target, error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QVERIFY(std::memcmp(target->bytes, before->bytes, PresetStore::TotalBytes) == 0);

    // The same bytes as a file the user opens.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("presets.syx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    error.clear();
    QVERIFY(!PresetFile::read(path, *target, error));
    QVERIFY2(error.contains(path) && error.contains(named), qPrintable(error));
    QVERIFY(std::memcmp(target->bytes, before->bytes, PresetStore::TotalBytes) == 0);
}

void PresetFileTest::writeReplacesOnlyWhenComplete()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("presets.syx"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    auto store = randomStore(6);
    QString error;
    QVERIFY2(PresetFile::writable(path, error), qPrintable(error));
    QVERIFY2(PresetFile::write(path, *store, error), qPrintable(error));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == PresetFile::encode(*store));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("presets.syx")});

    auto read = std::make_unique<PresetStore>();
    QVERIFY2(PresetFile::read(path, *read, error), qPrintable(error));
    QVERIFY(std::memcmp(read->bytes, store->bytes, PresetStore::TotalBytes) == 0);

    const QString nowhere = dir.filePath(QStringLiteral("missing/presets.syx"));
    QVERIFY(!PresetFile::writable(nowhere, error));
    QVERIFY(error.contains(nowhere));
    QVERIFY(!PresetFile::write(nowhere, *store, error));
    QVERIFY(!PresetFile::read(nowhere, *read, error));
    QVERIFY(error.contains(nowhere));
}

QTEST_GUILESS_MAIN(PresetFileTest)
#include "PresetFileTest.moc"
