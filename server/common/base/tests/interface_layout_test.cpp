// The server plug-ins' interfaces with the application server are a binary
// contract: each side calls an operation by its place in the table of virtual
// methods. These cases pin the places of operations around reserved slots, so
// that a change of the macros or an operation added in the middle shows here.
#include <gtest/gtest.h>

#include "server/common/base/COM.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/support/shared_monitor.h"
#include "testing/vtable_slot.h"

TEST(InterfaceLayout, ServerOperationsKeepTheirSlots) {
  const TSlotCase cases[] = {
      {"IInterface::QueryInterface", VtableSlotOf(&IInterface::QueryInterface), 0},
      {"IInterface::Release", VtableSlotOf(&IInterface::Release), 2},
      {"IorvObject::NotifyDestroy", VtableSlotOf(&IorvObject::NotifyDestroy), 5},
      {"IorvInput::GetUserName", VtableSlotOf(&IorvInput::GetUserName), 6},
      {"IorvInput::GetParamByIndex", VtableSlotOf(&IorvInput::GetParamByIndex), 12},
      {"IorvInput::GetParamText", VtableSlotOf(&IorvInput::GetParamText), 18},
      {"IorvOutput::SetResult", VtableSlotOf(&IorvOutput::SetResult), 5},
      {"IorvOutput::FieldIndex", VtableSlotOf(&IorvOutput::FieldIndex), 20},
      {"IorvCommand::GetData", VtableSlotOf(&IorvCommand::GetData), 22},
      {"IorvContext::OpenCommand", VtableSlotOf(&IorvContext::OpenCommand), 8},
      {"IorvContext::CreateData", VtableSlotOf(&IorvContext::CreateData), 13},
      {"IorvContext::ExecuteMethod", VtableSlotOf(&IorvContext::ExecuteMethod), 21},
      {"IorvContext::GetObject", VtableSlotOf(&IorvContext::GetObject), 26},
      {"IorvContext::LogMode", VtableSlotOf(&IorvContext::LogMode), 36},
      {"ISharedMon::DecrementCounter", VtableSlotOf(&ISharedMon::DecrementCounter), 6},
      {"ISharedMon::GetText", VtableSlotOf(&ISharedMon::GetText), 11},
      {"ISharedMon::GetObject", VtableSlotOf(&ISharedMon::GetObject), 12},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.name;
}
