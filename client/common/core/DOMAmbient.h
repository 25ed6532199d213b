#pragma once
// The process-wide list of named loaders: (name, creator) pairs entered at
// start-up and released at unload.
#include <string>
#include <string_view>

#include "server/common/base/COM.h"

using TLoaderCreator = ComPtr<IorvObject> (*)(const ComPtr<IInterface>& owner);

void RegisterNamedLoader(std::string_view name, TLoaderCreator creator);
void DoneNamedLoaders();
