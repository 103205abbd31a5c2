#include "landing_page.h"

namespace quillory::api {

const std::string& landing_page_html() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The raw string ends only at its html delimiter, so quotes inside the page need no
    // escaping.
    static const std::string kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillory — Signing In</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #12121f; color: #e0e0e0;
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
  }
  .card {
    background: #1e1e35; border: 1px solid #2e2e50; border-radius: 16px;
    padding: 40px 56px; text-align: center;
  }
  .brand { color: #7c6af7; font-size: 22px; font-weight: 700; letter-spacing: 0.5px; }
  .check { font-size: 44px; margin: 18px 0 8px; color: #e0e0e0; }
  h1 { font-size: 20px; font-weight: 600; margin: 0 0 12px; color: #e0e0e0; }
  p { margin: 4px 0; font-size: 14px; color: #888; }
</style>
</head>
<body>
  <div class="card">
    <div class="brand">Quillory</div>
    <div class="check">✓</div>
    <h1>Sign-in successful</h1>
    <p>Returning you to the app…</p>
    <p>You can close this tab.</p>
  </div>
  <script>
    setTimeout(function () {
      window.location.href = "quillory://login-callback" + window.location.search + window.location.hash;
    }, 400);
  </script>
</body>
</html>
)html";
    return kPage;
}

}  // namespace quillory::api
