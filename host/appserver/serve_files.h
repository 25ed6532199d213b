#pragma once
// The file requests of the module and file updater ("ORFT" blocks): files and
// file lists from the apps folder. A name reaches a file only inside that
// folder and never through a link; a missing file is an empty file.
#include <string>
#include <vector>

#include "server/common/protocol/orvpack.h"

// The requests of one block after "ORFT": a fetch or a list alone, or batch
// fetches up to their end record (at most kMaxBatchFiles), each form after
// the caller's credential record when it sends one.
constexpr size_t kMaxBatchFiles = 4096;
std::vector<TFileRequest> ReadFileRequests(TorvPackage& Package);
// One reply per fetch or list, in order (none for the batch's end record or
// the credential): the file, or Refusal when it is not empty.
void AnswerFileRequests(TorvPackage& Package, const std::vector<TFileRequest>& Requests, const std::string& AppsFolder,
                        const std::string& Refusal = {});
// Path below AppsFolder of a requested name ("apps\x", "\apps\x"); empty when
// it does not name something inside it.
std::string AppsRelativePath(const std::string& Name);
