#pragma once
// Schema validation of SOAP requests and replies in tests, against the services' published
// descriptions (read in place; never copied into the project).
#include <string>

// Validates the element inside the Body of `envelope` against the schema of
// `schema_file`: a WSDL whose types hold an embedded schema, or a schema file.
// For a SOAP fault, the elements of its detail are validated (and faultcode and
// faultstring must be there).
// Answers "" when valid, else the validator's messages (or why it could not run).
std::string ValidateSoapBody(const std::string& envelope, const std::string& schema_file);

// The file of the published contracts that describes a fake service's
// envelopes, by FakeSoapEnvelope::Service ("sigep", "logistica_reversa",
// "rastro"); empty for another name.
std::string SoapContractOf(const std::string& service);
