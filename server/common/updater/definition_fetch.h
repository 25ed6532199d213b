#pragma once
// The interface catalogue's definition files fetched through the updater, when
// the client settings ask for it (FETCHDEFINITIONS); otherwise the catalogue
// reads its local files. Fetched files go into a private folder of their own,
// never the host program's (where libraries and settings are loaded from), and
// nothing but definition files is written there. The catalogue reads that
// folder first while fetching. Installs the catalogue's fetch hook (the
// catalogue stands below the updater).
#include <string>

void InstallDefinitionFetcher();
// Removes the hook and frees the loader.
void DoneDefinitionFetcher();
// "orv-definitions/" in the user's cache folder (UserCacheFolder: an absolute
// $XDG_CACHE_HOME, else ~/.cache), each missing folder made 0700, as system
// text. Raises unless every folder on its way passes the checks of the user's
// own folders and the last is private to this user.
std::string FetchedDefinitionsFolder();
