#pragma once
// Who is in a group, read from the plain group and password files (apart from
// the code that decides it): a test of a folder its user's own group may
// write in runs only where the account has such a group.
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The names of the accounts in group Gid, listed or by primary group (an
// account both ways counts twice); empty when the group is not in the files.
inline std::vector<std::string> AccountsInGroupFiles(gid_t Gid) {
  auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ':');) out.push_back(f);
    if (!line.empty() && line.back() == ':') out.emplace_back();
    return out;
  };
  std::vector<std::string> accounts;
  std::ifstream groups("/etc/group");
  for (std::string line; std::getline(groups, line);) {
    const auto f = fields(line);
    if (f.size() < 4 || f[2] != std::to_string(Gid)) continue;
    std::istringstream in(f[3]);
    for (std::string m; std::getline(in, m, ',');)
      if (!m.empty()) accounts.push_back(m);
  }
  std::ifstream passwords("/etc/passwd");
  for (std::string line; std::getline(passwords, line);) {
    const auto f = fields(line);
    if (f.size() >= 4 && f[3] == std::to_string(Gid)) accounts.push_back(f[0]);
  }
  return accounts;
}

// The primary group of the account running the test when the files show it
// as the account's own (no one else in it), else empty with Why.
inline bool OwnPrimaryGroup(gid_t& Gid, std::string& Why) {
  const struct passwd* pw = ::getpwuid(::geteuid());
  if (!pw) {
    Why = "the account is not in the password database";
    return false;
  }
  Gid = pw->pw_gid;
  const std::vector<std::string> in = AccountsInGroupFiles(Gid);
  for (const std::string& name : in)
    if (name != pw->pw_name) {
      Why = "the account's primary group " + std::to_string(Gid) + " also holds " + name;
      return false;
    }
  if (in.empty()) Why = "the account's primary group " + std::to_string(Gid) + " is not in /etc/group and /etc/passwd";
  return !in.empty();
}
