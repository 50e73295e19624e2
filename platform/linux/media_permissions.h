// The web view's media (capture, playback, WebRTC where WebKit has it) and its camera,
// microphone and location requests.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/media_permissions.h"

namespace ombrel::platform {

// Test builds: stand-in camera and microphone in every view made afterwards.
void use_mock_capture_devices(bool on);

// Media capture, media source and WebRTC on in the view's settings; its camera, microphone
// and location requests go to the handler of route_permissions.
void enable_media(WebKitWebView* view);

// Scripts at the start of documents: in every frame, a note to the top-level document that it
// started; in the documents at `allow` (URL patterns, null-ended), a note of the closed shadow
// roots the page makes. The frame walk of a request counts on both. `addresses` ("scheme://host")
// are the top-level pages that take the notes.
void watch_page_frames(WebKitUserContentManager* manager, const std::vector<std::string>& addresses,
                       const char* const* allow);

// Hands the view's camera, microphone and location requests to `handler` (none: each is
// denied); WebKit keeps every other kind of request. Replaces an earlier handler.
void route_permissions(WebKitWebView* view, PermissionHandler handler);

}  // namespace ombrel::platform
