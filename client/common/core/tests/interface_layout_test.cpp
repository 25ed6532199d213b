// The client's interfaces with the desktop host are a binary contract: each
// side calls an operation by its place in the table of virtual methods. These
// cases pin the places of operations around reserved slots, so that a change
// of the macros or an operation added in the middle shows here.
#include <gtest/gtest.h>

#include "client/common/calls/process_links.h"
#include "client/common/core/DOM.h"
#include "testing/vtable_slot.h"

TEST(ClientInterfaceLayout, ClientOperationsKeepTheirSlots) {
  const TSlotCase cases[] = {
      {"ISettingsStore::CloseKey", VtableSlotOf(&ISettingsStore::CloseKey), 10},
      {"ISettingsStore::Reserved11", VtableSlotOf(&ISettingsStore::Reserved11), 11},
      {"ISettingsStore::Reserved20", VtableSlotOf(&ISettingsStore::Reserved20), 20},
      {"ISettingsStore::GetKeyText", VtableSlotOf(&ISettingsStore::GetKeyText), 21},
      {"ISettingsStore::GetValueName", VtableSlotOf(&ISettingsStore::GetValueName), 23},
      {"IRegistry::GetApplicationTitle", VtableSlotOf(&IRegistry::GetApplicationTitle), 7},
      {"IRegistry::GetApplicationHandle", VtableSlotOf(&IRegistry::GetApplicationHandle), 6},
      {"IRegistry::SetActivityStatus", VtableSlotOf(&IRegistry::SetActivityStatus), 11},
      {"IRegistry::CreateMessage", VtableSlotOf(&IRegistry::CreateMessage), 20},
      {"IRegistry::Reserved26", VtableSlotOf(&IRegistry::Reserved26), 26},
      {"IWindow::GetRegistry", VtableSlotOf(&IWindow::GetRegistry), 26},
      {"IWindow::IsLinkDenied", VtableSlotOf(&IWindow::IsLinkDenied), 31},
      {"IWindow::FrameClosed", VtableSlotOf(&IWindow::FrameClosed), 37},
      {"IWindow::Reserved38", VtableSlotOf(&IWindow::Reserved38), 38},
      {"IFrame::IsLoading", VtableSlotOf(&IFrame::IsLoading), 32},
      {"IProcessLinkService::GetFieldLinks", VtableSlotOf(&IProcessLinkService::GetFieldLinks), 7},
      {"IProcessLinkService::GetKeyLinks", VtableSlotOf(&IProcessLinkService::GetKeyLinks), 11},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.name;
}
