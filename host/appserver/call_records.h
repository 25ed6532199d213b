#pragma once
// A call's parameter rows and its result as the framework's recordsets: what
// a remote client sends and gets back, and the same for a client library
// running inside the server (the context's method runs).
#include <cstdint>
#include <memory>
#include <string>

#include "host/appserver/appserver.h"
#include "server/common/recordset/orvRecordset.h"

// A row of the call's parameters; a rowset parameter reaches the method as a
// data set (GetParamData), as the in-process host hands it over.
TParamList RowParams(TorvRecordset& params);

// The call's rows in a recordset of the method's result type; at most Limit
// rows when Limit is positive. More: rows were left out.
std::unique_ptr<TorvRecordset> ResultRecordset(const std::string& path, const TCallResult& r, int32_t Limit,
                                               bool& More);
