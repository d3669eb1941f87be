/*
 * Words both retry counts in one phrase, even when one is zero.
 */
#include "RetryCauses.h"

QString RetryCauses::text() const
{
    return tr("%1 rejected, %2 resent after a silence").arg(rejected).arg(resent);
}
