// A client module built for the tests: one screen, TestScreen, that shows
// the parameters A and B of its command text in two labels and in its title,
// and a few controls to move the focus through.
#include "client/common/ClientLibrary.h"
#include "client/common/dmbase.h"

namespace {
class TTestScreen : public TDMBase {
public:
  TTestScreen() {
    SetName("TestScreen");
    SetCaption("Tela de teste");
    label_a_ = MakeLabel("LabelA", 10);
    label_b_ = MakeLabel("LabelB", 40);
    for (int i = 0; i < 3; ++i) {
      auto* c = new TWinControl(this);
      c->SetName("Campo" + std::to_string(i + 1));
      c->SetBounds(10, 80 + 30 * i, 120, 22);
      c->SetColor(clWindow);
      c->SetParent(this);
    }
  }
  std::string ClassName() const override { return "TestScreen"; }

protected:
  bool ExecuteCommand() override {
    std::string a, b;
    for (int g = 0; g < Parser()->Count(); ++g) {
      TcmdGroup* group = Parser()->GetGroup(g);
      a = group->ValueByNameDef("A", a);
      b = group->ValueByNameDef("B", b);
    }
    label_a_->SetCaption("A=" + a);
    label_b_->SetCaption("B=" + b);
    SetCaption("A=" + a + " B=" + b);
    if (a == "message") ShowMessage("Mensagem de " + b);
    return true;
  }

private:
  TLabel* MakeLabel(const char* name, int top) {
    auto* l = new TLabel(this);
    l->SetName(name);
    l->setFont(MakeFont("Segoe UI", 14));
    l->SetBounds(10, top, 10, 10);
    l->SetCaption("-");
    l->SetParent(this);
    return l;
  }
  TLabel* label_a_;
  TLabel* label_b_;
};

void RegisterScreens() { RegisterDMClass<TTestScreen>("TestScreen"); }

__attribute__((constructor)) void LoadLibrary() { StartClientLibrary({{"TestScreens", RegisterScreens, nullptr}}); }
__attribute__((destructor)) void UnloadLibrary() { StopClientLibrary(); }
}  // namespace

ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()
