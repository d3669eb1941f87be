// The preset file: a standard .syx file of the 2,048 write-preset messages that put every program
// on the instrument, bank 0 program 0 first, in the bytes the instrument receives. Any SysEx
// librarian can send it as it is.
#pragma once

#include <QCoreApplication>

#include "PresetStore.h"
#include "Protocol.h"

#include <QByteArray>
#include <QString>

class PresetFile
{
    Q_DECLARE_TR_FUNCTIONS(PresetFile)

public:
    static constexpr int Messages = PresetStore::Programs;
    static constexpr int MessageBytes = Protocol::WritePresetLength;
    static constexpr qint64 FileBytes = static_cast<qint64>(Messages) * MessageBytes;

    static QByteArray encode(const PresetStore& store);
    // Checks every message before taking any: false, the store untouched and error naming the
    // first bad message and what is wrong with it.
    static bool decode(const QByteArray& bytes, PresetStore& store, QString& error);

    // Only from a regular file: anything else is refused at once, standard input included.
    static bool read(const QString& path, PresetStore& store, QString& error);
    // As BackupTarget writes: the old file is replaced only by a whole one of its kind.
    static bool write(const QString& path, const PresetStore& store, QString& error);
    // Whether write can put the file there, without leaving anything behind.
    static bool writable(const QString& path, QString& error);
};

static_assert(PresetFile::FileBytes == 681984, "2,048 messages of 333 bytes");
