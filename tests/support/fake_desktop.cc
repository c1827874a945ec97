// Recording desktop for tests; see fake_desktop.h.
#include "support/fake_desktop.h"

#include "system/codepage.h"

namespace cr {

// Keeps one vector of events as the record of every pause, event call and box, and the query
// methods rebuild their views from it on each call. The recording methods append their entry
// before running the hook, so a hook that reads the log finds the call that triggered it. A box
// goes through one further stage: its entry is completed with the answer after the hook returns.
FakeDesktop::FakeDesktop() : programDirectory_(Text(CR_BINARY_DIR)) {}

void FakeDesktop::SleepMs(int ms) {
  DesktopEvent event;
  event.kind = DesktopEvent::kSleep;
  event.ms = ms;
  events_.push_back(event);
  if (onSleep) onSleep();
}

void FakeDesktop::ProcessEvents() {
  DesktopEvent event;
  event.kind = DesktopEvent::kProcessEvents;
  events_.push_back(event);
  ++processEventsCount_;
  if (onProcessEvents) onProcessEvents();
}

int FakeDesktop::ShowMessage(const Text& text, int flags, const Text& caption,
                             bool ownedByMainWindow) {
  DesktopEvent event;
  event.kind = DesktopEvent::kMessage;
  event.message.text = text;
  event.message.flags = flags;
  event.message.caption = caption;
  event.message.owned = ownedByMainWindow;
  events_.push_back(event);
  // The hook may log further calls, so the entry is found again by index.
  size_t index = events_.size() - 1;
  // The answer is taken from the queue only after the hook. A box shown from inside the hook is
  // therefore answered first: with one queued button, the inner box gets it and the outer one gets
  // kButtonOk.
  if (onMessage) onMessage();
  int answer = kButtonOk;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  events_[index].message.answer = answer;
  return answer;
}

std::vector<MessageCall> FakeDesktop::messages() const {
  std::vector<MessageCall> out;
  for (const DesktopEvent& e : events_) {
    if (e.kind == DesktopEvent::kMessage) out.push_back(e.message);
  }
  return out;
}

std::vector<std::string> FakeDesktop::messageTexts() const {
  std::vector<std::string> out;
  for (const DesktopEvent& e : events_) {
    if (e.kind == DesktopEvent::kMessage) out.push_back(TextToUtf8(e.message.text));
  }
  return out;
}

std::vector<int> FakeDesktop::sleeps() const {
  std::vector<int> out;
  for (const DesktopEvent& e : events_) {
    if (e.kind == DesktopEvent::kSleep) out.push_back(e.ms);
  }
  return out;
}

long long FakeDesktop::totalSleepMs() const {
  long long total = 0;
  for (const DesktopEvent& e : events_) {
    // Pauses of 300, -1 and 200 add up to 500 here, while sleeps() still lists all three.
    if (e.kind == DesktopEvent::kSleep && e.ms > 0) total += e.ms;
  }
  return total;
}

std::vector<std::string> FakeDesktop::log() const {
  std::vector<std::string> out;
  for (const DesktopEvent& e : events_) {
    switch (e.kind) {
      case DesktopEvent::kSleep:
        out.push_back("sleep " + std::to_string(e.ms));
        break;
      case DesktopEvent::kProcessEvents:
        out.push_back("events");
        break;
      case DesktopEvent::kMessage:
        out.push_back("message " + std::to_string(e.message.flags) + " " +
                      TextToUtf8(e.message.caption) + " " +
                      TextToUtf8(e.message.text));
        break;
    }
  }
  return out;
}

void FakeDesktop::Clear() {
  events_.clear();
  // The counter is kept apart from events_, so both must be reset together to stay in step.
  processEventsCount_ = 0;
}

}  // namespace cr
