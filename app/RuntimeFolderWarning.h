// Qt looks for its runtime folder as the application starts and warns on standard error when
// XDG_RUNTIME_DIR is unset or not private, then falls back to a folder under /tmp. The updater
// keeps nothing there (its locks go to the machine's lock folder or one of their own, LockFolder),
// so the warning only alarms; this drops it and passes every other message on.
#pragma once

class RuntimeFolderWarning
{
public:
    // Before the application object is made; for the rest of the run.
    static void silence();
};
