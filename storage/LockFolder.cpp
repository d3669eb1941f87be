/*
 * Prefers the shared folder; a refusal there is no failure, since notShared keeps the reason and
 * findOwn decides.
 */
#include "LockFolder.h"

bool LockFolder::find(const QString& shared, Choice& choice, QString& error)
{
    choice = {};
    if (!shared.isEmpty()) {
        choice.notShared = sharedProblem(shared);
        if (choice.notShared.isEmpty()) {
            choice.folder = shared;
            return true;
        }
    }
    return findOwn(choice.folder, error);
}
