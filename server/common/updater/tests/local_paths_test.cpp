// Names from the server become paths inside the base folder only, reached
// without following links; packs are checked entry by entry before anything
// is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "server/common/updater/dmupd.h"
#include "server/common/updater/update_files.h"
#include "server/common/updater/zip_pack.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

// Every row pairs a name as the server could send it with the local path it must become. "a..b"
// passes because only a part that is exactly ".." is refused; "C:x" fails on its colon, and "dir\"
// on the empty part that follows its last separator.
TEST(LocalPaths, OnlyRelativeNamesInsideTheFolder) {
  struct {
    const char* name;
    const char* path;  // empty: refused
  } cases[] = {
      {"QUINTARIS.orv", "QUINTARIS.orv"},
      {"mods\\sub\\a.orv", "mods/sub/a.orv"},
      {"mods/a.orv", "mods/a.orv"},
      {"a..b", "a..b"},
      {"../x", ""},
      {"..\\p", ""},
      {"a\\..\\..\\x", ""},
      {"/etc/x", ""},
      {"\\etc\\x", ""},
      {"C:\\x", ""},
      {"C:x", ""},
      {"\\\\server\\share\\x", ""},
      {"a//b", ""},
      {"a\\.\\b", ""},
      {"dir\\", ""},
      {"", ""},
      {"a\nb", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalRelativePath(c.name), c.path) << c.name;
  // One byte over the 1024 limit. The name is otherwise valid, so only the length test can refuse
  // it.
  EXPECT_EQ(LocalRelativePath(std::string(1025, 'a')), "");
  EXPECT_THROW(CheckedRelativePath("../x"), EUnsafeFileName);
}

// The expected strings follow the replacement character by character. In "apps\*!*.orv" the
// backslash and the first star each give "_", which makes the pair before "!". In "a_b:c/d.upd"
// the pair comes from doubling a real underscore. The lock form keeps "/" but replaces the dot.
TEST(LocalPaths, CacheAndLockNames) {
  EXPECT_EQ(EncodeCacheName("apps\\*!*.orv"), "apps__!_.orv");
  EXPECT_EQ(EncodeCacheName("a_b:c/d.upd"), "a__b_c_d.upd");
  EXPECT_EQ(EncodeLockName("/base/mod_x.orv"), "/BASE/MOD__X_ORV");
  EXPECT_EQ(GetOSName(), "LINUX");
}

class FilePlace : public TempDirTest {};

TEST_F(FilePlace, FoldersAreMadeAndLinksNeverFollowed) {
  const std::string base = Path("base/");
  fs::create_directories(Path("base"));
  fs::create_directories(Path("outside"));
  {
    // Create is true, so the constructor already makes "a" and "a/b"; the leaf itself is not
    // created, which is why Exists is still false.
    TFilePlace place(base, base + "a/b/c.txt", true);
    EXPECT_FALSE(place.Exists());
    std::string temp;
    int fd = place.CreateBeside(temp);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_TRUE(place.RenameOver(temp));
    EXPECT_TRUE(place.Exists());
  }
  EXPECT_EQ(Slurp(base + "a/b/c.txt"), "x");
  // Folders made on the way get mode 0700, so group and others have no access bits.
  EXPECT_EQ(fs::status(base + "a").permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder link and a file link inside the base folder lead nowhere.
  fs::create_directory_symlink(Path("outside"), base + "link");
  // Create does not help here: opening "link" with O_NOFOLLOW fails with an error other than
  // ENOENT, so no folder is made and the constructor raises.
  EXPECT_THROW(TFilePlace(base, base + "link/f.txt", true), Exception);
  std::ofstream(Path("outside/target")) << "secret";
  fs::create_symlink(Path("outside/target"), base + "file");
  TFilePlace file(base, base + "file", false);
  EXPECT_FALSE(file.Exists());
  EXPECT_LT(file.Open(O_RDONLY), 0);
  // Had the link been followed, O_TRUNC would have emptied the target at once, so the content
  // check below also covers this call.
  EXPECT_LT(file.Open(O_WRONLY | O_TRUNC), 0);
  EXPECT_EQ(Slurp(Path("outside/target")), "secret");
  // Only "target" may be there; a second entry would mean that something was created through the
  // folder link.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("outside")), {}), 1);
}

namespace {

struct TZipEntry {
  std::string name;
  std::string data;
  bool link = false;
};

// Must return void, because ASSERT_ macros leave the function with a bare return. A failed
// assertion ends only this helper, not the test that called it. The buffers are handed over
// without a copy and read when the archive is closed, so entries must live until zip_close
// returns.
void MakeZip(const std::string& path, const std::vector<TZipEntry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(i, 0) << e.name;
    // The Unix mode sits in the high 16 bits of the external attributes, the half UnpackInto
    // shifts down to find the file type. For a link entry the data is the link's target.
    if (e.link) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST_F(FilePlace, PacksUnpackWithFoldersAndRefuseEveryUnsafeEntry) {
  const std::string base = Path("base/");
  fs::create_directories(Path("base"));
  // "win\c.txt" has no folder entry of its own and uses a backslash: it must still land in
  // "win/c.txt", with "win" made on the way.
  MakeZip(Path("good.zip"), {{"dir/", ""}, {"dir/a.txt", "aaa"}, {"b.txt", "bb"}, {"win\\c.txt", "c"}});
  UnpackInto(Path("good.zip"), base);
  EXPECT_EQ(Slurp(base + "dir/a.txt"), "aaa");
  EXPECT_EQ(Slurp(base + "b.txt"), "bb");
  EXPECT_EQ(Slurp(base + "win/c.txt"), "c");

  struct {
    const char* what;
    std::vector<TZipEntry> entries;
  } cases[] = {
      {"../e", {{"ok.txt", "1"}, {"../e", "x"}}},
      {"a/../../e", {{"ok.txt", "1"}, {"a/../../e", "x"}}},
      {"..\\e", {{"ok.txt", "1"}, {"..\\e", "x"}}},
      {"absolute", {{"ok.txt", "1"}, {"/tmp/e", "x"}}},
      {"drive", {{"ok.txt", "1"}, {"C:\\e", "x"}}},
      {"link", {{"ok.txt", "1"}, {"l", "../outside", true}}},
  };
  // The base folder is emptied for each case, so a file left by an earlier one cannot upset the
  // emptiness check. Each pack lists the good entry first, which shows that checking finishes
  // before writing starts.
  for (const auto& c : cases) {
    const std::string pack = Path("bad.zip");
    MakeZip(pack, c.entries);
    fs::remove_all(Path("base"));
    fs::create_directories(Path("base"));
    EXPECT_THROW(UnpackInto(pack, base), Exception) << c.what;
    // Refused before anything is written, even the good entry.
    EXPECT_TRUE(fs::is_empty(Path("base"))) << c.what;
    // "../e" taken literally from the base folder would land exactly here.
    EXPECT_FALSE(fs::exists(Path("e"))) << c.what;
  }

  // Sizes beyond the limits refuse the pack.
  MakeZip(Path("big.zip"), {{"a", std::string(1000, 'a')}, {"b", std::string(1000, 'b')}});
  // The limits are, in order, bytes per entry, bytes per pack and number of entries. With two
  // entries of 1000 bytes, each of the three refused calls is one short in a single limit; the
  // last call meets all three exactly and passes, because the limits are inclusive.
  EXPECT_THROW(UnpackInto(Path("big.zip"), base, {999, 1 << 20, 10}), Exception);
  EXPECT_THROW(UnpackInto(Path("big.zip"), base, {1000, 1999, 10}), Exception);
  EXPECT_THROW(UnpackInto(Path("big.zip"), base, {1000, 2000, 1}), Exception);
  UnpackInto(Path("big.zip"), base, {1000, 2000, 2});
  EXPECT_EQ(Slurp(base + "b"), std::string(1000, 'b'));
}
