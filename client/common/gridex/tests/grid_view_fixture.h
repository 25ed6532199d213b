#pragma once
// An extended grid on an offscreen form over a method view of local rows, and
// readers of what the view shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/common/gridex/PalDBGrid.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "testing/recordset_builder.h"

class GridViewTest : public ::testing::Test {
protected:
  void TearDown() override {
    if (grid) grid->SetDataSource(nullptr);
    form.reset();
  }
  // Opens the view over the rows and links a grid on a shown form to it.
  void Open(const std::vector<TTestField>& fields, const std::vector<std::vector<Variant>>& rows) {
    OpenRows(LocalRecordset(fields, rows));
  }
  void OpenRows(std::unique_ptr<TorvRecordset> rows) {
    view.AssignRecordset(std::move(rows));
    view.Open();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 800, 600);
    grid = new TDBGridEx(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, 780, 580);
    form->Show();
    grid->SetDataSource(&source);
  }
  // Each row shown, as the values of the named fields joined with "|"; a
  // group row starts with its level in brackets, and a null value is "~".
  std::vector<std::string> Shown(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    TBookmark keep = view.GetBookmark();
    for (view.First(); !view.Eof(); view.Next()) {
      std::string line;
      if (TField* level = view.FindField("_level"); level && !level->IsNull())
        line = "[" + level->AsString() + "]";
      for (size_t i = 0; i < names.size(); ++i) {
        TField* f = view.FieldByName(names[i]);
        line += (i ? "|" : "") + (f->IsNull() ? std::string("~") : f->AsString());
      }
      out.push_back(line);
    }
    if (!keep.empty() && view.BookmarkValid(keep)) view.GotoBookmark(keep);
    return out;
  }
  // Makes the group row whose text reads so (as Shown gives it) current.
  bool GoToRow(const std::vector<std::string>& names, const std::string& line) {
    std::vector<std::string> rows = Shown(names);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == line) {
        view.First();
        view.MoveBy(static_cast<int32_t>(i));
        return true;
      }
    return false;
  }

  TorvMethodView view;
  TDataSource source{&view};
  std::unique_ptr<TForm> form;
  TDBGridEx* grid = nullptr;  // owned by the form
};
