// The window operations through which the settings and the rebuild run read
// the operator's input and show progress, addressed by the form's control
// names. Every front end (Qt, Win32, the command line, the tests' fake)
// implements Window; the handlers and the rebuild code see only this.
#ifndef CACHE_REBUILDER_FORM_WINDOW_H_
#define CACHE_REBUILDER_FORM_WINDOW_H_

#include "text/text.h"

namespace cr {

enum class Control {
  标签1,
  您的网址,
  标签6,
  接口地址,
  超级链接框2,
  标签5,
  编辑_延时,
  标签3,
  选择_仅重建当日,
  选择_重建全部,
  标签2,
  编辑_分页,
  标签4,
  时钟1,
  按钮_重建静态缓存,
  一直重建,
  超级链接框1,
};

class Window {
 public:
  virtual ~Window() = default;
  // Edit boxes: the text the field holds now / replaces it.
  virtual Text GetControlText(Control control) = 0;
  virtual void SetControlText(Control control, const Text& text) = 0;
  // Check boxes. SetChecked does not raise the box's click event.
  virtual bool IsChecked(Control control) = 0;
  virtual void SetChecked(Control control, bool checked) = 0;
  // Buttons.
  virtual bool IsDisabled(Control control) = 0;
  virtual void SetDisabled(Control control, bool disabled) = 0;
  virtual void SetCaption(Control control, const Text& caption) = 0;
  // 时钟1. A negative period counts as 0; setting the period the timer
  // already has changes nothing; otherwise a running timer stops and, for a
  // period above 0, starts again with its first event one period later.
  // Events falling due while the thread is busy are not queued: at most one
  // is pending.
  virtual void SetTimerPeriod(Control timer, int periodMs) = 0;
  // True once the operator has confirmed closing the window: a run in
  // progress makes no further request.
  virtual bool IsClosed() = 0;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_WINDOW_H_
