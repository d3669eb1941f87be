// Not a test: a program that holds an InterruptGuard for a piece of work, wired as the runner
// wires it, for InterruptGuardTest to signal. Arguments: the work (none, update, backup,
// restore) and what it does on interrupted(): "end" closes and ends as the runner does, "hang"
// never ends, as a port that does not close.
#include "ConsoleText.h"
#include "InterruptGuard.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const struct {
        const char* name;
        InterruptGuard::Work work;
    } works[] = {{"none", InterruptGuard::Work::None},
                 {"update", InterruptGuard::Work::Update},
                 {"backup", InterruptGuard::Work::Backup},
                 {"restore", InterruptGuard::Work::Restore}};
    InterruptGuard guard;
    for (const auto& work : works) {
        if (std::strcmp(argv[1], work.name) == 0)
            // A name beyond ASCII: the line must reach a Windows console as written.
            guard.setWork(work.work, QString::fromUtf8("Klänge — Bühne.syx"), [] {
                return InterruptGuard::Done{512, 2048};
            });
    }
    const bool hang = std::strcmp(argv[2], "hang") == 0;
    QObject::connect(&guard, &InterruptGuard::interrupted, &application,
                     [&](int code, const QString& text) {
                         std::fputs("ports closed\n", stdout);
                         std::fflush(stdout);
                         if (hang)
                             return;
                         ConsoleText::write(stderr, text + QLatin1Char('\n'));
                         QCoreApplication::exit(code);
                     });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
