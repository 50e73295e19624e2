// Prints, as one JSON object, the version the program built from this tree reports in its
// configuration record and its package information (the header they read it from beside).
// The bump test reads it from a tree given another project(VERSION); the updater, the page
// commands and the session credential take the same header (their tests say so).
#include <iostream>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "config/context.h"
#include "ombrel/version.h"

int main() {
  nlohmann::json out;
  out["header"] = ombrel::version::kText;
  out["config"] = ombrel::config::make_app_config().version.value_or("");
  out["package"] = ombrel::config::make_package_info().version.to_string();
  std::cout << out.dump() << "\n";
  return 0;
}
