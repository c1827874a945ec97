// The designed layout of the main window 窗口: every control's kind,
// position and size in client coordinates, and its design-time text (UTF-8
// source literals; front ends convert them with Utf8ToText). Shared by the
// Qt and Win32 front ends so both draw the same form.
#ifndef CACHE_REBUILDER_APP_FORM_LAYOUT_H_
#define CACHE_REBUILDER_APP_FORM_LAYOUT_H_

#include <string>

#include "form/window.h"

namespace cr {

enum class ControlKind { kLabel, kEdit, kHyperlink, kCheckBox, kButton, kTimer };

struct ControlLayout {
  Control control;
  ControlKind kind;
  int left, top, width, height;
  const char* utf8Text;  // design-time text; empty for the timer
};

// Product details shown in the title. The hyperlink labels open the README
// shipped with the window until the project has a page of its own.
inline constexpr char kProductNameUtf8[] = "静态缓存重建工具";
inline constexpr char kProductVersion[] = "V4.1";
inline constexpr char kSloganUtf8[] = "解决数据量大卡顿问题。";
inline constexpr char kPublisherAddress[] = "https://cache-rebuilder.example.org/";

// The designed size, 768 × 359, is the window's outer size, frame and
// title bar included. The controls end at 752, 315; the client area is
// 764 × 320, so that the full-width buttons (13 to 751) sit as far in from
// the right edge as from the left one and the edit boxes do not touch it.
// The status bar adds its own height below it.
inline constexpr int kWindowWidth = 768;
inline constexpr int kWindowHeight = 359;
inline constexpr int kClientWidth = 764;
inline constexpr int kClientHeight = 320;
inline constexpr int kStatusBarHeight = 24;
// The status bar's button that opens the last run's failure list, at its
// right end.
inline constexpr int kFailuresButtonWidth = 120;
// The status bar's stop control, just left of the failures button:
// enabled while a run or the continuous mode can be stopped.
inline constexpr int kStopButtonWidth = 64;

// Texts of the status bar and the failure list.
inline constexpr char kFailuresButtonUtf8[] = "查看失败";
inline constexpr char kFailuresTitleUtf8[] = "上次重建的失败";
inline constexpr char kFailuresHintUtf8[] =
    "上次重建中失败的请求，每行一个：结果、制表符、网址。可选中后复制。";
inline constexpr char kNoFailuresUtf8[] = "上次重建没有失败。";
inline constexpr char kCopyAllUtf8[] = "全部复制";
inline constexpr char kCloseUtf8[] = "关闭";
inline constexpr char kStopButtonUtf8[] = "停止";

// The failures button's caption: "查看失败（3）", or without the count when
// there are none.
inline std::string FailuresButtonCaptionUtf8(size_t failures) {
  if (failures == 0) return kFailuresButtonUtf8;
  return std::string(kFailuresButtonUtf8) + "（" + std::to_string(failures) + "）";
}

// Title: product name, version, slogan and publisher address.
inline std::string WindowTitleUtf8() {
  return std::string(kProductNameUtf8) + " " + kProductVersion + "  " +
         kSloganUtf8 + "  " + kPublisherAddress;
}

inline constexpr ControlLayout kFormLayout[] = {
    {Control::标签1, ControlKind::kLabel, 15, 12, 56, 32, "您的网址："},
    {Control::您的网址, ControlKind::kEdit, 82, 12, 670, 32, "http://localhost/"},
    {Control::标签6, ControlKind::kLabel, 15, 55, 56, 32, "重建接口："},
    {Control::接口地址, ControlKind::kEdit, 82, 55, 670, 32,
     "http://localhost/aepiwewoewowe.php"},
    {Control::超级链接框2, ControlKind::kHyperlink, 77, 95, 568, 24,
     "网址格式：https://www.example.com/    "
     "如果开启了ssl证书的一定要用https开头， 不然无效。"},
    {Control::标签5, ControlKind::kLabel, 38, 124, 32, 32, "延时："},
    {Control::编辑_延时, ControlKind::kEdit, 81, 124, 130, 32, "200"},
    {Control::标签3, ControlKind::kLabel, 221, 129, 298, 24,
     "延时 = 数据量 ÷ 50     以免把服务器卡死机了。"},
    {Control::选择_仅重建当日, ControlKind::kCheckBox, 523, 130, 104, 24,
     "仅当日更新部分"},
    {Control::选择_重建全部, ControlKind::kCheckBox, 653, 130, 80, 24, "重建全部"},
    {Control::标签2, ControlKind::kLabel, 15, 163, 56, 32, "最大分页："},
    {Control::编辑_分页, ControlKind::kEdit, 81, 163, 130, 32, "5"},
    {Control::标签4, ControlKind::kLabel, 223, 166, 530, 24,
     "每日更新，最大分页=5    全站更新，最大分页等于网站前端栏目最大的栏目分页数量。"},
    {Control::时钟1, ControlKind::kTimer, 720, 189, 26, 26, ""},
    {Control::按钮_重建静态缓存, ControlKind::kButton, 13, 206, 738, 32,
     "重建静态缓存"},
    {Control::一直重建, ControlKind::kButton, 13, 244, 738, 32, "不停重建静态缓存"},
    {Control::超级链接框1, ControlKind::kHyperlink, 207, 291, 360, 24,
     "下载最新网站模板，请到官方网站。点击进入→"},
};

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_FORM_LAYOUT_H_
