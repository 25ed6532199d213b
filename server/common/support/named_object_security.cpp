/*
 * Publishes one static record through an atomic pointer, so readers get either null or the
 * constant-initialised record.
 */
#include "server/common/support/named_object_security.h"

#include <atomic>

namespace {
constinit TNamedObjectSecurity g_record;
std::atomic<const TNamedObjectSecurity*> g_current{nullptr};
}  // namespace

const TNamedObjectSecurity* NamedObjectSecurity() { return g_current.load(); }

void InitNamedObjectSecurity() { g_current = &g_record; }

void DoneNamedObjectSecurity() { g_current = nullptr; }
