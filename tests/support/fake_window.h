// A Window for tests: holds every control's state (texts, checked,
// disabled, captions, the timer's period), records every change in order,
// and can be driven like the real window (clicks that toggle a check box
// before the handler runs, a close that the run then sees).
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_FAKE_WINDOW_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_FAKE_WINDOW_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "form/window.h"
#include "text/text.h"

namespace cr {

class MainForm;

class FakeWindow : public Window {
 public:
  // Starts in the design-time state: edit boxes hold their designed texts
  // (as GBK Text), both check boxes unchecked, buttons enabled with their
  // designed captions, timer stopped.
  FakeWindow();

  // Window.
  Text GetControlText(Control control) override;
  void SetControlText(Control control, const Text& text) override;
  bool IsChecked(Control control) override;
  void SetChecked(Control control, bool checked) override;
  bool IsDisabled(Control control) override;
  void SetDisabled(Control control, bool disabled) override;
  void SetCaption(Control control, const Text& caption) override;
  void SetTimerPeriod(Control timer, int periodMs) override;
  bool IsClosed() override;

  // State, read without recording.
  Text Caption(Control control) const;
  int TimerPeriod() const { return timerPeriod_; }
  bool closed() const { return closed_; }
  void Close() { closed_ = true; }

  // Operator's actions. A check box toggles itself and then the form's
  // click handler runs, as on the real window; other controls just run the
  // handler. Needs a form attached with AttachForm.
  void AttachForm(MainForm* form) { form_ = form; }
  void Click(Control control);
  // Types into an edit box (the same as SetControlText, but recorded as the
  // operator's edit).
  void Type(Control control, const Text& text);

  // Every SetTimerPeriod call, including those that changed nothing.
  const std::vector<int>& timerCalls() const { return timerCalls_; }
  // Readable log of the state changes made through Window, in order, e.g.
  // "disabled 按钮_重建静态缓存 1", "caption 按钮_重建静态缓存 重建静态缓存中……",
  // "checked 选择_重建全部 0", "text 编辑_延时 300", "timer 601000" (UTF-8).
  const std::vector<std::string>& changes() const { return changes_; }
  void ClearChanges() { changes_.clear(); }
  // Counts of reads by control, for "read each time it is needed".
  int TextReads(Control control) const;

  // Called at every IsClosed() query (a run asks before each of its
  // requests) with the number of queries so far; lets a test close the
  // window at a precise point of the run.
  std::function<void(int queries)> onIsClosed;

 private:
  std::map<Control, Text> texts_;
  std::map<Control, bool> checked_;
  std::map<Control, bool> disabled_;
  std::map<Control, Text> captions_;
  std::map<Control, int> textReads_;
  int timerPeriod_ = 0;
  bool closed_ = false;
  int closedQueries_ = 0;
  std::vector<int> timerCalls_;
  std::vector<std::string> changes_;
  MainForm* form_ = nullptr;
};

// The control's name as UTF-8, for logs and failure messages.
const char* ControlName(Control control);

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_FAKE_WINDOW_H_
