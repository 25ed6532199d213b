#pragma once
// Databases for tests: a fresh SQLite file, or a private schema of the test
// PostgreSQL instance named by ORV_TEST_PG (scripts/pg-start).
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/appserver/db.h"
#include "testing/temp_folder.h"

struct TTestDatabase {
  std::string Spec;  // what OpenDatabase takes
  std::string Engine;
  std::string Cleanup;  // PostgreSQL schema to drop
  std::optional<TTempFolder> Folder;  // holds the SQLite file

  // Empty Spec when the engine is not available here.
  static TTestDatabase Make(const std::string& engine, const std::string& tag) {
    TTestDatabase t;
    t.Engine = engine;
    if (engine == "sqlite") {
      t.Folder.emplace("orv_db_" + tag + "_");
      t.Spec = t.Folder->Path("erp.db");
      return t;
    }
    const char* pg = std::getenv("ORV_TEST_PG");
    if (!pg || !*pg) return t;
    std::string schema = "t_" + tag + "_" + std::to_string(getpid());
    for (char& c : schema)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    auto admin = OpenDatabase(pg);
    admin->ExecScript("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
    t.Spec = std::string(pg) + " options='-csearch_path=" + schema + "'";
    t.Cleanup = schema;
    return t;
  }
  ~TTestDatabase() {
    if (!Cleanup.empty()) {
      try {
        OpenDatabase(std::getenv("ORV_TEST_PG"))->ExecScript("DROP SCHEMA IF EXISTS " + Cleanup + " CASCADE");
      } catch (...) {
        // The schema is dropped on a best-effort basis: a test that ends must not fail on cleaning
        // up.
      }
    }
  }
  TTestDatabase() = default;
  TTestDatabase(TTestDatabase&& o) noexcept
      : Spec(std::move(o.Spec)), Engine(std::move(o.Engine)), Cleanup(std::exchange(o.Cleanup, {})),
        Folder(std::move(o.Folder)) {}
  TTestDatabase& operator=(TTestDatabase&& o) noexcept {
    std::swap(Spec, o.Spec);
    std::swap(Engine, o.Engine);
    std::swap(Cleanup, o.Cleanup);
    std::swap(Folder, o.Folder);
    return *this;
  }
};
