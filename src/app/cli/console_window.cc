// ConsoleWindow and CliDesktop. The interrupt flag and the pause that it
// cuts short are platform files (console_interrupt_posix.cc, _win32.cc).
#include "app/cli/console_window.h"

#include <atomic>

#include "app/form_layout.h"
#include "form/main_form.h"
#include "system/codepage.h"

namespace cr {

namespace {

StopFlag g_interrupted{false};
// Zero means that no signal has been noted yet.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal number is stored from a signal handler");

}  // namespace

// Called from a signal handler on POSIX, so it only touches atomics. The exchange succeeds only
// over 0, so the first signal is kept: SIGINT followed by SIGTERM still reports SIGINT. The number
// is stored before the flag, so code that sees the flag set also finds the number.
void NoteInterrupt(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_interrupted.store(true);
}

bool Interrupted() { return g_interrupted.load(); }

const StopFlag& InterruptFlag() { return g_interrupted; }

int InterruptSignal() { return g_signal.load(); }

// Besides the initial state, this fixes which controls have entries: check boxes in checked_,
// buttons in disabled_. SetChecked, SetCaption and Click test for those entries to tell the kinds
// apart.
ConsoleWindow::ConsoleWindow() {
  for (const ControlLayout& c : kFormLayout) {
    switch (c.kind) {
      case ControlKind::kCheckBox:
        checked_[c.control] = false;
        texts_[c.control] = Utf8ToText(c.utf8Text);
        break;
      case ControlKind::kButton:
        disabled_[c.control] = false;
        texts_[c.control] = Utf8ToText(c.utf8Text);
        break;
      case ControlKind::kTimer:
        break;
      default:
        texts_[c.control] = Utf8ToText(c.utf8Text);
        break;
    }
  }
}

Text ConsoleWindow::GetControlText(Control control) { return texts_[control]; }

void ConsoleWindow::SetControlText(Control control, const Text& text) {
  texts_[control] = text;
}

bool ConsoleWindow::IsChecked(Control control) { return checked_[control]; }

void ConsoleWindow::SetChecked(Control control, bool checked) {
  // Without the test, operator[] would add an entry and Click would then toggle the control as a
  // check box.
  if (checked_.count(control) != 0) checked_[control] = checked;
}

bool ConsoleWindow::IsDisabled(Control control) { return disabled_[control]; }

void ConsoleWindow::SetDisabled(Control control, bool disabled) {
  disabled_[control] = disabled;
}

void ConsoleWindow::SetCaption(Control control, const Text& caption) {
  if (disabled_.count(control) != 0) texts_[control] = caption;
}

void ConsoleWindow::SetTimerPeriod(Control timer, int periodMs) {
  if (timer != Control::时钟1) return;
  if (periodMs < 0) periodMs = 0;
  // Setting the same period again must not restart the wait, or repeated calls would keep pushing
  // the tick away. A period of 0 turns the timer off in DeliverDueTick.
  if (periodMs == timerPeriod_) return;
  timerPeriod_ = periodMs;
  nextTick_ = Clock::now() + std::chrono::milliseconds(periodMs);
}

void ConsoleWindow::Click(Control control) {
  auto box = checked_.find(control);
  // The box flips before OnClick, so the form's handler reads the new state.
  if (box != checked_.end()) box->second = !box->second;
  if (form_ != nullptr) form_->OnClick(control);
}

bool ConsoleWindow::DeliverDueTick() {
  if (timerPeriod_ <= 0 || form_ == nullptr || Interrupted()) return false;
  const Clock::time_point now = Clock::now();
  if (now < nextTick_) return false;
  // Every tick that fell due meanwhile collapses into this one; the next
  // stays on the period's grid counted from when the timer was set.
  const auto period = std::chrono::milliseconds(timerPeriod_);
  // With a period of 1000 ms, a tick due at 5000 and the time at 7300, missed is 2 and the next
  // tick is due at 8000.
  const auto missed = (now - nextTick_) / period;
  nextTick_ += period * (missed + 1);
  // Called after nextTick_ has moved on, so a period that the handler sets is not overwritten.
  form_->OnTimer();
  return true;
}

void CliDesktop::SleepMs(int ms) { InterruptibleSleep(ms); }

// Ticks run here, inside the caller's own call, and at most one per call; SleepMs delivers none.
void CliDesktop::ProcessEvents() { window_.DeliverDueTick(); }

int CliDesktop::ShowMessage(const Text& text, int /*flags*/, const Text& /*caption*/,
                            bool /*ownedByMainWindow*/) {
  // The text is kept as well as printed, and the answer is OK at once, with no wait for a user.
  messages_.push_back(text);
  if (beforePrint_) beforePrint_();
  PrintMessageLine(text, out_);
  return kButtonOk;
}

Text CliDesktop::ProgramDirectory() { return ConsoleDesktop().ProgramDirectory(); }

}  // namespace cr
