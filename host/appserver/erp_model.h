#pragma once
// The ERP side of the stand-in: schema, seed data, record types and the ERP's
// own methods that the plug-ins call.
#include "host/appserver/appserver.h"

// Registers the ERP methods and record types with the server.
void InstallErpModel(TAppServer& server);
// The ERP methods the SIGEP plug-in calls (part of InstallErpModel).
void InstallSigepErpMethods(TAppServer& server);
// The ERP's check of object numbers run by the shipment lists (part of
// InstallErpModel).
void InstallShipmentListErpMethods(TAppServer& server);
// The ERP methods the label and pre-posting handlers call (part of
// InstallErpModel).
void InstallPrepostingErpMethods(TAppServer& server);
// The ERP methods the delivery tracking calls (part of InstallErpModel).
void InstallTrackingErpMethods(TAppServer& server);
// Creates the ERP tables (and seed data) when the database has none yet.
// Returns true when it created them.
bool EnsureErpDatabase(TAppServer& server, bool seed = true);
// The schema text for one engine ("sqlite" or "postgresql").
std::string ErpSchemaFor(const std::string& engine);
// The parameter dialog's saved sets, kept per user (part of InstallErpModel).
void InstallParamSetErpMethods(TAppServer& server);
