#!/usr/bin/env bash
# Registers the program for this user: a .desktop entry that claims tavrelund:// links, and the
# icons. Usage: scripts/install-desktop-entry.sh /path/to/tavrelund-connect
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:?usage: $0 /path/to/tavrelund-connect}")
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications
mkdir -p "$apps"
for size in 32 128 256; do
  case $size in
    32) file=icons/32x32.png ;;
    128) file=icons/128x128.png ;;
    256) file=icons/128x128@2x.png ;;
  esac
  dir=$data/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  install -m 0644 "$file" "$dir/com.tavrelund.connect.png"
done

# Whether a word of the Exec key must be quoted: it holds a blank or a reserved character.
needs_quotes() {
  local i
  for ((i = 0; i < ${#1}; i++)); do
    case ${1:i:1} in
      [[:space:]] | '"' | "'" | '\' | '>' | '<' | '~' | '|' | '&' | ';' | '$' | '*' | '?' | '#' | \
        '(' | ')' | '`') return 0 ;;
    esac
  done
  return 1
}

# A path as one word of the Exec key: as it is where nothing in it needs quoting, else in double
# quotes with \ " ` $ escaped by a backslash; then every backslash doubled and line breaks and
# tabs escaped, as a string value of the key file needs them, and % written as %%.
exec_word() {
  local word=$1
  if needs_quotes "$word"; then
    word=${word//\\/\\\\}
    word=${word//\"/\\\"}
    word=${word//\`/\\\`}
    word=${word//\$/\\\$}
    word=\"${word//\\/\\\\}\"
    word=${word//$'\n'/\\n}
    word=${word//$'\t'/\\t}
    word=${word//$'\r'/\\r}
  fi
  printf '%s' "${word//%/%%}"
}

# Launchers that follow the desktop-entry rules read a quoted path; xdg-open without a desktop it
# knows splits the command at blanks and keeps quote marks. A path that needs quoting is therefore
# reached through a link whose own path needs none, where one can be made.
command=$program
if needs_quotes "$program" || [[ $program == *%* ]]; then
  link=$data/com.tavrelund.connect/bin/tavrelund-connect
  if ! needs_quotes "$link" && [[ $link != *%* ]]; then
    mkdir -p "$(dirname "$link")"
    ln -sfn "$program" "$link"
    command=$link
  else
    echo "note: $program is written quoted; xdg-open without a known desktop cannot start it" >&2
  fi
fi
cat >"$apps/com.tavrelund.connect.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tavrelund Connect
Comment=Local hotfolder workflows
Exec=$(exec_word "$command") %u
Icon=com.tavrelund.connect
Terminal=false
Categories=Graphics;Utility;
MimeType=x-scheme-handler/tavrelund;
StartupWMClass=tavrelund-connect
ENTRY
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default com.tavrelund.connect.desktop x-scheme-handler/tavrelund >/dev/null 2>&1 || true
fi
echo "Registered tavrelund:// links for $program"
