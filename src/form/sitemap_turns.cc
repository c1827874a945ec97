// Turns at reading a sitemap: a counted lock whose waits are bounded.
#include "form/sitemap_turns.h"

#include <algorithm>

namespace cr {

bool SitemapTurns::Take(const std::function<bool()>& stopped) {
  // Asked this often whether the run is to stop meanwhile.
  constexpr auto kLook = std::chrono::milliseconds(50);
  const auto until = std::chrono::steady_clock::now() + longestWait_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (free_ == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    lock.unlock();
    const bool stop = stopped && stopped();
    lock.lock();
    if (stop) return false;
    freed_.wait_until(lock, std::min(until, now + kLook), [this] { return free_ > 0; });
  }
  --free_;
  return true;
}

void SitemapTurns::Give() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace cr
