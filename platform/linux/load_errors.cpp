#include "platform/linux/load_errors.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace ombrel::platform {

LoadFailure classify_load_error(const GError* error) {
  using enum LoadFailure;
  if (!error) return kOther;
  // libsoup hands WebKit GIO's own errors, which WebKit passes on in their domain.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return kRefused;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
        return kUnreachable;  // (CONNECTION_CLOSED is BROKEN_PIPE)
      case G_IO_ERROR_HOST_NOT_FOUND:
        return kNameNotResolved;
      case G_IO_ERROR_TIMED_OUT:
        return kTimedOut;
      case G_IO_ERROR_CANCELLED:
        return kCancelled;
      default:
        return kOther;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_INTERNAL ? kOther : kNameNotResolved;
  }
  if (error->domain == G_TLS_ERROR) return kTls;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return kUnreachable;
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return kCancelled;
      default:
        return kOther;
    }
  }
  // A load the policy stopped, or one that a newer one replaced.
  if (error->domain == WEBKIT_POLICY_ERROR) return kCancelled;
  return kOther;
}

}  // namespace ombrel::platform
