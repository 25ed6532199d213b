#include "shipdesk/uAjustaVolumes.h"

#include <QApplication>

#include "client/common/controls/StatusPanel.h"
#include "client/common/documents/cmdList.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/paint/link_list.h"
#include "client/common/paint/panels.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/held_rows.h"

const char kConsultaCaixas[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS";
const char kAlteraCaixas[] = "QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.ALTERACAIXAS";

namespace {

constexpr int32_t kAbsentCode = -2147483647;  // the 32-bit integer 0x80000001
constexpr uint32_t kSuccessStyle = 0x40;      // information icon, OK button

const char kSuccess[] = "Altera\xE7\xE3o de volumes executado com sucesso.";
const char kRefused[] = "O servidor recusou a altera\xE7\xE3o de volumes.";
constexpr int kNewBoxKeyLength = 32;  // letters and digits: about 190 random bits
constexpr int kScreenKeyLength = 32;

// The kind of value a type letter holds: fields of one kind copy into each other.
char ValueKind(char letter) {
  switch (letter) {
    case 'N':
    case '+':
    case 'M': return 'N';
    case 'D':
    case 'T':
    case 'H': return 'D';
    default: return letter;
  }
}

}  // namespace

void CopyRowsByName(TorvRecordset& from, TorvRecordset& to) {
  // Where each field of `to` comes from (-1: nowhere), checked before any row moves.
  std::vector<int32_t> source(static_cast<size_t>(to.FieldCount()), -1);
  for (int32_t i = 0; i < to.FieldCount(); ++i) {
    const TorvFieldInfo& target = to.FieldInfo(i);
    int32_t j = from.FieldIndex(target.Name);
    if (j < 0) continue;
    const TorvFieldInfo& origin = from.FieldInfo(j);
    if (ValueKind(origin.Letter) != ValueKind(target.Letter))
      throw Exception("Field " + target.Name + " comes as type " + std::string(1, origin.Letter) +
                      " and is expected as type " + std::string(1, target.Letter));
    source[size_t(i)] = j;
  }
  to.Clear();
  // Long texts (the read list) are read whole, not left where the fetch keeps them.
  from.SetKeepLongValues(true);
  ForEachHeldRow(from, [&] {
    to.Append();
    for (int32_t i = 0; i < to.FieldCount(); ++i) {
      int32_t j = source[size_t(i)];
      if (j < 0 || from.IsFieldNull(j)) continue;
      if (to.FieldInfo(i).Letter == 'R') {
        // Nested rows go over in their stream form: a fetched recordset
        // keeps them aside, out of the row's values.
        std::string rows;
        from.NestedRecordset(from.FieldInfo(j).Name)->SaveToString(rows);
        to.WriteField(i, Variant(rows));
      } else {
        to.SetFieldVariant(i, from.FieldValueByIndex(j));
      }
    }
    to.PostAppended();
  });
  to.First();
}

TuAjustaVolumes::TuAjustaVolumes() : cod_(kAbsentCode) {
  SetName("uAjustaVolumes");
  SetCaption("FrmAjustaVolumes");
  SetBounds(Left(), Top(), 1012, 443);

  dmpnlBack = new TdmPanel(this);
  dmpnlBack->SetName("dmpnlBack");
  dmpnlBack->SetStyle(psBackground);
  dmpnlBack->SetShowCaption(false);
  dmpnlBack->SetAlign(alClient);
  dmpnlBack->SetParent(this);

  dmpnl1 = new TdmPanel(this);
  dmpnl1->SetName("dmpnl1");
  dmpnl1->SetBounds(15, 15, 982, 382);
  dmpnl1->SetStyle(psHeader);
  dmpnl1->SetShowCaption(true);
  dmpnl1->SetAlign(alClient);
  dmpnl1->SetParent(dmpnlBack);

  CMFrame = new TorvMethodFrame(this);
  CMFrame->SetName("CMFrame");
  CMFrame->SetStyle(psTransparent);
  CMFrame->SetAlign(alClient);
  CMFrame->SetViewType(vtParams);
  CMFrame->SetActive(false);
  CMFrame->SetRegKey("SOFTWARE\\KESTRAN\\METHODFRAME");
  CMFrame->SetCreateUserInterface(true);
  CMFrame->SetCompact(false);
  CMFrame->SetTabStop(true);
  CMFrame->SetParent(dmpnl1);

  lst1 = new TLinkList(this);
  lst1->SetName("lst1");
  lst1->SetBounds(0, 443 - 31, 1012, 31);
  lst1->SetAlign(alBottom);
  TFont font = lst1->Font();
  font.SetStyle(font.Style() | fsBold);
  lst1->SetFont(font);
  TLink* efetivar = lst1->Links().Add();
  efetivar->SetCaption("Efetivar");
  efetivar->SetShortCut(ShortCut(VK_RETURN, ssCtrl));
  efetivar->OnClick = [this](TLink* sender) { lst1Links0Click(sender); };
  lst1->SetLinksHeight(24);
  lst1->LinksSpacing = 3;
  lst1->LinksMargin = 2;
  lst1->ShortCutPos = scpLeft;
  lst1->ShowtCutColor = clRed;
  lst1->SetListSmall(true);
  lst1->SetParent(this);

  orvVolumes = std::make_unique<TorvMethodView>();
  orvVolumes->ObjectView = false;

  // The view of the boxes is made anew with each frame of the boxes (the
  // call's answer rebuilds it): each one is watched from its making.
  CMFrame->OnRecordViewMade = [this](TCustomMethodFrame*, const std::string& record, TorvCustomMethodView* boxes) {
    if (record == "CAIXAS") WatchBoxes(*boxes);
  };
}

TuAjustaVolumes::~TuAjustaVolumes() {
  // The frame lets go of the view before the view goes.
  if (CMFrame) CMFrame->SetMethodView(nullptr);
}

bool TuAjustaVolumes::ExecuteCommand() {
  if (TcmdListParser* parser = Parser()) {
    for (int i = 0; i < parser->Count(); ++i) {
      TcmdGroup* g = parser->GetGroup(i);
      // Only the names as written: cod_operacao is not this parameter.
      if (g->Name == "TIPO_OPERACAO") {
        tipo_ = g->ValueByName("TIPO_OPERACAO");
      } else if (g->Name == "COD_OPERACAO") {
        cod_ = StrToInt(g->ValueByName("COD_OPERACAO"));
      }
    }
  }
  SetCaption("Altera\xE7\xE3o de Volumes");
  // The header band shows the screen's caption.
  dmpnl1->SetCaption(Caption());

  orvVolumes->SetTransaction(kAlteraCaixas);
  {
    auto boxes = std::make_unique<TorvMethodView>();
    boxes->SetTransaction(kConsultaCaixas);
    boxes->SetParamValue(0, Variant(cod_));
    boxes->SetParamValue(1, Variant(tipo_));
    {
      TBusySign busy(this, nullptr);
      boxes->Execute();
    }
    // The boxes become the parameter rows of the update, field by field.
    CopyRowsByName(*boxes->GetRecordset(), *orvVolumes->GetParamsRecordset());
  }
  // An operation without boxes shows the frame without rows.
  CMFrame->SetMethodView(orvVolumes.get());
  CMFrame->EditView();
  screenKey_ = RandomNameSuffix(kScreenKeyLength);
  return false;
}

void TuAjustaVolumes::WatchBoxes(TDataSet& boxes) {
  // A box added here gets its key once, when it is made: a save repeated
  // after its answer was lost sends the same key, and the server does not
  // insert the box again. A new box deleted here that a save sent may have
  // been stored by it, its answer lost: its key goes with the next save,
  // for the server to delete that box too. One no save sent was stored by
  // none, and is not told.
  boxes.OnNewRecord = [this](TDataSet* box) {
    TField* key = box->FindField("CHAVE_INCLUSAO");
    if (!key) return;
    key->SetAsString(RandomNameSuffix(kNewBoxKeyLength));
    unsentKeys_.insert(key->AsString());
  };
  boxes.BeforeDelete = [this](TDataSet* box) {
    TField* key = box->FindField("CHAVE_INCLUSAO");
    TField* number = box->FindField("VOLUME_EVENTO");
    if (!key || key->IsNull() || !number || !number->IsNull() || unsentKeys_.erase(key->AsString())) return;
    deletedKeys_ += (deletedKeys_.empty() ? "" : ";") + key->AsString();
  };
}

void TuAjustaVolumes::SetCallValue(const char* name, const Variant& value) {
  // A parameter the save's definition lacks (that of an older server) is
  // not sent: that server does not expect it.
  TorvRecordset* params = orvVolumes->GetParamsRecordset();
  const int32_t field = params ? params->FieldIndex(name) : -1;
  if (field < 0) return;
  // Into the parameter row itself, which the call sends: set through the
  // view, a parameter makes the frame build itself anew, on the first box.
  if (params->RecordCount() == 0) return orvVolumes->SetParamValueByName(name, value);
  params->SetRecNo(0);
  params->SetFieldVariant(field, value);
  params->PostEdit();
}

void TuAjustaVolumes::ShowBox(int32_t position) {
  TRowsetFrame* rows = Boxes();
  TorvRecordView* boxes = rows ? rows->RecordView() : nullptr;
  if (boxes && boxes->Active() && position > 0 && position <= boxes->RecordCount() && boxes->RecNo() != position)
    boxes->SetRecNo(position);
}

void TuAjustaVolumes::lst1Links0Click(TLink*) {
  try {
    Efetivar();
  } catch (...) {
    HandleEventException();  // shown as the application shows errors; an abort stays silent
  }
}

TRowsetFrame* TuAjustaVolumes::Boxes() const { return dynamic_cast<TRowsetFrame*>(CMFrame->EditorOf("CAIXAS")); }

void TuAjustaVolumes::Efetivar() {
  // The box the clerk is on, once the box being edited is posted (a box
  // being added goes last). Posting the parameters reloads the boxes from
  // the first, and the call's answer rebuilds the frame: after a failure the
  // clerk is brought back to that box, or to the box refused.
  int32_t back = 0;
  if (TRowsetFrame* rows = Boxes()) {
    rows->ApplyChanges();
    if (rows->RecordView()->Active()) back = rows->RecordView()->RecNo();
  }
  try {
    CMFrame->ApplyChanges();
    if (!deletedKeys_.empty()) SetCallValue("CHAVES_EXCLUIDAS", Variant(deletedKeys_));
    // Each attempt is a save of its own: one that reaches the server after
    // this one never undoes it.
    SetCallValue("CHAVE_TELA", Variant(screenKey_));
    SetCallValue("GRAVACAO", Variant(++saves_));
    unsentKeys_.clear();  // this save sends them
    CMFrame->EditView();
    {
      TBusySign busy(this, CMFrame);
      orvVolumes->Execute();
    }
    // A refusal may come as an answer rather than as an error.
    if (TorvRecordset* answer = orvVolumes->GetRecordset()) {
      const int32_t failed = answer->FieldIndex("ANERROROCCURRED");
      const int32_t message = answer->FieldIndex("MESSAGE");
      const int32_t box = answer->FieldIndex("CAIXA_RECUSADA");
      if (failed >= 0)
        ForEachHeldRow(*answer, [&] {
          if (answer->IsFieldNull(failed) || !answer->FieldAsBoolean(failed)) return;
          if (box >= 0 && !answer->IsFieldNull(box)) back = int32_t(answer->FieldValueByIndex(box).AsInteger());
          std::string text = message >= 0 && !answer->IsFieldNull(message)
                                 ? VarToStr(answer->FieldValueByIndex(message))
                                 : std::string();
          throw Exception(text.empty() ? kRefused : text);
        });
    }
  } catch (...) {
    ShowBox(back);
    throw;
  }
  MessageBoxA(0, kSuccess, "", kSuccessStyle);
  CloseDocument();
}
