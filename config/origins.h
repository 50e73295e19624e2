// The program's own URL schemes and the asset origin built on them, shared by the command
// gate, the runtime and the web-view backends.
#pragma once

#include <array>
#include <string_view>

namespace ombrel::config {

// Scheme serving the embedded assets (the offline page).
inline constexpr std::string_view kAssetScheme = "canopy";
// Scheme carrying page command calls to the host.
inline constexpr std::string_view kIpcScheme = "ipc";
// Every custom scheme registered for our web views.
inline constexpr std::array<std::string_view, 2> kCustomSchemes = {kAssetScheme, kIpcScheme};

// Host of a custom scheme where the web view serves it directly (canopy://localhost/...).
inline constexpr std::string_view kCustomSchemeHost = "localhost";
// Where a web view that cannot register schemes reaches them: http(s)://<scheme>.localhost.
inline constexpr std::string_view kLocalhostSuffix = ".localhost";
// Host of the asset origin in its http and https forms.
inline constexpr std::string_view kAssetHost = "canopy.localhost";

}  // namespace ombrel::config
