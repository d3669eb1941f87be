// A stream for a reporter to write to, in a temporary file, and what it wrote there.
#pragma once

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
    // Everything written to it so far.
    QString written() const;

private:
    std::FILE* file_;
};
