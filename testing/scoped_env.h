#pragma once
// Environment variables a test changes, given back as they were when it ends
// (also when it fails).
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TScopedEnv {
public:
  TScopedEnv() = default;
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  ~TScopedEnv() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }
  // Sets Name to Value; nullptr removes it.
  void Set(const std::string& Name, const char* Value) {
    const char* was = getenv(Name.c_str());
    kept_.emplace_back(Name, was ? std::optional<std::string>(was) : std::nullopt);
    Value ? setenv(Name.c_str(), Value, 1) : unsetenv(Name.c_str());
  }
  void Set(const std::string& Name, const std::string& Value) { Set(Name, Value.c_str()); }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};
