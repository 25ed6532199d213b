// A client module built for the tests: TestScreen shows the parameters A and
// B of its command text in two labels and in its title, with a few controls
// to move the focus through and a question ("Perguntar") whose answer the
// title tells; PaintingScreen is a styled screen (header,
// links, flat editors) drawn by the built-in style; ControlsScreen holds a
// pager, a date editor whose exit handler raises on a text that is no date,
// and a hint drawn from markup. ImageScreen shows, in a data-aware image
// control, the blob the server's file method reads (ARQUIVO names the file).
// GridExScreen shows the rows of a method view in the extended grid, grouped
// by lot, filtered on status, with the footer's totals; ClientesScreen the
// clients of the server's test method in the extended grid (any command
// runs it: "LISTA=1"). FrameScreen is a method
// frame over one row made here (SERVICO its service): a lookup combo over a
// "list:" lookup, a pop-up check list holding two keys and a field shown by the custom editor of the
// test editor module (LIBNAME "TestEditor", or the library EDITOR names), and the shipment's number ENVIO (4711) not shown. RecordEditorScreen is the record
// editor over the grid of a plan (quantity by store and month, the matrix of
// its rows), filled by "Buscar Dados" from the server's test method; "Gravar"
// posts the plan and "Resumo" tells what its rowset holds. With "CAMPO=ENTREGAS"
// the editor edits the plan's deliveries, whose city is typed by its code.
// GridFrameScreen is a grid frame over customers made here, each with the
// products it buys in a nested-record field (the strip named PRODUTOS).
// EnviosScreen is the record editor over a plan's shipments, fetched through
// the parameter dialog's three steps, each with a picture and an insurance
// that may stay unanswered; SelecaoScreen a data grid whose rows are chosen
// several at once (Ctrl and Shift ranges). The class {7E570BAD-0000-...}
// is an object whose creation raises.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QTimer>

#include "client/common/controls/DateEdit.h"
#include "client/common/controls/HtmlRenderer.h"
#include "client/common/controls/Pager.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/documents/DocumentContainer.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/PalDBGridTotals.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/grids/kxDBGrids.h"
#include "client/common/library/ClientLibrary.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/palctrls/PalGrid.h"
#include "client/common/pictures/kxDBImage.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvRecordset.h"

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
    // A question with three answers, No the default: the title tells the
    // answer's code.
    auto* ask = new TdmPanel(this);
    ask->SetName("Perguntar");
    ask->SetCaption("Perguntar");
    ask->SetShowCaption(true);
    ask->SetTabStop(false);
    ask->SetParent(this);
    ask->SetBounds(150, 80, 90, 24);
    ask->OnClick = [this](TControl*) {
      const std::string question = "Enviar " + b_ + "?";
      SetCaption("Resposta " + std::to_string(MessageBoxA(0, question.c_str(), "Envio", MB_YESNOCANCEL | MB_ICONQUESTION | 0x100)));
    };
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
    b_ = b;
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
  std::string b_;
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

// A screen with the client's own controls: a pager with two pages, a date
// editor and a hint drawn from markup. Its title is the editor's text.
class THintBox : public TWinControl {
public:
  using TWinControl::TWinControl;
  std::string Hint;

protected:
  void paintEvent(QPaintEvent*) override {
    TCanvas canvas(static_cast<QPaintDevice*>(this));
    canvas.FillRect({0, 0, Width(), Height()}, clInfoBk);
    canvas.Brush().Style = bsClear;
    TRect r{4, 4, Width() - 4, Height() - 4};
    DrawHtmlText(canvas, Hint, TFont("Tahoma", 9, clInfoText), false, r);
  }
};

class TControlsScreen : public TDMBase {
public:
  TControlsScreen() {
    SetName("ControlsScreen");
    SetCaption("Controles");
    pager_ = new TPager(this);
    pager_->SetName("Pager");
    pager_->SetParent(this);
    pager_->SetBounds(10, 10, 400, 200);
    auto* geral = new TWinControl(this);
    geral->SetName("PaginaGeral");
    geral->SetParent(pager_);
    geral->SetAlign(alClient);
    auto* detalhes = new TWinControl(this);
    detalhes->SetName("PaginaDetalhes");
    detalhes->SetParent(pager_);
    detalhes->SetAlign(alClient);
    pager_->Add("Geral", geral)->SetSelected(true);
    pager_->Add("Detalhes", detalhes);
    date_ = new TDateEdit(this);
    date_->SetName("Data");
    date_->SetParent(geral);
    date_->SetBounds(10, 10, 120, 21);
    date_->SetDate(EncodeDate(2025, 12, 5));
    // A handler that raises, as one applying a date that is none (31/02).
    date_->OnExit = [](TDateEdit* d) {
      TDateTime unused;
      if (!d->TryGetDate(unused)) throw EDateEditError("Data inv\xE1lida: " + d->Text());
    };
    auto* hint = new THintBox(this);
    hint->SetName("Dica");
    hint->SetParent(geral);
    hint->SetBounds(10, 50, 360, 60);
    hint->Hint = "<b>Dica:</b> digite s&#243; os <font color=\"#C00000\">d&#237;gitos</font> da data;<br>"
                 "o resto vem de <i>hoje</i>.";
    SetCaption(date_->Text());
  }

protected:
  bool ExecuteCommand() override { return true; }
  std::string ClassName() const override { return "ControlsScreen"; }

private:
  TPager* pager_;
  TDateEdit* date_;
};

// A screen holding a document container that opens the link its command
// names (in "LINK=..."); its title tells what the container ended with.
class TContainerScreen : public TDMBase {
public:
  TContainerScreen() {
    SetName("ContainerScreen");
    SetCaption("(vazio)");
    container_ = new TdmDocument(this);
    container_->SetName("Conteudo");
    container_->SetParent(this);
    container_->SetBounds(0, 0, 400, 300);
    container_->OnNavigated = [this](TdmDocument*, const std::string& path, const std::string&) {
      SetCaption(container_->Document() ? "carregada: " + path : "falhou: " + path);
    };
  }

protected:
  bool ExecuteCommand() override {
    container_->Navigate(Parser()->ValueByName("LINK").c_str());
    return true;
  }
  std::string ClassName() const override { return "ContainerScreen"; }

private:
  TdmDocument* container_;
};

// An editing string grid of packages: a pick list, whole numbers, amounts, a
// check column, a footer, proportional widths.
class TPalGridScreen : public TDMBase {
public:
  TPalGridScreen() {
    SetName("PalGridScreen");
    SetCaption("Embalagens");
    grid_ = new TPalGrid(this);
    grid_->SetName("Grade");
    grid_->SetParent(this);
    grid_->SetBounds(10, 10, 460, 200);
    grid_->SetColCount(4);
    grid_->SetRowCount(5);
    grid_->SetFixedCols(0);
    grid_->SetFixedRows(1);
    grid_->SetColWidths(0, 180);
    grid_->SetColWidths(1, 60);
    grid_->SetColWidths(2, 120);
    grid_->SetColWidths(3, 80);
    grid_->SetOptions(dgeEditing | dgeAutoAppendRows | dgeProportionalColResize | dgeShowFooter);
    const char* rows[][4] = {{"Embalagem", "Qtde", "Valor", "Conferido"},
                             {"Caixa pequena", "3", "12,5", "1"},
                             {"Envelope", "10", "1234,5", "0"},
                             {"Rolo", "1", "abc", "1"},
                             {"", "", "", ""}};
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 4; ++c) grid_->SetCells(c, r, rows[r][c]);
    grid_->OnGetDrawStyle = [](TPalGrid*, int col, int, TDrawStyle& s) {
      s = col == 1 ? dsInteger : col == 2 ? dsCurrency : dsNone;
    };
    grid_->OnGetEditStyle = [](TPalGrid*, int col, int, TEditStyle& s, bool&) {
      s = col == 0 ? esPickList : col == 3 ? esCheck : esSimple;
    };
    grid_->OnGetListItems = [](TPalGrid*, TStringList& items) {
      for (const char* item : {"Caixa pequena", "Caixa grande", "Envelope", "Rolo"}) items.Add(item);
    };
    grid_->SetFooterValues({{1, "14", taRightJustify}, {2, "R$ 1.247,00", taRightJustify}});
    grid_->SaveCellValue();
  }

protected:
  bool ExecuteCommand() override { return true; }
  std::string ClassName() const override { return "PalGridScreen"; }

private:
  TPalGrid* grid_;
};

// The picture is the first chunk of a served file, read uncompressed: the
// chunk's BUFFER is a blob field like any picture column.
class TImageScreen : public TDMBase {
public:
  TImageScreen() {
    SetName("ImageScreen");
    SetCaption("Imagem");
    image_ = new TkxDBImage(this);
    image_->SetName("Foto");
    image_->SetBounds(10, 10, 200, 150);
    image_->SetParent(this);
    image_->SetDataSource(&source_);
    image_->SetDataField("BUFFER");
  }
  ~TImageScreen() override { image_->SetDataSource(nullptr); }

protected:
  bool ExecuteCommand() override {
    view_.SetTransaction("orvsystem.files.readfile");
    view_.SetParamValueByName("FILENAME", Parser()->ValueByName("ARQUIVO"));
    view_.SetParamValueByName("POSITION", 0);
    view_.SetParamValueByName("NBYTES", 128000);
    view_.SetParamValueByName("COMPRESS", false);
    view_.Execute();
    SetCaption("Imagem " + Parser()->ValueByName("ARQUIVO"));
    return true;
  }
  std::string ClassName() const override { return "ImageScreen"; }

private:
  TorvMethodView view_;
  TDataSource source_{&view_};
  TkxDBImage* image_;
};

// The boxes of a shipping operation (COD_OPERACAO, TIPO_OPERACAO of the
// command) from CONSULTACAIXAS in the data grid, with its footer count, over
// an editing string grid of packages.
class TBoxGrid : public TCustomKXGrid {
public:
  using TCustomKXGrid::TCustomKXGrid;
  std::string ClassName() const override { return "TBoxGrid"; }
};

class TDataGridScreen : public TDMBase {
public:
  TDataGridScreen() {
    SetName("DataGridScreen");
    SetCaption("Volumes");
    grid_ = new TBoxGrid(this);
    grid_->SetName("Volumes");
    grid_->SetParent(this);
    grid_->SetBounds(10, 10, 620, 180);
    grid_->SetGridOptions(grid_->GridOptions() | kgFooter);
    pal_ = new TPalGrid(this);
    pal_->SetName("Embalagens");
    pal_->SetParent(this);
    pal_->SetBounds(10, 200, 460, 110);
    pal_->SetColCount(3);
    pal_->SetRowCount(3);
    pal_->SetFixedCols(0);
    pal_->SetFixedRows(1);
    pal_->SetColWidths(0, 180);
    pal_->SetColWidths(1, 60);
    pal_->SetColWidths(2, 120);
    pal_->SetOptions(dgeEditing | dgeShowFooter);
    const char* rows[][3] = {{"Embalagem", "Qtde", "Valor"}, {"Caixa pequena", "3", "12,5"}, {"Envelope", "10", "4,75"}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pal_->SetCells(c, r, rows[r][c]);
    pal_->OnGetDrawStyle = [](TPalGrid*, int col, int, TDrawStyle& s) {
      s = col == 1 ? dsInteger : col == 2 ? dsCurrency : dsNone;
    };
    pal_->SetFooterValues({{1, "13", taRightJustify}, {2, "R$ 85,00", taRightJustify}});
  }
  ~TDataGridScreen() override {
    grid_->SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }
  std::string ClassName() const override { return "DataGridScreen"; }

protected:
  bool ExecuteCommand() override {
    std::string op = "0", kind = "S";
    for (int g = 0; g < Parser()->Count(); ++g) {
      TcmdGroup* group = Parser()->GetGroup(g);
      op = group->ValueByNameDef("COD_OPERACAO", op);
      kind = group->ValueByNameDef("TIPO_OPERACAO", kind);
    }
    // The boxes are rows of one field: a nested data set of the view.
    view_.ObjectView = true;
    view_.SetTransaction("QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS");
    view_.SetParamValueByName("COD_OPERACAO", StrToInt(op));
    view_.SetParamValueByName("TIPO_OPERACAO", kind);
    view_.Open();
    auto* boxes = dynamic_cast<TDataSetField*>(view_.FieldByName("CAIXAS"));
    if (!boxes) return false;
    TDataSet* rows = boxes->NestedDataSet();
    if (!rows->Active()) rows->Open();
    source_.SetDataSet(rows);
    grid_->SetDataSource(&source_);
    return true;
  }

private:
  TorvMethodView view_;
  TDataSource source_;
  TBoxGrid* grid_;
  TPalGrid* pal_;
};

// Parcels of a method view whose rows are made here (no server; LINHAS of
// them): grouped by LOTE (eight parcels each), only the statuses "Postado"
// and "Entregue", VALOR totalled.
class TGridExScreen : public TDMBase {
public:
  TGridExScreen() {
    SetName("GridExScreen");
    SetCaption("Encomendas");
    grid_ = new TDBGridEx(this);
    grid_->SetName("Encomendas");
    static_cast<TWinControl*>(grid_)->SetParent(this);
    grid_->SetBounds(10, 10, 660, 380);
  }
  ~TGridExScreen() override {
    grid_->SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }
  std::string ClassName() const override { return "GridExScreen"; }

protected:
  bool ExecuteCommand() override {
    auto defs = std::make_unique<TORVSymbolDefs>();
    struct Field {
      const char* name;
      char type;
      uint16_t size;
      uint8_t decimals;
    };
    for (const Field& f : {Field{"LOTE", 'N', 0, 0}, Field{"CODIGO", 'N', 0, 0}, Field{"UF", 'A', 2, 0},
                           Field{"STATUS", 'A', 12, 0}, Field{"VALOR", 'M', 0, 2}}) {
      TORVSymbolDef* d = defs->AddSymbol(f.name);
      d->SetTypeLetter(f.type);
      d->SetSize(f.size);
      d->Decimals = f.decimals;
      d->Flags = 0x01;
    }
    defs->Rebuild();
    auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
    rows->SetDefinitions(std::move(defs));
    const char* states[] = {"SP", "RJ", "MG", "RS", "BA"};
    const char* statuses[] = {"Postado", "Entregue", "Devolvido"};
    const int count = StrToIntDef(Parser()->ValueByName("LINHAS"), 1000);
    rows->ReserveRows(count);
    for (int i = 1; i <= count; ++i)
      rows->AppendRecord({Variant((i - 1) / 8 + 1), Variant(i), Variant(states[i % 5]), Variant(statuses[i % 3]),
                          Variant(10 + (i % 97) * 1.5)});
    view_.AssignRecordset(std::move(rows));
    view_.Open();
    source_.SetDataSet(&view_);
    grid_->SetDataSource(&source_);
    grid_->SetColumnFilter("STATUS", {Variant("Postado"), Variant("Entregue")});
    grid_->ApplyGrouping({"LOTE"});
    grid_->CalcTotals(true);
    for (int g = 0; g < Parser()->Count(); ++g)
      if (Parser()->GetGroup(g)->ValueByNameDef("RESUMO", "") == "1") PrintSummary();
    return true;
  }

  // "resumo: linhas N total T primeiras H" on standard output: the rows the
  // grid shows (group rows too), the footer's total of VALOR in cents and a
  // hash of "LOTE|CODIGO" of the first 20 rows (CODIGO empty on a group row),
  // so a program that shows the same rows can be checked against this screen.
  void PrintSummary() {
    TorvRecordset* rs = view_.GetRecordset();
    const int32_t valor = rs ? rs->FieldIndex("VALOR") : -1;
    const double total = valor >= 0 && size_t(valor) < grid_->Totals().Values().size() ? grid_->Totals().Values()[size_t(valor)] : 0;
    uint64_t hash = 14695981039346656037ull;
    TField* lote = view_.FieldByName("LOTE");
    TField* codigo = view_.FieldByName("CODIGO");
    int shown = 0;
    for (view_.First(); !view_.Eof() && shown < 20; view_.Next(), ++shown) {
      const std::string key = (lote->IsNull() ? "" : lote->AsString()) + "|" + (codigo->IsNull() ? "" : codigo->AsString());
      for (unsigned char c : key + "\n") hash = (hash ^ c) * 1099511628211ull;
    }
    view_.First();
    std::printf("resumo: linhas %d total %lld primeiras %016llx\n", view_.RecordCount(), (long long)std::llround(total * 100),
                (unsigned long long)hash);
    std::fflush(stdout);
  }

private:
  TorvMethodView view_;
  TDataSource source_;
  TDBGridEx* grid_;
};

// The clients of the server's test method in the extended grid, whose
// columns the user configures ("Configura\xE7\xF5es Avan\xE7\x61\x64\x61s").
class TClientesScreen : public TDMBase {
public:
  TClientesScreen() {
    SetName("ClientesScreen");
    SetCaption("Clientes");
    grid_ = new TDBGridEx(this);
    grid_->SetName("Clientes");
    static_cast<TWinControl*>(grid_)->SetParent(this);
    grid_->SetBounds(10, 10, 560, 200);
  }
  ~TClientesScreen() override {
    grid_->SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }
  std::string ClassName() const override { return "ClientesScreen"; }

protected:
  bool ExecuteCommand() override {
    view_.SetTransaction("QUINTARIS!TESTES.GRADE.CLIENTES");
    view_.Execute();
    grid_->SetDataSource(&source_);
    return true;
  }

private:
  TorvMethodView view_;
  TDataSource source_{&view_};
  TDBGridEx* grid_;
};

// One row of a shipment's options in a method frame (no server).
class TFrameScreen : public TDMBase {
public:
  TFrameScreen() {
    SetName("FrameScreen");
    SetCaption("Op\xE7\xF5" "es do envio");
    // The frame draws through to the ground of the panel it sits on.
    auto* back = new TdmPanel(this);
    back->SetName("Fundo");
    back->SetStyle(psBackground);
    back->SetShowCaption(false);
    back->SetAlign(alClient);
    back->SetParent(this);
    frame_ = new TorvMethodFrame(this);
    frame_->SetName("Opcoes");
    frame_->SetStyle(psTransparent);
    frame_->SetParent(back);
    frame_->SetBounds(10, 10, 660, 400);
  }
  ~TFrameScreen() override { frame_->SetMethodView(nullptr); }
  std::string ClassName() const override { return "FrameScreen"; }

protected:
  bool ExecuteCommand() override {
    auto defs = std::make_unique<TORVSymbolDefs>();
    struct Field {
      const char* name;
      const char* caption;
      char type;
      uint16_t size;
      uint8_t kind;
      const char* lookup;
      const char* options;
    };
    // EDITOR names another library for the notes' editor.
    const std::string editor = "LIBNAME=" + Parser()->ValueByNameDef("EDITOR", "TestEditor");
    for (const Field& f :
         {Field{"SERVICO", "Servi\xE7o", 'N', 5, 0, "list:'1','Sedex';'2','PAC';'3','Carta registrada'", ""},
          Field{"ADICIONAIS", "Adicionais", 'A', 40, 6,
                "list:'AR','Aviso de recebimento';'MP','M\xE3o pr\xF3pria';'VD','Valor declarado'", ""},
          Field{"OBS", "Observa\xE7\xF5" "es", 'A', 200, 10, "", editor.c_str()}}) {
      TORVSymbolDef* d = defs->AddSymbol(f.name);
      d->SetTypeLetter(f.type);
      d->SetSize(f.size);
      d->Caption = f.caption;
      d->Flags = 0x01;
      d->EditorKind = f.kind;
      d->Lookup = f.lookup;
      d->OptionLines = f.options;
      d->Order = static_cast<int32_t>(defs->Count());
    }
    // The shipment's number, not shown: the frame's menu offers the desktop's links for it.
    TORVSymbolDef* shipment = defs->AddSymbol("ENVIO");
    shipment->SetTypeLetter('N');
    shipment->SetSize(10);
    defs->Rebuild();
    auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
    rows->SetDefinitions(std::move(defs));
    const int service = StrToIntDef(Parser()->ValueByName("SERVICO"), 2);
    rows->AppendRecord(
        {Variant(service), Variant("('AR','VD')"), Variant("Fr\xE1gil: manusear com cuidado"), Variant(4711)});
    view_.AssignRecordset(std::move(rows));
    view_.Open();
    frame_->SetViewType(vtFields);
    frame_->SetMethodView(&view_);
    return true;
  }

private:
  TorvMethodView view_;
  TorvMethodFrame* frame_;
};

// A plan: one row (ID 1) whose other fields are rowsets of the record types
// given, open.
struct TPlanRowset {
  const char* name;
  const char* record_type;
  const char* caption;
};
void OpenPlan(TorvMethodView& plan, std::initializer_list<TPlanRowset> rowsets) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  TORVSymbolDef* id = defs->AddSymbol("ID");
  id->SetTypeLetter('N');
  id->SetSize(10);
  std::vector<Variant> row{Variant(1)};
  for (const TPlanRowset& r : rowsets) {
    TORVSymbolDef* d = defs->AddSymbol(r.name);
    d->SetTypeLetter('R');
    d->RecordType = r.record_type;
    d->Caption = r.caption;
    row.push_back(Variant::Null());
  }
  defs->Rebuild();
  auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  rows->SetDefinitions(std::move(defs));
  rows->AppendRecord(row);
  plan.AssignRecordset(std::move(rows));
  plan.Open();
}

// The plan's summary line ("Resumo") and its "Gravar" button, which posts the
// plan (its editors write their rows back first) and then tells `saved`.
TLabel* AddSummaryAndSave(TDMBase* screen, TorvMethodView& plan, std::function<void()> saved) {
  auto* summary = new TLabel(screen);
  summary->SetName("Resumo");
  summary->SetParent(screen);
  summary->SetBounds(10, 8, 560, 18);
  auto* save = new TdmPanel(screen);
  save->SetName("Gravar");
  save->SetCaption("Gravar");
  save->SetParent(screen);
  save->SetBounds(580, 4, 90, 24);
  save->OnClick = [&plan, saved](TControl*) {
    if (plan.State() == TDataSetState::dsBrowse) plan.Edit();
    plan.Post();
    saved();
  };
  return summary;
}

class TRecordEditorScreen : public TDMBase {
public:
  TRecordEditorScreen() {
    SetName("RecordEditorScreen");
    SetCaption("Plano de vendas");
    SetColor(clWindow);
    OpenPlan(plan_, {{"GRADE", "QUINTARIS!TESTES.EDITOR.GRADE", "Grade"},
                     {"ENTREGAS", "QUINTARIS!TESTES.EDITOR.ENTREGA", "Entregas"}});
    summary_ = AddSummaryAndSave(this, plan_, [this] { ShowSummary(); });
    Bind("GRADE");
  }
  ~TRecordEditorScreen() override { delete editor_; }
  std::string ClassName() const override { return "RecordEditorScreen"; }

protected:
  // "CAMPO=ENTREGAS" edits the deliveries instead of the grid.
  bool ExecuteCommand() override {
    std::string field;
    for (int g = 0; g < Parser()->Count(); ++g) field = Parser()->GetGroup(g)->ValueByNameDef("CAMPO", field);
    if (field == "ENTREGAS") Bind(field);
    return true;
  }

private:
  // A new editor of the plan's field (an editor keeps the structure of the
  // first rowset it showed).
  void Bind(const std::string& field) {
    delete editor_;
    field_ = field;
    editor_ = new TRecordEditor(this);
    editor_->SetName("Grade");
    editor_->SetParent(this);
    editor_->SetBounds(10, 34, 660, 300);
    editor_->SetVisible(true);
    editor_->FillMethods.push_back("QUINTARIS!TESTES.EDITOR.BUSCAR");
    // The city is typed by its code and shown by its name.
    editor_->OnGetRecordFieldInfo = [](TComponent*, std::string&, TFieldInfo& info) {
      if (info.Name != "CIDADE") return;
      info.LookupKeyField = "CODIGO";
      info.LookupListField = "NOME";
      info.LookupCodeField = "SIGLA";
    };
    editor_->SetFieldName(field);
    editor_->SetDataSource(&source_);
    if (TPalGrid* matrix = editor_->Matrix().MatrixGrid) matrix->SetName("Matriz");
    ShowSummary();
  }
  // "N linhas: LOJA/MES=QTD; ..." of the grid the plan holds; for the
  // deliveries "N linhas: CIDADE/UF=QTD; ..." and the city the editor shows.
  void ShowSummary() {
    const bool deliveries = field_ == "ENTREGAS";
    const char* first = deliveries ? "CIDADE" : "LOJA";
    const char* second = deliveries ? "UF" : "MES";
    std::string text;
    int count = 0;
    if (auto rows = plan_.GetRecordset()->NestedRecordset(field_)) {
      ForEachHeldRow(*rows, [&] {
        ++count;
        text += (text.empty() ? "" : "; ") + VarToStr(rows->FieldValue(first)) + "/" +
                VarToStr(rows->FieldValue(second)) + "=" + VarToStr(rows->FieldValue("QTD"));
      });
    }
    if (deliveries && editor_->ShownView)
      if (TField* city = editor_->ShownView->FindField("LookupCIDADE")) text += " (" + city->Text() + ")";
    summary_->SetCaption(std::to_string(count) + " linhas: " + text);
  }

  TorvMethodView plan_;
  TDataSource source_{&plan_};
  TRecordEditor* editor_ = nullptr;
  TLabel* summary_;
  std::string field_;
};

// Shipments of a plan in the record editor: "Buscar Dados" asks the server's
// search (EDITOR.ENVIOS) in the parameter dialog, over three wizard steps
// with a required destination, and offers its rows to tick; each row's
// picture comes through its cell's button; the insurance, a check box under
// the grid, may stay unanswered. "Gravar" posts the plan and "Resumo" tells
// what its rowset holds: "N linhas: ORIGEM>DESTINO OBS seguro=S|N|? foto=BYTES; ...".
class TEnviosScreen : public TDMBase {
public:
  TEnviosScreen() {
    SetName("EnviosScreen");
    SetCaption("Envios do plano");
    SetColor(clWindow);
    OpenPlan(plan_, {{"ENVIOS", "QUINTARIS!TESTES.EDITOR.ENVIO", "Envios"}});
    summary_ = AddSummaryAndSave(this, plan_, [this] { ShowSummary(); });
    editor_ = new TRecordEditor(this);
    editor_->SetName("Envios");
    editor_->SetParent(this);
    editor_->SetBounds(10, 34, 660, 340);
    editor_->SetVisible(true);
    editor_->FillMethods.push_back("QUINTARIS!TESTES.EDITOR.ENVIOS");
    editor_->SetFieldName("ENVIOS");
    editor_->SetDataSource(&source_);
    ShowSummary();
  }
  ~TEnviosScreen() override { delete editor_; }
  std::string ClassName() const override { return "EnviosScreen"; }

protected:
  bool ExecuteCommand() override { return true; }

private:
  void ShowSummary() {
    std::string text;
    int count = 0;
    if (auto rows = plan_.GetRecordset()->NestedRecordset("ENVIOS"))
      ForEachHeldRow(*rows, [&] {
        ++count;
        const Variant insured = rows->FieldValue("SEGURO"), picture = rows->FieldValue("FOTO");
        text += (text.empty() ? "" : "; ") + VarToStr(rows->FieldValue("CEP_ORIGEM")) + ">" +
                VarToStr(rows->FieldValue("CEP_DESTINO")) + " " + VarToStr(rows->FieldValue("OBS")) +
                " seguro=" + (insured.IsClear() ? "?" : insured.AsBoolean() ? "S" : "N") +
                " foto=" + std::to_string(picture.IsClear() ? 0 : VarToStr(picture).size());
      });
    summary_->SetCaption(std::to_string(count) + " linhas: " + text);
  }

  TorvMethodView plan_;
  TDataSource source_{&plan_};
  TRecordEditor* editor_ = nullptr;
  TLabel* summary_;
};

// Twelve parcels (made here, no server) in the data grid with several rows
// chosen at once: a click chooses one, Ctrl+click adds or drops a row,
// Shift+click (or Shift with the arrows) a range. "Selecao" lists the codes
// chosen: "Selecionadas: 2, 3, 4".
class TSelectionGrid : public TCustomKXGrid {
public:
  using TCustomKXGrid::TCustomKXGrid;
  std::string ClassName() const override { return "TSelectionGrid"; }
  std::function<void()> OnSelection;

protected:
  void SelectionChanged() override {
    if (OnSelection) OnSelection();
  }
  // A plain click or move empties the choice without a word: told as well.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    TCustomKXGrid::MouseDown(button, shift, x, y);
    if (OnSelection) OnSelection();
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    TCustomKXGrid::KeyDown(key, shift);
    if (OnSelection) OnSelection();
  }
};

class TSelecaoScreen : public TDMBase {
public:
  TSelecaoScreen() {
    SetName("SelecaoScreen");
    SetCaption("Sele\xE7\xE3o de encomendas");
    chosen_ = new TLabel(this);
    chosen_->SetName("Selecao");
    chosen_->SetParent(this);
    chosen_->SetBounds(10, 8, 560, 18);
    chosen_->SetCaption("Selecionadas:");
    auto defs = std::make_unique<TORVSymbolDefs>();
    TORVSymbolDef* code = defs->AddSymbol("CODIGO");
    code->SetTypeLetter('N');
    code->Caption = "C\xF3" "digo";
    code->Flags = 0x01;
    TORVSymbolDef* city = defs->AddSymbol("DESTINO");
    city->SetTypeLetter('A');
    city->SetSize(20);
    city->Caption = "Destino";
    city->Flags = 0x01;
    defs->Rebuild();
    auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
    rows->SetDefinitions(std::move(defs));
    const char* cities[] = {"Natal", "Recife", "Santos", "Bel\xE9m"};
    for (int i = 1; i <= 12; ++i) rows->AppendRecord({Variant(i), Variant(cities[i % 4])});
    view_.AssignRecordset(std::move(rows));
    view_.Open();
    grid_ = new TSelectionGrid(this);
    grid_->SetName("Encomendas");
    grid_->SetParent(this);
    grid_->SetBounds(10, 30, 460, 340);
    grid_->SetGridOptions((grid_->GridOptions() | kgMultiSelect) & ~kgEditing);
    // Told once the grid has settled: the list is read by moving through the rows.
    grid_->OnSelection = [this] { QTimer::singleShot(0, this, [this] { GuardEvent([this] { ShowSelection(); }); }); };
    grid_->SetDataSource(&source_);
  }
  ~TSelecaoScreen() override {
    grid_->SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }
  std::string ClassName() const override { return "SelecaoScreen"; }

protected:
  bool ExecuteCommand() override { return true; }

private:
  void ShowSelection() {
    std::vector<int> codes;
    TBookmarkList& chosen = grid_->SelectedRows();
    if (view_.Active() && chosen.Count() > 0) {
      const TBookmark here = view_.GetBookmark();
      view_.DisableControls();
      for (int i = 0; i < chosen.Count(); ++i) {
        view_.GotoBookmark(chosen.Items(i));
        codes.push_back(view_.FieldByName("CODIGO")->AsInteger());
      }
      view_.GotoBookmark(here);
      view_.EnableControls();
    }
    std::sort(codes.begin(), codes.end());
    std::string text = "Selecionadas:";
    for (size_t i = 0; i < codes.size(); ++i) text += (i ? ", " : " ") + std::to_string(codes[i]);
    chosen_->SetCaption(text);
  }

  TorvMethodView view_;
  TDataSource source_{&view_};
  TSelectionGrid* grid_;
  TLabel* chosen_;
};

// Customers of a method view whose rows are made here (no server), three
// products each in the nested-record field PRODUTOS (of the test library's
// product rows): the grid frame gives that field a strip that expands into
// the products of the current customer.
class TGridFrameScreen : public TDMBase {
public:
  TGridFrameScreen() {
    SetName("GridFrameScreen");
    SetCaption("Clientes");
    frame_ = new TorvGridFrame(this);
    frame_->SetName("Clientes");
    frame_->SetParent(this);
    frame_->SetBounds(10, 10, 660, 380);
  }
  ~TGridFrameScreen() override {
    frame_->SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }
  std::string ClassName() const override { return "GridFrameScreen"; }

protected:
  bool ExecuteCommand() override {
    auto defs = std::make_unique<TORVSymbolDefs>();
    for (const char* name : {"NOME", "CIDADE", "PRODUTOS"}) {
      TORVSymbolDef* d = defs->AddSymbol(name);
      d->SetTypeLetter(std::string_view(name) == "PRODUTOS" ? 'R' : 'A');
      d->SetSize(std::string_view(name) == "PRODUTOS" ? 0 : 20);
      d->Flags = 0x01;
    }
    defs->GetItem(2)->RecordType = "QUINTARIS!TESTES.PRODUTOS.LINHA";
    defs->GetItem(2)->Caption = "Produtos";
    defs->Rebuild();
    auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
    rows->SetDefinitions(std::move(defs));
    const char* customers[][2] = {{"Ana Lima", "Natal"}, {"Bruno Dias", "Recife"}, {"Carla Reis", "Santos"}};
    for (const auto& c : customers) rows->AppendRecord({Variant(c[0]), Variant(c[1]), Variant::Null()});
    view_.AssignRecordset(std::move(rows));
    view_.Open();
    // The products entered as a screen enters them: through a record view.
    const char* products[] = {"Caixa P", "Caixa M", "Envelope", "Fita", "Etiqueta", "Lacre", "Saco", "Tubo", "Pasta"};
    TorvRecordView lines;
    lines.SetDataSource(&source_);
    lines.SetFieldName("PRODUTOS");
    lines.Open();
    int n = 0;
    for (view_.First(); !view_.Eof(); view_.Next()) {
      for (int k = 0; k < 3; ++k, ++n) {
        lines.Append();
        lines.FieldByName("CODIGO")->SetValue(Variant(1001 + n));
        lines.FieldByName("NOME")->SetAsString(products[n]);
        lines.Post();
      }
      view_.Post();
    }
    lines.Close();
    view_.First();
    frame_->SetDataSource(&source_);
    for (TSubGrid* strip : frame_->SubGrids()) strip->SetName(strip->FieldName());
    return true;
  }

private:
  TorvMethodView view_;
  TDataSource source_{&view_};
  TorvGridFrame* frame_;
};

void RegisterScreens() {
  // An object whose creation raises: the tests read how the module tells it.
  RegisterClassObject(TGUID{0x7E570BAD, 0, 0, {}}, [](const ComPtr<IInterface>&) -> ComPtr<IorvObject> {
    throw Exception("o objeto de teste recusa-se a nascer");
  });
  RegisterDMClass<TTestScreen>("TestScreen");
  RegisterDMClass<TPaintingScreen>("PaintingScreen");
  RegisterDMClass<TControlsScreen>("ControlsScreen");
  RegisterDMClass<TContainerScreen>("ContainerScreen");
  RegisterDMClass<TPalGridScreen>("PalGridScreen");
  RegisterDMClass<TImageScreen>("ImageScreen");
  RegisterDMClass<TDataGridScreen>("DataGridScreen");
  RegisterDMClass<TGridExScreen>("GridExScreen");
  RegisterDMClass<TGridFrameScreen>("GridFrameScreen");
  RegisterDMClass<TClientesScreen>("ClientesScreen");
  RegisterDMClass<TFrameScreen>("FrameScreen");
  RegisterDMClass<TRecordEditorScreen>("RecordEditorScreen");
  RegisterDMClass<TEnviosScreen>("EnviosScreen");
  RegisterDMClass<TSelecaoScreen>("SelecaoScreen");
}

__attribute__((constructor)) void LoadLibrary() { StartClientLibrary({{"TestScreens", RegisterScreens, nullptr}}); }
__attribute__((destructor)) void UnloadLibrary() { StopClientLibrary(); }
}  // namespace

ORV_DEFINE_CLIENT_LIBRARY_EXPORTS()
