#pragma once
// The credential a caller of the application server shows: a secret the
// installation keeps in a file private to its user. The client sends it in the
// context text of each request (a tag of the tag bag, or an entry
// "ORVCREDENTIAL=secret" of the text); the server compares it with its own.
#include <string>

class TorvTagBag;

extern const char* const SCredentialTag;  // "ORVCREDENTIAL"

// "orv-appserver/credential" in the user's configuration folder
// (UserConfigFolder: an absolute $XDG_CONFIG_HOME, else ~/.config, the home
// from HOME or else from the account); empty when neither gives one.
std::string DefaultCredentialFile();
// The secret in File (its first line); empty, with the reason in Why when
// given, when the file is missing or empty, or when it or a folder on its way
// fails the checks of the user's own files (user_folders.h: a private regular
// file of this user's, in folders no one else owns or may write in; opening
// it never waits).
std::string ReadCredentialFile(const std::string& File, std::string* Why = nullptr);
// The secret in File, made when the file is missing: 32 random bytes in
// hexadecimal, the file 0600, each missing folder made 0700. Raises Exception
// saying why when the file or its way is refused as above, or cannot be made.
std::string EnsureCredentialFile(const std::string& File);

// The context text a client sends: Tags (when given) with the credential tag
// added, else ProcessInfo with the credential entry after its own entries. An
// empty Credential adds nothing.
std::string ContextWithCredential(const TorvTagBag* Tags, const std::string& ProcessInfo,
                                  const std::string& Credential);
// The credential a context text carries, empty when none.
std::string CredentialOfContext(const std::string& Context);
// One entry of a context text: the tag of that name, or the text's entry
// "NAME=value"; empty when none.
std::string ContextEntry(const std::string& Context, const std::string& Name);
// Compares in time independent of where the texts differ.
bool SameCredential(const std::string& a, const std::string& b);
