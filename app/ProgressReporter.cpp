#include "ProgressReporter.h"

#include <QCoreApplication>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{

constexpr int BarWidth = 30;
// A terminal is redrawn at most this often; every tenth is drawn regardless.
constexpr qint64 RedrawMs = 100;
constexpr int Tenths = 10;
constexpr int Percent = 100;

} // namespace

ProgressReporter::ProgressReporter(std::FILE* out, bool isTerminal)
    : stream(out), terminal(isTerminal)
{
}

ProgressReporter ProgressReporter::forStandardError()
{
#ifdef _WIN32
    return ProgressReporter(stderr, _isatty(_fileno(stderr)) != 0);
#else
    return ProgressReporter(stderr, isatty(fileno(stderr)) != 0);
#endif
}

void ProgressReporter::begin(const QString& name, int count, const TimeLeftEstimate::Scale& scale)
{
    estimate = TimeLeftEstimate(scale);
    estimate.start(0, 0);
    task = name;
    total = count > 0 ? count : 1;
    done = 0;
    retries = 0;
    lastTenth = -1;
    lastDrawMs = -1;
    clock.start();
    draw();
}

void ProgressReporter::update(int count, int retryCount)
{
    done = qBound(0, count, total);
    retries = retryCount;
    draw();
}

void ProgressReporter::note(const QString& message)
{
    if (barShown)
        write(QStringLiteral("\r\x1b[K"));
    write(message + QLatin1Char('\n'));
    barShown = false;
    // At once, not at the next step: the work may be waiting for an answer.
    lastDrawMs = -1;
    if (terminal && !task.isEmpty())
        draw();
}

void ProgressReporter::end()
{
    if (barShown)
        write(QStringLiteral("\n"));
    barShown = false;
    task.clear();
}

void ProgressReporter::draw()
{
    if (task.isEmpty())
        return;
    const int percent = static_cast<int>(static_cast<qint64>(done) * Percent / total);
    const int tenth = percent / Tenths;
    if (!terminal) {
        if (tenth == lastTenth)
            return;
        lastTenth = tenth;
        write(tr("%1: %2% (retries: %3)").arg(task).arg(percent).arg(retries) + QLatin1Char('\n'));
        return;
    }
    const qint64 now = clock.elapsed();
    if (tenth == lastTenth && lastDrawMs >= 0 && now - lastDrawMs < RedrawMs && done < total)
        return;
    lastTenth = tenth;
    lastDrawMs = now;
    const int filled = static_cast<int>(static_cast<qint64>(done) * BarWidth / total);
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(BarWidth - filled, QLatin1Char('.'));
    write(QStringLiteral("\r\x1b[K%1 [%2] %3%  ").arg(task, bar).arg(percent, 3) +
          tr("retries: %1").arg(retries) + QStringLiteral("  ") + timeLeft());
    barShown = true;
}

QString ProgressReporter::timeLeft() const
{
    const std::int64_t seconds = estimate.secondsLeft(done, total, clock.elapsed());
    if (seconds < 0)
        return QString();
    return tr("%1 left").arg(TimeLeftEstimate::clockText(seconds));
}

void ProgressReporter::write(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
