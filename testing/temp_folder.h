#pragma once
// A fresh private folder for a test, removed with all it holds when its owner
// goes, also when the test fails.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

// A folder made (0700, by mkdtemp) in the system's temporary folder ($TMPDIR
// or /tmp) under a name that starts with Prefix; "/" in Prefix (a
// parameterised test's name) becomes "_". Raises std::system_error when it
// cannot be made.
//
// When $ORV_TEST_FOLDER names a folder (a test's own, set while the test
// runs), the new one is made inside it: a process the test starts that runs
// the test's fixture again and ends without its teardown (a death test's
// child) leaves nothing behind once the test's folder goes.
class TTempFolder {
public:
  explicit TTempFolder(std::string Prefix = "orv_test_") {
    for (char& c : Prefix)
      if (c == '/') c = '_';
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::error_code ec;
    if (const char* within = ::getenv("ORV_TEST_FOLDER"); within && std::filesystem::is_directory(within, ec))
      base = within;
    std::string tmpl = (base / (Prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = tmpl;
  }
  ~TTempFolder() { Remove(); }
  TTempFolder(TTempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TTempFolder& operator=(TTempFolder&& o) noexcept {
    if (this != &o) {
      Remove();
      path_ = std::exchange(o.path_, {});
    }
    return *this;
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& Name) const { return path_ + "/" + Name; }

private:
  void Remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) {
      // A test may leave a folder closed to its owner: opened up, then removed.
      for (auto it = std::filesystem::recursive_directory_iterator(
               path_, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
          std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(path_, ec);
    }
    path_.clear();
  }
  std::string path_;
};
