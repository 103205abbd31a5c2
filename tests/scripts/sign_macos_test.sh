#!/usr/bin/env bash
# scripts/sign-macos on a bundle tree shaped like the deployed Quillory.app, with stand-ins for
# Apple's tools that keep the rules the script depends on:
# - codesign signs only with the hardened runtime, a timestamp and an identity; it refuses a bundle
#   whose nested code is not signed yet ("code object is not signed at all, In subcomponent"), and
#   --verify fails on any unsigned code;
# - notarytool judges the ditto archive of a signed app, and reports a refusal in its answer;
# - stapler staples only an app whose archive was accepted.
# Off macOS the script must refuse before it touches anything.
#   sign_macos_test.sh <checkout>
set -euo pipefail
ROOT=$1
SCRIPT="$ROOT/scripts/sign-macos"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

# --- the stand-ins -----------------------------------------------------------------------------
FAKES="$WORK/fakes"
mkdir -p "$FAKES/darwin"
cat >"$FAKES/common.sh" <<'EOF'
is_mach_o() { [[ "$(od -An -tx1 -N4 "$1" | tr -d ' \n')" == cffaedfe ]]; }
is_signed() { grep -qxF "$1" "$FAKE_STATE/signed" 2>/dev/null; }
EOF
cat >"$FAKES/codesign" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$(readlink -f "$0")")/common.sh"
echo "codesign $*" >>"$FAKE_STATE/calls"
if [[ "$1" == --verify ]]; then
  target="${!#}"
  while IFS= read -r file; do
    is_mach_o "$file" && ! is_signed "$file" && { echo "$target: code object is not signed at all" >&2; exit 1; }
  done < <(find "$target" -type f)
  exit 0
fi
runtime=0 timestamp=0 identity="" entitlements="" target=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --force) ;;
    --options) [[ "$2" == runtime ]] && runtime=1; shift ;;
    --timestamp) timestamp=1 ;;
    --sign) identity="$2"; shift ;;
    --entitlements) entitlements="$2"; shift ;;
    *) target="$1" ;;
  esac
  shift
done
[[ $runtime == 1 && $timestamp == 1 && -n "$identity" ]] || { echo "codesign: not a notarisable signature" >&2; exit 1; }
own=()
if [[ "$target" == *.app ]]; then
  own=("$target"/Contents/MacOS/*)
elif [[ "$target" == *.framework ]]; then
  name=$(basename "$target" .framework)
  own=("$target"/Versions/*/"$name")
fi
if [[ -d "$target" ]]; then
  while IFS= read -r file; do
    is_mach_o "$file" || continue
    printf '%s\n' "${own[@]}" | grep -qxF "$file" && continue
    is_signed "$file" || { echo "$target: code object is not signed at all, In subcomponent: $file" >&2; exit 1; }
  done < <(find "$target" -type f)
fi
printf '%s\n' "$target" "${own[@]}" >>"$FAKE_STATE/signed"
echo "$target${entitlements:+ +entitlements}" >>"$FAKE_STATE/order"
EOF
cat >"$FAKES/ditto" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$(readlink -f "$0")")/common.sh"
echo "ditto $*" >>"$FAKE_STATE/calls"
[[ "$1 $2 $3" == "-c -k --keepParent" ]] || { echo "ditto: not an archive of the app itself" >&2; exit 1; }
stapled=no
grep -qxF "$4" "$FAKE_STATE/stapled" 2>/dev/null && stapled=yes
echo "app=$4 stapled=$stapled" >"$5"
EOF
cat >"$FAKES/xcrun" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$(readlink -f "$0")")/common.sh"
echo "xcrun $*" >>"$FAKE_STATE/calls"
case "$1 $2" in
  "notarytool submit")
    zip="$3"
    [[ " $* " == *" --wait "* && " $* " == *" --keychain-profile $FAKE_PROFILE "* ]] || { echo "notarytool: bad call" >&2; exit 64; }
    app=$(sed -n 's/^app=\([^ ]*\) .*/\1/p' "$zip")
    status="$FAKE_VERDICT"
    is_signed "$app" || status=Invalid
    [[ "$status" == Accepted ]] && echo "$app" >>"$FAKE_STATE/accepted"
    echo "{\"id\":\"5f3c-0a1b\",\"message\":\"Processing complete\",\"status\":\"$status\"}"
    ;;
  "stapler staple")
    grep -qxF "$3" "$FAKE_STATE/accepted" 2>/dev/null || { echo "stapler: no ticket for $3" >&2; exit 65; }
    echo "$3" >>"$FAKE_STATE/stapled"
    ;;
  "stapler validate")
    grep -qxF "$3" "$FAKE_STATE/stapled" 2>/dev/null || exit 65
    ;;
  *) echo "xcrun: unexpected $*" >&2; exit 64 ;;
esac
EOF
printf '#!/bin/sh\necho Darwin\n' >"$FAKES/darwin/uname"
chmod +x "$FAKES/codesign" "$FAKES/ditto" "$FAKES/xcrun" "$FAKES/darwin/uname"

# --- a bundle as the install and Qt's deploy step leave it ---------------------------------------
mach_o() {
  mkdir -p "$(dirname "$1")"
  printf '\xcf\xfa\xed\xfe code' >"$1"
}
make_bundle() {
  local app="$1/Quillory.app"
  mkdir -p "$app/Contents/Resources"
  mach_o "$app/Contents/MacOS/Quillory"
  echo plist >"$app/Contents/Info.plist"
  echo icon >"$app/Contents/Resources/Quillory.icns"
  mach_o "$app/Contents/Resources/bundled_server/server"
  mach_o "$app/Contents/Frameworks/libApp.dylib"
  mach_o "$app/Contents/PlugIns/platforms/libqcocoa.dylib"
  local core="$app/Contents/Frameworks/QtCore.framework"
  mach_o "$core/Versions/A/QtCore"
  mkdir -p "$core/Versions/A/Resources"
  echo plist >"$core/Versions/A/Resources/Info.plist"
  ln -s A "$core/Versions/Current"
  ln -s Versions/Current/QtCore "$core/QtCore"
  local web="$app/Contents/Frameworks/QtWebEngineCore.framework"
  mach_o "$web/Versions/A/QtWebEngineCore"
  mach_o "$web/Versions/A/Helpers/QtWebEngineProcess.app/Contents/MacOS/QtWebEngineProcess"
  echo plist >"$web/Versions/A/Helpers/QtWebEngineProcess.app/Contents/Info.plist"
  ln -s A "$web/Versions/Current"
  ln -s Versions/Current/Helpers "$web/Helpers"
  echo "$app"
}

# run <case> <PATH prefix> [args...]: the script with the stand-ins, its status, stdout and stderr.
run() {
  local name=$1 prefix=$2
  shift 2
  export FAKE_STATE="$WORK/$name"
  mkdir -p "$FAKE_STATE"
  touch "$FAKE_STATE/calls"
  set +e
  PATH="$prefix:$PATH" "$SCRIPT" "$@" >"$FAKE_STATE/out" 2>"$FAKE_STATE/err"
  echo $? >"$FAKE_STATE/status"
  set -e
}
status_of() { cat "$WORK/$1/status"; }
err_has() { grep -qF -- "$2" "$WORK/$1/err"; }
no_calls() { [[ ! -s "$WORK/$1/calls" ]]; }

export FAKE_PROFILE=quillory-notary FAKE_VERDICT=Accepted
ID="Developer ID Application: Merrowfield Ltd (AB12CD34EF)"

# --- usage and refusals ------------------------------------------------------------------------
check "bash -n" bash -n "$SCRIPT"
run help "$FAKES" --help
check "--help prints the usage and succeeds" [ "$(status_of help)" = 0 ]
check "the usage names the notarisation step" grep -qF "xcrun notarytool submit --wait" "$WORK/help/out"
run noargs "$FAKES"
check "without a bundle: usage on stderr, status 2" [ "$(status_of noargs)" = 2 ]
check "without a bundle: usage text" err_has noargs "Usage: scripts/sign-macos"

BUNDLE=$(make_bundle "$WORK/linux")
run linux "$FAKES" --identity "$ID" --keychain-profile "$FAKE_PROFILE" "$BUNDLE"
check "off macOS it refuses" [ "$(status_of linux)" = 1 ]
check "off macOS it says why" err_has linux "signing and notarisation need macOS"
check "off macOS nothing is signed or sent" no_calls linux

BUNDLE=$(make_bundle "$WORK/noid")
run noid "$FAKES/darwin:$FAKES" --keychain-profile "$FAKE_PROFILE" "$BUNDLE"
check "without an identity it refuses" [ "$(status_of noid)" = 1 ]
check "without an identity it says how to give one" err_has noid "QUILLORY_SIGN_IDENTITY"
check "without an identity nothing is signed" no_calls noid

# The stand-in can tell a wrong order: the app signed before what it holds is refused.
export FAKE_STATE="$WORK/oracle"
mkdir -p "$FAKE_STATE"
BUNDLE=$(make_bundle "$WORK/oracle")
check "the codesign stand-in refuses outside-in signing" \
  bash -c '! "$0/codesign" --force --options runtime --timestamp --sign "$1" "$2" 2>/dev/null' "$FAKES" "$ID" "$BUNDLE"

# --- the whole run ---------------------------------------------------------------------------------
BUNDLE=$(make_bundle "$WORK/accepted")
run accepted "$FAKES/darwin:$FAKES" --identity "$ID" --keychain-profile "$FAKE_PROFILE" "$BUNDLE"
[[ "$(status_of accepted)" == 0 ]] || cat "$WORK/accepted/err"
check "a notarised run succeeds" [ "$(status_of accepted)" = 0 ]
check "every piece of code ends up signed (codesign --verify)" grep -q "^codesign --verify --deep --strict" "$WORK/accepted/calls"
check "the app is signed last, with the entitlements" [ "$(tail -n 1 "$WORK/accepted/order")" = "$BUNDLE +entitlements" ]
check "only the app and QtWebEngineProcess carry entitlements" \
  [ "$(grep -c '+entitlements$' "$WORK/accepted/order")" = 2 ]
check "QtWebEngineProcess carries them" grep -qxF \
  "$BUNDLE/Contents/Frameworks/QtWebEngineCore.framework/Versions/A/Helpers/QtWebEngineProcess.app +entitlements" \
  "$WORK/accepted/order"
check "the bundled backend is signed" grep -qxF "$BUNDLE/Contents/Resources/bundled_server/server" "$WORK/accepted/order"
check "the app is stapled" grep -qxF "$BUNDLE" "$WORK/accepted/stapled"
check "the archive handed out holds the stapled app" grep -qxF "app=$BUNDLE stapled=yes" "$WORK/accepted/Quillory.zip"

BUNDLE=$(make_bundle "$WORK/invalid")
FAKE_VERDICT=Invalid run invalid "$FAKES/darwin:$FAKES" --identity "$ID" --keychain-profile "$FAKE_PROFILE" "$BUNDLE"
check "a refused notarisation fails the run" [ "$(status_of invalid)" = 1 ]
check "a refusal says where the reasons are" err_has invalid "xcrun notarytool log 5f3c-0a1b --keychain-profile $FAKE_PROFILE"
check "a refused app is not stapled" [ ! -s "$WORK/invalid/stapled" ]

BUNDLE=$(make_bundle "$WORK/signonly")
run signonly "$FAKES/darwin:$FAKES" --identity "$ID" --sign-only "$BUNDLE"
check "--sign-only signs without a notary profile" [ "$(status_of signonly)" = 0 ]
check "--sign-only sends nothing" bash -c '! grep -q "^xcrun" "$0"' "$WORK/signonly/calls"

[[ $failures == 0 ]] || { echo "$failures check(s) failed"; exit 1; }
echo "sign-macos: all checks passed"
