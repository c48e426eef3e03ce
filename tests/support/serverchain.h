// A table and a query chain over the real driver and the sandbox server, as
// the window wires them (connection, SQL datasets, provider, result set),
// for tests of the data layer without the window.
#pragma once

#include "clientdataset.h"
#include "pgsandbox.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"

struct ServerChain {
    TSQLConnection connection;
    TSQLTable table{QStringLiteral("SQLTable1"), &connection};
    TSQLQuery query{QStringLiteral("SQLQuery1"), &connection};
    TDataSetProvider provider{QStringLiteral("DataSetProvider1")};
    TClientDataSet ds{QStringLiteral("ClientDataSet1")};

    // Connects (on the first open) to `database` as `user`, or as the sandbox's admin.
    explicit ServerChain(const QString& database, const QString& user = {},
                         const QString& password = {}) {
        const auto& s = pgsandbox::server();
        connection.Params().setValue(QStringLiteral("HostName"), s.host);
        connection.Params().setValue(QStringLiteral("Port"), s.port);
        connection.Params().setValue(QStringLiteral("Database"), database);
        connection.Params().setValue(QStringLiteral("User_Name"),
                                     user.isEmpty() ? s.adminUser : user);
        connection.Params().setValue(QStringLiteral("Password"),
                                     user.isEmpty() ? s.adminPassword : password);
        ds.setProvider(&provider);
    }
    void openTable(const QString& name) {
        table.setTableName(name);
        table.Open();
        provider.setDataSet(&table);
        ds.Open();
    }
    void openQuery(const QString& sql) {
        query.setSQLText(sql);
        query.Open();
        provider.setDataSet(&query);
        ds.Open();
    }
};
