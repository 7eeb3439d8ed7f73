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
# Exec quoting per the desktop entry spec: the path in double quotes with \ " ` $ escaped.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g')
cat >"$apps/com.tavrelund.connect.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tavrelund Connect
Comment=Local hotfolder workflows
Exec="$quoted" %u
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
