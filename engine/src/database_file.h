// database_file.h: the workspace file behind an open database — opening and checking it,
// and the owner file written while it is open.
#pragma once

#include <string>

#include "detail.h"

namespace mapengine::detail {

// Opens and checks db.path, loads its working set and chooses its journal; throws Error.
void Open_File(DatabaseImpl& db);

// The owner file of an open database: "~$" + base name + ".mdb" in the file's directory.
std::string Owner_File(const DatabaseImpl& db);

// The owner file says who holds the database open: "process-id host".
void Write_Owner_File(const DatabaseImpl& db);

}  // namespace mapengine::detail
