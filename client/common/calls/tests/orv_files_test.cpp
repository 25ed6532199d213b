// TorvFiles against the application-server stand-in serving on loopback: the
// number of chunk requests, the copy's bytes, and that a cancelled or failed
// copy leaves no file behind (nor its partial copy).
#include <filesystem>
#include <fstream>

#include "client/common/calls/orvFiles.h"
#include "client/common/calls/tests/client_fixture.h"

namespace {

std::string Content(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    // Half random, half runs: chunks that deflate and chunks that do not.
    s[i] = (i / 4096) % 2 ? char(x >> 16) : char('a' + i % 7);
  }
  return s;
}

class OrvFiles : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
  }
  void Serve(const std::string& name, const std::string& content) {
    std::ofstream(Path("files/" + name), std::ios::binary) << content;
  }
  // Files of the local folder, so a partial copy left behind shows.
  std::vector<std::string> LocalFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("local"))) names.push_back(e.path().filename());
    return names;
  }
  std::string Local(const std::string& name) {
    std::filesystem::create_directories(Path("local"));
    return Path("local/" + name);
  }
};

TEST_F(OrvFiles, ChunksOfAFileAreRequestedUntilAShortOne) {
  struct Case {
    size_t Size;
    int Requests;
  } cases[] = {{256000, 3}, {10, 1}, {128001, 2}, {300000, 3}};
  for (const Case& c : cases) {
    const std::string content = Content(c.Size);
    Serve("foto.bin", content);
    TorvFiles files;
    int requests = 0;
    std::vector<int32_t> percents;
    files.OnCheckCancel = [&](TorvFiles*, bool&) { ++requests; };
    files.OnProgress = [&](TorvFiles*, const std::string& text, int32_t percent) {
      EXPECT_EQ(text, "Recebendo foto.bin do servidor ");
      percents.push_back(percent);
    };
    files.ReadFile("foto.bin", Local("foto.bin"));
    EXPECT_EQ(requests, c.Requests) << c.Size;
    EXPECT_EQ(Slurp(Local("foto.bin")), content) << c.Size;
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100) << c.Size;
    EXPECT_EQ(LocalFiles(), std::vector<std::string>{"foto.bin"}) << c.Size;
  }
}

TEST_F(OrvFiles, AMissingFileIsNamedWithItsServerAndLeavesNoFile) {
  TorvFiles files;
  files.Server = "";
  try {
    files.ReadFile("nada.png", Local("nada.png"));
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(Cp1252ToUtf8(e.what()), "Arquivo nada.png n\xC3\xA3o encontrado no servidor ");
  }
  EXPECT_TRUE(LocalFiles().empty());
}

TEST_F(OrvFiles, CancelBeforeTheFirstChunkLeavesNoFile) {
  Serve("foto.bin", Content(256000));
  std::ofstream(Local("foto.bin")) << "old";
  TorvFiles files;
  int asked = 0;
  files.OnCheckCancel = [&](TorvFiles*, bool& cancel) {
    ++asked;
    cancel = true;
  };
  files.ReadFile("foto.bin", Local("foto.bin"));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(LocalFiles().empty());
}

// The chunk method fails after its first answer: the served method runs for
// the first chunk and answers the next with no row, as a failed call does.
TLibMethod g_readfile = nullptr;
void FailingAfterFirstChunk(IorvInput* input, IorvOutput* output, IorvContext* context) {
  if (input->GetParam("POSITION").AsInt64() > 0) return;
  g_readfile(input, output, context);
}

TEST_F(OrvFiles, AFailingSecondChunkLeavesNoFile) {
  Serve("foto.bin", Content(256000));
  g_readfile = server_->FindHostMethod("orvsystem.files.readfile");
  ASSERT_NE(g_readfile, nullptr);
  server_->RegisterHostMethod("orvsystem.files.readfile", FailingAfterFirstChunk);
  TorvFiles files;
  int chunks = 0;
  files.OnProgress = [&](TorvFiles*, const std::string&, int32_t) { ++chunks; };
  EXPECT_THROW(files.ReadFile("foto.bin", Local("foto.bin")), Exception);
  EXPECT_EQ(chunks, 1);
  EXPECT_TRUE(LocalFiles().empty());
}

// A chunk longer than the one asked for is refused, not written past the buffer.
void OversizedChunk(IorvInput*, IorvOutput* output, IorvContext*) {
  output->SetValue("NBYTES", 200000);
  output->SetValue("BUFFER", std::string(200000, 'x'));
  output->SetValue("COMPRESS", false);
  output->SetValue("COMPBYTES", 0);
}

TEST_F(OrvFiles, AChunkLongerThanTheBufferIsRefused) {
  Serve("foto.bin", Content(10));
  server_->RegisterHostMethod("orvsystem.files.readfile", OversizedChunk);
  TorvFiles files;
  EXPECT_THROW(files.ReadFile("foto.bin", Local("foto.bin")), Exception);
  EXPECT_TRUE(LocalFiles().empty());
}

}  // namespace
