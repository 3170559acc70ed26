// database_file.h: the workspace file behind an open database — opening and checking it,
// and the owner file written while it is open.
#pragma once

#include <string>

#include "detail.h"

namespace mapengine::detail {

// Opens and checks db.path, loads its working set and chooses its journal; throws Error,
// UnsoundFileError where the file itself is at fault.
void Open_File(DatabaseImpl& db);

// Whether SQLite's last failure on `connection` was that the file is damaged or no database.
bool Reports_Damage(const Connection& connection);

// The owner file of an open database: "~$" + base name + ".mdb" in the file's directory.
std::string Owner_File(const DatabaseImpl& db);

// The owner file says who holds the database open: "process-id host". It is created only
// where no entry of its name exists (a stale plain file is replaced first); a symbolic link
// there is never followed, and what it points at is never written nor removed.
void Write_Owner_File(DatabaseImpl& db);

// Closes the file of an open database after its write-back: leaves the file in
// rollback-journal mode when no other connection has it open, and removes the owner file
// this instance made.
void Close_File(DatabaseImpl& db) noexcept;

}  // namespace mapengine::detail
