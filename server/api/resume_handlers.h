#pragma once

#include "request.h"
#include "service.h"

// The resume list and the uploaded files behind it.
namespace quillory::api::handlers {

Reply upload_resume(Request&, Service&);
Reply list_resumes(Request&, Service&);
Reply add_resume(Request&, Service&);
Reply set_active_resume(Request&, Service&);
Reply remove_resume(Request&, Service&);
Reply resume_summary(Request&, Service&);

// The name an upload is stored under: the last path component of the sent name, without control
// characters; empty when nothing usable is left. It can never name a folder outside data/.
std::string safe_upload_name(const std::string& sent);

}  // namespace quillory::api::handlers
