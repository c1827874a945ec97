// The event handlers of the main window 窗口, shared by every front end:
// the front end owns the real window and its message loop, implements
// Window, and forwards the window's events here.
#ifndef CACHE_REBUILDER_FORM_MAIN_FORM_H_
#define CACHE_REBUILDER_FORM_MAIN_FORM_H_

#include "form/pacing.h"
#include "form/run_context.h"
#include "form/settings.h"
#include "form/window.h"

namespace cr {

class MainForm {
 public:
  // `window` must outlive the form; so must the context's observer. Every
  // run the handlers start gets `context`, with the form's own Retry-After
  // hold unless the context names one: a hold asked for in one run also
  // holds back the next.
  explicit MainForm(Window& window, RunContext context = {});
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // Window created, before the operator can act: checks 选择_仅重建当日
  // and loads the four fields from the settings file. The result says
  // whether the file could be read, for the front end to show.
  SettingsResult OnCreated();

  // Close requested: asks "要退出？" (flags 1, caption "退出？", owned by
  // the main window). True when the operator answered OK and the window
  // should close; a run in progress then stops once IsClosed() turns true.
  // The close request may arrive inside a run (from ProcessEvents), so the
  // front end keeps its Window object alive, answering IsClosed() with
  // true, until the OnClick or OnTimer call that runs the run returns.
  bool OnCloseRequested();

  // Click on a control. For the two mode boxes the front end calls this
  // after the box toggled itself; the handler keeps exactly one of them
  // checked. 按钮_重建静态缓存 runs the rebuild button's click (save,
  // run, "重建完毕。"); 一直重建 starts the continuous mode; a click on
  // either while it is disabled does nothing. Clicks on other
  // controls (the hyperlink labels are opened by the front end) do nothing.
  // Runs happen inside this call and process events, so it may be
  // re-entered for other controls.
  void OnClick(Control control);

  // Periodic event of 时钟1.
  void OnTimer();

  // The stop control of the window's status bar (not one of the designed
  // controls): ends the continuous mode at once (EndContinuousMode) and
  // asks the run in progress, if any, to stop once its request in flight
  // has returned; its pause and any Retry-After hold are dropped. The run
  // then gives the rebuild button back and ends as stopped, with no box.
  // The program stays open, ready for the next run.
  void OnStop();
  // Whether there is something to stop: a run in progress that has not
  // been asked to stop yet, or the continuous mode. The front end enables
  // its stop control by this.
  bool CanStop();
  // True from OnStop during a run until the next run starts: the front
  // end's pauses end early while it is set.
  bool StopRequested() const { return stopRequested_.load(); }

 private:
  // Runs started by the handlers begin with the stop request cleared; a
  // run already in progress keeps it.
  void ClearStopUnlessRunning();

  Window& window_;
  RequestHold hold_;
  StopFlag stopRequested_{false};
  RunContext context_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_MAIN_FORM_H_
