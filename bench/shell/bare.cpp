// The yardstick: the smallest WebKitGTK window that loads one address, plus an `echo` scheme
// that answers every request with its own body. No bridge, no policy, no tray.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void on_echo(WebKitURISchemeRequest* request, gpointer) {
  std::vector<char> body;
  // A request without a body gives null here, and the reply is then empty.
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[16384];
    gssize n;
    // Reading ends at 0 (end of stream) or a negative value (error); either way the bytes gathered
    // so far are sent back.
    while ((n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
      body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(in);
  }
  // g_bytes_new copies the data, so the stream stays valid after the vector is destroyed on
  // return.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", "application/json");
  webkit_uri_scheme_response_set_content_type(reply, "application/json");
  // This call takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [PEM-CERT HOST...]\n", argv[0]);
    return 2;
  }
  // gtk_init removes the options it recognises from argc and argv, so the argument tests below see
  // what remains.
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme is registered and marked before the page loads, so its first request already finds
  // the handler. Being marked secure keeps an https page's requests from being blocked as mixed
  // content.
  webkit_web_context_register_uri_scheme(context, "echo", on_echo, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "echo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "echo");
  // A certificate counts only with at least one host after it. If it cannot be loaded, the loop is
  // skipped and the page loads without the exception.
  if (argc > 3) {
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], nullptr);
    for (int i = 3; cert && i < argc; ++i) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[i]);
    }
    if (cert) g_object_unref(cert);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, and with it the program.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
