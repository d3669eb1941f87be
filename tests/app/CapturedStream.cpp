/*
 * Keeps output in a tmpfile, which closing deletes, and reads it back from the start.
 */
#include "CapturedStream.h"

CapturedStream::CapturedStream() : file_(std::tmpfile()) {}

CapturedStream::~CapturedStream()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

QByteArray CapturedStream::bytes() const
{
    // C requires repositioning between writing and reading one stream.
    std::rewind(file_);
    QByteArray bytes;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file_))
        bytes.append(chunk, static_cast<qsizetype>(n));
    return bytes;
}

QString CapturedStream::written() const
{
    return QString::fromUtf8(bytes());
}
