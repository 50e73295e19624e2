// The web app host as the program uses it, and the one test of whether an address is on it.
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"

namespace ombrel::config {

// "name" or "name:port": the build's OMBREL_WEBAPP_HOST; a test build takes
// OMBREL_TEST_WEBAPP_HOST instead when it is set and valid (a local dev server's port).
const std::string& web_app_host();

// The name alone, for what takes no port (the host a certificate is trusted for).
std::string host_name(std::string_view host);

// Whether `url`'s host is `host` ("name" or "name:port"). A host that names a port also needs
// the URL's port (443 when an https URL gives none); without a port, the port plays no part.
bool on_host(const base::Url& url, std::string_view host);

}  // namespace ombrel::config
