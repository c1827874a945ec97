// Turns at reading a sitemap, for a process that runs many sites at once.
//
// A run's sitemap is held several times over while its address list is
// made (the body as it came, its text, the kept lines), and the memory a
// thread's heap took for that stays with the heap. When a daemon starts a
// thousand runs at once, all of them are at that stage together; taking
// turns keeps that peak to a few sitemaps while leaving every run as it is.
// A turn is never waited for long: a sitemap that takes its time (a slow
// or stalling server) holds up the other sites by at most `longestWait`.
#ifndef CACHE_REBUILDER_FORM_SITEMAP_TURNS_H_
#define CACHE_REBUILDER_FORM_SITEMAP_TURNS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "form/run_context.h"

namespace cr {

class SitemapTurns {
 public:
  SitemapTurns(int turns, std::chrono::milliseconds longestWait)
      : free_(turns), longestWait_(longestWait) {}

  // Waits until a turn is free and takes it (true), or goes ahead without
  // one (false) once `longestWait` has passed or `stopped` returns true;
  // `stopped` is asked every few tens of milliseconds.
  bool Take(const std::function<bool()>& stopped);
  // Gives back a turn that Take took.
  void Give();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
  std::chrono::milliseconds longestWait_;
};

// One run's turn: taken when it is made, on the run's thread before the
// run starts; given back when the run's address list is made, when the
// run ends, or when it goes, whichever is first. Add it to the run's
// observers.
class SitemapTurn : public RunObserver {
 public:
  SitemapTurn(SitemapTurns& turns, const std::function<bool()>& stopped)
      : turns_(turns), held_(turns.Take(stopped)) {}
  ~SitemapTurn() override { GiveBack(); }
  SitemapTurn(const SitemapTurn&) = delete;
  SitemapTurn& operator=(const SitemapTurn&) = delete;

  bool held() const { return held_; }
  void OnAddressList(const AddressListSummary& /*summary*/) override { GiveBack(); }
  void OnRunEnd(RunOutcome /*outcome*/) override { GiveBack(); }

 private:
  void GiveBack() {
    if (held_) turns_.Give();
    held_ = false;
  }

  SitemapTurns& turns_;
  bool held_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_SITEMAP_TURNS_H_
