// The marker alone in its file: whatever reads it sits elsewhere, so no build folds the
// reading into the kind it was built with.
#include "config/package_kind.h"
#include "ombrel/build_settings.h"

namespace ombrel::config {

namespace {

// Kept as data so that packaging can find and rewrite it.
[[gnu::used]] constexpr char kMarker[kMarkerLength + 1] = OMBREL_PACKAGING_MARKER_TEXT;

}  // namespace

std::string_view packaging_marker() { return {kMarker, kMarkerLength}; }

}  // namespace ombrel::config
