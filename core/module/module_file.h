#pragma once
// A game module's file beside the game folder: its SHA-256 stamp, the check that it was made
// from this code, patch table and kit, and its removal. The boot loads only what these accept and
// the module build puts in place only what they accept, so both use them from here.

#include <string>
#include <vector>

#include "common.h"

// The bytes' SHA-256 as 64 lower-case hex digits (the form of a stamp).
std::string sha256Text(const std::vector<u8>& bytes);
// Loads the file and checks its info record against this program; frees it again.
bool moduleLoads(const fs::path& path, u64 madeFrom);

// Is a module made from this code, patch table and kit there? Checks its SHA-256 stamp before
// loading it; a module that fails is deleted when no build holds the game's build lock.
bool isModuleReady(const fs::path& gameFolder);
// The same check on a module file; deletes nothing.
bool moduleMatches(const fs::path& modulePath, u64 madeFrom);
// Deletes a module that fails moduleMatches, with its stamp, only while holding the game's build
// lock (tried once, not waited for): a build that holds it may be putting a new module in place
// at this moment. True when it deleted the module.
bool deleteRefusedModule(const fs::path& modulePath, u64 madeFrom);
// The SHA-256 stamp beside a module: "<module>.sha256", the hash in sha256sum's form.
fs::path moduleHashPath(const fs::path& modulePath);
// The module's bytes hash to what its stamp says. Run before every load of a built module (the
// readiness check here, and the boot); false when the stamp is missing or differs.
bool moduleHashMatches(const fs::path& modulePath);
// Deletes a module and its stamp (errors ignored).
void deleteModule(const fs::path& modulePath);
