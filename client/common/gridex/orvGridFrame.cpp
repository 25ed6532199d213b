// The grid frame.
#include "client/common/gridex/orvGridFrame.h"

#include "client/common/gridex/PalDBGrid.h"

TorvGridFrame::TorvGridFrame(TComponent* owner) : TWinControl(owner) {}
TorvGridFrame::~TorvGridFrame() = default;
