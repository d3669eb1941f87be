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
};

} // namespace

bool PortDirectory::lookup(Direction direction, unsigned device, bool nameQuery, PortRef& port)
{
    static std::mutex mutex;
    static Snapshot snapshots[2];
    std::lock_guard<std::mutex> lock(mutex);
    Snapshot& snapshot = snapshots[direction == Direction::Input ? 0 : 1];
    if ((nameQuery && device == 0) || !snapshot.taken) {
        snapshot.ports = scan(direction);
        snapshot.taken = true;
    }
    if (device >= snapshot.ports.size())
        return false;
    port = snapshot.ports[device];
    return true;
}

} // namespace winmm_rtmidi
