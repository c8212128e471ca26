// The sample game's files: a text from its RomFS, and a save record kept in its save data.
#pragma once

#include "runtime.h"

// Opens fs:USER, logs the first bytes of readme.txt from the RomFS, formats the save data when
// it is not formatted yet and logs the record a previous run saved.
void saveStart(void);
// Counts a button press and writes the record to the save data at once.
void saveButtonPressed(u32 frame);
