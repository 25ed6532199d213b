#pragma once
// The interface catalogue's definition files fetched through the updater into
// the folder the catalogue reads them from, when the client settings ask for
// it (FETCHDEFINITIONS); otherwise the catalogue reads its local files.
// Installs the catalogue's fetch hook (the catalogue stands below the updater).
void InstallDefinitionFetcher();
// Removes the hook and frees the loader.
void DoneDefinitionFetcher();
