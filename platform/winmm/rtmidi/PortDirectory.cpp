#include "PortDirectory.h"

#include "ShownNames.h"

#include <cstring>
#include <mutex>

namespace winmm_rtmidi
{

namespace
{

std::vector<PortRef> scan(Direction direction)
{
    std::vector<PortRef> ports;
    for (const MidiSystem* system : MidiSystem::all()) {
        for (std::string& name : system->portNames(direction)) {
            // Our own ports (another open direction, a running updater) are no instrument.
            if (name.empty() || name.compare(0, std::strlen(ClientName), ClientName) == 0)
                continue;
            ports.push_back(PortRef{system, std::move(name), {}});
        }
    }
    showDistinctly(ports);
    return ports;
}

struct Snapshot {
    bool taken = false;
    std::vector<PortRef> ports;
    bool absent = false;
    std::string refusal;
};

// Asked only when no port was found: whether any system is there at all is a question that
// costs a JACK server one more client.
void lookForSystems(Snapshot& snapshot)
{
    snapshot.absent = snapshot.ports.empty();
    snapshot.refusal.clear();
    if (!snapshot.absent)
        return;
    for (const MidiSystem* system : MidiSystem::all()) {
        if (system->running()) {
            snapshot.absent = false;
            return;
        }
        if (snapshot.refusal.empty())
            snapshot.refusal = system->refusal();
    }
}

std::mutex mutex;
Snapshot snapshots[2];

Snapshot& snapshotOf(Direction direction)
{
    return snapshots[direction == Direction::Input ? 0 : 1];
}

} // namespace

bool PortDirectory::lookup(Direction direction, unsigned device, bool nameQuery, PortRef& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    Snapshot& snapshot = snapshotOf(direction);
    if ((nameQuery && device == 0) || !snapshot.taken) {
        snapshot.ports = scan(direction);
        snapshot.taken = true;
        lookForSystems(snapshot);
    }
    if (device >= snapshot.ports.size())
        return false;
    port = snapshot.ports[device];
    return true;
}

bool PortDirectory::absent(Direction direction, std::string& refusal)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Snapshot& snapshot = snapshotOf(direction);
    refusal = snapshot.refusal;
    return snapshot.absent;
}

} // namespace winmm_rtmidi
