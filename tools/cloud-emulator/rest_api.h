#pragma once

#include <httplib.h>

#include "catalog.h"
#include "pg_client.h"
#include "settings.h"

namespace quillory::cloud_emulator {

// The PostgREST subset under /rest/v1/<table>. Each request runs as PostgREST runs it: one
// transaction on the authenticator connection, the JWT's role and claims set locally, so that
// PostgreSQL's own grants and row-level security decide what the caller sees.
class RestApi {
public:
    RestApi(PgConnection& db, Catalog catalog, const Settings& settings)
        : m_db(db), m_catalog(std::move(catalog)), m_settings(settings) {}
    void mount(httplib::Server& server);

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    PgConnection& m_db;
    Catalog m_catalog;
    const Settings& m_settings;
};

// The HTTP status PostgREST gives a PostgreSQL error code.
int status_for_sqlstate(const std::string& sqlstate, bool authenticated);

}  // namespace quillory::cloud_emulator
