#pragma once
// Schema validation of SOAP requests in tests, against the services' published
// descriptions (read in place; never copied into the project).
#include <string>

// Validates the element inside the Body of `envelope` against the schema of
// `schema_file`: a WSDL whose types hold an embedded schema, or a schema file.
// Answers "" when valid, else the validator's messages (or why it could not run).
std::string ValidateSoapBody(const std::string& envelope, const std::string& schema_file);
