// Sends one T-SQL statement to the target server of a save. The server
// connection implements it; the schema and role readers use it to create the
// schemas and roles before the tables are created in them.
#pragma once

#include <QString>

class IStatementRunner {
public:
    virtual ~IStatementRunner() = default;
    // Runs the statement unchanged; false when the server refused it or no
    // connection is open.
    virtual bool Run(const QString& sql) = 0;
};
