// The schemas and database roles of a 2005+ database, read from the pages of
// their system objects into SchemaList and RoleList. While a save runs (the
// engine is not previewing and has a statement runner) each row's statement
// also goes to the target server; during a scan nothing is sent.
#pragma once

#include <QString>

class CSqlRecoveryTool;

// Appends the principal rows of RoleRowPages to RoleList.
void LoadRoles(CSqlRecoveryTool& engine);
// Appends the schema rows of SchemaRowPages to SchemaList; an empty result
// becomes the one schema dbo (id 1).
void LoadSchemas(CSqlRecoveryTool& engine);

// The statement that creates a schema on the server.
QString SchemaStatement(const QString& name);
// The statement that creates a role; empty for the fixed roles and an empty name.
QString RoleStatement(const QString& name);
