#pragma once
// What the fs service keeps about the game's storage between requests: how much each kind of
// storage holds and may hold, and the save data's open files with their working copies.
//
// The save rule: a save file the game writes to is worked on in a copy (save folder/pending).
// The copy replaces the file in the save (data) whole, by one rename, when the game closes the
// file, when it commits the save (every changed file at once, through a journal in pending that
// the next start completes), and when the game stops cleanly. A kill, a crash or a failing game
// leaves each file as it was before the writes or as they left it, never a mix.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "common.h"

namespace kernel {

// What one kind of storage uses and may use: bytes in files, files, and folders (its root
// folder not counted).
struct Space {
  u64 bytes = 0, files = 0, folders = 0;
  u64 maxBytes = 0, maxFiles = 0, maxFolders = 0;

  // True when the space takes that many more of each.
  bool fits(u64 moreBytes, u64 moreFiles = 0, u64 moreFolders = 0) const;
  // Adds or takes away what a file or a tree uses (never below zero).
  void add(const Space& usage);
  void remove(const Space& usage);
};

// What path uses: itself (a file or a folder) and, for a folder, everything below it. Links are
// counted as files of size 0 and not followed.
Space usageOf(const fs::path& path);
// What lies below root, root not counted.
Space usageBelow(const fs::path& root);

struct SaveStore;

// One save file open in one or more sessions, all reading and writing through one host stream:
// the file in the save while unchanged, its working copy once written to.
struct SaveFile {
  ~SaveFile();

  std::shared_ptr<SaveStore> store;
  std::string key;
  fs::path path;  // the file in the save
  fs::path copy;  // its working copy while it holds changes; empty otherwise
  std::FILE* file = nullptr;
  u64 size = 0;
  bool gone = false;  // the save was formatted while the file was open
  bool goneLogged = false;
};

// The running title's save data as the service works on it.
struct SaveStore : std::enable_shared_from_this<SaveStore> {
  fs::path folder, data, pending;
  std::shared_ptr<Space> space = std::make_shared<Space>();
  std::map<std::string, std::weak_ptr<SaveFile>> files;  // the open files, by key
  u64 nextCopy = 1;
  // Set when the game failed: its working copies are dropped, never published.
  bool dropChanges = false;

  // Finishes a commit the last run was stopped in, drops the working copies it left, and
  // counts the save. Called once, before anything reads the save.
  void start();
  // Reads the limits from the formatted marker (every limit 0 without one).
  void readLimits();

  // The file at resolved (below data), joined when it is open already; made empty first when
  // create is set and it is missing. The result for the game.
  u32 open(const fs::path& resolved, bool create, std::shared_ptr<SaveFile>& out);
  // True when the file at resolved, or with below set any file below it, is open.
  bool isOpen(const fs::path& resolved, bool below) const;
  // The size the game sees for the file at resolved when it is open and changed.
  bool openSize(const fs::path& resolved, u64& size) const;

  // Gives the file a working copy to write to; false (logged) when it cannot have one.
  bool makeCopy(SaveFile& f);
  // Puts the file's working copy in its place in the save.
  bool publish(SaveFile& f);
  // Puts every working copy in place at once.
  bool commit();
  // Before formatting: commits, then closes every open file for good.
  void closeAllForFormat();

  std::string keyOf(const fs::path& resolved) const;
  // Removes the working-copy folder when nothing is left in it.
  void tidy();
};

}  // namespace kernel
