#pragma once
// The file requests of the module and file updater ("ORFT" blocks): files and
// file lists from the apps folder. A name reaches a file only inside that
// folder and never through a link; a missing file is an empty file.
#include <string>
#include <vector>

#include "server/common/protocol/orvpack.h"

// The requests of one block after "ORFT": a fetch or a list alone, or batch
// fetches up to their end record (at most kMaxBatchFiles).
constexpr size_t kMaxBatchFiles = 4096;
std::vector<TFileRequest> ReadFileRequests(TorvPackage& Package);
// One reply per fetch or list, in order (none for the batch's end record).
void AnswerFileRequests(TorvPackage& Package, const std::vector<TFileRequest>& Requests, const std::string& AppsFolder);
// Path below AppsFolder of a requested name ("apps\x", "\apps\x"); empty when
// it does not name something inside it.
std::string AppsRelativePath(const std::string& Name);
