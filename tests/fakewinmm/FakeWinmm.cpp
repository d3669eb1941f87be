/*
 * Answers WinMM's MIDI calls from devices that live in memory, so a test can script failures, feed
 * input and read back what was sent. The exported functions and the test's controls share one Fake
 * and its one mutex. A sent message is copied and stays outstanding until its MOM_DONE; then a
 * peer may answer it, and the answer fills the buffers queued on the input port. Callbacks are
 * collected under the lock and made after its release, on the fake's own thread or, where the test
 * asks for it, inside the call.
 */
#include "FakeWinmm.h"

#include "winmm/DeviceCaps.h"
#include "winmm/HeaderBook.h"
#include "winmm/OtherWriters.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace fakewinmm
{
namespace
{

using InputProc = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using OutputProc = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// An open input port; it exists from a successful open until its close or a reset of the fake.
struct InputPort {
    std::uintptr_t handle = 0;
    // Zero when the port was opened with CALLBACK_NULL; its callbacks are then logged but not
    // made.
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    bool started = false;
    // Buffers the caller has added, filled from the front. The caller must keep each header alive
    // until a callback hands it back.
    std::deque<MIDIHDR*> queue;
    winmm_core::HeaderBook book;
};

// A sent message whose MOM_DONE is still due. The bytes are a copy, so the peer can read them
// after the MOM_DONE callback has reused or freed the buffer.
struct Outstanding {
    MIDIHDR* header;
    std::vector<std::uint8_t> bytes;
};

struct OutputPort {
    std::uintptr_t handle = 0;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    winmm_core::HeaderBook book;
    // Oldest first, which is also the order of completion.
    std::deque<Outstanding> outstanding;
};

// A scripted result for the next `times` calls of one function; the entry goes away when the count
// is used up.
struct Failure {
    MMRESULT result;
    int times;
};

// A callback to make once the lock is released.
struct PendingCallback {
    // Chooses the callback's type and whether it runs under deliveryMutex, which input callbacks
    // alone take.
    bool output;
    std::uintptr_t handle;
    DWORD_PTR callback;
    DWORD_PTR instance;
    UINT message;
    DWORD_PTR param1;
};

using Lock = std::unique_lock<std::mutex>;

// The state of all ports and the one thread that runs posted tasks in order. A single thread keeps
// the callbacks made on it in sequence.
class Fake
{
public:
    Fake() : worker([this] { run(); }) {}

    // Tasks still queued are dropped; the one that is running is finished first, as join waits for
    // it.
    ~Fake()
    {
        {
            Lock lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }

    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    bool onWorker() const { return std::this_thread::get_id() == worker.get_id(); }

    // Queues a task for the fake's thread and returns its sequence number.
    std::uint64_t post(std::function<void()> task)
    {
        std::uint64_t seq;
        {
            Lock lock(mutex);
            tasks.push_back(std::move(task));
            // Numbers start at 1 and tasks run in order, so the task has run once `done` reaches
            // its number: with posted at 4, a new task gets 5 and is over when done is 5.
            seq = ++posted;
        }
        wake.notify_all();
        return seq;
    }

    // Not for the fake's own thread: it would wait for a task that only it can run. runOnWorker
    // checks for that first.
    void waitFor(std::uint64_t seq)
    {
        Lock lock(mutex);
        waitUntil(lock, [&] { return done >= seq; });
    }

    // Runs task on the fake's thread and waits for it; inline when already there.
    void runOnWorker(std::function<void()> task)
    {
        // A callback may call back into WinMM, for example to close a port, so this is reached on
        // the fake's thread too. Waiting there would never end.
        if (onWorker()) {
            task();
            return;
        }
        waitFor(post(std::move(task)));
    }

    // Waits for tasks that running tasks post as well, as `posted` is read anew at each check.
    void waitIdle()
    {
        // The task that makes this call is not yet counted in `done`, so waiting for it here could
        // not succeed.
        if (onWorker())
            return;
        Lock lock(mutex);
        waitUntil(lock, [&] { return done >= posted; });
    }

    // Everything below that touches state holds `mutex`; callbacks are always made without it.
    std::mutex mutex;
    // Held for the whole of every input callback; see fenceDeliveries.
    std::mutex deliveryMutex;
    std::vector<std::u16string> inputNames;
    std::vector<std::u16string> outputNames;
    std::map<Function, Failure> failures;
    std::vector<Call> callLog;
    std::vector<Callback> callbackLog;
    std::map<std::uintptr_t, InputPort> inputs;
    std::map<std::uintptr_t, OutputPort> outputs;
    // The handle of the port opened last, which test input goes to. Closing the port leaves the
    // value as it is; a lookup then finds nothing, even if an older port is still open.
    std::uintptr_t lastInput = 0;
    std::uintptr_t lastOutput = 0;
    // Handles are never reused, not even across reset, so a stale handle is always refused.
    std::uintptr_t nextHandle = 0x1000;
    // Whether a sent message completes by itself, or waits for completeOutput or a reset of the
    // port.
    bool autoComplete = true;
    // Moves MOM_DONE and the hand-backs of a reset into the call itself. Open and close notices
    // stay on the fake's thread.
    bool callbacksInCall = false;
    Peer peer;
    // No value means the query is not supported; an empty list is an answer with no other writers
    // in it.
    std::optional<std::vector<std::u16string>> otherWriters;
    MMRESULT interfaceQueryResult = MMSYSERR_NOERROR;
    // Messages that did not fully fit the queued buffers or found no started port, one for each
    // message.
    std::uint64_t drops = 0;
    std::vector<std::vector<std::uint8_t>> sent;

private:
    // A callback that never returns would hang its caller for good: the program ends, saying so.
    template <typename Done> void waitUntil(Lock& lock, Done isDone)
    {
        // False only if the time ran out and the condition still does not hold.
        if (!idle.wait_for(lock, CallbackPatience, isDone)) {
            std::fprintf(stderr, "fake WinMM: a callback did not return within %lld s\n",
                         static_cast<long long>(CallbackPatience.count()));
            std::abort();
        }
    }

    static constexpr std::chrono::seconds CallbackPatience{120};

    void run()
    {
        Lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !tasks.empty(); });
            // Checked before the queue, so stopping wins over tasks that are left.
            if (stopping)
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            // The task takes this mutex itself, through invoke or the WinMM calls of a callback,
            // so it must run without it.
            lock.unlock();
            task();
            lock.lock();
            // Counted after the task has returned, so whoever waits for its number finds its work
            // finished.
            ++done;
            // Several threads may wait for different numbers, so all of them look again.
            idle.notify_all();
        }
    }

    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::uint64_t posted = 0;
    std::uint64_t done = 0;
    bool stopping = false;
    // Declared last so that it starts last: run uses the mutex, the conditions and the queue at
    // once, and they must exist by then.
    std::thread worker;
};

Fake& fake()
{
    // Made at first use, together with its thread. It has no devices until reset or the device
    // setters name some.
    static Fake instance;
    return instance;
}

// Called with the lock held. Ports still open are forgotten without a close notice or hand-backs.
// nextHandle, posted and done keep their values: the last two must go on matching the numbers
// already given out.
void applyDefaults(Fake& f)
{
    f.inputNames = {u"Fake In 0"};
    f.outputNames = {u"Fake Out 0"};
    f.failures.clear();
    f.callLog.clear();
    f.callbackLog.clear();
    f.inputs.clear();
    f.outputs.clear();
    f.lastInput = 0;
    f.lastOutput = 0;
    f.autoComplete = true;
    f.callbacksInCall = false;
    f.peer = nullptr;
    f.otherWriters.reset();
    f.interfaceQueryResult = MMSYSERR_NOERROR;
    f.drops = 0;
    f.sent.clear();
}

// Makes the callbacks, in order, on the calling thread, without the lock.
void invoke(const std::vector<PendingCallback>& pending)
{
    Fake& f = fake();
    for (const PendingCallback& p : pending) {
        {
            Lock lock(f.mutex);
            // Logged before it is made and also when the port has no function, so a test can check
            // the notices of a CALLBACK_NULL port.
            f.callbackLog.push_back({p.output, p.handle, p.message, p.instance, p.param1, 0,
                                     std::this_thread::get_id()});
        }
        if (p.callback == 0)
            continue;
        if (p.output) {
            auto proc = reinterpret_cast<OutputProc>(p.callback);
            proc(reinterpret_cast<HMIDIOUT>(p.handle), p.message, p.instance, p.param1, 0);
        } else {
            // Held until the callback returns, which is what fenceDeliveries waits for. Output
            // callbacks are outside this fence.
            std::lock_guard<std::mutex> fence(f.deliveryMutex);
            auto proc = reinterpret_cast<InputProc>(p.callback);
            proc(reinterpret_cast<HMIDIIN>(p.handle), p.message, p.instance, p.param1, 0);
        }
    }
}

// The open or close notice, made on the fake's thread before the call returns, as WinMM does.
void notify(const PendingCallback& notice)
{
    // The caller must have released the lock, since invoke takes it on another thread while this
    // one waits.
    fake().runOnWorker([notice] { invoke({notice}); });
}

// Needs the lock. The pointer stays good while other ports come and go, as map entries do not
// move, but not past the erase of this port. Null for 0, since handles start at 0x1000.
InputPort* findInput(Fake& f, std::uintptr_t handle)
{
    auto it = f.inputs.find(handle);
    return it == f.inputs.end() ? nullptr : &it->second;
}

OutputPort* findOutput(Fake& f, std::uintptr_t handle)
{
    auto it = f.outputs.find(handle);
    return it == f.outputs.end() ? nullptr : &it->second;
}

// Records the call and answers whether a scripted failure takes it; `result` is then set.
class CallScope
{
public:
    // Made with the fake's lock held; the call is logged when the scope ends, still under it.
    CallScope(Function function, std::uintptr_t handle, const MIDIHDR* header = nullptr,
              UINT size = 0)
        : call{function, handle, 0, header, MMSYSERR_NOERROR,
               size,     0,      0, 0,      std::this_thread::get_id()}
    {
    }

    // Users declare the scope after their lock, so it is destroyed first and this push is still
    // covered. The result must be set by then, through finish or scriptedFailure.
    ~CallScope() { fake().callLog.push_back(call); }

    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Uses up one scripted failure. With times 2, the first call leaves 1, the second reaches 0
    // and removes the entry, and the third runs normally.
    bool scriptedFailure()
    {
        auto& failures = fake().failures;
        auto it = failures.find(call.function);
        if (it == failures.end())
            return false;
        call.result = it->second.result;
        if (--it->second.times <= 0)
            failures.erase(it);
        return true;
    }

    // Puts the result in the log entry and passes it on, so a return statement can do both.
    MMRESULT finish(MMRESULT result)
    {
        call.result = result;
        return result;
    }

    Call call;
};

// Takes the name list as a member pointer, so that the list is read only once the lock is held.
template <typename Caps>
MMRESULT getCaps(Function function, std::vector<std::u16string> Fake::*names, UINT_PTR device,
                 Caps* caps, UINT size)
{
    Fake& f = fake();
    Lock lock(f.mutex);
    CallScope scope(function, 0, nullptr, size);
    scope.call.device = static_cast<UINT>(device);
    // Comes before the device check, so a scripted result also covers a device number that does
    // not exist.
    if (scope.scriptedFailure())
        return scope.call.result;
    const auto& list = f.*names;
    if (device >= list.size())
        return scope.finish(MMSYSERR_BADDEVICEID);
    Caps record{};
    record.wMid = 0x7D; // the manufacturer number set aside for non-commercial use
    record.wPid = static_cast<WORD>(device);
    const std::u16string& n = list[device];
    // Leaves room for the terminating zero, which the zeroed record already holds. MAXPNAMELEN is
    // 32, so a name of 40 units is cut to 31.
    const std::size_t units = std::min<std::size_t>(n.size(), MAXPNAMELEN - 1);
    std::copy_n(n.begin(), units, record.szPname);
    return scope.finish(winmm_core::copyCaps(record, caps, size));
}

// A device's interface name. The fake's devices live in one process: the same name in two test
// programs is two instruments, which a token of the process tells apart.
MMRESULT queryIdentity(std::vector<std::u16string> Fake::*names, UINT_PTR device, UINT message,
                       DWORD_PTR target, DWORD_PTR size)
{
    // These queries make no CallScope: they are not logged and failNext does not reach them.
    // setInterfaceQueryResult is the way to make them fail.
    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    // Drawn once and then kept, so a name gives the same identity for as long as the process runs.
    static const std::u16string process = [] {
        const std::string digits = std::to_string(std::random_device{}());
        return std::u16string(digits.begin(), digits.end());
    }();
    Fake& f = fake();
    Lock lock(f.mutex);
    if (f.interfaceQueryResult != MMSYSERR_NOERROR)
        return f.interfaceQueryResult;
    if (device >= (f.*names).size())
        return MMSYSERR_BADDEVICEID;
    // With the token 123, the device "Fake In 0" becomes "FAKE:123:Fake In 0". Two devices of the
    // same name in one list share an identity.
    const std::u16string identity = u"FAKE:" + process + u':' + (f.*names)[device];
    return winmm_core::answerInterfaceQuery({identity.begin(), identity.end()}, message, target,
                                            size);
}

// Opens a port of either direction; PortMap is the map of InputPort or OutputPort.
template <typename Handle, typename PortMap>
MMRESULT openPort(Function function, PortMap Fake::*ports, std::uintptr_t Fake::*last,
                  std::vector<std::u16string> Fake::*names, UINT openMessage, Handle* handle,
                  UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    Fake& f = fake();
    PendingCallback opened{};
    {
        Lock lock(f.mutex);
        CallScope scope(function, 0);
        scope.call.device = device;
        scope.call.callback = callback;
        scope.call.instance = instance;
        scope.call.flags = flags;
        // From here to the flag check a refusal returns before a handle is taken, so a failed open
        // changes no port and sends no notice.
        if (scope.scriptedFailure())
            return scope.call.result;
        if (handle == nullptr)
            return scope.finish(MMSYSERR_INVALPARAM);
        if (device >= (f.*names).size())
            return scope.finish(MMSYSERR_BADDEVICEID);
        if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL)
            return scope.finish(MMSYSERR_INVALPARAM);
        // Input and output draw from one counter, so a handle names one port at most: the first is
        // 0x1000, the next 0x1010 in either direction.
        const std::uintptr_t h = f.nextHandle;
        f.nextHandle += 0x10;
        auto& port = (f.*ports)[h];
        port.handle = h;
        port.callback = flags == CALLBACK_FUNCTION ? callback : 0;
        port.instance = instance;
        // From now on this port is the one that test input or the handle queries address.
        f.*last = h;
        *handle = reinterpret_cast<Handle>(h);
        scope.call.handle = h;
        opened = {function == Function::OutOpen, h, port.callback, instance, openMessage, 0};
        scope.finish(MMSYSERR_NOERROR);
    }
    // Outside the block, because the notice takes the lock again on the fake's thread. The port is
    // already in the map, so the callback may use its handle.
    notify(opened);
    return MMSYSERR_NOERROR;
}

// The header and its size are checked before the port's book is touched; a bad one leaves the book
// unchanged.
MMRESULT prepare(winmm_core::HeaderBook& book, MIDIHDR* header, UINT size)
{
    const MMRESULT checked = winmm_core::checkHeader(header, size);
    return checked == MMSYSERR_NOERROR ? book.prepare(header) : checked;
}

MMRESULT unprepare(winmm_core::HeaderBook& book, MIDIHDR* header, UINT size)
{
    const MMRESULT checked = winmm_core::checkHeader(header, size);
    return checked == MMSYSERR_NOERROR ? book.unprepare(header) : checked;
}

// The shared checks of midiInAddBuffer and midiOutLongMsg.
MMRESULT enqueue(winmm_core::HeaderBook& book, MIDIHDR* header, UINT size)
{
    const MMRESULT checked = winmm_core::checkHeader(header, size);
    return checked == MMSYSERR_NOERROR ? book.queue(header) : checked;
}

// One operation on an open port: records the call, applies a scripted failure, refuses an
// unknown handle, else runs body(port) under the lock and returns its result.
template <typename Port, typename Body>
MMRESULT onPort(Function function, std::map<std::uintptr_t, Port> Fake::*ports, const void* handle,
                const MIDIHDR* header, UINT size, Body body)
{
    // The body runs under the lock, so it must not take the lock, make a callback or wait for the
    // fake's thread. It collects what is to be called, and the caller makes the calls afterwards.
    Fake& f = fake();
    Lock lock(f.mutex);
    const auto h = reinterpret_cast<std::uintptr_t>(handle);
    CallScope scope(function, h, header, size);
    // The body is skipped then, so the port and the header stay as they were.
    if (scope.scriptedFailure())
        return scope.call.result;
    auto it = (f.*ports).find(h);
    if (it == (f.*ports).end())
        return scope.finish(MMSYSERR_INVALHANDLE);
    // The body may erase its own port, as the close functions do; nothing here uses the entry
    // after it returns.
    return scope.finish(body(it->second));
}

template <typename Body>
MMRESULT onInput(Function function, HMIDIIN handle, Body body, MIDIHDR* header = nullptr,
                 UINT size = 0)
{
    return onPort(function, &Fake::inputs, handle, header, size, body);
}

template <typename Body>
MMRESULT onOutput(Function function, HMIDIOUT handle, Body body, MIDIHDR* header = nullptr,
                  UINT size = 0)
{
    return onPort(function, &Fake::outputs, handle, header, size, body);
}

// Fills queued buffers of the input port opened last with one message (on the fake's thread).
bool fillInput(const std::vector<std::uint8_t>& bytes, UINT lastMessage)
{
    Fake& f = fake();
    std::vector<PendingCallback> pending;
    bool complete = true;
    {
        Lock lock(f.mutex);
        InputPort* port = findInput(f, f.lastInput);
        std::size_t offset = 0;
        if (port == nullptr || !port->started) {
            complete = false;
        } else {
            // Runs at least once, so an empty message still uses one buffer, with 0 bytes
            // recorded.
            do {
                // The buffers are taken before a callback runs, so one that a callback adds again
                // cannot help with this message.
                if (port->queue.empty()) {
                    complete = false;
                    break;
                }
                MIDIHDR* header = port->queue.front();
                port->queue.pop_front();
                const std::size_t chunk =
                    std::min<std::size_t>(bytes.size() - offset, header->dwBufferLength);
                std::copy_n(bytes.data() + offset, chunk,
                            reinterpret_cast<std::uint8_t*>(header->lpData));
                offset += chunk;
                header->dwBytesRecorded = static_cast<DWORD>(chunk);
                // The book is told before the callback is made, as the callback may unprepare the
                // header or add it again at once.
                port->book.done(header);
                // Only the last part carries lastMessage. With 256-byte buffers, 300 bytes sent as
                // MIM_LONGERROR arrive as MIM_LONGDATA with 256 and MIM_LONGERROR with 44.
                const UINT message = offset == bytes.size() ? lastMessage : MIM_LONGDATA;
                pending.push_back({false, port->handle, port->callback, port->instance, message,
                                   reinterpret_cast<DWORD_PTR>(header)});
            } while (offset < bytes.size());
        }
        if (!complete)
            ++f.drops;
    }
    invoke(pending);
    return complete;
}

// Returns after the callbacks have been made, so the locals captured by reference outlive the
// task.
bool deliverLong(const std::vector<std::uint8_t>& bytes, UINT lastMessage)
{
    bool result = false;
    fake().runOnWorker([&] { result = fillInput(bytes, lastMessage); });
    return result;
}

// MOM_DONE for the oldest outstanding message of `handle`, then the peer. On the fake's thread.
void completeOne(std::uintptr_t handle)
{
    Fake& f = fake();
    PendingCallback done{};
    std::vector<std::uint8_t> bytes;
    Peer peer;
    {
        Lock lock(f.mutex);
        OutputPort* port = findOutput(f, handle);
        // Nothing to do if a reset or close got there first, since the completion of a sent
        // message may have been posted earlier.
        if (port == nullptr || port->outstanding.empty())
            return;
        Outstanding o = std::move(port->outstanding.front());
        port->outstanding.pop_front();
        port->book.done(o.header);
        done = {true,           handle,   port->callback,
                port->instance, MOM_DONE, reinterpret_cast<DWORD_PTR>(o.header)};
        bytes = std::move(o.bytes);
        // Copied under the lock, because the test may set another peer while this one runs.
        peer = f.peer;
    }
    invoke({done});
    if (!peer)
        return;
    // Runs after MOM_DONE and without the lock, so it may use the fake's functions. With
    // callbacksInCall it runs on the thread that sent the message.
    auto replies = peer(bytes.data(), bytes.size());
    // Input always arrives on the fake's thread, whichever thread made the MOM_DONE.
    fake().runOnWorker([&replies] {
        for (const auto& reply : replies)
            fillInput(reply, MIM_LONGDATA);
    });
}

// The hand-backs of a reset, before it returns: on the fake's thread, or inside the call.
void handBack(const std::vector<PendingCallback>& pending)
{
    bool inCall = false;
    {
        Lock lock(fake().mutex);
        inCall = fake().callbacksInCall;
    }
    if (inCall)
        invoke(pending);
    else
        fake().runOnWorker([pending] { invoke(pending); });
}

// Needs the lock. Only open ports count, as a port's book goes with the port.
template <typename Port> int countPrepared(const std::map<std::uintptr_t, Port>& ports)
{
    int n = 0;
    for (const auto& entry : ports)
        n += static_cast<int>(entry.second.book.prepared());
    return n;
}

} // namespace

const char* name(Function f)
{
    // Indexed by the value of Function, so the order must match that enum; a new function needs
    // its name at the same position.
    static const char* const names[] = {
        "midiInGetDevCapsW",
        "midiOutGetDevCapsW",
        "midiInOpen",
        "midiInPrepareHeader",
        "midiInAddBuffer",
        "midiInUnprepareHeader",
        "midiInStart",
        "midiInStop",
        "midiInReset",
        "midiInClose",
        "midiOutOpen",
        "midiOutPrepareHeader",
        "midiOutUnprepareHeader",
        "midiOutLongMsg",
        "midiOutReset",
        "midiOutClose",
        "midiOutMessage",
    };
    return names[static_cast<int>(f)];
}

void reset()
{
    Fake& f = fake();
    // Lets posted callbacks finish first, so that they do not write into the fresh state. It comes
    // before the lock because the tasks need the lock to finish.
    f.waitIdle();
    Lock lock(f.mutex);
    applyDefaults(f);
}

void setInputDevices(std::vector<std::u16string> names)
{
    Lock lock(fake().mutex);
    // A device number is a position in this list. Ports already open do not change with it.
    fake().inputNames = std::move(names);
}

void setOutputDevices(std::vector<std::u16string> names)
{
    Lock lock(fake().mutex);
    fake().outputNames = std::move(names);
}

void setOtherWriters(std::optional<std::vector<std::u16string>> names)
{
    Lock lock(fake().mutex);
    fake().otherWriters = std::move(names);
}

void setInterfaceQueryResult(MMRESULT result)
{
    Lock lock(fake().mutex);
    fake().interfaceQueryResult = result;
}

void failNext(Function f, MMRESULT result, int times)
{
    Lock lock(fake().mutex);
    // A new script replaces what was left of the old one; a count of zero or less takes it away.
    if (times > 0)
        fake().failures[f] = {result, times};
    else
        fake().failures.erase(f);
}

std::vector<Call> calls()
{
    Lock lock(fake().mutex);
    return fake().callLog;
}

std::vector<Call> calls(Function f)
{
    std::vector<Call> out;
    // Goes through calls, which takes the lock itself, so this function must not hold it.
    for (const Call& c : calls())
        if (c.function == f)
            out.push_back(c);
    return out;
}

// Empties both logs but keeps the sent messages, the drop count and the scripted failures.
void clearCalls()
{
    Lock lock(fake().mutex);
    fake().callLog.clear();
    fake().callbackLog.clear();
}

std::vector<Callback> callbacks()
{
    Lock lock(fake().mutex);
    return fake().callbackLog;
}

int queuedInputBuffers()
{
    Fake& f = fake();
    Lock lock(f.mutex);
    const InputPort* port = findInput(f, f.lastInput);
    // Counts the buffers of the port opened last only; 0 once that port is closed.
    return port ? static_cast<int>(port->queue.size()) : 0;
}

HMIDIIN openInputHandle()
{
    Fake& f = fake();
    Lock lock(f.mutex);
    return findInput(f, f.lastInput) ? reinterpret_cast<HMIDIIN>(f.lastInput) : nullptr;
}

HMIDIOUT openOutputHandle()
{
    Fake& f = fake();
    Lock lock(f.mutex);
    return findOutput(f, f.lastOutput) ? reinterpret_cast<HMIDIOUT>(f.lastOutput) : nullptr;
}

int openInputPorts()
{
    Lock lock(fake().mutex);
    return static_cast<int>(fake().inputs.size());
}

int openOutputPorts()
{
    Lock lock(fake().mutex);
    return static_cast<int>(fake().outputs.size());
}

int preparedInputHeaders()
{
    Lock lock(fake().mutex);
    return countPrepared(fake().inputs);
}

int preparedOutputHeaders()
{
    Lock lock(fake().mutex);
    return countPrepared(fake().outputs);
}

// True if the message fitted the queued buffers whole; its callbacks have returned by then.
bool deliverSysEx(const std::vector<std::uint8_t>& bytes)
{
    return deliverLong(bytes, MIM_LONGDATA);
}

bool deliverSysExError(const std::vector<std::uint8_t>& bytes)
{
    return deliverLong(bytes, MIM_LONGERROR);
}

// Posts and returns at once, so waitIdle is needed before looking at the effect. The port opened
// last receives the callback, while `handle` is only the value it is told, so a test can pass a
// stale one. The port need not be started.
void deliverInputAs(std::uintptr_t handle, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    fake().post([handle, message, param1, param2] {
        Fake& f = fake();
        DWORD_PTR callback = 0;
        DWORD_PTR instance = 0;
        {
            Lock lock(f.mutex);
            const InputPort* port = findInput(f, f.lastInput);
            if (port == nullptr)
                return;
            callback = port->callback;
            instance = port->instance;
            f.callbackLog.push_back(
                {false, handle, message, instance, param1, param2, std::this_thread::get_id()});
        }
        // Taken after the state lock is released, so the callback can call WinMM functions that
        // need that lock.
        std::lock_guard<std::mutex> fence(f.deliveryMutex);
        if (callback != 0)
            reinterpret_cast<InputProc>(callback)(reinterpret_cast<HMIDIIN>(handle), message,
                                                  instance, param1, param2);
    });
}

void deliverInput(UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    std::uintptr_t handle;
    {
        // Released before deliverInputAs, whose post locks the same mutex.
        Lock lock(fake().mutex);
        handle = fake().lastInput;
    }
    deliverInputAs(handle, message, param1, param2);
}

// Applies to messages sent from now on. A completion takes the oldest message of the port: if A
// was sent while this was off and B after it was turned on, B's completion hands back A and leaves
// B outstanding.
void setAutoComplete(bool on)
{
    Lock lock(fake().mutex);
    fake().autoComplete = on;
}

void completeOutput()
{
    fake().runOnWorker([] {
        Fake& f = fake();
        std::vector<std::pair<std::uintptr_t, std::size_t>> work;
        {
            Lock lock(f.mutex);
            // The counts are taken up front, so messages that callbacks send meanwhile are not
            // added to the work. With 2 outstanding and one more sent from each callback,
            // autoComplete being off, 2 are completed and 2 remain.
            for (const auto& entry : f.outputs)
                work.emplace_back(entry.first, entry.second.outstanding.size());
        }
        for (const auto& [handle, count] : work)
            for (std::size_t i = 0; i < count; ++i)
                completeOne(handle);
    });
}

void setCallbacksInCall(bool on)
{
    Lock lock(fake().mutex);
    fake().callbacksInCall = on;
}

void setPeer(Peer peer)
{
    Lock lock(fake().mutex);
    fake().peer = std::move(peer);
}

void waitIdle()
{
    fake().waitIdle();
}

// Returns once no input callback is running. Not to be called from inside one, as that thread
// already holds the mutex.
void fenceDeliveries()
{
    std::lock_guard<std::mutex> fence(fake().deliveryMutex);
}

std::uint64_t droppedInput()
{
    Lock lock(fake().mutex);
    return fake().drops;
}

std::uint64_t outstandingOutput()
{
    Lock lock(fake().mutex);
    std::uint64_t n = 0;
    for (const auto& entry : fake().outputs)
        n += entry.second.outstanding.size();
    return n;
}

// Copies in the order of sending, from every output port; they outlast the port and go at the next
// reset of the fake.
std::vector<std::vector<std::uint8_t>> sentMessages()
{
    Lock lock(fake().mutex);
    return fake().sent;
}

} // namespace fakewinmm

using fakewinmm::fake;
using fakewinmm::Function;

extern "C" {

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic)
{
    return fakewinmm::getCaps(Function::InGetDevCaps, &fakewinmm::Fake::inputNames, uDeviceID, pmic,
                              cbmic);
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc)
{
    return fakewinmm::getCaps(Function::OutGetDevCaps, &fakewinmm::Fake::outputNames, uDeviceID,
                              pmoc, cbmoc);
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen)
{
    return fakewinmm::openPort(Function::InOpen, &fakewinmm::Fake::inputs,
                               &fakewinmm::Fake::lastInput, &fakewinmm::Fake::inputNames, MIM_OPEN,
                               phmi, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                            DWORD_PTR dwInstance, DWORD fdwOpen)
{
    return fakewinmm::openPort(Function::OutOpen, &fakewinmm::Fake::outputs,
                               &fakewinmm::Fake::lastOutput, &fakewinmm::Fake::outputNames,
                               MOM_OPEN, phmo, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return fakewinmm::onInput(
        Function::InPrepareHeader, hmi,
        [&](fakewinmm::InputPort& port) { return fakewinmm::prepare(port.book, pmh, cbmh); }, pmh,
        cbmh);
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return fakewinmm::onInput(
        Function::InUnprepareHeader, hmi,
        [&](fakewinmm::InputPort& port) { return fakewinmm::unprepare(port.book, pmh, cbmh); }, pmh,
        cbmh);
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return fakewinmm::onInput(
        Function::InAddBuffer, hmi,
        [&](fakewinmm::InputPort& port) {
            const MMRESULT result = fakewinmm::enqueue(port.book, pmh, cbmh);
            // A refused header must not enter the queue, as it would be filled although the caller
            // still counts it as its own.
            if (result == MMSYSERR_NOERROR) {
                pmh->dwBytesRecorded = 0;
                port.queue.push_back(pmh);
            }
            return result;
        },
        pmh, cbmh);
}

MMRESULT WINAPI midiInStart(HMIDIIN hmi)
{
    return fakewinmm::onInput(Function::InStart, hmi, [](fakewinmm::InputPort& port) {
        port.started = true;
        return static_cast<MMRESULT>(MMSYSERR_NOERROR);
    });
}

MMRESULT WINAPI midiInStop(HMIDIIN hmi)
{
    // Messages arrive whole here, so no buffer is ever partly filled when input stops.
    return fakewinmm::onInput(Function::InStop, hmi, [](fakewinmm::InputPort& port) {
        // The queued buffers stay with the port and are used after the next start; only a reset
        // gives them back.
        port.started = false;
        return static_cast<MMRESULT>(MMSYSERR_NOERROR);
    });
}

MMRESULT WINAPI midiInReset(HMIDIIN hmi)
{
    std::vector<fakewinmm::PendingCallback> pending;
    const MMRESULT result =
        fakewinmm::onInput(Function::InReset, hmi, [&](fakewinmm::InputPort& port) {
            // Input stays off after the reset until midiInStart is called again.
            port.started = false;
            for (MIDIHDR* header : port.queue) {
                // Zero bytes tell the callback that the buffer comes back unused.
                header->dwBytesRecorded = 0;
                port.book.done(header);
                pending.push_back({false, port.handle, port.callback, port.instance, MIM_LONGDATA,
                                   reinterpret_cast<DWORD_PTR>(header)});
            }
            // Emptied before the callbacks are made, so a buffer that a callback adds again stays
            // queued.
            port.queue.clear();
            return static_cast<MMRESULT>(MMSYSERR_NOERROR);
        });
    // Every buffer is back through the callback before the reset returns.
    fakewinmm::handBack(pending);
    return result;
}

MMRESULT WINAPI midiInClose(HMIDIIN hmi)
{
    fakewinmm::PendingCallback notice{};
    const MMRESULT result =
        fakewinmm::onInput(Function::InClose, hmi, [&](fakewinmm::InputPort& port) {
            // The book refuses while it still has a claim on headers. The port then stays open and
            // no notice is sent.
            if (const MMRESULT busy = port.book.close(); busy != MMSYSERR_NOERROR)
                return busy;
            // Filled in before the erase, because `port` refers to the map entry that goes away.
            notice = {false, port.handle, port.callback, port.instance, MIM_CLOSE, 0};
            fake().inputs.erase(port.handle);
            return static_cast<MMRESULT>(MMSYSERR_NOERROR);
        });
    // Sent when the port is already gone, so a WinMM call with this handle from the callback gets
    // MMSYSERR_INVALHANDLE.
    if (result == MMSYSERR_NOERROR)
        fakewinmm::notify(notice);
    return result;
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return fakewinmm::onOutput(
        Function::OutPrepareHeader, hmo,
        [&](fakewinmm::OutputPort& port) { return fakewinmm::prepare(port.book, pmh, cbmh); }, pmh,
        cbmh);
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return fakewinmm::onOutput(
        Function::OutUnprepareHeader, hmo,
        [&](fakewinmm::OutputPort& port) { return fakewinmm::unprepare(port.book, pmh, cbmh); },
        pmh, cbmh);
}

// Accepts the message under the lock and arranges its completion afterwards. A failed call leaves
// `complete` false, so it records nothing as sent and brings no MOM_DONE.
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    bool complete = false;
    bool inCall = false;
    const MMRESULT result = fakewinmm::onOutput(
        Function::OutLongMsg, hmo,
        [&](fakewinmm::OutputPort& port) {
            const MMRESULT queued = fakewinmm::enqueue(port.book, pmh, cbmh);
            if (queued != MMSYSERR_NOERROR)
                return queued;
            const auto* data = reinterpret_cast<const std::uint8_t*>(pmh->lpData);
            // Takes the whole buffer length as the message, not a recorded count.
            std::vector<std::uint8_t> bytes(data, data + pmh->dwBufferLength);
            fake().sent.push_back(bytes);
            port.outstanding.push_back({pmh, std::move(bytes)});
            // Both switches are read under the same lock as the queueing, so a change by another
            // thread applies to this message fully or not at all.
            complete = fake().autoComplete;
            inCall = fake().callbacksInCall;
            return queued;
        },
        pmh, cbmh);
    const auto h = reinterpret_cast<std::uintptr_t>(hmo);
    // Inside the call, MOM_DONE and the peer's replies come before midiOutLongMsg returns. When
    // posted, they may come before or after it.
    if (complete && inCall)
        fakewinmm::completeOne(h);
    else if (complete)
        fake().post([h] { fakewinmm::completeOne(h); });
    return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT hmo)
{
    std::vector<fakewinmm::PendingCallback> pending;
    const MMRESULT result =
        fakewinmm::onOutput(Function::OutReset, hmo, [&](fakewinmm::OutputPort& port) {
            // The peer does not see these messages, so a reset message gets no reply. A completion
            // still posted for one finds the list empty and does nothing.
            for (const fakewinmm::Outstanding& o : port.outstanding) {
                port.book.done(o.header);
                pending.push_back({true, port.handle, port.callback, port.instance, MOM_DONE,
                                   reinterpret_cast<DWORD_PTR>(o.header)});
            }
            port.outstanding.clear();
            return static_cast<MMRESULT>(MMSYSERR_NOERROR);
        });
    // Everything outstanding is handed back before the reset returns.
    fakewinmm::handBack(pending);
    return result;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    fakewinmm::PendingCallback notice{};
    const MMRESULT result =
        fakewinmm::onOutput(Function::OutClose, hmo, [&](fakewinmm::OutputPort& port) {
            if (const MMRESULT busy = port.book.close(); busy != MMSYSERR_NOERROR)
                return busy;
            notice = {true, port.handle, port.callback, port.instance, MOM_CLOSE, 0};
            fake().outputs.erase(port.handle);
            return static_cast<MMRESULT>(MMSYSERR_NOERROR);
        });
    if (result == MMSYSERR_NOERROR)
        fakewinmm::notify(notice);
    return result;
}

MMRESULT WINAPI midiInMessage(HMIDIIN device, UINT message, DWORD_PTR target, DWORD_PTR size)
{
    // The handle argument carries a device number here, so no port has to be open.
    return fakewinmm::queryIdentity(&fakewinmm::Fake::inputNames,
                                    reinterpret_cast<UINT_PTR>(device), message, target, size);
}

// The other writers as the test set them; the identity as for input.
MMRESULT WINAPI midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    // The two kinds of query read the first argument differently: the identity takes a device
    // number, the other writers an open port's handle. Only the latter is logged and can be made
    // to fail with failNext.
    if (uMsg != QueryOtherWriters)
        return fakewinmm::queryIdentity(&fakewinmm::Fake::outputNames,
                                        reinterpret_cast<UINT_PTR>(hmo), uMsg, dw1, dw2);
    return fakewinmm::onOutput(Function::OutMessage, hmo, [&](fakewinmm::OutputPort&) {
        // dw1 is the address of the caller's record and dw2 its size in bytes; a smaller record is
        // refused before it is written to.
        if (dw1 == 0 || dw2 < sizeof(OtherWriters))
            return static_cast<MMRESULT>(MMSYSERR_INVALPARAM);
        const auto& writers = fakewinmm::fake().otherWriters;
        if (!writers)
            return static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED);
        std::vector<std::basic_string<WCHAR>> names;
        for (const std::u16string& name : *writers)
            names.emplace_back(name.begin(), name.end());
        winmm_core::fillOtherWriters(names, *reinterpret_cast<OtherWriters*>(dw1));
        return static_cast<MMRESULT>(MMSYSERR_NOERROR);
    });
}

// No result of this WinMM has a text of its own.
MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT, WCHAR*, UINT)
{
    return MMSYSERR_BADERRNUM;
}

} // extern "C"
