// The main window's event handlers: start-up, mode pairing, exit question,
// and the two buttons and the timer of the rebuild.
#include "form/main_form.h"

#include <utility>

#include "form/settings.h"
#include "form/continuous.h"
#include "form/rebuild.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

MainForm::MainForm(Window& window, RunContext context)
    : window_(window), context_(std::move(context)) {
  if (context_.hold == nullptr) context_.hold = &hold_;
  context_.stopAfterRequest = &stopRequested_;
}

void MainForm::ClearStopUnlessRunning() {
  if (!window_.IsDisabled(Control::按钮_重建静态缓存)) stopRequested_ = false;
}

void MainForm::OnStop() {
  if (window_.IsDisabled(Control::按钮_重建静态缓存)) stopRequested_ = true;
  if (window_.IsDisabled(Control::一直重建)) EndContinuousMode(window_);
}

bool MainForm::CanStop() {
  return (window_.IsDisabled(Control::按钮_重建静态缓存) && !stopRequested_) ||
         window_.IsDisabled(Control::一直重建);
}

SettingsResult MainForm::OnCreated() {
  window_.SetChecked(Control::选择_仅重建当日, true);
  return LoadSettings(window_, SettingsPlaceOf(context_));
}

bool MainForm::OnCloseRequested() {
  return ShowMessage(DesktopOf(context_), Utf8ToText("要退出？"), kMessageOkCancel,
                     Utf8ToText("退出？"), /*ownedByMainWindow=*/true) ==
         kButtonOk;
}

void MainForm::OnClick(Control control) {
  switch (control) {
    case Control::选择_重建全部:
      window_.SetChecked(Control::选择_仅重建当日,
                         !window_.IsChecked(Control::选择_重建全部));
      break;
    case Control::选择_仅重建当日:
      window_.SetChecked(Control::选择_重建全部,
                         !window_.IsChecked(Control::选择_仅重建当日));
      break;
    // A disabled button cannot be clicked on the real window; a front end
    // that forwards such a click anyway must not start a second run inside
    // the first or re-arm the timer.
    case Control::按钮_重建静态缓存:
      if (!window_.IsDisabled(control)) {
        ClearStopUnlessRunning();
        OnRebuildButtonClick(window_, context_);
      }
      break;
    case Control::一直重建:
      if (!window_.IsDisabled(control)) {
        ClearStopUnlessRunning();
        OnContinuousClick(window_, context_);
      }
      break;
    default:
      break;
  }
}

void MainForm::OnTimer() {
  ClearStopUnlessRunning();
  OnContinuousTimer(window_, context_);
}

}  // namespace cr
