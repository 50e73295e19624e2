/*
 * Checks how classify_load_error sorts GLib, GIO and WebKit errors into LoadFailure values. A
 * table pairs each error domain and code with the expected reason, and one loop builds a real
 * GError from each row, classifies it and frees it. Network failures get specific reasons, while
 * cancellations, TLS errors and everything else must stay apart from them.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/linux/load_errors.h"

namespace ombrel::platform {
namespace {

// A code has meaning only within its domain, so the two are kept together; the last row uses code
// 1 in an unknown domain and expects kOther.
struct ErrorCase {
  GQuark domain;
  int code;
  LoadFailure why;
};

TEST(LoadErrors, TellTheNetworksFailuresFromTheRest) {
  using enum LoadFailure;
  const std::vector<ErrorCase> cases = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kRefused},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kUnreachable},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kUnreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kUnreachable},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kTimedOut},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, kNameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kNameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kNameNotResolved},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, kUnreachable},
      // Not the network's.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, kCancelled},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, kCancelled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       kCancelled},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, kTls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, kTls},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kOther},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, kOther},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, kOther},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, kOther},
      {g_quark_from_static_string("ombrel-other-error"), 1, kOther},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    // EXPECT_EQ does not leave the loop on failure, so the error is still freed and later rows
    // still run.
    EXPECT_EQ(classify_load_error(error), c.why) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_EQ(classify_load_error(nullptr), kOther);
}

}  // namespace
}  // namespace ombrel::platform
