/*
 * Turns counts of finished work into a redrawn bar or log lines. begin() sets up a task and starts
 * the heartbeat; update() and the heartbeat's ticks then go through draw(), which decides whether
 * output is due and hands over to drawBar() or drawLine(). An empty task_ means that no work runs,
 * so draw() prints nothing before begin() or after end(). barShown_ tells note() and end() that
 * the cursor still stands on the bar's line.
 */
#include "ProgressReporter.h"

#include "ConsoleText.h"

#include <QCoreApplication>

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
    : stream_(out), terminal_(isTerminal), clock_(std::move(steady))
{
    sinceConstruction_.start();
    if (!clock_)
        clock_ = [this] { return sinceConstruction_.elapsed(); };
    heartbeat_.setInterval(HeartbeatMs);
    QObject::connect(&heartbeat_, &QTimer::timeout, &heartbeat_, [this] { draw(false); });
}

void ProgressReporter::begin(const QString& name, int count, const TimeLeftEstimate::Scale& scale)
{
    startMs_ = clock_();
    estimate_ = TimeLeftEstimate(scale);
    estimate_.start(0, startMs_);
    task_ = name;
    // At least 1, because the percentage and the bar's length are divided by it.
    total_ = count > 0 ? count : 1;
    done_ = 0;
    retries_ = QString::number(0);
    lastTenth_ = -1;
    // Negative makes the first draw due whatever the clock reads.
    lastDrawMs_ = -1;
    draw(false);
    heartbeat_.start();
}

void ProgressReporter::update(int count, int retryCount)
{
    done_ = qBound(0, count, total_);
    retries_ = QString::number(retryCount);
    draw(false);
}

void ProgressReporter::update(int count, const RetryCauses& retries)
{
    done_ = qBound(0, count, total_);
    retries_ = QString::number(retries.total());
    if (retries.total() > 0)
        retries_ += QStringLiteral(" — ") + retries.text();
    draw(false);
}

void ProgressReporter::note(const QString& message)
{
    if (barShown_)
        write(QStringLiteral("\r\x1b[K"));
    write(message + QLatin1Char('\n'));
    barShown_ = false;
    // At once, not at the next step: the work may be waiting for an answer.
    if (terminal_)
        draw(true);
}

void ProgressReporter::end(bool complete)
{
    heartbeat_.stop();
    // A count already at the total was drawn by update(), since 100% enters a new tenth.
    if (complete && !task_.isEmpty() && done_ < total_) {
        done_ = total_;
        draw(true);
    }
    if (barShown_)
        write(QStringLiteral("\n"));
    barShown_ = false;
    task_.clear();
}

void ProgressReporter::draw(bool force)
{
    if (task_.isEmpty())
        return;
    const std::int64_t now = clock_();
    // Widened before multiplying, as done_ * 100 can overflow an int. Rounds down: 199 of 200
    // gives 99, so 100 means complete.
    const int percent = static_cast<int>(static_cast<qint64>(done_) * Percent / total_);
    const int tenth = percent / Tenths;
    const std::int64_t wait = terminal_ ? RedrawMs : LogLineEveryMs;
    const bool due = lastDrawMs_ < 0 || now - lastDrawMs_ >= wait;
    // In a log, going from 19 to 20 of 50 (38% to 40%) enters tenth 4 and prints at once; 21 then
    // waits for the 30 s to pass.
    if (!force && tenth == lastTenth_ && !due && !(terminal_ && done_ == total_))
        return;
    lastTenth_ = tenth;
    lastDrawMs_ = now;
    const std::int64_t seconds = estimate_.secondsLeft(done_, total_, now);
    const QString left = seconds < 0 ? QString() : TimeLeftEstimate::clockText(seconds);
    if (terminal_)
        drawBar(percent, left);
    else
        drawLine(percent, left);
}

void ProgressReporter::drawLine(int percent, const QString& left)
{
    const QString line = left.isEmpty()
                             ? tr("%1: %2% (retries: %3)").arg(task_).arg(percent).arg(retries_)
                             : tr("%1: %2% (retries: %3), about %4 left")
                                   .arg(task_)
                                   .arg(percent)
                                   .arg(retries_)
                                   .arg(left);
    write(line + QLatin1Char('\n'));
}

void ProgressReporter::drawBar(int percent, const QString& left)
{
    // 45 of 100 gives 13 of the 30 cells, rounded down.
    const int filled = static_cast<int>(static_cast<qint64>(done_) * BarWidth / total_);
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(BarWidth - filled, QLatin1Char('.'));
    // Returns to the first column and erases the old line, so a shorter text leaves no remains.
    QString line = QStringLiteral("\r\x1b[K%1 [%2] %3%  ").arg(task_, bar).arg(percent, 3) +
                   tr("retries: %1").arg(retries_);
    if (!left.isEmpty())
        line += QStringLiteral("  ") + tr("%1 left").arg(left);
    write(line);
    barShown_ = true;
}

void ProgressReporter::write(const QString& text)
{
    ConsoleText::write(stream_, text);
}
