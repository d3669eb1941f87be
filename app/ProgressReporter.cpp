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
constexpr std::int64_t RedrawMs = 100;
constexpr int HeartbeatMs = 1000;
constexpr int Tenths = 10;
constexpr int Percent = 100;

} // namespace

ProgressReporter::ProgressReporter(std::FILE* out, bool isTerminal, Clock steady)
    : stream(out), terminal(isTerminal), clock(std::move(steady))
{
    sinceConstruction.start();
    if (!clock)
        clock = [this] { return sinceConstruction.elapsed(); };
    heartbeat.setInterval(HeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [this] { draw(false); });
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
    startMs = clock();
    estimate = TimeLeftEstimate(scale);
    estimate.start(0, startMs);
    task = name;
    total = count > 0 ? count : 1;
    done = 0;
    retries = 0;
    lastTenth = -1;
    lastDrawMs = -1;
    draw(false);
    heartbeat.start();
}

void ProgressReporter::update(int count, int retryCount)
{
    done = qBound(0, count, total);
    retries = retryCount;
    draw(false);
}

void ProgressReporter::note(const QString& message)
{
    if (barShown)
        write(QStringLiteral("\r\x1b[K"));
    write(message + QLatin1Char('\n'));
    barShown = false;
    // At once, not at the next step: the work may be waiting for an answer.
    if (terminal)
        draw(true);
}

void ProgressReporter::end(bool complete)
{
    heartbeat.stop();
    if (complete && !task.isEmpty() && done < total) {
        done = total;
        draw(true);
    }
    if (barShown)
        write(QStringLiteral("\n"));
    barShown = false;
    task.clear();
}

void ProgressReporter::draw(bool force)
{
    if (task.isEmpty())
        return;
    const std::int64_t now = clock();
    const int percent = static_cast<int>(static_cast<qint64>(done) * Percent / total);
    const int tenth = percent / Tenths;
    const std::int64_t wait = terminal ? RedrawMs : LogLineEveryMs;
    const bool due = lastDrawMs < 0 || now - lastDrawMs >= wait;
    if (!force && tenth == lastTenth && !due && !(terminal && done == total))
        return;
    lastTenth = tenth;
    lastDrawMs = now;
    const std::int64_t seconds = estimate.secondsLeft(done, total, now);
    const QString left = seconds < 0 ? QString() : TimeLeftEstimate::clockText(seconds);
    if (terminal)
        drawBar(percent, left);
    else
        drawLine(percent, left);
}

void ProgressReporter::drawLine(int percent, const QString& left)
{
    const QString line = left.isEmpty()
                             ? tr("%1: %2% (retries: %3)").arg(task).arg(percent).arg(retries)
                             : tr("%1: %2% (retries: %3), about %4 left")
                                   .arg(task)
                                   .arg(percent)
                                   .arg(retries)
                                   .arg(left);
    write(line + QLatin1Char('\n'));
}

void ProgressReporter::drawBar(int percent, const QString& left)
{
    const int filled = static_cast<int>(static_cast<qint64>(done) * BarWidth / total);
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(BarWidth - filled, QLatin1Char('.'));
    QString line = QStringLiteral("\r\x1b[K%1 [%2] %3%  ").arg(task, bar).arg(percent, 3) +
                   tr("retries: %1").arg(retries);
    if (!left.isEmpty())
        line += QStringLiteral("  ") + tr("%1 left").arg(left);
    write(line);
    barShown = true;
}

void ProgressReporter::write(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
