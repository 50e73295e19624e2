// Desktop notifications on Windows: toasts through the Windows Runtime toast notifier.
#pragma once

#include "platform/notifier.h"

namespace ombrel::platform {

class ToastNotifier : public Notifier {
 public:
  // Loads the toast document for this Windows version and shows it under `sender_id`. Where
  // the Windows Runtime is missing (Windows 7, Wine) it fails with the step that failed.
  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;
};

}  // namespace ombrel::platform
