// The maker's image manager and the cache beneath it: loads by location and
// name on a thread, the disk cache and its registry entries, and the size
// limit checked before a fetched file is decoded.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "client/common/pictures/dmimgman.h"
#include "client/common/pictures/image_cache.h"
#include "client/common/pictures/image_loader.h"
#include "client/common/pictures/tests/picture_fixture.h"
#include "client/common/core/DOM.h"
#include "platform/rtl/text.h"
#include "platform/win/shared_memory.h"
#include "platform/win/registry.h"
#include "testing/account_objects.h"

namespace {

class ImageManager : public PictureTest {
protected:
  ComPtr<TImageManager> manager_ = CreateCOMObject<TImageManager>();
  // Loads the item and waits for its answer.
  ComPtr<TRecordingNotifier> Load(const std::string& location, const std::string& name,
                                  std::function<bool(const std::string&, const std::string&, std::string&)> fetch) {
    ComPtr<TRecordingNotifier> n(new TRecordingNotifier);
    n->OnFetch = std::move(fetch);
    manager_->LoadFromFile(location.c_str(), name.c_str(), n.get());
    EXPECT_TRUE(WaitFor([&] { return n->Answers > 0; }));
    EXPECT_FALSE(n->Data) << "the loader reference is cleared when the load ends";
    return n;
  }
  static IImage* AsImage(const ComPtr<IInterface>& i) { return static_cast<IImage*>(i.get()); }
};

TEST_F(ImageManager, AFetchedPictureIsCachedAndSharedWhileAlive) {
  std::string png = WriteFile("a.png", EncodePicture(SamplePicture(30, 20), "png"));
  auto fetch = [&](const std::string& loc, const std::string& name, std::string& path) {
    EXPECT_EQ(loc, "SRV");
    EXPECT_EQ(name, "\\img\\a.png");
    path = png;
    return true;
  };
  auto first = Load("SRV", "\\img\\a.png", fetch);
  ASSERT_TRUE(first->Image) << first->Error;
  EXPECT_EQ(AsImage(first->Image)->GetWidth(), 30);
  EXPECT_EQ(first->Fetches, 1);
  EXPECT_TRUE(std::filesystem::exists(png)) << "the fetched file is the caller's";

  // Cached now: the next request is answered at once, without a fetch.
  ComPtr<TRecordingNotifier> again(new TRecordingNotifier);
  manager_->LoadFromFile("SRV", "\\img\\a.png", again.get());
  EXPECT_EQ(again->Answers, 1);
  EXPECT_EQ(again->Fetches, 0);
  EXPECT_EQ(again->Image.get(), first->Image.get()) << "the live image is shared";

  TRegistry root;
  ASSERT_TRUE(root.OpenKey(kImageCacheKey, false));
  EXPECT_EQ(root.ReadString("Size"), std::to_string(std::filesystem::file_size(png)));
  EXPECT_EQ(root.ReadString("Limit"), "1000000");
}

TEST_F(ImageManager, FailuresReachTheNotifier) {
  auto refused = Load("SRV", "x.png", [](auto&, auto&, std::string&) { return false; });
  EXPECT_EQ(Cp1252ToUtf8(refused->Error), "N\xC3\xA3o foi poss\xC3\xADvel carregar arquivo");
  std::string empty = WriteFile("empty.png", "");
  auto nothing = Load("SRV", "empty.png", [&](auto&, auto&, std::string& p) {
    p = empty;
    return true;
  });
  EXPECT_EQ(Cp1252ToUtf8(nothing->Error), "Arquivo n\xC3\xA3o foi carregado com sucesso");
  std::string text = WriteFile("text.png", "not a picture");
  auto junk = Load("", text, [&](auto&, auto&, std::string& p) {
    p = text;
    return true;
  });
  EXPECT_EQ(Cp1252ToUtf8(junk->Error), "Tipo de imagem n\xC3\xA3o suportada");
  const std::string png = EncodePicture(SamplePicture(60, 40), "png");
  std::string cut = WriteFile("cut.png", png.substr(0, png.size() / 2));
  auto broken = Load("", cut, [&](auto&, auto&, std::string& p) {
    p = cut;
    return true;
  });
  EXPECT_FALSE(broken->Image);
  // Its type is one the decoders read: the file is what is wrong.
  EXPECT_EQ(Cp1252ToUtf8(broken->Error), "Arquivo de imagem danificado ou incompleto");
}

// The limit is checked on the file before it is decoded: a picture of few
// bytes and many pixels is refused by its file's size.
TEST_F(ImageManager, MaxSizeRefusesALargerFileBeforeDecoding) {
  std::string bmp = WriteFile("big.bmp", EncodePicture(SamplePicture(100, 100), "bmp"));
  manager_->SetMaxSize(20000);
  EXPECT_EQ(manager_->GetMaxSize(), 20000);
  auto n = Load("", bmp, [&](auto&, auto&, std::string& p) {
    p = bmp;
    return true;
  });
  EXPECT_FALSE(n->Image);
  EXPECT_EQ(Cp1252ToUtf8(n->Error), "Tamanho n\xC3\xA3o suportado (20 Kb)");
}

// A notifier whose fetch leaves the path empty names the file by the item's
// name: the manager loads and caches it and leaves it where it is.
TEST_F(ImageManager, AnEmptyFetchPathKeepsTheFile) {
  std::string png = WriteFile("own.png", EncodePicture(SamplePicture(8, 6), "png"));
  auto n = Load("SRV", png, [](auto&, auto&, std::string& p) {
    p.clear();
    return true;
  });
  ASSERT_TRUE(n->Image) << n->Error;
  EXPECT_EQ(AsImage(n->Image)->GetHeight(), 6);
  EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(ImageManager, StreamsRoundTripThroughTheStoredForm) {
  TStringStream source(EncodePicture(SamplePicture(16, 9), "png"));
  IImage* raw = nullptr;
  ASSERT_TRUE(manager_->LoadFromStream(StreamToIStream(&source, false).get(), &raw));
  ComPtr<IImage> image = ComPtr<IImage>::Attach(raw);
  TStringStream stored;
  ASSERT_TRUE(image->SaveToStream(StreamToIStream(&stored, false).get(), true, true, 0));
  EXPECT_EQ(stored.DataString().substr(0, 5), "KXIMG");
  stored.SetPosition(0);
  ASSERT_TRUE(manager_->LoadFromStream(StreamToIStream(&stored, false).get(), &raw));
  ComPtr<IImage> back = ComPtr<IImage>::Attach(raw);
  EXPECT_EQ(back->GetWidth(), 16);
  EXPECT_EQ(back->GetHeight(), 9);

  TStringStream junk("no picture at all, though longer than the header is");
  EXPECT_FALSE(manager_->LoadFromStream(StreamToIStream(&junk, false).get(), &raw));
  EXPECT_EQ(raw, nullptr);
  IString* error = nullptr;
  manager_->GetLastError(&error);
  EXPECT_EQ(Cp1252ToUtf8(IStringToStr(ComPtr<IString>::Attach(error))), "Tipo de imagem n\xC3\xA3o suportada");
}

// Cache entries are told apart by both parts of their name: items whose
// joined names meet ("a/b" + "c", "a.b" + "c", "a" + "b.c") keep their own
// files and contents.
TEST_F(ImageManager, CacheEntriesOfCollidingNamesStayApart) {
  struct Item {
    const char* Location;
    const char* Name;
    std::string Content;
  } items[] = {{"a/b", "c", "first"}, {"a.b", "c", "second"}, {"a", "b.c", "third"}, {"a:b", "c", "fourth"}};
  for (const Item& i : items) {
    std::string source = WriteFile("src", i.Content);
    ImageCacheAdd(i.Location, i.Name, source, false);
  }
  std::set<std::string> files;
  for (const Item& i : items) {
    std::string cached;
    ASSERT_TRUE(ImageCacheLookup(i.Location, i.Name, cached)) << i.Location;
    EXPECT_EQ(Slurp(SysFileName(cached)), i.Content) << i.Location << " " << i.Name;
    files.insert(cached);
  }
  EXPECT_EQ(files.size(), 4u);
  std::string none;
  EXPECT_FALSE(ImageCacheLookup("a", "b/c", none));

  struct stat st {};
  ASSERT_EQ(::stat(ImageCacheFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(SysFileName(*files.begin()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImageManager, TheCacheMakesRoomFromTheLeastRecentlyUsed) {
  TRegistry root;
  ASSERT_TRUE(root.OpenKey(kImageCacheKey, true));
  root.WriteString("Limit", "25");
  for (const char* name : {"one", "two", "three"}) ImageCacheAdd("S", name, WriteFile("src", "0123456789"), false);
  std::string cached;
  EXPECT_FALSE(ImageCacheLookup("S", "one", cached));  // the oldest went for the third
  EXPECT_TRUE(ImageCacheLookup("S", "two", cached));
  EXPECT_TRUE(ImageCacheLookup("S", "three", cached));
  EXPECT_EQ(root.ReadString("Size"), "20");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ImageCacheFolder()), {}), 2);

  root.WriteString("Limit", "0");  // no limit: nothing is trimmed
  for (const char* name : {"four", "five", "six"}) ImageCacheAdd("S", name, WriteFile("src", "0123456789"), false);
  EXPECT_EQ(root.ReadString("Size"), "50");
}

// Entries are read back from the hive, which may hold anything: an entry
// naming a file outside the cache (by its path, through "..", or through a
// link inside the cache) never has that file deleted or answered, whether the
// entry is replaced, trimmed away or looked up.
TEST_F(ImageManager, OnlyFilesInsideTheCacheAreDeletedOrAnswered) {
  auto hex = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
  };
  const std::string folder = ImageCacheFolder();
  const std::string outside = WriteFile("precious.txt", "the user's own");
  ASSERT_EQ(::symlink(SysFileName(outside).c_str(), SysFileName(folder + "link").c_str()), 0);
  const struct {
    const char* name;
    std::string cache_name;
  } planted[] = {
      {"by its path", outside},
      {"through ..", folder + "../../precious.txt"},
      {"through a link", folder + "link"},
  };
  ASSERT_EQ(Slurp(SysFileName(folder + "../../precious.txt")), "the user's own");
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    auto plant = [&](const std::string& location, const std::string& name, const char* last_accessed = "1") {
      TRegistry entry;
      ASSERT_TRUE(entry.OpenKey(std::string(kImageCacheKey) + "\\" + hex(location) + "." + hex(name), true));
      entry.WriteString("Location", location);
      entry.WriteString("Name", name);
      entry.WriteString("CacheName", p.cache_name);
      entry.WriteString("Size", "10");
      entry.WriteString("LastAccessed", last_accessed);
    };
    std::string cached;
    plant("S", "looked-up");
    EXPECT_FALSE(ImageCacheLookup("S", "looked-up", cached)) << cached;
    plant("S", "replaced");
    ImageCacheAdd("S", "replaced", WriteFile("src", "0123456789"), false);
    plant("S", "trimmed", "0");  // the oldest: the first to go
    TRegistry root;
    ASSERT_TRUE(root.OpenKey(kImageCacheKey, true));
    root.WriteString("Limit", "1");
    ImageCacheAdd("S", "newcomer", WriteFile("src", "0123456789"), false);
    EXPECT_FALSE(root.KeyExists(std::string(kImageCacheKey) + "\\" + hex("S") + "." + hex("trimmed")));
    EXPECT_EQ(Slurp(outside), "the user's own");
    root.WriteString("Limit", "0");
  }
}

TEST_F(ImageManager, IsMadeByItsClassId) {
  InitImageManager();
  bool found = false;
  for (int i = 0; i < ObjectRefCount(); ++i) found |= ObjectRefAt(i).ClassID == CLSID_ImageManager;
  EXPECT_TRUE(found);
}

// The lock of an item's loads is the account's own: a lock in its folder that
// is not its own private file (one only root could have put there for another
// account, left or held open to all; one of the account's own that others may
// open) neither breaks nor holds up a load; the object stays as it was. (As
// root the loading side runs as an ordinary account, which root's objects
// refuse, with a folder of named objects of its own.)
TEST_F(ImageManager, ALockNotTheAccountsOwnNeverStopsAPicture) {
  const bool root = CanActAsAnotherAccount();
  const uid_t me = root ? kOrdinaryAccount : ::geteuid();
  std::unique_ptr<TAccountObjects> objects;
  if (root) objects = std::make_unique<TAccountObjects>(me);
  const std::string objects_path = objects ? objects->Path() : std::string();
  const std::vector<TForeignObject> cases = ForeignObjects(me);
  const PGraphic picture = CreateGraphic("TPngImage", EncodePicture(SamplePicture(8, 6), "png"));
  TLoadRequest request;
  request.Location = "SRV";
  request.Name = "\\img\\held.png";
  request.FindLive = [&] { return picture; };
  int ran = 0;
  for (const auto& c : cases) {
    if (c.NeedsRoot && !root) continue;
    ++ran;
    SCOPED_TRACE(c.What);
    std::string path;
    {
      TAccountProcess namer(
          me, [&] { return NamedObjectPath(ImageLoadLockName(request.Location, request.Name)); }, objects_path);
      ASSERT_TRUE(namer.Said(path));
    }
    // The account's own lock, left by an earlier load, makes way for the case's object.
    ::unlink(path.c_str());
    TUnlinkPath cleanup{path};
    ASSERT_TRUE(MakeObject(path, c.Owner, c.Mode, sizeof(TMutexObject), true));
    std::unique_ptr<TAccountProcess> holder;
    if (c.Held) {
      holder = std::make_unique<TAccountProcess>(::geteuid(), [&] { return HoldMutexObject(path); });
      std::string said;
      ASSERT_TRUE(holder->Said(said));
      ASSERT_EQ(said, "held");
    }
    TAccountProcess loader(
        me,
        [&] {
          try {
            return LoadPicture(request) == picture ? std::string("loaded") : std::string("another picture");
          } catch (const std::exception& e) {
            return std::string(e.what());
          }
        },
        objects_path);
    std::string said;
    EXPECT_TRUE(loader.Said(said)) << "the load waits on the lock";
    EXPECT_EQ(said, "loaded");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.Owner);
    EXPECT_EQ(st.st_mode & 07777, c.Mode);
  }
  if (ran < int(cases.size())) GTEST_SKIP() << "another account's locks need root; this account's cases passed";
}

}  // namespace
