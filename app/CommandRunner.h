// One piece of work of the command line, without a window, on the same connection the window
// runs: it chooses the ports, connects, identifies the instrument and then updates it, or backs
// up or restores its presets. Progress goes to standard error, one summary line to standard
// output, and the result is the exit code.
#pragma once

#include "CommandLine.h"
#include "DeviceConnection.h"
#include "DeviceLink.h"
#include "InterruptGuard.h"
#include "LogLanguage.h"
#include "PresetExchange.h"
#include "ProgressReporter.h"
#include "WorkStop.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CommandRunner : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { Done = 0, Failed = 1, BadUsage = 2 };

    explicit CommandRunner(const CommandLine::Options& options);
    ~CommandRunner() override;

    // Runs the work to its end; the exit code.
    int run();

private:
    int listPorts();
    // Done, or the exit code, with error saying why.
    int choosePorts(QString& error);
    bool checkFile(QString& error);
    void connectDevice();
    void identified();
    void identifyUnanswered(bool givenUp);
    void startWork();
    void updateSucceeded(std::int32_t retries);
    void readBackEnded(bool answered);
    LogLanguage::Text readBackSummary(bool answered) const;
    void exchangeFinished(PresetExchange::Outcome outcome);
    LogLanguage::Text restoreSummary(const LogLanguage::Text& outcome) const;
    // The summary is rendered for the user and, in English, for the log.
    void finish(int code, const LogLanguage::Text& summary);
    SessionLog::Work loggedWork() const;
    // A check before anything is sent: Done, or the exit code of its refusal, which is printed
    // and logged.
    int refuse(const std::function<int(QString&)>& check);

    CommandLine::Options options_;
    DeviceLink link_;
    // The store of every preset is large; off the stack. It closes the ports before the link
    // goes.
    std::unique_ptr<DeviceConnection> connection_;
    ProgressReporter progress_;
    InterruptGuard interruptGuard_;
    QEventLoop loop_;
    int inputDevice_ = -1;
    int outputDevice_ = -1;
    QString inputName_;
    QString outputName_;
    bool working_ = false;
    bool finished_ = false;
    int exitCode_ = Failed;
    QString summary_;
    std::int32_t retries_ = 0;
    // The update succeeded; the instrument is being asked what it now runs.
    bool readingBack_ = false;
};
