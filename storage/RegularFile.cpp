/*
 * Builds the refusal sentence shared by both platform versions of read.
 */
#include "RegularFile.h"

QString RegularFile::refusal(const QString& path, const QString& kind)
{
    return tr("cannot use %1: it is %2, not a regular file").arg(path, kind);
}
