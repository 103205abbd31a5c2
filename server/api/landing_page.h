#pragma once

#include <string>

namespace quillory::api {

// The page the browser lands on after a cloud sign-in: it forwards its query string and fragment,
// unchanged, to the app's URL scheme.
const std::string& landing_page_html();

}  // namespace quillory::api
