#pragma once
// The posting-list document ("correioslog") of one shipment, built from the
// rows of its shipment list.
#include <string>

#include "platform/rtl/variant.h"

class IorvData;

// Text cleaned for labels and the posting-list XML: the outgoing-text cleaning,
// with "/" and "\" dropped as well.
std::string SanitizePlpText(const Variant& v);

// A shipment address split into street, number and complement.
struct TPlpAddress {
  std::string Street, Number, Complement;
};
TPlpAddress SplitPlpAddress(const std::string& address);

struct TPlpDocument {
  std::string Xml;     // ISO-8859-1 text with its declaration
  std::string Labels;  // every label followed by ","
  Variant Carrier, Branch;
};

// Builds the document from `rows`, read from the current row to the end in
// their present order. Raises with every unpostable row's line, or when there
// is no row at all.
TPlpDocument BuildPlpDocument(IorvData* rows);
