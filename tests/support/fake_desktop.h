// A Desktop for tests: records every pause, every event-processing call and
// every message box in one ordered log, answers the boxes from a queue of
// scripted buttons (OK once the queue is empty) and never really sleeps.
// Hooks let a test act in the middle of a run, for instance to edit a
// window field at the third ProcessEvents or to close the window while a
// box is up.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_FAKE_DESKTOP_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_FAKE_DESKTOP_H_

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "system/desktop.h"
#include "text/text.h"

namespace cr {

// One message box as the desktop received it (flags after the task-modal
// rule, caption after the default) and the button it answered.
struct MessageCall {
  Text text;
  int flags = 0;
  Text caption;
  bool owned = false;
  int answer = kButtonOk;
};

// One entry of the ordered call log.
struct DesktopEvent {
  enum Kind { kSleep, kProcessEvents, kMessage };
  Kind kind = kSleep;
  int ms = 0;           // kSleep: the pause as asked for (negative kept).
  MessageCall message;  // kMessage only.
};

class FakeDesktop : public Desktop {
 public:
  FakeDesktop();

  // Desktop. SleepMs only records; ShowMessage records the box, runs
  // onMessage (which may still queue this box's answer), then answers the
  // next queued button.
  void SleepMs(int ms) override;
  void ProcessEvents() override;
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override { return programDirectory_; }

  // Defaults to the build directory, so that files "beside the program"
  // land somewhere harmless.
  void SetProgramDirectory(const Text& directory) {
    programDirectory_ = directory;
  }
  // Scripts the answer of the next box that has none yet.
  void QueueAnswer(int button) { answers_.push_back(button); }

  // Run after the call has been logged; the counts already include it.
  std::function<void()> onProcessEvents;
  std::function<void()> onSleep;
  std::function<void()> onMessage;

  const std::vector<DesktopEvent>& events() const { return events_; }
  std::vector<MessageCall> messages() const;
  // Message texts converted to UTF-8, for readable expectations.
  std::vector<std::string> messageTexts() const;
  std::vector<int> sleeps() const;
  // Sum of the pauses, negatives counted as 0.
  long long totalSleepMs() const;
  int processEventsCount() const { return processEventsCount_; }
  // Readable log, one line per call: "sleep 300", "events",
  // "message 8192 信息： 重建完毕。" (UTF-8).
  std::vector<std::string> log() const;
  // Forgets the log and the counts; queued answers and hooks stay.
  void Clear();

 private:
  std::vector<DesktopEvent> events_;
  std::deque<int> answers_;
  Text programDirectory_;
  int processEventsCount_ = 0;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_FAKE_DESKTOP_H_
