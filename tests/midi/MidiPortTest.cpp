// Names, open, close and send against the fake platform.
#include "PortFixture.h"

#include "winmm/OtherWriters.h"

#include <numeric>
#include <optional>
#include <string>
#include <thread>

using fakewinmm::Function;
using F = fakewinmm::Function;

namespace
{

// Drops everything but the function from a call log and keeps the order, so a test can compare a
// whole sequence at once and check handles, sizes and results separately.
std::vector<Function> functions(const std::vector<fakewinmm::Call>& calls)
{
    std::vector<Function> out;
    for (const auto& c : calls)
        out.push_back(c.function);
    return out;
}

std::string describe(const std::vector<Function>& fs)
{
    std::string s;
    for (Function f : fs)
        s += std::string(fakewinmm::name(f)) + " ";
    return s;
}

// The expected list may be written as single functions, as one ready vector, or as an empty
// vector, since all three fit inside the braces. Commas between the expected functions are
// absorbed by the variadic part, but the first argument must not contain a bare comma. The log is
// evaluated once, so a call to fakewinmm::calls() can be passed directly.
#define EXPECT_FUNCTIONS(actual, ...)                                                              \
    do {                                                                                           \
        const std::vector<Function> expected_{__VA_ARGS__};                                        \
        const std::vector<Function> actual_ = functions(actual);                                   \
        EXPECT_EQ(actual_, expected_)                                                              \
            << "actual:   " << describe(actual_) << "\nexpected: " << describe(expected_);         \
    } while (false)

// Repeats the sequence as a unit: {A, B} twice gives A, B, A, B and not A, A, B, B. For input
// buffers this means each one is prepared and queued before the next is prepared. Zero times gives
// an empty list.
std::vector<Function> repeated(std::vector<Function> once, int times)
{
    std::vector<Function> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), once.begin(), once.end());
    return out;
}

// The first list is taken by value and extended, so shared constants such as closeInput can be
// passed in without being changed for later tests.
std::vector<Function> concat(std::vector<Function> a, const std::vector<Function>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every input buffer prepared and queued before the input starts.
const std::vector<Function> openBoth = concat(
    concat({F::InOpen}, repeated({F::InPrepareHeader, F::InAddBuffer}, MidiPort::InputBufferCount)),
    {F::InStart, F::OutOpen});

// Every buffer the reset hands back unprepared before the input closes.
const std::vector<Function> closeInput = concat(
    concat({F::InStop, F::InReset}, repeated({F::InUnprepareHeader}, MidiPort::InputBufferCount)),
    {F::InClose});

// Holds only when no sent message is waiting for release. With messages outstanding, their
// unprepare calls come between the reset and the close.
const std::vector<Function> closeOutput{F::OutReset, F::OutClose};

// WCHAR is wchar_t on Windows and char16_t elsewhere, UTF-16 on both.
std::u16string toString(const WCHAR* name)
{
    return name ? std::u16string(reinterpret_cast<const char16_t*>(name))
                : std::u16string(u"<null>");
}

} // namespace

using PortNames = PortFixture;

TEST_F(PortNames, ListsEveryDeviceUntilTheFirstFailure)
{
    // The name field of the capability records holds 32 units including the terminator, so these
    // 40 come back as the first 31.
    const std::u16string longName(40, u'x');
    fakewinmm::setInputDevices({u"In A", u"In B", longName});
    fakewinmm::setOutputDevices({u"Out A"});

    struct Case {
        const char* what;
        // A pointer to member lets input and output queries share one table and one loop.
        const WCHAR* (MidiPort::*query)(int);
        int device;
        std::u16string expected;
    };
    const Case cases[] = {
        {"first input", &MidiPort::inputName, 0, u"In A"},
        {"second input", &MidiPort::inputName, 1, u"In B"},
        {"long name cut to the record", &MidiPort::inputName, 2, std::u16string(31, u'x')},
        {"past the last input", &MidiPort::inputName, 3, u"<null>"},
        {"no row selected", &MidiPort::inputName, -1, u"<null>"},
        {"first output", &MidiPort::outputName, 0, u"Out A"},
        {"past the last output", &MidiPort::outputName, 1, u"<null>"},
        {"negative output", &MidiPort::outputName, -1, u"<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toString((port.get()->*c.query)(c.device)), c.expected) << c.what;

    // The log holds only capability queries here, so whatever is not an input query must be an
    // output one. The two records differ in size, and each call has to pass the size of its own.
    for (const auto& call : fakewinmm::calls()) {
        EXPECT_EQ(call.size,
                  call.function == F::InGetDevCaps ? sizeof(MIDIINCAPSW) : sizeof(MIDIOUTCAPSW));
    }
}

TEST_F(PortNames, AFailedQueryReturnsNull)
{
    for (auto [f, query] : {std::pair{F::InGetDevCaps, &MidiPort::inputName},
                            std::pair{F::OutGetDevCaps, &MidiPort::outputName}}) {
        // The armed failure is used up by the first query. The second must find the name again,
        // which shows that the port does not remember a device as missing after one refusal.
        fakewinmm::failNext(f, MMSYSERR_NODRIVER);
        EXPECT_EQ((port.get()->*query)(0), nullptr) << fakewinmm::name(f);
        EXPECT_NE((port.get()->*query)(0), nullptr) << fakewinmm::name(f);
    }
}

using PortOpen = PortFixture;

TEST_F(PortOpen, QueuesEveryInputBufferBeforeStartingThenOpensOutput)
{
    ASSERT_TRUE(port->open(0, 0));
    const auto calls = fakewinmm::calls();
    EXPECT_FUNCTIONS(calls, openBoth);

    // The first and last entries can be taken as the two open calls because the sequence checked
    // just above starts with InOpen and ends with OutOpen.
    const auto& inOpen = calls.front();
    EXPECT_EQ(inOpen.device, 0u);
    EXPECT_EQ(inOpen.flags, static_cast<DWORD>(CALLBACK_FUNCTION));
    EXPECT_EQ(inOpen.callback, reinterpret_cast<DWORD_PTR>(&MidiPort::inputCallback));
    // WinMM passes this value back to the static callback, which has no other argument that
    // identifies the port. The port's address must therefore stay valid for as long as the input
    // is open.
    EXPECT_EQ(inOpen.instance, reinterpret_cast<DWORD_PTR>(port.get()));
    // Nothing of the output needs the platform's thread: sent messages are looked for.
    const auto& outOpen = calls.back();
    EXPECT_EQ(outOpen.flags, static_cast<DWORD>(CALLBACK_NULL));
    EXPECT_EQ(outOpen.callback, 0u);

    for (const auto& c : calls) {
        if (c.function == F::InPrepareHeader || c.function == F::InAddBuffer) {
            EXPECT_EQ(c.handle, inOpen.handle);
            EXPECT_EQ(c.size, sizeof(MIDIHDR));
        }
    }
    // Queued buffers are the platform's; their shape is read while it holds them.
    for (const auto& c : fakewinmm::calls(F::InAddBuffer)) {
        EXPECT_EQ(c.header->dwBufferLength, MidiPort::InputBufferSize);
        EXPECT_EQ(c.header->dwBytesRecorded, 0u);
        EXPECT_NE(c.header->lpData, nullptr);
    }
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
    EXPECT_EQ(port->inputHandle.load(), fakewinmm::openInputHandle());
    EXPECT_EQ(port->outputHandle, fakewinmm::openOutputHandle());
    EXPECT_FALSE(port->closing.load());
}

TEST_F(PortOpen, DeviceNumbersReachThePlatformUnchanged)
{
    fakewinmm::setInputDevices({u"0", u"1", u"2", u"3"});
    fakewinmm::setOutputDevices({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7"});
    // The lists hold four inputs and eight outputs, so {4, 8} is one past the end of both, and -1
    // turns into 0xFFFFFFFF, the value of MIDI_MAPPER. The port passes them all on without a range
    // check of its own and leaves the refusal to the platform.
    const std::pair<int, int> cases[] = {{0, 0}, {3, 7}, {-1, 2}, {1, -1}, {-1, -1}, {4, 8}};
    for (auto [in, out] : cases) {
        fakewinmm::clearCalls();
        // The result is ignored because only the numbers passed on matter here. From the second
        // round on, the log may also hold the calls that close the previous ports, which is why
        // the checks filter by function.
        port->open(in, out);
        ASSERT_EQ(fakewinmm::calls(F::InOpen).size(), 1u);
        ASSERT_EQ(fakewinmm::calls(F::OutOpen).size(), 1u);
        EXPECT_EQ(fakewinmm::calls(F::InOpen)[0].device, static_cast<UINT>(in));
        EXPECT_EQ(fakewinmm::calls(F::OutOpen)[0].device, static_cast<UINT>(out));
    }
    EXPECT_EQ(static_cast<UINT>(-1), 0xFFFFFFFFu);
}

TEST_F(PortOpen, AFailedSideLeavesTheOtherOpenUntilTheNextClose)
{
    struct Case {
        const char* what;
        bool inputFails;
        bool outputFails;
        // Opening succeeds only when both sides do, yet a false result does not mean that nothing
        // is open: the side that worked stays open and still needs a close.
        bool result;
        std::vector<Function> close;
    };
    const Case cases[] = {
        {"both open", false, false, true, concat(closeInput, closeOutput)},
        {"input refused", true, false, false, closeOutput},
        {"output refused", false, true, false, closeInput},
        {"both refused", true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake can be reset here because each round ends with the port closed, so the port
        // holds no handle from the state being wiped.
        fakewinmm::reset();
        if (c.inputFails)
            fakewinmm::failNext(F::InOpen, MMSYSERR_ALLOCATED);
        if (c.outputFails)
            fakewinmm::failNext(F::OutOpen, MMSYSERR_ALLOCATED);

        EXPECT_EQ(port->open(0, 0), c.result);
        const auto calls = fakewinmm::calls();
        if (c.inputFails) {
            // Nothing else is done for a refused input: no buffer, no start.
            EXPECT_FUNCTIONS(calls, F::InOpen, F::OutOpen);
            EXPECT_EQ(port->inputHandle.load(), nullptr);
        }
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), c.inputFails ? 0 : MidiPort::InputBufferCount);
        EXPECT_EQ(fakewinmm::openInputPorts(), c.inputFails ? 0 : 1);
        EXPECT_EQ(fakewinmm::openOutputPorts(), c.outputFails ? 0 : 1);

        // Cleared after opening, so that the sequence compared below consists of the close alone.
        fakewinmm::clearCalls();
        port->close();
        EXPECT_FUNCTIONS(fakewinmm::calls(), c.close);
        EXPECT_EQ(fakewinmm::openInputPorts(), 0);
        EXPECT_EQ(fakewinmm::openOutputPorts(), 0);
        // Closing raises the flag only when there was an input to close. The first row leaves it
        // true, so the false expected in the "input refused" row also shows that the flag does not
        // carry over from the previous session.
        EXPECT_EQ(port->closing.load(), !c.inputFails);
        drain();
        // The reset hands back every queued buffer with nothing recorded in it. Even after pending
        // events are handled, none of them may show up as an empty message.
        EXPECT_TRUE(receiver.messages.empty());
    }
}

TEST_F(PortOpen, ReopeningClosesTheOldInputThenTheOldOutputFirst)
{
    ASSERT_TRUE(port->open(0, 0));
    // The old handles are copied out of the log before it is cleared, since they are needed to
    // tell the old session's calls from the new one's.
    const std::uintptr_t oldIn = fakewinmm::calls(F::InOpen)[0].handle;
    const std::uintptr_t oldOut = fakewinmm::calls(F::OutOpen)[0].handle;
    fakewinmm::clearCalls();

    ASSERT_TRUE(port->open(0, 0));
    const auto calls = fakewinmm::calls();
    EXPECT_FUNCTIONS(calls, concat(concat(closeInput, closeOutput), openBoth));
    // The closing calls come first in the log, so their positions follow from the list sizes: the
    // first closeInput.size() entries belong to the old input and the next closeOutput.size() to
    // the old output. What comes after belongs to the new session.
    for (std::size_t i = 0; i < closeInput.size(); ++i)
        EXPECT_EQ(calls[i].handle, oldIn) << fakewinmm::name(calls[i].function);
    for (std::size_t i = closeInput.size(); i < closeInput.size() + closeOutput.size(); ++i)
        EXPECT_EQ(calls[i].handle, oldOut) << fakewinmm::name(calls[i].function);
    EXPECT_NE(port->inputHandle.load(), reinterpret_cast<HMIDIIN>(oldIn));
    EXPECT_FALSE(port->closing.load());
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
}

TEST_F(PortOpen, ARefusedInputBufferIsReleasedAndTheQueueStaysShort)
{
    struct Case {
        const char* what;
        Function refused;
        std::vector<Function> firstBuffer;
    };
    // A refused prepare leaves nothing to undo. A refused add leaves a prepared header that the
    // platform never queued, so no reset will hand it back and it has to be unprepared on the
    // spot.
    const Case cases[] = {
        {"prepare refused", F::InPrepareHeader, {F::InPrepareHeader}},
        {"add refused", F::InAddBuffer, {F::InPrepareHeader, F::InAddBuffer, F::InUnprepareHeader}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        fakewinmm::failNext(c.refused, MMSYSERR_NOMEM);
        // One refused buffer does not make the open fail; the input runs with the remaining ones,
        // and no replacement is queued.
        EXPECT_TRUE(port->open(0, 0));
        auto calls = fakewinmm::calls();
        // With the open call removed, the log starts at the first buffer, the one that met the
        // armed failure. Cutting it to the expected length leaves out the buffers that follow.
        calls.erase(calls.begin()); // midiInOpen
        calls.resize(c.firstBuffer.size());
        EXPECT_FUNCTIONS(calls, c.firstBuffer);
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount - 1);
        port->close();
        expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
    }
}

TEST_F(PortOpen, CloseWithNothingOpenMakesNoCallAndKeepsTheFlag)
{
    struct Case {
        const char* what;
        bool openFirst;
        bool closing;
    };
    for (const Case& c :
         {Case{"never opened", false, false}, Case{"opened and closed", true, true}}) {
        SCOPED_TRACE(c.what);
        // Each row needs a new port, because the flag outlives a close and a row that expects
        // false must not inherit it.
        renewPort();
        if (c.openFirst) {
            port->open(0, 0);
            port->close();
        }
        fakewinmm::clearCalls();
        port->close();
        EXPECT_TRUE(fakewinmm::calls().empty());
        EXPECT_EQ(port->closing.load(), c.closing);
    }
}

using PortSend = PortFixture;

TEST_F(PortSend, FailuresReleaseTheMessageOnce)
{
    struct Case {
        const char* what;
        bool open;
        // InGetDevCaps stands for "no failure" in this table: sending never calls it, as the
        // expected sequences show, so the armed refusal is not used up by the send.
        Function refused;
        bool result;
        std::vector<Function> calls;
    };
    const Case cases[] = {
        {"no output open", false, F::InGetDevCaps, false, {}},
        {"header refused", true, F::OutPrepareHeader, false, {F::OutPrepareHeader}},
        {"message refused",
         true,
         F::OutLongMsg,
         false,
         {F::OutPrepareHeader, F::OutLongMsg, F::OutUnprepareHeader}},
        {"taken", true, F::InGetDevCaps, true, {F::OutPrepareHeader, F::OutLongMsg}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        // Without automatic completion an accepted message stays with the platform, so the
        // outstanding count can tell a taken message (1) from a refused one (0).
        fakewinmm::setAutoComplete(false);
        if (c.open) {
            ASSERT_TRUE(port->open(0, 0));
        }
        fakewinmm::clearCalls();
        // Armed only after the open, so that the refusal meets the send under test.
        fakewinmm::failNext(c.refused, MIDIERR_NOTREADY);

        EXPECT_EQ(sendCopy(sysEx(9)), c.result);
        const auto calls = fakewinmm::calls();
        EXPECT_FUNCTIONS(calls, c.calls);
        for (const auto& call : calls) {
            EXPECT_EQ(reinterpret_cast<HMIDIOUT>(call.handle), port->outputHandle);
            EXPECT_EQ(call.size, sizeof(MIDIHDR));
        }
        EXPECT_EQ(fakewinmm::outstandingOutput(), c.result ? 1u : 0u);
        // In the "taken" row the message is still in flight here, so the close has to get it back
        // and release it. In the refused rows the send has already cleaned up, and the close must
        // not release anything a second time.
        port->close();
        expectEachPreparedHeaderUnpreparedOnce(F::OutPrepareHeader, F::OutUnprepareHeader);
        EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
    }
}

TEST_F(PortSend, TheHeaderCarriesTheMessageAndItsPortAndTheBytesGoOutUnchanged)
{
    fakewinmm::setAutoComplete(false);
    ASSERT_TRUE(port->open(0, 0));
    const Bytes message{0xF0, 0x00, 0x11, 0x22, 0x02, 0x7F, 0x00, 0x55, 0xF7};
    ASSERT_TRUE(sendCopy(message));

    const auto longMsg = fakewinmm::calls(F::OutLongMsg);
    ASSERT_EQ(longMsg.size(), 1u);
    // The pointer can be followed only while the message is unreleased. Automatic completion is
    // off for that reason, and all the header checks must come before the close.
    const MIDIHDR* header = longMsg[0].header; // in flight: the platform holds it
    EXPECT_EQ(header->dwBufferLength, message.size());
    // The header carries the handle it was prepared with, because by the time it is released the
    // port may already have another output open.
    EXPECT_EQ(header->dwUser, reinterpret_cast<DWORD_PTR>(port->outputHandle));
    EXPECT_EQ(header->dwBytesRecorded, 0u);
    EXPECT_EQ(header->dwOffset, 0u);
    EXPECT_EQ(fakewinmm::sentMessages(), std::vector<Bytes>{message});
    port->close();
}

// WinMM allows no call into it from its callbacks: a sent message is released on the port's own
// thread, at the next send or the close, once the platform has handed it back; one it still holds
// is asked after again later.
TEST_F(PortSend, SentMessagesAreReleasedOnThePortsThreadOnceHandedBack)
{
    fakewinmm::setAutoComplete(false);
    ASSERT_TRUE(port->open(0, 0));
    ASSERT_TRUE(sendCopy(sysEx(8, 0x01)));
    ASSERT_TRUE(sendCopy(sysEx(8, 0x02))); // the first is still held
    EXPECT_EQ(fakewinmm::outstandingOutput(), 2u);
    // The count of prepared headers tells the story: two sends leave 2, handing both back changes
    // nothing, the third send releases those two and adds its own for 1, and the close brings it
    // to 0.
    fakewinmm::completeOutput();
    EXPECT_EQ(fakewinmm::preparedOutputHeaders(), 2) << "nothing released from the callback";
    ASSERT_TRUE(sendCopy(sysEx(8, 0x03)));
    EXPECT_EQ(fakewinmm::preparedOutputHeaders(), 1);
    port->close();
    EXPECT_EQ(fakewinmm::preparedOutputHeaders(), 0);

    const auto longMsg = fakewinmm::calls(F::OutLongMsg);
    ASSERT_EQ(longMsg.size(), 3u);
    std::vector<const MIDIHDR*> released;
    // Asking after a message that is still held is allowed and is answered with
    // MIDIERR_STILLPLAYING. Only successful calls count as releases, and these must come in the
    // order of sending.
    for (const fakewinmm::Call& c : fakewinmm::calls(F::OutUnprepareHeader)) {
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        if (c.result == MMSYSERR_NOERROR)
            released.push_back(c.header);
        else
            EXPECT_EQ(c.result, static_cast<MMRESULT>(MIDIERR_STILLPLAYING));
    }
    EXPECT_EQ(released, (std::vector<const MIDIHDR*>{longMsg[0].header, longMsg[1].header,
                                                     longMsg[2].header}));
    expectEachPreparedHeaderUnpreparedOnce(F::OutPrepareHeader, F::OutUnprepareHeader);
}

TEST_F(PortSend, CloseHandsBackEveryMessageInFlightBeforeClosingTheOutput)
{
    fakewinmm::setAutoComplete(false);
    ASSERT_TRUE(port->open(0, 0));
    for (std::size_t n : {6u, 300u, 70u})
        ASSERT_TRUE(sendCopy(sysEx(n)));
    fakewinmm::clearCalls();

    port->close();
    // The reset must come first because it makes the platform give up the three messages, and the
    // close last because unpreparing needs a handle that is still open. Each message takes exactly
    // one unprepare call, with no failed attempts.
    EXPECT_FUNCTIONS(fakewinmm::calls(),
                     concat(closeInput, {F::OutReset, F::OutUnprepareHeader, F::OutUnprepareHeader,
                                         F::OutUnprepareHeader, F::OutClose}));
    EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
    EXPECT_EQ(fakewinmm::openOutputPorts(), 0);
    EXPECT_EQ(fakewinmm::preparedOutputHeaders(), 0);
}

TEST_F(PortSend, AMessageHeldPastACloseIsUnpreparedWithItsOwnHandleOnceHandedBack)
{
    fakewinmm::setAutoComplete(false);
    ASSERT_TRUE(port->open(0, 0));
    const HMIDIOUT first = port->outputHandle;
    ASSERT_TRUE(sendCopy(sysEx(8, 0x01)));
    // A reset that does not flush leaves the message in flight past the close.
    fakewinmm::failNext(F::OutReset, MMSYSERR_ERROR);
    port->close();
    ASSERT_TRUE(port->open(0, 0));
    const HMIDIOUT second = port->outputHandle;
    // The handle checks at the end mean something only if the two sessions have different handles.
    ASSERT_NE(first, second);
    ASSERT_TRUE(sendCopy(sysEx(8, 0x02)));
    // Hands back both messages, the one left from the first session and the one just sent, so a
    // single close can release them in the order of sending.
    fakewinmm::completeOutput();
    fakewinmm::clearCalls();

    port->close();
    const auto unprepare = fakewinmm::calls(F::OutUnprepareHeader);
    ASSERT_EQ(unprepare.size(), 2u);
    EXPECT_EQ(reinterpret_cast<HMIDIOUT>(unprepare[0].handle), first);
    EXPECT_EQ(unprepare[0].result, static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(reinterpret_cast<HMIDIOUT>(unprepare[1].handle), second);
    EXPECT_EQ(unprepare[1].result, static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
}

using PortWriters = PortFixture;

// What the system says of the other writers reaches the caller: names whole or, where the room
// ends, cut or left empty, but every writer counted; a system that does not say, or no open
// output, is no writer known.
TEST_F(PortWriters, TheSystemsAnswerIsReadWithEveryWriterCounted)
{
    const std::u16string longName(3 * OtherWriterNamesLength, u'x');
    // Each name takes 7 units and a terminator, so this many names need four times the room there
    // is.
    const std::vector<std::u16string> many(OtherWriterNamesLength / 2, u"Seq:out");
    struct Case {
        const char* what;
        bool open;
        // No value means that the system does not say, while an empty list means that it reports
        // nobody. The caller gets an empty result for both.
        std::optional<std::vector<std::u16string>> writers;
        MMRESULT refusal;
    };
    const Case cases[] = {
        {"no output open", false, std::vector<std::u16string>{u"Seq:out"}, MMSYSERR_NOERROR},
        {"the system does not say", true, std::nullopt, MMSYSERR_NOERROR},
        {"the query refused", true, std::vector<std::u16string>{u"Seq:out"}, MMSYSERR_NOTSUPPORTED},
        {"nobody else", true, std::vector<std::u16string>{}, MMSYSERR_NOERROR},
        {"two programs", true, std::vector<std::u16string>{u"Sequencer:out", u"Keys:port 0"},
         MMSYSERR_NOERROR},
        {"a name longer than the room", true, std::vector<std::u16string>{longName},
         MMSYSERR_NOERROR},
        {"more names than the room holds", true, many, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        fakewinmm::setOtherWriters(c.writers);
        if (c.open) {
            ASSERT_TRUE(port->open(0, 0));
        }
        if (c.refusal != MMSYSERR_NOERROR)
            fakewinmm::failNext(F::OutMessage, c.refusal);
        const std::vector<std::basic_string<WCHAR>> seen = port->otherWriters();
        // A port without an open output has no handle to ask with, so it must not make the call at
        // all.
        EXPECT_EQ(fakewinmm::calls(F::OutMessage).size(), c.open ? 1u : 0u);
        const bool told = c.open && c.writers && c.refusal == MMSYSERR_NOERROR;
        const std::vector<std::u16string> expected =
            told ? *c.writers : std::vector<std::u16string>{};
        // The count must match even when names were cut or dropped: the list keeps an entry,
        // possibly empty, for each writer.
        ASSERT_EQ(seen.size(), expected.size());
        std::size_t whole = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const std::u16string name(seen[i].begin(), seen[i].end());
            // A shown name must be a prefix of the real one. An empty entry passes as well, which
            // covers writers for whom no room was left.
            EXPECT_EQ(expected[i].compare(0, name.size(), name), 0) << i;
            if (name == expected[i])
                ++whole;
        }
        // Only what does not fit is cut or left out, and the first name always shows.
        if (!seen.empty()) {
            EXPECT_FALSE(seen.front().empty());
        }
        // Adds up the room that the full list needs, one terminator per name: "Sequencer:out" and
        // "Keys:port 0" take 14 + 12 = 26 units. The comparison below is strict, so whole names
        // are demanded only when at least one further unit is free.
        const std::size_t units = std::accumulate(
            expected.begin(), expected.end(), std::size_t{0},
            [](std::size_t sum, const std::u16string& name) { return sum + name.size() + 1; });
        if (units < OtherWriterNamesLength) {
            EXPECT_EQ(whole, expected.size());
        }
        port->close();
    }
}
