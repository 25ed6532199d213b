// The image controls offscreen, with the image manager tarvelux loaded
// through the object-creation library: names of a server and of a local
// file, pictures fetched from the application server on loopback, sizing to
// the picture, and a blob field that keeps its picture while a new one loads
// or after one failed to.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/pictures/dmImage.h"
#include "client/common/pictures/kxDBImage.h"
#include "client/common/pictures/picture_core.h"
#include "client/common/pictures/tests/picture_fixture.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/temp_folder.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

// Fixture for the plain controls. Controls are made with form_ as their owner, so no test deletes
// them. The helpers cover the rest: a file put where the server finds it, a wait for the end of a
// load, and a control's look as pixels.
class ImageControls : public ClientTest {
protected:
  // The form goes first, and the controls it owns with it, while what ClientTest set up still
  // stands.
  void TearDown() override {
    delete form_;
    ClientTest::TearDown();
  }
  TdmImage* NewImage() {
    auto* image = new TdmImage(form_);
    image->SetParent(form_);
    return image;
  }
  // True means only that the load has ended, and a failed load ends too, so callers go on to check
  // Image() or ErrorText().
  static bool Settled(TdmImage* image) {
    return WaitForLoad([&] { return !image->Loading(); });
  }
  // The folders are created first because an ofstream makes none. The temporary stream closes at
  // the end of its statement, so the bytes are on disk before the path is returned.
  std::string Served(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Path("files/" + name)).parent_path());
    std::ofstream(Path("files/" + name), std::ios::binary) << bytes;
    return Path("files/" + name);
  }
  // A new QImage holds undefined pixels. The green fill makes the result repeatable and lets any
  // spot the control leaves unpainted stand out.
  static QImage Picture(QWidget* c) {
    QImage img(c->size(), QImage::Format_RGB32);
    img.fill(Qt::green);
    c->render(&img);
    return img;
  }
  // Built as a member initializer, so the form already exists when a derived SetUp() puts controls
  // on it.
  TForm* form_ = [] {
    auto* f = new TForm(nullptr);
    f->SetBounds(0, 0, 400, 300);
    return f;
  }();
};

TEST_F(ImageControls, ANameWithAServerBeforeItsColonIsFetchedFromThatServer) {
  StartServer();
  // One letter before the colon is a drive and stays in the path, as in "C:\img\a.png" with an
  // empty server. Two or more letters are a server: "AB:x.png" splits into "AB" and "x.png", and
  // the colon belongs to neither part.
  struct Case {
    const char* Name;
    const char* Server;
    const char* Path;
  } cases[] = {
      {"SRV:\\img\\a.png", "SRV", "\\img\\a.png"},
      {"C:\\img\\a.png", "", "C:\\img\\a.png"},
      {"a.png", "", "a.png"},
      {"AB:x.png", "AB", "x.png"},
  };
  for (const Case& c : cases) {
    TdmImage* image = NewImage();
    image->SetFileName(c.Name);
    EXPECT_EQ(image->FileName(), c.Name);
    EXPECT_EQ(image->ServerPart(), c.Server) << c.Name;
    EXPECT_EQ(image->PathPart(), c.Path) << c.Name;
    // Failing is the expected end here. The wait also keeps one case's load from running on into
    // the next.
    ASSERT_TRUE(Settled(image));
    EXPECT_FALSE(image->Image());
    EXPECT_FALSE(image->ErrorText().empty()) << c.Name;  // no such file here or there
  }
}

TEST_F(ImageControls, AServedPictureArrivesAndSizesTheControl) {
  StartServer();
  Served("img/arrives.png", EncodePicture(SamplePicture(120, 80), "png"));
  TdmImage* image = NewImage();
  int changes = 0;
  image->OnChange = [&](TdmImage*) { ++changes; };
  image->SetAutoSize(true);
  image->SetFileName("SRV:img/arrives.png");
  // SetFileName() returns before the picture is there, so the size and the image may be read only
  // after the wait below.
  EXPECT_TRUE(image->Loading());
  ASSERT_TRUE(Settled(image));
  ASSERT_TRUE(image->Image()) << image->ErrorText();
  EXPECT_EQ(image->Width(), 120);
  EXPECT_EQ(image->Height(), 80);
  // One change for the whole load: the start of loading must not be reported as a change of its
  // own.
  EXPECT_EQ(changes, 1);
  QImage shown = Picture(image);
  EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(100, 70), QColor(Qt::white));
  // The copy fetched for the manager is gone; the cache keeps its own. (A name no
  // other test serves: their downloads share the folder while tests run in parallel.)
  for (const auto& e : std::filesystem::directory_iterator(TempFolder()))
    EXPECT_EQ(e.path().filename().string().find("-arrives.png"), std::string::npos) << e.path();
}

TEST_F(ImageControls, AFailedLoadShowsItsText) {
  StartServer();
  TdmImage* image = NewImage();
  image->SetFileName("SRV:img/nada.png");
  ASSERT_TRUE(Settled(image));
  EXPECT_FALSE(image->Image());
  // ErrorText() is in code page 1252, hence the conversion before comparing with UTF-8. The text
  // names the server and the path as split at the colon, with the slash as it was given.
  EXPECT_EQ(Cp1252ToUtf8(image->ErrorText()), "Arquivo img/nada.png n\xC3\xA3o encontrado no servidor SRV");
}

TEST_F(ImageControls, StreamsGiveThePictureAtOnceAndAnEmptyOneClearsTheName) {
  TdmImage* image = NewImage();
  image->SetAutoSize(true);
  // A name that fails leaves an error text behind, so the check after LoadFromStream() shows that
  // a good stream clears it.
  image->SetFileName("C:\\nada.png");
  ASSERT_TRUE(Settled(image));
  TStringStream png(EncodePicture(SamplePicture(120, 80), "png"));
  // No wait follows: a stream is decoded within the call, unlike a file name.
  image->LoadFromStream(png);
  ASSERT_TRUE(image->Image());
  EXPECT_EQ(image->Width(), 120);
  EXPECT_TRUE(image->ErrorText().empty());
  TStringStream stored;
  // Format 0 asks for the stored-image form, so the PNG comes out behind the "KXIMG" mark.
  image->SaveToStream(stored, 0);
  EXPECT_EQ(stored.DataString().substr(0, 5), "KXIMG");

  TStringStream empty;
  image->LoadFromStream(empty);
  EXPECT_EQ(image->FileName(), "");
  EXPECT_FALSE(image->Image());

  // The text has 51 characters against a 43-byte header, so it is refused for its content and not
  // for being too short to hold a header.
  TStringStream junk("no picture at all, though longer than the header is");
  image->LoadFromStream(junk);
  EXPECT_FALSE(image->Image());
  EXPECT_FALSE(image->Loading());
  EXPECT_EQ(Cp1252ToUtf8(image->ErrorText()), "Tipo de imagem n\xC3\xA3o suportada");
}

TEST_F(ImageControls, ReloadShowsTheManagersLastAnswer) {
  std::ofstream(Path("a.png"), std::ios::binary) << EncodePicture(SamplePicture(30, 20), "png");
  TdmImage* image = NewImage();
  image->SetFileName(Path("a.png"));
  ASSERT_TRUE(Settled(image));
  // This control never gets a name. Reload() can show a picture 30 wide only because the controls
  // share one manager, which keeps its last answer.
  TdmImage* other = NewImage();
  other->Reload();
  ASSERT_TRUE(other->Image());
  EXPECT_EQ(other->Image()->Width(), 30);

  // A failure is an answer too: it replaces the earlier picture as what Reload() shows.
  image->SetFileName(Path("nada.png"));
  ASSERT_TRUE(Settled(image));
  other->Reload();
  EXPECT_EQ(Cp1252ToUtf8(other->ErrorText()), "N\xC3\xA3o foi poss\xC3\xADvel carregar arquivo");

  other->Assign(*image);
  EXPECT_EQ(other->ErrorText(), image->ErrorText());
}

// --- the data-aware control ---------------------------------------------------------------

class DBImage : public ImageControls {
protected:
  // The row is posted before the control is bound, so binding alone has to bring the picture up.
  // The field starts with a plain PNG, not the stored-image form.
  void SetUp() override {
    ImageControls::SetUp();
    view_.AssignRecordset(LocalRecordset({{"FOTO", 'I', 0}, {"NOME", 'A', 10}}));
    view_.Open();
    view_.Append();
    view_.FieldByName("FOTO")->SetValue(Variant(stored_));
    view_.Post();
    control_ = new TkxDBImage(form_);
    control_->SetParent(form_);
    control_->SetDataSource(&source_);
    control_->SetDataField("FOTO");
  }
  // Both hooks are static and shared by every control, and the tests' lambdas hold references to
  // their own locals. They must be reset before another test could call them.
  void TearDown() override {
    TkxDBImage::OpenDialog() = nullptr;
    TkxDBImage::ScanSource() = nullptr;
    ImageControls::TearDown();
  }
  // A clear value and an empty blob both give "". A test that needs to know the field is null asks
  // IsNull() instead.
  std::string Blob() { return view_.FieldByName("FOTO")->Value().IsClear() ? "" : VarToStr(view_.FieldByName("FOTO")->Value()); }

  // Saving from the control writes the "KXIMG" form, so a blob still equal to these raw PNG bytes
  // proves that the control wrote nothing.
  const std::string stored_ = EncodePicture(SamplePicture(30, 20), "png");
  TorvMethodView view_;
  // Takes the address of view_, so it has to be declared after it; members are destroyed in
  // reverse order.
  TDataSource source_{&view_};
  TkxDBImage* control_ = nullptr;
};

TEST_F(DBImage, TheFieldsPictureIsShown) {
  EXPECT_TRUE(control_->PictureLoaded());
  ASSERT_TRUE(control_->Image()->Image());
  EXPECT_EQ(control_->Image()->Image()->Width(), 30);
  // The control keeps its own width and does not shrink to the picture's 30.
  EXPECT_EQ(control_->Width(), 105);
  EXPECT_EQ(control_->PopupMenu()->Items()->Count(), 8);
  EXPECT_EQ(control_->PopupMenu()->Items()->Items(0)->Caption(), "Abrir...");
  EXPECT_EQ(control_->PopupMenu()->Items()->Items(7)->Name(), "MenuItem7");
}

// Posting while the chosen file still loads, or after it failed to, keeps
// the picture the field holds.
TEST_F(DBImage, PostingWhileAPictureLoadsOrAfterItFailedKeepsTheField) {
  std::string file = Path("nova.png");
  std::ofstream(file, std::ios::binary) << EncodePicture(SamplePicture(50, 50), "png");
  struct Case {
    const char* Name;
    std::string Chosen;
    bool WaitForTheLoad;
  } cases[] = {{"still loading", file, false}, {"failed", Path("nada.png"), true}};
  for (const Case& c : cases) {
    TkxDBImage::OpenDialog() = [&](const std::string& title, const std::string& filter) {
      EXPECT_EQ(title, "Abrir imagem");
      EXPECT_EQ(filter, "Imagens |*.BMP;*.JPG;*.GIF;*.IMG;*.WMF;*.ICO");
      return c.Chosen;
    };
    // Choosing a file puts the dataset into edit at once, before it is known whether the file will
    // load. That is why a post can come too early.
    control_->OpenPicture();
    ASSERT_EQ(view_.State(), TDataSetState::dsEdit) << c.Name;
    if (c.WaitForTheLoad) {
      ASSERT_TRUE(Settled(control_->Image()));
    }
    EXPECT_EQ(control_->Image()->Loading(), !c.WaitForTheLoad) << c.Name;
    view_.Post();
    EXPECT_EQ(Blob(), stored_) << c.Name;
    // Lets the first case's load end before the second begins, so a late answer cannot be taken
    // for the second one's.
    ASSERT_TRUE(Settled(control_->Image()));
  }
  // A picture cleared on purpose does clear the field.
  control_->ClearPicture();
  // The field still held stored_ after both rounds, so the null comes from ClearPicture() alone.
  view_.Post();
  EXPECT_TRUE(view_.FieldByName("FOTO")->IsNull());
}

TEST_F(DBImage, ALoadedPictureIsWrittenInTheStoredForm) {
  std::string file = Path("nova.png");
  std::ofstream(file, std::ios::binary) << EncodePicture(SamplePicture(50, 40), "png");
  TkxDBImage::OpenDialog() = [&](const std::string&, const std::string&) { return file; };
  control_->OpenPicture();
  // This wait is what differs from the posts above that keep the field: once the load has
  // succeeded, Post() writes the new picture.
  ASSERT_TRUE(Settled(control_->Image()));
  view_.Post();
  std::string blob = Blob();
  ASSERT_EQ(blob.substr(0, 5), "KXIMG");
  TStringStream in(blob);
  EXPECT_EQ(LoadGraphicFromStream(in)->Width(), 50);
}

TEST_F(DBImage, ACapturedScanIsStoredBehindItsHeader) {
  EXPECT_FALSE(control_->PopupMenu()->Items()->Items(1)->Enabled);  // no scan source here
  std::string bmp = EncodePicture(SamplePicture(12, 10), "bmp");
  TkxDBImage::ScanSource() = [&](std::string& bitmap) {
    bitmap = bmp;
    return true;
  };
  control_->Capture();
  view_.Post();
  std::string blob = Blob();
  ASSERT_GE(blob.size(), 43u);
  // The length is given because the mark is followed by a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(blob.substr(0, 7), std::string("KXIMG\0\x01", 7));
  // The class name starts at offset 7 and ends at its first zero within a field of 31 bytes, so
  // the next header byte is at 7 + 31 = 38.
  EXPECT_EQ(std::string(blob.data() + 7), "TBitmap");
  TStringStream in(blob);
  PGraphic back = LoadGraphicFromStream(in);
  EXPECT_EQ(back->Width(), 12);
  EXPECT_EQ(back->Data(), bmp);
  // The scan as captured: the header, uncompressed, then the bitmap file.
  std::string scanned = ScannedImage(bmp);
  // Byte 38 is the compressed flag. The size takes the four bytes from 39, low byte first, and the
  // data starts at 39 + 4 = 43. A size of 534 (0x0216) would be stored as 0x16, 0x02; two bytes
  // are enough to compare for a bitmap this small.
  EXPECT_EQ(scanned[38], 0);
  EXPECT_EQ(uint8_t(scanned[39]) | uint8_t(scanned[40]) << 8, int(bmp.size()));
  EXPECT_EQ(scanned.substr(43), bmp);
}

TEST_F(DBImage, ClearingAPictureNeverLoadedIsNoModification) {
  control_->SetAutoDisplay(false);
  view_.Edit();
  view_.Cancel();  // a data change: nothing is shown without AutoDisplay
  EXPECT_FALSE(control_->PictureLoaded());
  control_->ClearPicture();
  // If clearing counted as a modification here, the post would wipe a picture that was never
  // shown.
  EXPECT_FALSE(control_->DataLink().IsModified());
  view_.Post();
  EXPECT_EQ(Blob(), stored_);
}

TEST_F(DBImage, WithoutAutoDisplayEnterShowsThePicture) {
  control_->SetAutoDisplay(false);
  view_.First();
  // SetUp() already filled the image, so it is emptied first. Otherwise the checks after the
  // refresh would see the old picture.
  control_->Image()->SetFileName("");
  source_.DataSet()->Refresh();
  EXPECT_FALSE(control_->PictureLoaded());
  EXPECT_FALSE(control_->Image()->Image());
  // The form must be visible before the control can take the focus.
  form_->Show();
  control_->SetFocus();
  QTest::keyClick(control_, Qt::Key_Return);
  EXPECT_TRUE(control_->PictureLoaded());
  EXPECT_TRUE(control_->Image()->Image());
}

TEST_F(DBImage, PasteIntoAReadOnlyControlDoesNothing) {
  control_->SetReadOnly(true);
  // The 9 x 9 picture differs in size from the field's, so the width of 30 below shows that the
  // paste changed nothing.
  QGuiApplication::clipboard()->setImage(SamplePicture(9, 9));
  control_->PasteFromClipboard();
  EXPECT_EQ(view_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(control_->Image()->Image()->Width(), 30);
}

// A blob no decoder can read (a PNG cut short, a text file) is a failed load:
// the control shows the error sign with the reason, not the sign of a picture
// still loading, and nothing is raised into the dataset's change.
TEST_F(DBImage, ABlobThatIsNoPictureShowsTheErrorSignAndWhy) {
  const std::string png = EncodePicture(SamplePicture(60, 40), "png");
  const struct {
    const char* What;
    std::string Bytes;
    const char* Reason;  // UTF-8
  } cases[] = {
      {"a PNG cut short", png.substr(0, png.size() / 2), "Arquivo de imagem danificado ou incompleto"},
      {"a text file", "Pedido 1234\nsem imagem nenhuma, apenas texto\n", "Tipo de imagem n\xC3\xA3o suportada"},
  };
  // The signs as a control draws them: one waiting for its picture, one whose load failed.
  auto sign = [](TdmImage* image) { return Picture(image).copy(2, 2, 16, 16); };
  TdmImage* loading = NewImage();
  // The file does not exist, but its sign is drawn before anything waits, while the load is still
  // pending. The wait for the second control must therefore come after this drawing.
  loading->SetFileName(Path("vem.png"));
  const QImage loading_sign = sign(loading);
  TdmImage* failed = NewImage();
  failed->SetFileName(Path("nada.png"));
  ASSERT_TRUE(Settled(failed));
  const QImage error_sign = sign(failed);
  // Were the two signs alike, the comparison at the end of the loop would prove nothing.
  ASSERT_TRUE(loading_sign != error_sign);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    view_.Edit();
    view_.FieldByName("FOTO")->SetValue(Variant(c.Bytes));
    EXPECT_NO_THROW(view_.Post());
    EXPECT_NO_THROW(view_.First());
    TdmImage* image = control_->Image();
    EXPECT_FALSE(image->Image());
    // Checked without a wait: a field's bytes are decoded during the dataset's change, so the
    // failure is already known here.
    EXPECT_FALSE(image->Loading());
    EXPECT_EQ(Cp1252ToUtf8(image->ErrorText()), c.Reason);
    EXPECT_TRUE(sign(image) == error_sign) << "the error sign is shown";
  }
}

}  // namespace
