// A client module built for the tests: TestScreen shows the parameters A and
// B of its command text in two labels and in its title, with a few controls
// to move the focus through; PaintingScreen is a styled screen (header,
// links, flat editors) drawn by the built-in style.
#include "client/common/ClientLibrary.h"
#include "client/common/dmbase.h"
#include "client/common/flat_editors.h"
#include "client/common/link_list.h"
#include "client/common/panels.h"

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

class TPaintingScreen : public TDMBase {
public:
  TPaintingScreen() {
    SetName("PaintingScreen");
    SetCaption("Tela pintada");
    auto* header = new TdmPanel(this);
    header->SetName("Cabecalho");
    header->SetStyle(psHeader);
    header->SetCaption("Ajuste de volumes");
    header->SetShowCaption(true);
    header->SetBounds(0, 0, 640, 40);
    header->SetAlign(alTop);
    header->SetParent(this);
    auto* links = new TLinkList(this);
    links->SetName("Links");
    links->SetBounds(0, 40, 640, 30);
    links->SetAlign(alTop);
    links->SetParent(this);
    for (const char* caption : {"&Salvar", "&Cancelar", "", "&Imprimir etiquetas"}) links->Links().Add()->SetCaption(caption);
    auto* content = new TdmPanel(this);
    content->SetName("Conteudo");
    content->SetStyle(psContent);
    content->SetAlign(alClient);
    content->SetParent(this);
    auto* weight = new TFlatEdit(this);
    weight->SetName("Peso");
    weight->SetBounds(10, 20, 160, 22);
    weight->SetText("12,5 KG");
    weight->SetParent(content);
    auto* note = new TFlatEdit(this);
    note->SetName("Observacao");
    note->SetBounds(10, 50, 160, 22);
    note->SetPlaceholderText("Observa\xE7\xE3o");
    note->SetParent(content);
    auto* check = new TFlatCheckBox(this);
    check->SetName("Conferido");
    check->SetCaption("Conferido");
    check->SetChecked(true);
    check->SetBounds(10, 80, 160, 20);
    check->SetParent(content);
  }
  std::string ClassName() const override { return "PaintingScreen"; }

protected:
  bool ExecuteCommand() override { return true; }
};

void RegisterScreens() {
  RegisterDMClass<TTestScreen>("TestScreen");
  RegisterDMClass<TPaintingScreen>("PaintingScreen");
}

__attribute__((constructor)) void LoadLibrary() { StartClientLibrary({{"TestScreens", RegisterScreens, nullptr}}); }
__attribute__((destructor)) void UnloadLibrary() { StopClientLibrary(); }
}  // namespace

ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()
