// Open devices by handle. Handles are numbers that are never reused, so a stale handle finds
// nothing instead of a later device at the same address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace winmm_rtmidi
{

template <typename Handle, typename Device> class HandleTable
{
public:
    Handle add(std::shared_ptr<Device> device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uintptr_t id = ++last_;
        devices_.emplace(id, std::move(device));
        return reinterpret_cast<Handle>(id);
    }

    std::shared_ptr<Device> find(Handle handle) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == devices_.end() ? nullptr : it->second;
    }

    void remove(Handle handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.erase(reinterpret_cast<std::uintptr_t>(handle));
    }

private:
    mutable std::mutex mutex_;
    std::uintptr_t last_ = 0;
    std::map<std::uintptr_t, std::shared_ptr<Device>> devices_;
};

} // namespace winmm_rtmidi
