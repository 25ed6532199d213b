#pragma once
// Host interfaces of a server call and the library entry with its method
// registry. Operations keep the order of the host's method tables; positions
// that nothing here calls are kept as reserved slots so the used ones keep
// their places.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/interface.h"
#include "platform/rtl/variant.h"

#define ORV_EXPORT extern "C" __attribute__((visibility("default")))

// Default body of data-set operations that a host object may leave out.
[[noreturn]] void RaiseDataOperationNotSupported(const char* operation);

class IorvData;
class IorvWriteData;
class IorvCommand;
namespace COM {
class IStream;
}

// The parameters of a call.
class IorvInput : public IInterface {
public:
  static constexpr TGUID IID{0x65632231, 0x5309, 0x11D2, {0xA6, 0xAD, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB3}};
  ORV_RESERVED(3, 4, 5)
  virtual std::string GetUserName() = 0;   // 6
  virtual std::string GetGroupName() = 0;  // 7
  virtual std::string GetLocal() = 0;      // 8
  ORV_RESERVED(9, 10, 11)
  virtual Variant GetParamByIndex(int index) = 0;                 // 12
  virtual Variant GetParam(const std::string& name) = 0;          // 13: empty or null when not given
  virtual ComPtr<IorvData> GetParamData(const std::string& name) = 0;  // 14
  ORV_RESERVED(15, 16, 17)
  virtual std::string GetParamText(const std::string& name) = 0;  // 18: "" when not given
  // 19 to 41 are not called by the plug-ins.

protected:
  ~IorvInput() = default;
};

// The results of a call.
class IorvOutput : public IInterface {
public:
  static constexpr TGUID IID{0x34576741, 0x5309, 0x11D2, {0xA6, 0xAD, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB6}};
  ORV_RESERVED(3, 4)
  virtual void SetResult(int index, const Variant& value) = 0;             // 5
  virtual void SetValue(const std::string& name, const Variant& value) = 0;  // 6
  virtual void NewRow() = 0;                                               // 7
  virtual void AddMessage(int kind, const std::string& text) = 0;          // 8
  ORV_RESERVED(9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19)
  virtual int FieldIndex(const std::string& name) = 0;  // 20: negative when not declared
  // 21 to 31 are not called by the plug-ins.

protected:
  ~IorvOutput() = default;
};

// Positions 3 to 17 of a cursor over rows with named, typed fields, which
// data sets (IorvData) and commands (IorvCommand) share. From position 18 on
// the two differ: a data set writes rows there, a command binds parameters
// and runs statements. This base has no interface identity of its own.
class IorvCursor : public IInterface {
public:
  virtual int FieldCount() = 0;                                       // 3
  virtual int FieldType(int index) = 0;                               // 4
  virtual ComPtr<IorvData> GetDataField(const std::string& name) = 0;  // 5
  virtual Variant GetValue(int index) = 0;                            // 6
  virtual Variant GetValueByName(const std::string& name) = 0;        // 7: null when the field is null
  virtual std::string GetText(const std::string& name) = 0;           // 8: "" for null
  virtual void First() = 0;                                           // 9
  // 10: the current row's position as text; 11: back to such a position.
  virtual std::string GetBookmark() { RaiseDataOperationNotSupported("GetBookmark"); }
  virtual void GotoBookmark(const std::string& bookmark) { RaiseDataOperationNotSupported("GotoBookmark"); }
  virtual std::string FieldName(int index) = 0;        // 12
  virtual int FieldIndex(const std::string& name) = 0;  // 13: negative when absent
  virtual bool Eof() = 0;                              // 14
  virtual void Next() = 0;                             // 15
  virtual int FieldSize(int index) { return 0; }       // 16: declared size of a text field
  virtual bool IsDataField(int index) = 0;                                   // 17

protected:
  ~IorvCursor() = default;
};

// A data set: the cursor, then its row writes at 18 to 21.
class IorvData : public IorvCursor {
public:
  static constexpr TGUID IID{0x64564541, 0x5309, 0x11D2, {0xA6, 0xAD, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB4}};
  virtual void SetValueByName(const std::string& name, const Variant& value) = 0;  // 18
  virtual void SetValue(int index, const Variant& value) = 0;                // 19
  virtual void Append() = 0;                                                 // 20
  virtual void Post() = 0;                                                   // 21

protected:
  ~IorvData() = default;
};

// A writable data set.
class IorvWriteData : public IorvData {
public:
  static constexpr TGUID IID{0xB48B64A2, 0x8213, 0x11D3, {0xA6, 0xAE, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB3}};
  // Operations that the handlers do not call have default bodies that raise,
  // so host objects implement only what they serve. Lists of field names are
  // texts of names separated by ";".
  virtual void Delete() { RaiseDataOperationNotSupported("Delete"); }  // 22
  virtual void PostNew() = 0;                                         // 23
  virtual int RecordCount() = 0;                                      // 24
  virtual std::string GetName() = 0;                                  // 25
  virtual std::string SaveToString() = 0;                             // 26
  virtual void SetOrder(const std::string& fields) { RaiseDataOperationNotSupported("SetOrder"); }  // 27
  virtual void SetGroup(const std::string& fields) { RaiseDataOperationNotSupported("SetGroup"); }  // 28
  virtual void AppendFrom(IorvData* source) = 0;  // 29: fields matched by name
  virtual void Clear() = 0;                       // 30
  // 31: true when a row with those values exists; it becomes the current row.
  // Option: how many of the fields are keys, -1 for all.
  virtual bool Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int option) = 0;
  // 32: replaces the content by the stream form read from a stream object.
  virtual void LoadFromStream(IInterface* source) { RaiseDataOperationNotSupported("LoadFromStream"); }
  virtual std::string GetFilter() { RaiseDataOperationNotSupported("GetFilter"); }                   // 33
  virtual void SetFilter(const std::string& expression) { RaiseDataOperationNotSupported("SetFilter"); }  // 34
  // 35: a new data set with a row per row of this one and the first row of
  // `other` whose right fields equal its left fields (only matched rows when
  // inner_only).
  virtual ComPtr<IorvWriteData> Join(IorvWriteData* other, const std::string& left_fields, bool inner_only,
                                     const std::string& right_fields) {
    RaiseDataOperationNotSupported("Join");
  }
  virtual ComPtr<IorvWriteData> JoinOn(IorvWriteData* other, const std::string& fields, bool inner_only) {  // 36
    RaiseDataOperationNotSupported("JoinOn");
  }
  // 37 to 40 change this data set and answer it again.
  virtual ComPtr<IorvWriteData> AppendData(IorvData* source) { RaiseDataOperationNotSupported("AppendData"); }
  virtual ComPtr<IorvWriteData> Where(const std::string& expression) { RaiseDataOperationNotSupported("Where"); }
  virtual ComPtr<IorvWriteData> OrderBy(const std::string& fields) { RaiseDataOperationNotSupported("OrderBy"); }
  virtual ComPtr<IorvWriteData> GroupBy(const std::string& fields) { RaiseDataOperationNotSupported("GroupBy"); }
  virtual void SetOrderText(const std::string& fields) = 0;  // 41
  virtual void SetGroupText(const std::string& fields) { RaiseDataOperationNotSupported("SetGroupText"); }  // 42
  // 43: a calculated field; type codes as FieldType answers them.
  virtual void AddField(const std::string& name, const std::string& expression, int size, int type_code) {
    RaiseDataOperationNotSupported("AddField");
  }
  // 44: an independent copy.
  virtual ComPtr<IorvWriteData> Clone() { RaiseDataOperationNotSupported("Clone"); }
  // 45 to 51 are neither called nor served by the library.

protected:
  ~IorvWriteData() = default;
};

// A database command of the host; also the cursor over its last result
// (positions 3 to 17 as on a data set). Layout of the host's table: 18
// SetParamData, 19 SetParam, 20 Run (where a data set has SetValueByName,
// SetValue and Append), 21 not called, 22 GetData, 23 Execute, 24 to 27 not
// called.
class IorvCommand : public IorvCursor {
public:
  static constexpr TGUID IID{0xB48B64A1, 0x8213, 0x11D3, {0xA6, 0xAE, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB3}};
  virtual void SetParamData(const std::string& name, IorvData* value) = 0;  // 18
  virtual void SetParam(const std::string& name, const Variant& value) = 0;  // 19: empty/null binds null
  virtual void Run(const std::string& statement) = 0;                        // 20
  ORV_RESERVED(21)
  virtual ComPtr<IorvWriteData> GetData() = 0;                               // 22
  virtual ComPtr<IorvCommand> Execute(const std::string& statement) = 0;     // 23
  // 24 to 27 are not called.

protected:
  ~IorvCommand() = default;
};

// The per-call context. The trace logs read the broker's context through the
// same interface (module/user log names, context number, log level and mode).
class IorvContext : public IInterface {
public:
  static constexpr TGUID IID{0x8F1C2D40, 0x5309, 0x11D2, {0xA6, 0xAD, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB0}};
  virtual std::string ModuleLogName() { return {}; }  // 3
  ORV_RESERVED(4, 5)
  virtual std::string UserLogName() { return {}; }  // 6
  ORV_RESERVED(7)
  virtual ComPtr<IorvCommand> OpenCommand(const std::string& alias) = 0;  // 8
  ORV_RESERVED(9, 10, 11, 12)
  virtual ComPtr<IorvWriteData> CreateData(const std::string& name, int flags) = 0;  // 13
  ORV_RESERVED(14, 15, 16, 17, 18, 19, 20)
  // 21: runs a method of this server within the call, for a client library
  // running inside the server: the parameter rows come in the recordset
  // stream format (with their definitions; null: none), the result rows go
  // back the same way with status 1, or the error text with status 2. A host
  // that offers no such runs raises.
  virtual void ExecuteMethod(const std::string& method_path, const std::string& context_text, COM::IStream* params,
                             ComPtr<COM::IStream>& reply, uint8_t& status);
  ORV_RESERVED(22, 23, 24, 25)
  virtual ComPtr<IInterface> GetObject(const std::string& key) = 0;         // 26
  virtual void SetObject(const std::string& key, ComPtr<IInterface> obj) = 0;  // 27
  ORV_RESERVED(28, 29)
  virtual int ContextNumber() { return 0; }  // 30
  ORV_RESERVED(31, 32, 33)
  virtual int LogLevel() { return 0; }  // 34
  ORV_RESERVED(35)
  virtual int LogMode() { return 0; }  // 36: 0 plain, 1 module log, 2 user log

protected:
  ~IorvContext() = default;
};

// --- library entry and method registry ------------------------------------

using TLibMethod = void (*)(IorvInput* input, IorvOutput* output, IorvContext* context);

// Adds a method to the registry; the first registration of a name wins. Called
// only while the library starts, before the host can call the entry.
void RegisterLibMethod(const std::string& name, TLibMethod handler);

// The interfaces of the call running on this thread (empty when none).
ComPtr<IorvInput> CurrentInput();
ComPtr<IorvOutput> CurrentOutput();
ComPtr<IorvContext> CurrentContext();

// The base address of the library that carries this code: its module handle,
// the same in every call, distinct for each library of the process.
uintptr_t LibraryModuleHandle();

// Adds a procedure to this thread's deferred clean-up list, run after the
// current entry call finishes.
void AddDeferredCleanup(std::function<void()> proc);

// Module start and end of the registry (called from the library's start-up list).
void InitServerObjs();
void DoneServerObjs();

// Procedure run by orvLibShutdown when set; nothing sets it today.
using TShutdownHook = void (*)();
void SetShutdownHook(TShutdownHook hook);

// What the exports do; a plug-in exports them with ORV_DEFINE_LIBRARY_EXPORTS in
// its library source so that nothing else of the static framework is exported.
int orvLibEntryImpl(const char* method, IorvInput* input, IorvOutput* output, IorvContext* context,
                    char* error_buffer) noexcept;
void orvLibShutdownImpl() noexcept;

// Size of the host's error buffer, terminating zero included.
constexpr size_t kOrvErrorBufferSize = 10240;

// Signatures the host looks up with dlsym.
using TorvLibEntry = int (*)(const char*, IorvInput*, IorvOutput*, IorvContext*, char*);
using TorvLibShutdown = void (*)();

#define ORV_DEFINE_LIBRARY_EXPORTS()                                                                 \
  ORV_EXPORT int orvLibEntry(const char* method, IorvInput* input, IorvOutput* output,              \
                             IorvContext* context, char* error_buffer) {                            \
    return orvLibEntryImpl(method, input, output, context, error_buffer);                           \
  }                                                                                                 \
  ORV_EXPORT void orvLibShutdown() { orvLibShutdownImpl(); }
