// The recording fake window.
#include "support/fake_window.h"

#include "app/form_layout.h"
#include "form/main_form.h"
#include "system/codepage.h"

namespace cr {

// Keeps the state of a form's controls in maps and logs changes as lines of text that a test can
// compare in order. The constructor fills the maps from kFormLayout; after that the form reads and
// writes through the Window overrides, while a test acts through Click and Type. Both sides share
// the same maps, so a typed text is what the next GetControlText returns. The first word of a log
// line tells them apart: "text" and "checked" come from the overrides, "typed" and "toggled" from
// the operator's side.
const char* ControlName(Control control) {
  switch (control) {
    case Control::标签1: return "标签1";
    case Control::您的网址: return "您的网址";
    case Control::标签6: return "标签6";
    case Control::接口地址: return "接口地址";
    case Control::超级链接框2: return "超级链接框2";
    case Control::标签5: return "标签5";
    case Control::编辑_延时: return "编辑_延时";
    case Control::标签3: return "标签3";
    case Control::选择_仅重建当日: return "选择_仅重建当日";
    case Control::选择_重建全部: return "选择_重建全部";
    case Control::标签2: return "标签2";
    case Control::编辑_分页: return "编辑_分页";
    case Control::标签4: return "标签4";
    case Control::时钟1: return "时钟1";
    case Control::按钮_重建静态缓存: return "按钮_重建静态缓存";
    case Control::一直重建: return "一直重建";
    case Control::超级链接框1: return "超级链接框1";
  }
  // Reached only by a value outside the enumerators above. With no default label, a compiler can
  // warn when a new enumerator has no case.
  return "?";
}

FakeWindow::FakeWindow() {
  for (const ControlLayout& c : kFormLayout) {
    switch (c.kind) {
      case ControlKind::kEdit:
        texts_[c.control] = Utf8ToText(c.utf8Text);
        break;
      case ControlKind::kCheckBox:
        checked_[c.control] = false;
        break;
      case ControlKind::kButton:
        disabled_[c.control] = false;
        captions_[c.control] = Utf8ToText(c.utf8Text);
        break;
      default:
        break;
    }
  }
}

Text FakeWindow::GetControlText(Control control) {
  ++textReads_[control];
  // operator[] adds an empty Text for a control that has no entry yet, so such a read yields an
  // empty text instead of failing.
  return texts_[control];
}

void FakeWindow::SetControlText(Control control, const Text& text) {
  texts_[control] = text;
  changes_.push_back(std::string("text ") + ControlName(control) + " " +
                     TextToUtf8(text));
}

bool FakeWindow::IsChecked(Control control) { return checked_[control]; }

void FakeWindow::SetChecked(Control control, bool checked) {
  checked_[control] = checked;
  changes_.push_back(std::string("checked ") + ControlName(control) + " " +
                     (checked ? "1" : "0"));
}

bool FakeWindow::IsDisabled(Control control) { return disabled_[control]; }

void FakeWindow::SetDisabled(Control control, bool disabled) {
  disabled_[control] = disabled;
  changes_.push_back(std::string("disabled ") + ControlName(control) + " " +
                     (disabled ? "1" : "0"));
}

void FakeWindow::SetCaption(Control control, const Text& caption) {
  captions_[control] = caption;
  changes_.push_back(std::string("caption ") + ControlName(control) + " " +
                     TextToUtf8(caption));
}

void FakeWindow::SetTimerPeriod(Control /*timer*/, int periodMs) {
  timerCalls_.push_back(periodMs);
  // A negative period is logged as given but stored as 0: -5 leaves "timer -5" in the log and
  // TimerPeriod() at 0.
  timerPeriod_ = periodMs < 0 ? 0 : periodMs;
  changes_.push_back("timer " + std::to_string(periodMs));
}

bool FakeWindow::IsClosed() {
  ++closedQueries_;
  // The callback runs before closed_ is read, so a callback that calls Close() on query 3 makes
  // that same query return true.
  if (onIsClosed) onIsClosed(closedQueries_);
  return closed_;
}

Text FakeWindow::Caption(Control control) const {
  auto it = captions_.find(control);
  return it == captions_.end() ? Text() : it->second;
}

int FakeWindow::TextReads(Control control) const {
  auto it = textReads_.find(control);
  return it == textReads_.end() ? 0 : it->second;
}

void FakeWindow::Click(Control control) {
  if (control == Control::选择_仅重建当日 || control == Control::选择_重建全部) {
    // Writes the map directly rather than through SetChecked, so the log gets "toggled" and no
    // "checked" line.
    checked_[control] = !checked_[control];
    changes_.push_back(std::string("toggled ") + ControlName(control));
  }
  if (form_ != nullptr) form_->OnClick(control);
}

void FakeWindow::Type(Control control, const Text& text) {
  texts_[control] = text;
  changes_.push_back(std::string("typed ") + ControlName(control) + " " +
                     TextToUtf8(text));
}

}  // namespace cr
