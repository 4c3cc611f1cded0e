#pragma once

#include <atomic>
#include <memory>

namespace tavisk {

// A flag that can only be set and tested, shared between the thread that cancels (the GUI) and
// the worker that runs the download. Made anew each time an item starts.
class CancelFlag {
  public:
    void set() noexcept { flag_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_{false};
};

using CancelEvent = std::shared_ptr<CancelFlag>;

}  // namespace tavisk
