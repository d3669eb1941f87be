// One piece of work of the command line, without a window, on the same transfer and exchange
// the window runs: it chooses the ports, connects, identifies the instrument and then updates
// it, or backs up or restores its presets. Progress goes to standard error, one summary line to
// standard output, and the result is the exit code.
#pragma once

#include "CommandLine.h"
#include "DeviceLink.h"
#include "FirmwareTransfer.h"
#include "PresetExchange.h"
#include "ProgressReporter.h"
#include "ReplyWatch.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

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

    bool event(QEvent* event) override;

private:
    int listPorts();
    bool choosePorts(QString& error);
    bool checkFile(QString& error);
    void connectDevice();
    void dispatch(ReplyResult result);
    void identified();
    void identifyUnanswered(int inARow);
    void startWork();
    void exchangeFinished(PresetExchange::Outcome outcome);
    void finish(int code, const QString& summary);

    CommandLine::Options options;
    DeviceLink link;
    FirmwareTransfer transfer{link};
    // The store of every preset is large; off the stack.
    std::unique_ptr<PresetExchange> exchange;
    ReplyWatch identifyWatch;
    ProgressReporter progress;
    QEventLoop loop;
    int inputDevice = -1;
    int outputDevice = -1;
    QString inputName;
    QString outputName;
    bool working = false;
    bool finished = false;
    int exitCode = Failed;
    QString summary;
};
