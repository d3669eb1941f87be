// A stream for a reporter to write to, in a temporary file, and what it wrote there.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

class CapturedStream
{
public:
    CapturedStream();
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* get() const { return file_; }
    // Everything written to it so far, as bytes and as the UTF-8 text it must be.
    QByteArray bytes() const;
    QString written() const;

private:
    std::FILE* file_;
};
