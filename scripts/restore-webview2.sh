#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2: WebView2.h and
# WebView2Loader.dll) into a prefix through a throw-away package-reference project, with the
# .NET SDK's own client. Idempotent. OMBREL_WEBVIEW2_PREFIX overrides the prefix.
set -euo pipefail

version=1.0.3719.77
prefix="${OMBREL_WEBVIEW2_PREFIX:-/opt/ombrel-webview2}"
package="$prefix/microsoft.web.webview2/$version"
[ -f "$package/build/native/include/WebView2.h" ] && exit 0

if ! command -v dotnet >/dev/null; then
  echo "restore-webview2.sh: the .NET SDK (dotnet) is needed to restore the WebView2 SDK" >&2
  exit 1
fi
mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9
[ -f "$package/build/native/include/WebView2.h" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Any target framework the installed SDK ships works: nothing is compiled.
framework="net$(dotnet --version | cut -d. -f1).0"
cat >"$work/restore.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
XML
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
  dotnet restore "$work/restore.csproj" --packages "$prefix" >"$work/restore.log" 2>&1 ||
  { cat "$work/restore.log" >&2; exit 1; }
[ -f "$package/build/native/include/WebView2.h" ] ||
  { echo "restore-webview2.sh: WebView2.h missing after the restore" >&2; exit 1; }
