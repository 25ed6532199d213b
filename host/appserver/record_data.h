#pragma once
// Data sets the host creates for the plug-ins (CreateData): the framework's
// recordset behind its data-interface adapter, typed by the catalogue.
#include <string>

#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"

// A record type or method output of the definitions catalogue (raises the
// catalogue's error when it has none).
ComPtr<IorvWriteData> NewRecordData(const std::string& name);

// A field of a data set's current row as a statement binds it: a long value,
// which data sets hand out as a stream, as its text.
Variant BindableValue(IorvData* data, const std::string& field);
