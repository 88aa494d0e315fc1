// A statically linked program cannot load ODBC drivers (they are shared libraries that need the
// driver manager's own shared library), so such a build has no database connections at all.
#include "platform/os/sql_connection.h"

namespace os {

bool SqlAvailable() { return false; }

std::unique_ptr<SqlConnection> SqlConnect(const std::wstring&, const SqlTimeouts&, SqlError& error) {
    error = {L"this build of the program cannot reach a database (it is linked statically)", ""};
    return nullptr;
}

}  // namespace os
