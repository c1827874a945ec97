// The form's fields as a run reads them: 您的网址, 接口地址, 编辑_延时,
// 编辑_分页 and the two mode boxes.
//
// A front end hands the run a RunFields (RunContext::fields). The command
// line builds FixedFields from the settings file and its options; the
// window's run reads its controls through WindowFields each time it needs
// a field, so an edit made during a run takes effect where it always has
// (a changed delay from the next pause, the site address at the
// short-sitemap check, the script before each address).
#ifndef CACHE_REBUILDER_FORM_RUN_FIELDS_H_
#define CACHE_REBUILDER_FORM_RUN_FIELDS_H_

#include <utility>

#include "form/window.h"
#include "text/text.h"

namespace cr {

// The fields' values. The two numbers are the edit boxes' texts as
// TextToInt reads them.
struct FormFields {
  Text site;               // 您的网址
  Text interfaceUrl;       // 接口地址: the cache-delete script
  int delayMs = 0;         // 编辑_延时
  int pages = 0;           // 编辑_分页
  bool wholeSite = false;  // 选择_重建全部: sitemap.txt, else sitemapday.txt
  bool onlyToday = false;  // 选择_仅重建当日: the cache-delete calls are made
};

class RunFields {
 public:
  virtual ~RunFields() = default;
  // Each call answers with the field's value now.
  virtual Text Site() const = 0;
  virtual Text InterfaceUrl() const = 0;
  virtual int DelayMs() const = 0;
  virtual int Pages() const = 0;
  virtual bool WholeSite() const = 0;
  virtual bool OnlyToday() const = 0;
};

// Fields that keep the values they were given for the whole run.
class FixedFields final : public RunFields {
 public:
  FixedFields() = default;
  explicit FixedFields(FormFields values) : values(std::move(values)) {}

  Text Site() const override { return values.site; }
  Text InterfaceUrl() const override { return values.interfaceUrl; }
  int DelayMs() const override { return values.delayMs; }
  int Pages() const override { return values.pages; }
  bool WholeSite() const override { return values.wholeSite; }
  bool OnlyToday() const override { return values.onlyToday; }

  FormFields values;
};

// The window's controls, read at every call.
class WindowFields final : public RunFields {
 public:
  explicit WindowFields(Window& window) : window_(window) {}

  Text Site() const override { return window_.GetControlText(Control::您的网址); }
  Text InterfaceUrl() const override { return window_.GetControlText(Control::接口地址); }
  int DelayMs() const override { return TextToInt(window_.GetControlText(Control::编辑_延时)); }
  int Pages() const override { return TextToInt(window_.GetControlText(Control::编辑_分页)); }
  bool WholeSite() const override { return window_.IsChecked(Control::选择_重建全部); }
  bool OnlyToday() const override { return window_.IsChecked(Control::选择_仅重建当日); }

 private:
  Window& window_;
};

// The fields a stage reads: the context's own, or else the window's
// controls.
class StageFields {
 public:
  StageFields(Window& window, const RunFields* given) : window_(window), given_(given) {}
  StageFields(const StageFields&) = delete;
  StageFields& operator=(const StageFields&) = delete;
  const RunFields& get() const { return given_ != nullptr ? *given_ : window_; }
  const RunFields* operator->() const { return &get(); }

 private:
  WindowFields window_;
  const RunFields* given_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_FIELDS_H_
