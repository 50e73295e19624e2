#!/usr/bin/env bash
# Builds Ombrel's Windows Installer package from ombrel.wxs:
#   make-msi.sh OUT.msi VERSION OMBREL.EXE WEBVIEW2LOADER.DLL SETUP-HELPER.EXE ICON.ico
# wixl writes the tables it knows; msibuild adds the rest. The product code follows from the
# version, so a rebuild of one version is the same product and a higher version upgrades it.
set -euo pipefail
out=$1 version=$2 exe=$3 loader=$4 helper=$5 icon=$6
here=$(cd "$(dirname "$0")" && pwd)
upgrade_code=8E4B7C2D-3F51-4A6E-9B0C-71D5E2A4F836
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "ombrel-msi-" + sys.argv[2])).upper())' \
  "$upgrade_code" "$version")
rm -f "$out"
# wixl reads sources by relative names only: a staging folder with links to them.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
ln -s "$(realpath "$exe")" "$stage/ombrel.exe"
ln -s "$(realpath "$loader")" "$stage/WebView2Loader.dll"
ln -s "$(realpath "$helper")" "$stage/ombrel-setup-helper.exe"
ln -s "$(realpath "$icon")" "$stage/icon.ico"
out=$(realpath -m "$out")
(cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" \
  -D Exe=ombrel.exe -D Loader=WebView2Loader.dll -D Helper=ombrel-setup-helper.exe \
  -D Icon=icon.ico -o "$out" "$here/ombrel.wxs")

# The file version of a program or library, from its version record (VS_FIXEDFILEINFO), or
# nothing when it has none. Windows Installer replaces a versioned file on disk only with one
# whose File table row carries a version at least as high.
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(struct.pack('<I', 0xFEEF04BD))
if at >= 0:
    ms, ls = struct.unpack_from('<II', data, at + 8)
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}
versions=()
for row in "OmbrelExe $exe" "WebView2Loader $loader"; do
  version=$(file_version "${row#* }")
  [ -n "$version" ] && versions+=(-q "UPDATE \`File\` SET \`Version\` = '$version' WHERE \`File\` = '${row%% *}'")
done

# Custom action types: 2 runs an exe from the Binary table and stops the install when it fails,
# +64 ignores its exit code; 51 sets a property. Sequence numbers place them around the
# standard actions wixl wrote (CostFinalize 1000, InstallValidate 1400, RemoveExistingProducts
# 1401, InstallFinalize 6600, LaunchProgram 6601). The upgrade mark brackets the older
# product's removal (see setup_helper.cpp). An install of the NSIS installer goes first, its
# user's data kept; KEEPUSERDATA=1 on an uninstall keeps the data for the NSIS installer the
# same way.
q() { printf '%s' "$1" | tr '"' "'"; }
msibuild "$out" "${versions[@]}" \
  -q "$(q 'INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES
      ("SetInstallLocation", 51, "ARPINSTALLLOCATION", "[INSTALLDIR]")')" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES
      ('CloseRunningProgram', 2, 'SetupHelper', 'close \"[INSTALLDIR]ombrel.exe\" [UILevel]')" \
  -q "$(q 'INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES
      ("RemoveOtherForm", 2, "SetupHelper", "remove-nsis [UILevel]")')" \
  -q "$(q 'INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES
      ("ForgetUserData", 66, "SetupHelper", "forget")')" \
  -q "$(q 'INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES
      ("MarkUpgrade", 66, "SetupHelper", "upgrading")')" \
  -q "$(q 'INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES
      ("UnmarkUpgrade", 66, "SetupHelper", "upgraded")')" \
  -q "$(q 'INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES
      ("SetInstallLocation", 1001)')" \
  -q "$(q 'INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES
      ("CloseRunningProgram", 1398)')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES
      ('RemoveOtherForm', 'NOT REMOVE~=\"ALL\"', 1397)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES
      ('MarkUpgrade', 'WIX_UPGRADE_DETECTED AND NOT REMOVE~=\"ALL\"', 1399)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES
      ('UnmarkUpgrade', 'WIX_UPGRADE_DETECTED AND NOT REMOVE~=\"ALL\"', 6603)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES
      ('ForgetUserData', 'REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND NOT KEEPUSERDATA', 6602)" \
  -q "$(q 'CREATE TABLE `MsiShortcutProperty` (`MsiShortcutProperty` CHAR(72) NOT NULL,
      `Shortcut_` CHAR(72) NOT NULL, `PropertyKey` CHAR(0) NOT NULL,
      `PropVariantValue` CHAR(0) NOT NULL PRIMARY KEY `MsiShortcutProperty`)')" \
  -q "$(q 'INSERT INTO `MsiShortcutProperty` (`MsiShortcutProperty`, `Shortcut_`, `PropertyKey`,
      `PropVariantValue`) VALUES ("AppUserModelId", "StartMenuShortcut",
      "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5", "app.ombrel.desktop")')"
