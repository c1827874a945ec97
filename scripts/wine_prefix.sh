# Sourced by the Windows test and screenshot scripts: makes a fresh Wine
# prefix in a directory of its own and prepares it for our programs.
#
#   source scripts/wine_prefix.sh
#   xvfb_start FIRST LAST WxHxD           # sets xvfb_pid, exports DISPLAY
#   wine_prefix_create /tmp/somewhere     # exports WINEPREFIX and friends
#
# Chinese text in controls and message boxes needs a CJK font that the
# prefix's UI fonts link to: the prefix gets the WenQuanYi font
# (fonts-wqy-microhei) in its Fonts folder, FontLink entries from the
# dialog and UI fonts to it, and replacements for the Chinese face names
# our window asks for.

WQY_FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

# A private Xvfb on the first display number from FIRST to LAST that nobody
# uses (no lock file and no socket). The caller stops it by $xvfb_pid.
xvfb_start() {
  local first=$1 last=$2 screen=$3 n display=""
  for n in $(seq "$first" "$last"); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
  done
  [[ -n $display ]] || { echo "no free X display number" >&2; return 1; }
  Xvfb ":$display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
  export DISPLAY=":$display"
}

# Multi-string registry value in REGEDIT4 hex(7) form (ANSI bytes, each
# string NUL-terminated, one more NUL at the end).
_wine_hex7() {
  local out="" s
  for s in "$@"; do
    out+=$(printf '%s' "$s" | od -An -tx1 -v | tr -s ' \n' ',,')
    out+="00,"
  done
  out+="00"
  out=${out#,}
  echo "${out//,,/,}"
}

wine_prefix_create() {
  local dir=$1
  mkdir -p "$dir"
  export WINEPREFIX="$dir/prefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEARCH=win64
  wineboot -i >/dev/null 2>&1
  wineserver -w
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  if [[ -f $WQY_FONT ]]; then
    cp "$WQY_FONT" "$fonts/"
  else
    echo "warning: $WQY_FONT missing (fonts-wqy-microhei); Chinese text will not render" >&2
  fi
  local link
  link=$(_wine_hex7 "wqy-microhei.ttc,WenQuanYi Micro Hei")
  local reg="$dir/fonts.reg"
  {
    echo 'REGEDIT4'
    echo
    echo '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]'
    local face
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" \
                "Segoe UI" "Arial" "Times New Roman" "MS Sans Serif" "Lucida Sans Unicode"; do
      echo "\"$face\"=hex(7):$link"
    done
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    for face in "SimSun" "NSimSun" "Microsoft YaHei" "SimHei"; do
      echo "\"$face\"=\"WenQuanYi Micro Hei\""
    done
  } > "$reg"
  wine regedit /S "$reg" >/dev/null 2>&1
  wineserver -w
}
