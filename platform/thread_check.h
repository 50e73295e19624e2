// The main-thread rule, checked: windows, trays and the bridge are touched only from the thread
// that runs the event loop. Checking builds (OMBREL_THREAD_CHECKS) stop the process with a
// message naming the call and the thread; other builds compile the checks away.
#pragma once

namespace ombrel::platform {

// Records the calling thread as the one that runs the event loop; every loop does this when it
// is made.
void claim_main_thread();

// Whether the calling thread is the recorded one; false before any loop was made. Every loop's
// `on_main_thread` answers from this, so there is one record of the main thread.
bool is_main_thread();

namespace detail {
// Stops the process when the calling thread is not the recorded one. Before any loop was made
// nothing is known, and nothing is checked.
void check_main_thread(const char* where);
}  // namespace detail

// At the top of a main-thread-only entry point: `where` names it ("Window::show").
inline void main_thread_only([[maybe_unused]] const char* where) {
#if OMBREL_THREAD_CHECKS
  detail::check_main_thread(where);
#endif
}

}  // namespace ombrel::platform
