// Prints, as JSON, the scripts the host runs in a page to deliver answers, events and channel
// messages, one of each form, for the page-script tests to run against a hostile page.
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/wire.h"

using namespace ombrel::runtime;

int main() {
  const std::string big = "{\"big\":\"" + std::string(11000, 'x') + "\"}";
  const std::variant<std::string, Bytes> a = std::string("{\"n\":1}"), b = Bytes{1, 2},
                                         c = std::string("[3]");
  const std::vector<const std::variant<std::string, Bytes>*> run = {&a, &b, &c};
  nlohmann::json out = {
      {"answer", settle_script(11, "{\"ok\":[1,2]}")},
      {"bigAnswer", settle_script(11, big)},
      {"bytesAnswer", settle_body_script(11, Bytes{7, 8, 9})},
      {"event", settle_script(12, "{\"event\":\"e\",\"id\":1,\"payload\":{\"p\":1}}")},
      {"message", channel_inline_script(13, 0, std::string("{\"m\":0}"))},
      {"run", channel_inline_run_script(13, 1, run)},
      {"taken", channel_fetch_script(13, 4, 99)},
  };
  std::cout << out.dump() << '\n';
}
