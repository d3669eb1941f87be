// A test driver, not a second updater: one firmware update of an instrument through the device
// link and the port on the system's WinMM, for running under Wine against the simulated
// instrument. The window's FirmwareTransfer needs QObject and QTimer, which the stand-in
// Qt6Core.dll does not have, so the stop-and-wait is done here, step for step as there.
//
//   kelvane-transfer-driver IMAGE [PORT-NAME [REPLY-TIMEOUT-MS]]
//
// IMAGE is the firmware resource's file (app/data/kvposV2_4.bin); the input and output used are
// the first whose names contain PORT-NAME. Exit code: 0 when the instrument accepted the last
// block, 1 when it stopped answering, 2 when the update could not start.
#include "DeviceLink.h"
#include "PostedEvent.h"

#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

constexpr int ExitUpdated = 0;
constexpr int ExitSilent = 1;
constexpr int ExitNotStarted = 2;

// As the window's resource: the file starts with a header region that the device never gets
// (FirmwareTransfer's FirmwareSkippedBytes).
constexpr long FirmwareSkippedBytes = 0x12000;
// As the window's reply watch (ReplyWatch::DefaultTimeoutMs): far above any real round trip, so a
// late reply is never taken for the answer to a resend.
constexpr DWORD DefaultReplyTimeoutMs = 3000;
// As FirmwareTransfer::MaxSilentResends: resends after silence in a row before giving up.
constexpr int MaxSilentResends = 5;
// The identify request goes again after each time-out, as the window sends it again while it
// waits; the first MIDI use of a Wine process can take seconds.
constexpr int IdentifyTries = 10;
// The window lists at most this many devices per direction.
constexpr int MaxDevices = 100;

const char* DefaultPortName = "Kelvane+";

std::string utf8(const WCHAR* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// The link's texts are QStrings; what the driver prints goes through their UTF-16.
std::string utf8(const QString& text)
{
    if (text.isEmpty())
        return {};
    // data_ptr, as utf16() is no import of the port or the link.
    return utf8(reinterpret_cast<const WCHAR*>(text.data_ptr().data()),
                static_cast<int>(text.size()));
}

template <typename NameQuery>
int findDevice(const char* direction, const char* part, NameQuery name)
{
    for (int device = 0; device < MaxDevices; ++device) {
        const WCHAR* deviceName = name(device);
        if (deviceName == nullptr)
            break;
        const std::string text = utf8(deviceName, -1);
        if (text.find(part) != std::string::npos) {
            std::printf("%s %d: %s\n", direction, device, text.c_str());
            return device;
        }
    }
    std::printf("no %s device named like \"%s\"\n", direction, part);
    return -1;
}

// The image's bytes after the skipped region; 0 when the file cannot be read.
std::uint32_t loadImage(const char* path, std::uint8_t* image)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    std::size_t loaded = 0;
    if (std::fseek(file, FirmwareSkippedBytes, SEEK_SET) == 0)
        loaded = std::fread(image, 1, Protocol::ImageBytes, file);
    std::fclose(file);
    return static_cast<std::uint32_t>(loaded);
}

class Driver
{
public:
    explicit Driver(DWORD replyTimeout) : replyTimeout_(replyTimeout) {}

    bool open(const char* portName);
    bool identify();
    int update(std::uint32_t end);
    DeviceLink link;

private:
    // The next reply that decodes to something, or None when none came within the time-out.
    ReplyResult awaitReply();
    void sent(bool completed);

    DWORD replyTimeout_;
    std::uint32_t end_ = 0;
    bool finalAckPending_ = false;
    bool lastSentEndsBlock_ = false;
};

bool Driver::open(const char* portName)
{
    const int input =
        findDevice("input", portName, [this](int device) { return link.port.inputName(device); });
    const int output =
        findDevice("output", portName, [this](int device) { return link.port.outputName(device); });
    if (input < 0 || output < 0)
        return false;
    // The stand-in's queue hands the receiver back untouched; the driver is its only reader.
    link.port.setReceiver(reinterpret_cast<QObject*>(this));
    return link.openPorts(input, output);
}

ReplyResult Driver::awaitReply()
{
    const ULONGLONG deadline = GetTickCount64() + replyTimeout_;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message != PostedEventMessage)
                continue;
            std::unique_ptr<QEvent> event(reinterpret_cast<QEvent*>(message.lParam));
            ReplyResult result = ReplyResult::None;
            if (link.decodeEvent(event.get(), result) && result != ReplyResult::None)
                return result;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return ReplyResult::None;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_POSTMESSAGE);
    }
}

bool Driver::identify()
{
    for (int attempt = 0; attempt < IdentifyTries; ++attempt) {
        link.sendIdentify();
        if (awaitReply() == ReplyResult::DeviceInfo) {
            std::printf("serial %s, firmware %s, %s mode\n", utf8(link.serialText).c_str(),
                        utf8(DeviceLink::versionDisplayText(link.firmwareVersion)).c_str(),
                        link.splitMode ? "split" : "single");
            return true;
        }
    }
    std::printf("no identify reply\n");
    return false;
}

// As FirmwareTransfer::messageSent: the transfer's end is the completion of the block that ends
// at the image's end (the window's last progress step), and the update is done only when the
// device accepts a message that ends a block after it.
void Driver::sent(bool completed)
{
    lastSentEndsBlock_ = link.splitPhase == 0;
    if (completed && link.blockCursor >= end_)
        finalAckPending_ = true;
}

// Stop-and-wait as FirmwareTransfer: the next message on each acceptance, the block again on each
// rejection (the decoding counts it), the current block from its first message after a time-out.
int Driver::update(std::uint32_t end)
{
    end_ = end;
    int silentInARow = 0;
    sent(link.startTransfer());
    for (;;) {
        const ReplyResult reply = awaitReply();
        switch (reply) {
        case ReplyResult::BlockAck24:
        case ReplyResult::BlockAck25:
            silentInARow = 0;
            if (finalAckPending_ && lastSentEndsBlock_)
                return ExitUpdated;
            sent(link.nextBlock());
            break;
        case ReplyResult::BlockNack512:
            silentInARow = 0;
            sent(link.writeBlock512(false));
            break;
        case ReplyResult::BlockNack256:
            silentInARow = 0;
            sent(link.writeBlock256(false));
            break;
        case ReplyResult::None:
            if (++silentInARow > MaxSilentResends)
                return ExitSilent;
            ++link.retryCount;
            std::printf("no reply at 0x%05x, block sent again\n",
                        static_cast<unsigned>(link.blockCursor));
            sent(link.resendBlock());
            break;
        default:
            break;
        }
    }
}

// Wine's ALSA MIDI thread may crash while the DLLs detach at a normal exit; the ports are closed
// by then, so the process ends without detaching.
[[noreturn]] void finish(Driver& driver, int code)
{
    driver.link.port.close();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr,
                     "usage: kelvane-transfer-driver IMAGE [PORT-NAME [REPLY-TIMEOUT-MS]]\n");
        return ExitNotStarted;
    }
    SetConsoleOutputCP(CP_UTF8);
    // The queue that the stand-in's postEvent posts to exists once the thread asks for a message.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

    const char* portName = argc > 2 ? argv[2] : DefaultPortName;
    const long timeout = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    Driver driver(timeout > 0 ? static_cast<DWORD>(timeout) : DefaultReplyTimeoutMs);

    const std::uint32_t end = loadImage(argv[1], driver.link.imageBuffer());
    // The writer only ends at a block's end.
    if (end == 0 || end % Protocol::Block512.blockBytes != 0) {
        std::printf("cannot read a firmware image from %s\n", argv[1]);
        return ExitNotStarted;
    }
    if (!driver.open(portName) || !driver.identify())
        finish(driver, ExitNotStarted);

    const ULONGLONG started = GetTickCount64();
    const int result = driver.update(end);
    const ULONGLONG seconds = (GetTickCount64() - started) / 1000;
    if (result == ExitUpdated)
        std::printf("transfer successful, %d retries, %llu s\n",
                    static_cast<int>(driver.link.retryCount), seconds);
    else
        std::printf("the instrument stopped answering at 0x%05x\n",
                    static_cast<unsigned>(driver.link.blockCursor));
    finish(driver, result);
}
