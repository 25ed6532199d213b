#pragma once
// Schema validation of posting-list documents with libxml2, against the relaxed
// schema kept beside the tests.
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <string>

inline const std::string kRelaxedSchema = std::string(ORV_SIGEP_TEST_DATA) + "/posting_list_relaxed.xsd";

inline void CollectSchemaErrors(void* ctx, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  *static_cast<std::string*>(ctx) += buf;
}

// Empty when the document is valid, else libxml2's messages.
inline std::string ValidateAgainst(const std::string& schema_file, xmlDocPtr doc) {
  std::string errors;
  xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(schema_file.c_str());
  xmlSchemaPtr schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  if (!schema) return "schema not readable: " + schema_file;
  xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
  xmlSchemaSetValidErrors(vctx, CollectSchemaErrors, CollectSchemaErrors, &errors);
  const int rc = xmlSchemaValidateDoc(vctx, doc);
  xmlSchemaFreeValidCtxt(vctx);
  xmlSchemaFree(schema);
  return rc == 0 ? std::string() : errors.empty() ? "invalid" : errors;
}

