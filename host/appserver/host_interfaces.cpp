// The host interfaces a call sees: its input and output, the database
// commands it opens and the context that hands them out.
#include <algorithm>

#include "host/appserver/call_records.h"
#include "host/appserver/call_scope.h"
#include "host/appserver/record_data.h"
#include "host/appserver/statement.h"
#include "platform/rtl/datetime.h"
#include "server/common/base/dmimgman.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/recordset/mem_data.h"
#include "server/common/streams/orvStream.h"

namespace {
// Name of the user whose call runs on this thread. Empty means no scope has set a name, and
// Current then answers "appserver".
thread_local std::string t_call_user;
}  // namespace

// The member initializer runs before the body, so the outer name is saved before User replaces it.
// Scopes nest: with A open and then B, Current gives B, and A again once B's scope ends. They must
// therefore end in reverse order, on the thread that made them.
TCallUserScope::TCallUserScope(std::string User) : previous_(std::move(t_call_user)) { t_call_user = std::move(User); }
TCallUserScope::~TCallUserScope() { t_call_user = std::move(previous_); }
std::string TCallUserScope::Current() { return t_call_user.empty() ? std::string("appserver") : t_call_user; }

namespace {
// Picks a column type from the value a variant holds at run time. Both integer widths share one
// code, currency counts as Float, and an interface, which is how nested record data travels here,
// becomes Blob. Whatever is not listed, text and null among them, falls to Memo.
TFieldTypeCode TypeCodeOfValue(const Variant& v) {
  using enum TFieldTypeCode;
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Int64: return Integer;
    case VarType::Float:
    case VarType::Currency: return Float;
    case VarType::Boolean: return Boolean;
    case VarType::DateTime: return DateTime;
    case VarType::Interface: return Blob;
    default: return Memo;
  }
}

// The cast to the IInterface base lets record data be stored in a Variant. Readers get the record
// back with Supports<IorvData>.
ComPtr<IInterface> AsUnknown(const ComPtr<IorvData>& d) {
  return ComPtr<IInterface>(static_cast<IInterface*>(d.get()));
}

// A call's parameters, held as an ordered list of name and value pairs. The order matters to
// GetParamByIndex, the names to the other getters.
class TInput final : public IorvInput, public TInterfacedObject {
public:
  explicit TInput(TParamList params) : params_(std::move(params)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvInput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvInput)

  std::string GetUserName() override { return TCallUserScope::Current(); }
  std::string GetGroupName() override { return "ADMIN"; }
  std::string GetLocal() override { return ""; }
  Variant GetParamByIndex(int index) override {
    // An index outside the list answers an empty Variant instead of raising, so a handler must
    // check for a missing positional argument itself.
    if (index < 0 || static_cast<size_t>(index) >= params_.size()) return {};
    return params_[static_cast<size_t>(index)].second;
  }
  // The first pair with the name wins when it occurs twice. An absent name gives an empty Variant,
  // which is not the same as Null: TCommand::Source treats empty as "not given" and Null as a real
  // value to bind.
  Variant GetParam(const std::string& name) override {
    for (const auto& [n, v] : params_)
      if (SameText(n, name)) return v;
    return {};
  }
  ComPtr<IorvData> GetParamData(const std::string& name) override {
    Variant v = GetParam(name);
    // A plain value under this name gives a null pointer, as an absent name does, so callers have
    // to test the result.
    if (v.Type() != VarType::Interface) return {};
    return Supports<IorvData>(v.AsInterface());
  }
  std::string GetParamText(const std::string& name) override {
    Variant v = GetParam(name);
    // A record has no text form and reads as an empty string, so a handler testing
    // GetParamText(...).empty() sees a record parameter as not filled in.
    return v.Type() == VarType::Interface ? std::string() : VarToStr(v);
  }

private:
  TParamList params_;
};

// Writes a method's answer into a TCallResult owned by the caller, which must outlive this object.
// Single values set by SetResult and rows built with NewRow and SetValue are kept apart here;
// ResultToData joins them.
class TOutput final : public IorvOutput, public TInterfacedObject {
public:
  TOutput(TCallResult& result, const TMethodDecl* decl) : r_(result), decl_(decl) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvOutput)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvOutput)

  void SetResult(int index, const Variant& value) override {
    // The index is turned into the declared output name when there is one. With a single declared
    // output, index 0 takes its name and index 2 becomes "RESULT2".
    std::string name = decl_ && index >= 0 && static_cast<size_t>(index) < decl_->Outputs.size()
                           ? decl_->Outputs[static_cast<size_t>(index)]
                           : "RESULT" + std::to_string(index);
    for (auto& [n, v] : r_.Values)
      if (SameText(n, name)) {
        // Setting the same output again replaces its value, so a name occurs once in Values and
        // later yields one column.
        v = value;
        return;
      }
    r_.Values.emplace_back(name, value);
  }
  void SetValue(const std::string& name, const Variant& value) override {
    // A handler that answers one row may skip NewRow; the first value then opens it.
    if (r_.Rows.empty()) NewRow();
    size_t col = Column(name);
    auto& row = r_.Rows.back();
    // A column first used in a later row leaves earlier rows shorter. If row 1 sets A and row 2
    // sets A and B, row 1 keeps one cell, and ResultToData fills the second with null.
    if (row.size() <= col) row.resize(col + 1);
    row[col] = value;
  }
  void NewRow() override { r_.Rows.emplace_back(r_.Columns.size()); }
  void AddMessage(int, const std::string& text) override { r_.Messages.push_back(text); }
  // Handlers set a column only when the method declares it; an undeclared
  // method accepts any column.
  int FieldIndex(const std::string& name) override {
    // Without a declaration the lookup adds the column when it is new, so the answer is never
    // negative and merely asking changes the result.
    if (!decl_) return static_cast<int>(Column(name));
    // With a declaration the index is the place in Outputs, which may differ from the column's
    // place in the result's Columns.
    for (size_t i = 0; i < decl_->Outputs.size(); ++i)
      if (SameText(decl_->Outputs[i], name)) return static_cast<int>(i);
    return -1;
  }

private:
  // Finds or appends a column. Columns are never removed or reordered here, so an index stays
  // valid for the cells of rows already written.
  size_t Column(const std::string& name) {
    for (size_t i = 0; i < r_.Columns.size(); ++i)
      if (SameText(r_.Columns[i], name)) return i;
    r_.Columns.push_back(name);
    return r_.Columns.size() - 1;
  }
  TCallResult& r_;
  const TMethodDecl* decl_;
};

// Turns a method's answer into a rowset a command can read. Columns come in the order row columns,
// single values, then declared outputs not yet present; the cells built below depend on that
// order.
ComPtr<TMemData> ResultToData(const TCallResult& r, const TMethodDecl* decl) {
  std::vector<TDbColumn> cols;
  for (const auto& c : r.Columns) cols.push_back({c, TFieldTypeCode::Memo, 0});
  for (const auto& [n, v] : r.Values) cols.push_back({n, TypeCodeOfValue(v), 0});
  // A declared output the method left unset is still a column (null), so
  // callers reading it find no value rather than a missing field.
  if (decl)
    for (const auto& name : decl->Outputs)
      if (std::none_of(cols.begin(), cols.end(), [&](const TDbColumn& c) { return SameText(c.Name, name); }))
        cols.push_back({name, TFieldTypeCode::Memo, 0});
  std::vector<std::vector<Variant>> rows;
  auto add = [&](const std::vector<Variant>* row) {
    std::vector<Variant> out(cols.size(), Variant::Null());
    if (row)
      for (size_t i = 0; i < row->size() && i < r.Columns.size(); ++i) out[i] = (*row)[i];
    // Single values repeat on each row, after the row columns. With 2 row columns, 1 single value
    // and 3 rows, the value sits at index 2 of all three rows.
    for (size_t k = 0; k < r.Values.size(); ++k) out[r.Columns.size() + k] = r.Values[k].second;
    rows.push_back(std::move(out));
  };
  // Rows give one output row each. Without rows, single values alone make one row, and with
  // neither the rowset has columns but no rows.
  if (!r.Rows.empty())
    for (const auto& row : r.Rows) add(&row);
  else if (!r.Values.empty())
    add(nullptr);
  // Column types from the first value that has one.
  for (size_t c = 0; c < cols.size(); ++c)
    for (const auto& row : rows)
      if (!row[c].IsClear()) {
        // The first value that is not clear decides, even if later rows hold another type. A
        // column with no such value keeps the type it was given when added.
        cols[c].TypeCode = TypeCodeOfValue(row[c]);
        break;
      }
  ComPtr<TMemData> d = TMemData::FromRows(std::move(cols), std::move(rows));
  return d;
}

// Runs statement texts inside a call and serves as the cursor over the last result. The scope and
// the input are not owned, so both must outlive the command.
class TCommand final : public IorvCommand, public TInterfacedObject {
public:
  TCommand(TCallScope& scope, IorvInput* input) : scope_(scope), input_(input) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvCommand)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvCommand)

  // The cursor over the last result.
  int FieldCount() override { return Cur()->FieldCount(); }
  int FieldType(int i) override { return Cur()->FieldType(i); }
  ComPtr<IorvData> GetDataField(const std::string& n) override { return Cur()->GetDataField(n); }
  Variant GetValue(int i) override { return Cur()->GetValue(i); }
  Variant GetValueByName(const std::string& n) override { return Cur()->GetValueByName(n); }
  std::string GetText(const std::string& n) override { return Cur()->GetText(n); }
  void First() override { Cur()->First(); }
  std::string FieldName(int i) override { return Cur()->FieldName(i); }
  int FieldIndex(const std::string& n) override { return Cur()->FieldIndex(n); }
  bool Eof() override { return Cur()->Eof(); }
  void Next() override { Cur()->Next(); }
  bool IsDataField(int i) override { return Cur()->IsDataField(i); }

  // IorvCommand
  void SetParamData(const std::string& name, IorvData* value) override {
    // A null record is still bound, as Null, and so hides an input parameter of the same name.
    params_[name] = value ? Variant(AsUnknown(ComPtr<IorvData>(value))) : Variant::Null();
  }
  void SetParam(const std::string& name, const Variant& value) override {
    // Empty becomes Null so that the name counts as given. Passing on input->GetParam("FILIAL")
    // when the caller sent no FILIAL thus binds null.
    params_[name] = value.IsEmpty() ? Variant::Null() : value;
  }
  // Bindings stay after a run, so one set of SetParam calls can serve several statements. If the
  // text raises, the previous result is kept.
  void Run(const std::string& statement) override { result_ = RunText(statement); }
  ComPtr<IorvWriteData> GetData() override { return ComPtr<IorvWriteData>(Cur()); }
  ComPtr<IorvCommand> Execute(const std::string& statement) override {
    result_ = RunText(statement);
    ComPtr<TCommand> other(new TCommand(scope_, input_));
    other->params_ = params_;
    // Both commands now share one rowset and therefore one cursor: moving it through either moves
    // it for both, until one of them runs again. The bindings, in contrast, are copied and
    // independent.
    other->result_ = result_;
    return ComPtr<IorvCommand>(other.get());
  }

private:
  TMemData* Cur() {
    // Before the first run an empty rowset stands in, so the cursor methods need no null check.
    if (!result_) result_ = ComPtr<TMemData>(new TMemData);
    return result_.get();
  }

  // Null pointer means the name was never bound, which callers must tell apart from a binding
  // whose value is Null.
  const Variant* Bound(const std::string& name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
  }

  // Builds the lookups that statement expansion uses: the command's own bindings first, then the
  // call's input. The lambdas keep `this`, so a source must not outlive its command.
  TParamSource Source() {
    TParamSource s;
    s.Value = [this](const std::string& name) -> std::optional<Variant> {
      if (const Variant* v = Bound(name)) return *v;
      if (input_) {
        Variant v = input_->GetParam(name);
        // An empty value means the input lacks the name, so the lookup reports it as unknown; a
        // Null parameter is returned as a value.
        if (!v.IsEmpty()) return v;
      }
      return std::nullopt;
    };
    s.Data = [this](const std::string& name) -> ComPtr<IorvData> {
      // "REC.FIELD": a nested rowset of a data parameter's current row.
      if (size_t dot = name.find('.'); dot != std::string::npos) {
        // The name splits at the first dot: "A.B" finds record A by the same rules, then takes
        // field B of the row its cursor is on.
        ComPtr<IorvData> rec = Source().Data(name.substr(0, dot));
        if (!rec || rec->Eof()) return {};
        const std::string field = name.substr(dot + 1);
        if (rec->FieldIndex(field) < 0) return {};
        return rec->GetDataField(field);
      }
      if (const Variant* v = Bound(name)) {
        if (v->Type() == VarType::Interface) return Supports<IorvData>(v->AsInterface());
        // A name bound to a plain value or Null ends the search here; the input is not asked for a
        // record of that name.
        return {};
      }
      return input_ ? input_->GetParamData(name) : ComPtr<IorvData>();
    };
    // Takes its own copy of the Data lookup, because `s` is a local that is returned by value.
    // Data must therefore be assigned before this line.
    s.Field = [data = s.Data](const std::string& rec, const std::string& field) -> std::optional<Variant> {
      ComPtr<IorvData> d = data(rec);
      if (!d || d->Eof()) return std::nullopt;
      return BindableValue(d.get(), field);
    };
    return s;
  }

  // Runs the statements in order and answers the last result; the results of earlier ones are
  // dropped, except that a master is kept for its slaves.
  ComPtr<TMemData> RunText(const std::string& text) {
    ComPtr<TMemData> last(new TMemData);
    ComPtr<TMemData> master;
    for (const TStatement& st : SplitStatements(text)) {
      switch (st.Kind) {
        case TStatementKind::Sql:
          last = RunSql(st.Text, st.Auto);
          break;
        case TStatementKind::Call:
          last = RunCall(st.Text, st.Auto);
          break;
        case TStatementKind::Each: {
          ComPtr<IorvData> data = Source().Data(st.EachParam);
          if (!data) throw Exception("Par\xE2metro de dados '" + st.EachParam + "' n\xE3o informado");
          // The loop moves the record's own cursor, which is how the statement's references to its
          // fields read a new row each time. With no rows nothing runs, and `last` keeps the
          // result of the statement before.
          for (data->First(); !data->Eof(); data->Next()) {
            if (StartsText("#CALL", st.Text)) last = RunCall(st.Text, st.Auto);
            else last = RunSql(st.Text, st.Auto);
          }
          break;
        }
        case TStatementKind::PjMaster:
          // A later master replaces this one, and slaves join the most recent.
          master = RunSql(st.Text, false);
          master->First();
          last = master;
          break;
        case TStatementKind::PjSlave: {
          if (!master) throw Exception("#PJSLAVE sem #PJMASTER");
          Attach(*master, *RunSql(st.Text, false), st.PjColumn);
          last = master;
          break;
        }
      }
    }
    // Leaves the cursor on the first row, so a caller may read at once.
    last->First();
    return last;
  }

  // Adds the slave's columns to every master row with the same key column.
  static void Attach(TMemData& master, TMemData& slave, const std::string& key) {
    int mk = master.FieldIndex(key), sk = slave.FieldIndex(key);
    if (mk < 0 || sk < 0) throw Exception("Coluna de jun\xE7\xE3o '" + key + "' ausente");
    std::vector<std::pair<int, int>> cols;
    for (int c = 0; c < slave.FieldCount(); ++c) {
      if (c == sk) continue;
      // Columns are added to the master before its rows are walked, since the copy below writes to
      // these positions. The key column is left out because the master already has it.
      cols.emplace_back(c, master.AddColumn(slave.FieldName(c), FieldTypeCode(slave.FieldType(c))));
    }
    for (auto& row : master.Rows()) {
      for (const auto& srow : slave.Rows()) {
        const Variant& a = row[static_cast<size_t>(mk)];
        const Variant& b = srow[static_cast<size_t>(sk)];
        // Keys compare as text, so integer 7 matches the string "7". A clear key matches nothing,
        // not even another clear key.
        if (a.IsClear() || b.IsClear() || VarToStr(a) != VarToStr(b)) continue;
        for (auto [from, to] : cols) row[static_cast<size_t>(to)] = srow[static_cast<size_t>(from)];
        // Only the first matching slave row is used, so a join never multiplies the master's rows.
        break;
      }
    }
  }

  // The transaction begins with the call's first statement, so calls that
  // never reach the database do not wait for (or hold) its write lock.
  void BeginTransactionOnFirstUse() {
    // The connection lives in the scope, so later statements and nested calls given the same scope
    // share one transaction.
    if (scope_.Conn) return;
    if (!scope_.Server->HasDatabase())
      throw Exception("Banco de dados 'quintaris' n\xE3o configurado neste servidor");
    scope_.Conn = BeginOnLiveConnection(*scope_.Server);
  }

  ComPtr<TMemData> RunSql(const std::string& sql, bool is_auto) { return RunSqlWith(sql, is_auto, Source()); }

  // Takes the parameter source as an argument so that FillRowsets can run an inner statement
  // against a row of the outer result.
  ComPtr<TMemData> RunSqlWith(const std::string& sql, bool is_auto, const TParamSource& src) {
    BeginTransactionOnFirstUse();
    TExpandedSql e = ExpandSql(sql, src, Now());
    if (is_auto && AutoCommitsAlone(scope_)) {
      ComPtr<TMemData> result;
      RunInOwnTransaction(scope_, [&] { result = ResultData(scope_.Conn->Execute(e.Sql, e.Params)); });
      return result;
    }
    // Here the statement runs in the call's transaction. An AUTO one is also recorded with its
    // expanded text and values, so a replay repeats exactly what ran even if parameters have
    // changed since. Nothing is recorded during a replay, which would otherwise grow the list it
    // works through.
    auto result = ResultData(scope_.Conn->Execute(e.Sql, e.Params), e.ResultName);
    if (is_auto && !scope_.Replaying)
      scope_.AutoReplay.push_back([e](TCallScope& s) { s.Conn->Execute(e.Sql, e.Params); });
    FillRowsets(*result, e, src);
    return result;
  }

  // Runs each nested rowset of `e` once per row of `outer`, its ":OUTER.FIELD"
  // parameters reading that row, and stores the rows in the row's column.
  void FillRowsets(TMemData& outer, const TExpandedSql& e, const TParamSource& base) {
    for (const TRowsetSpec& spec : e.Rowsets) {
      const int col = outer.FieldIndex(spec.Name);
      if (col < 0) throw Exception("#ROWSET: coluna '" + spec.Name + "' ausente no resultado");
      outer.SetFieldType(col, TFieldTypeCode::Blob);
      for (size_t r = 0; r < outer.Rows().size(); ++r) {
        // Only the field lookup is replaced; plain values and records still come from the base
        // source.
        TParamSource src = base;
        src.Field = [&outer, &e, &base, r](const std::string& rec, const std::string& field) -> std::optional<Variant> {
          // The outer result's own name reads row r; other names go on to the base source. With
          // rowsets inside rowsets, an inner statement can so reach the rows of each level around
          // it.
          if (!e.ResultName.empty() && SameText(rec, e.ResultName)) {
            const int c = outer.FieldIndex(field);
            if (c < 0) throw Exception("Campo '" + field + "' n\xE3o encontrado em " + rec);
            return outer.Rows()[r][static_cast<size_t>(c)];
          }
          return base.Field ? base.Field(rec, field) : std::nullopt;
        };
        // This call also fills the inner result's own rowsets, so nesting is handled by recursion.
        ComPtr<TMemData> inner = RunSqlWith(spec.Text, false, src);
        inner->First();
        outer.Rows()[r][static_cast<size_t>(col)] = Variant(AsUnknown(ComPtr<IorvData>(inner.get())));
      }
    }
  }

  ComPtr<TMemData> RunCall(const std::string& text, bool is_auto) {
    TParamSource src = Source();
    TCallText call = ParseCall(text, src);
    // May be null for an undeclared method, in which case every argument has to be named.
    const TMethodDecl* decl = scope_.Server->FindDecl(call.Path);
    TParamList args;
    size_t position = 0;
    for (const TCallArg& a : call.Args) {
      std::string name = a.Name;
      if (name.empty()) {
        if (!decl || position >= decl->Inputs.size())
          throw Exception("Par\xE2metros posicionais exigem a declara\xE7\xE3o do m\xE9todo " + call.Path);
        name = decl->Inputs[position];
      }
      // Named arguments count too: after a named first argument, an unnamed second one takes
      // Inputs[1], not Inputs[0].
      ++position;
      Variant value;
      if (a.Literal) {
        value = *a.Literal;
      } else if (!a.FieldRef.empty()) {
        // A field of a data parameter's current row; a nested rowset goes as a record.
        ComPtr<IorvData> rec = src.Data(a.ParamRef);
        if (rec && !rec->Eof() && rec->FieldIndex(a.FieldRef) >= 0 && rec->IsDataField(rec->FieldIndex(a.FieldRef)))
          value = Variant(AsUnknown(rec->GetDataField(a.FieldRef)));
        else
          value = src.Field(a.ParamRef, a.FieldRef).value_or(Variant::Null());
      } else if (ComPtr<IorvData> d = src.Data(a.ParamRef)) {
        // The record lookup is tried before the plain one, so a data parameter is handed over
        // whole.
        value = Variant(AsUnknown(d));
      } else {
        // An unknown parameter is passed as null; the call still goes ahead.
        value = src.Value(a.ParamRef).value_or(Variant::Null());
      }
      args.emplace_back(name, value);
    }
    ComPtr<TInput> inner(new TInput(args));
    // Which way AUTO goes depends on the engine: know it before the call runs.
    if (is_auto && scope_.Server->HasDatabase()) BeginTransactionOnFirstUse();
    if (is_auto && AutoCommitsAlone(scope_)) {
      TCallResult r;
      RunInOwnTransaction(scope_, [&] { r = InvokeMethod(scope_, call.Path, inner.get()); });
      return ResultToData(r, decl);
    }
    // Marks where the list stood, so that entries added by statements inside the call can be cut
    // off again. If it held 2 and the call adds 3, it returns to 2 and then gains one entry for
    // the whole call.
    const size_t replays_before = scope_.AutoReplay.size();
    TCallResult r = InvokeMethod(scope_, call.Path, inner.get());
    if (is_auto && !scope_.Replaying) {
      // Replaying the call redoes its own AUTO statements: they must not run twice.
      scope_.AutoReplay.resize(replays_before);
      std::string path = call.Path;
      scope_.AutoReplay.push_back([path, args](TCallScope& s) {
        // Each replay builds a fresh input from the saved arguments and ignores the method's
        // answer.
        ComPtr<TInput> in(new TInput(args));
        InvokeMethod(s, path, in.get());
      });
    }
    return ResultToData(r, decl);
  }

  TCallScope& scope_;
  IorvInput* input_;
  std::map<std::string, Variant, TextLess> params_;
  ComPtr<TMemData> result_;
};

// What a handler receives to reach the database, create records and share objects. Objects set
// under a key are held until replaced or until the context goes.
class TContext final : public IorvContext, public TInterfacedObject {
public:
  explicit TContext(TCallScope& scope) : scope_(scope) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvContext)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvContext)

  ComPtr<IorvCommand> OpenCommand(const std::string& alias) override {
    if (!SameText(alias, "quintaris"))
      throw Exception("Banco de dados '" + alias + "' n\xE3o configurado neste servidor");
    // The most recently pushed input belongs to the innermost running method; its parameters back
    // up the command's own bindings.
    IorvInput* input = scope_.Inputs.empty() ? nullptr : scope_.Inputs.back();
    return ComPtr<IorvCommand>(new TCommand(scope_, input));
  }
  ComPtr<IorvWriteData> CreateData(const std::string& name, int flags) override {
    // An unknown name raises whatever the flags; the value 1 only selects the message.
    if (!GetORVInterfaces()->MethodExists(name)) {
      if (flags == 1) throw Exception("M\xE9todo '" + name + "' n\xE3o encontrado no cat\xE1logo");
      throw Exception("Tipo de registro '" + name + "' n\xE3o encontrado");
    }
    return NewRecordData(name);
  }
  ComPtr<IInterface> GetObject(const std::string& key) override {
    auto it = objects_.find(key);
    return it == objects_.end() ? ComPtr<IInterface>() : it->second;
  }
  void SetObject(const std::string& key, ComPtr<IInterface> obj) override { objects_[key] = std::move(obj); }
  // A client library running in this call runs a method here: within the
  // call's own transaction, once per parameter row, as a nested #CALL runs.
  void ExecuteMethod(const std::string& method_path, const std::string&, COM::IStream* params,
                     ComPtr<COM::IStream>& reply, uint8_t& status) override {
    auto* out = new TMemoryStream;
    // The reply stream exists before anything can fail, so a result and an error text go out the
    // same way.
    reply = StreamToIStream(out, true);
    try {
      std::vector<TParamList> rows;
      if (params) {
        IStreamAdapter in(params);
        in.SetPosition(0);
        auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, true);
        rs->LoadFromStream(&in, true);
        rs->SetKeepLongValues(true);
        for (rs->First(); !rs->Eof(); rs->Next()) rows.push_back(RowParams(*rs));
      }
      // No stream, or one without rows, still runs the method once, with no parameters.
      if (rows.empty()) rows.emplace_back();
      bool more = false;
      std::unique_ptr<TorvRecordset> result =
          ResultRecordset(method_path, InvokeRows(scope_, method_path, rows), 0, more);
      result->SaveToStream(out, rsfDefinitions | rsfFullSymbols);
      status = 1;
    } catch (const std::exception& e) {
      const auto* ex = dynamic_cast<const Exception*>(&e);
      const std::string text = ex ? ex->Message() : e.what();
      // Drops whatever part of a result was already written, so the reply holds the error text
      // alone. Status 2 tells the caller to read it as such; the exception does not leave this
      // method.
      out->SetSize(0);
      out->Write(text.data(), int32_t(text.size()));
      status = 2;
    }
    // Writing left the position at the end; the reader has to start from the beginning.
    out->SetPosition(0);
  }

private:
  TCallScope& scope_;
  std::map<std::string, ComPtr<IInterface>> objects_;
};

}  // namespace

ComPtr<IorvInput> NewInput(TParamList params) { return ComPtr<IorvInput>(new TInput(std::move(params))); }

// The output keeps a reference to the result and the bare declaration pointer, so both must
// outlive it. A null declaration is allowed and makes the output accept any column.
ComPtr<IorvOutput> NewOutput(TCallResult& result, const TMethodDecl* decl) {
  return ComPtr<IorvOutput>(new TOutput(result, decl));
}

ComPtr<IorvContext> NewContext(TCallScope& scope) { return ComPtr<IorvContext>(new TContext(scope)); }
