#pragma once
// Changes of the settings made under a hive that may not be used: each must
// raise the reason the user reads (naming the hive's file), never be dropped.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/win/registry.h"

inline void ExpectEachRaisesTheRefusal(const std::vector<std::function<void()>>& changes, const std::string& file) {
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i));
    try {
      changes[i]();
      ADD_FAILURE() << "the change was dropped in silence";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), TRegistry::RefusedForUser());
      EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
    }
  }
}
