#pragma once
// The adjust-volumes screen: reads the boxes of one shipping operation from
// the application server, shows them for editing in a method frame and, on
// "Efetivar" (Ctrl+Enter), sends the edited boxes back and closes.
#include <memory>
#include <set>
#include <string>

#include "client/common/documents/dmbase.h"

class TdmPanel;
class TorvMethodFrame;
class TLinkList;
class TLink;
class TorvMethodView;
class TorvRecordset;
class TRowsetFrame;
class TDataSet;
class Variant;

extern const char kConsultaCaixas[];
extern const char kAlteraCaixas[];

// Copies every row of `from` into `to` field by field, by name: a field of
// `to` that `from` lacks stays null; a field of both must be of the same kind
// of value (text, number, Boolean, date ...) or the copy raises naming it.
// Long texts are copied whole (`from` is left keeping long values).
void CopyRowsByName(TorvRecordset& from, TorvRecordset& to);

class TuAjustaVolumes : public TDMBase {
public:
  TuAjustaVolumes();
  ~TuAjustaVolumes() override;
  std::string ClassName() const override { return "TuAjustaVolumes"; }

  TdmPanel* dmpnlBack;
  TdmPanel* dmpnl1;
  TorvMethodFrame* CMFrame;
  TLinkList* lst1;
  std::unique_ptr<TorvMethodView> orvVolumes;

  // "Efetivar": applies the frame, sends the boxes and closes; a failure is
  // shown and the screen stays open on the box that was current, or on the
  // box the server refused, with what was typed.
  void lst1Links0Click(TLink* sender);

  int32_t CodOperacao() const { return cod_; }
  const std::string& TipoOperacao() const { return tipo_; }

protected:
  bool ExecuteCommand() override;

private:
  void Efetivar();
  // The frame of the boxes (nil before the command ran).
  TRowsetFrame* Boxes() const;
  // Keys the boxes added and remembers the new boxes deleted, on a view of
  // the boxes as it is made (each frame of the boxes has its own).
  void WatchBoxes(TDataSet& boxes);
  // Shows the box at `position` (from 1), when there is one.
  void ShowBox(int32_t position);
  // A parameter of the save that the frame does not show.
  void SetCallValue(const char* name, const Variant& value);
  int32_t cod_;
  std::string tipo_;
  // The keys of the new boxes deleted on this screen that a save sent, ";"
  // between them, and the keys of new boxes no save sent yet.
  std::string deletedKeys_;
  std::set<std::string> unsentKeys_;
  // This screen's key, made once, and the number of its last save: the
  // server tells a save from a later one of the same screen by them.
  std::string screenKey_;
  int64_t saves_ = 0;
};
