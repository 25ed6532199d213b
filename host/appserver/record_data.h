#pragma once
// Data sets the host creates for the plug-ins (CreateData): the framework's
// recordset behind its data-interface adapter, typed by the declared fields.
#include <string>
#include <vector>

#include "host/appserver/db.h"
#include "platform/rtl/variant.h"
#include "server/common/orvServerObjs.h"

ComPtr<IorvWriteData> NewRecordData(const std::string& name, const std::vector<TDbColumn>& fields);

// A field of a data set's current row as a statement binds it: a long value,
// which data sets hand out as a stream, as its text.
Variant BindableValue(IorvData* data, const std::string& field);
