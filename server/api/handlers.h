#pragma once

#include "request.h"
#include "service.h"

// Handlers of the endpoints: short functions over the engine modules. Refusals are thrown as
// HttpError; anything else thrown becomes a 500 in the one wrapper around them.
namespace quillory::api::handlers {

Reply auth_callback(Request&, Service&);
Reply auth_proof(Request&, Service&);
Reply status(Request&, Service&);
Reply get_config(Request&, Service&);
Reply get_api_keys(Request&, Service&);
Reply post_config(Request&, Service&);
Reply resume_status(Request&, Service&);
Reply scan_status(Request&, Service&);
Reply start_scan(Request&, Service&);
Reply results_latest(Request&, Service&);
Reply results_run(Request&, Service&);
Reply results_history(Request&, Service&);
Reply reset_seen(Request&, Service&);
Reply clear_history(Request&, Service&);
Reply get_flags(Request&, Service&);
Reply set_flag(Request&, Service&);
Reply remove_flag(Request&, Service&);
Reply get_corrections(Request&, Service&);
Reply set_correction(Request&, Service&);
Reply remove_correction(Request&, Service&);
Reply sync_import(Request&, Service&);
Reply openapi(Request&, Service&);

}  // namespace quillory::api::handlers
