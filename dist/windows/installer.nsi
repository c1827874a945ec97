; The Windows installer of cache-rebuilder, built by scripts/package_windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=4.1.0 -DFILES=DIR -DOUTFILE=FILE.exe installer.nsi
; DIR holds cache-rebuilder.exe, cache-rebuilder-gui.exe, 使用说明.txt,
; README.txt (which the window's links open) and cache-rebuilder.ico.
;
; Installs for all users into %ProgramFiles%\cache-rebuilder (/D=FOLDER to
; choose), with a Start-menu shortcut to the window and an entry in Apps &
; Features. The folder is recorded under HKLM\Software\cache-rebuilder, where
; the programs look to tell an installed copy from a portable one: an
; installed copy keeps its settings in %APPDATA%\cache-rebuilder. The
; uninstaller removes exactly the files installed here and leaves the
; operator's settings. /S installs and uninstalls silently.

; A 64-bit installer for the 64-bit programs: it also writes the 64-bit
; registry view and finds the 64-bit Program Files without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "静态缓存重建工具"
!define PUBLISHER "cache-rebuilder maintainers"
!define HOMEPAGE "https://cache-rebuilder.example.org/"
!define DEFAULT_DIR "$PROGRAMFILES64\cache-rebuilder"
!define RECORD_KEY "Software\cache-rebuilder"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\cache-rebuilder"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} 安装程序"
UninstallCaption "${PRODUCT} ${VERSION} 卸载程序"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_DIR}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${FILES}\cache-rebuilder.ico"
!define MUI_UNICON "${FILES}\cache-rebuilder.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "欢迎安装${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "${PRODUCT}按网站地图逐个请求网址，为 PHP 网站重建静态缓存。$\r$\n$\r$\n将安装窗口程序 cache-rebuilder-gui.exe 和命令行程序 cache-rebuilder.exe（可用于任务计划程序）。$\r$\n$\r$\n设置文件 shezhi.ini 保存在 %APPDATA%\cache-rebuilder 中，卸载时保留。$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN "$INSTDIR\cache-rebuilder-gui.exe"
!define MUI_FINISHPAGE_RUN_TEXT "运行${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\使用说明.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT}需要 64 位 Windows。" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; An update goes where the last install went, unless /D= says otherwise.
  ${If} $INSTDIR == "${DEFAULT_DIR}"
    ReadRegStr $0 HKLM "${RECORD_KEY}" "InstallDir"
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${FILES}\cache-rebuilder.exe"
  File "${FILES}\cache-rebuilder-gui.exe"
  File "${FILES}\使用说明.txt"
  File "${FILES}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\cache-rebuilder-gui.exe" "" \
      "$INSTDIR\cache-rebuilder-gui.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKLM "${RECORD_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\cache-rebuilder-gui.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Only what the installer put there: settings, reports and logs of the
  ; operator stay, and with them the folder.
  Delete "$INSTDIR\cache-rebuilder.exe"
  Delete "$INSTDIR\cache-rebuilder-gui.exe"
  Delete "$INSTDIR\使用说明.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegValue HKLM "${RECORD_KEY}" "InstallDir"
  DeleteRegKey /ifempty HKLM "${RECORD_KEY}"
SectionEnd
