#!/usr/bin/env bash
# tools/package.sh --sign with a throw-away self-signed certificate: both executables in the zip carry
# that Authenticode signature over exactly the built files, SHA256SUMS covers the signed files, the
# package has a name of its own beside the unsigned one, the password reaches osslsigncode in a private
# file and never on a command line, and a wrong password, a missing one or an unreachable time-stamp
# server fails the package and leaves an earlier one of that name as it was.
#   package_sign_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-sign-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v openssl >/dev/null && command -v osslsigncode >/dev/null || fail "openssl or osslsigncode missing"

subject="/CN=Quillmoor Test Signer $$"
password="pfx-Pass $$ ;'\"x"
export QC_TEST_PFX_PASSWORD=$password
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "$subject" \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -out "$scratch/signer.pfx" \
  -passout env:QC_TEST_PFX_PASSWORD
unset QC_TEST_PFX_PASSWORD
printf '%s\n' "$password" > "$scratch/password.txt"
printf 'not the password\n' > "$scratch/wrong.txt"

# osslsigncode as package.sh finds it on PATH: a wrapper that records its command line and the mode
# of the file named after -readpass (and whether that file is still there once the package is made).
mkdir "$scratch/bin"
real_signer=$(command -v osslsigncode)
cat > "$scratch/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >> "$scratch/argv.log"
previous=""
for argument in "\$@"; do
  if [ "\$previous" = -readpass ]; then
    stat -c '%a' "\$argument" >> "$scratch/modes.log"
    printf '%s\n' "\$argument" >> "$scratch/passfiles.log"
  fi
  previous=\$argument
done
exec "$real_signer" "\$@"
EOF
chmod +x "$scratch/bin/osslsigncode"

version_commit() {
  basename "$(ls "$1"/QuillmoorControl-*-signed.zip)"
}

# Runs package.sh with the given password source; the rest of the arguments go to package.sh.
#   package SOURCE OUT [args...]   SOURCE: env-right, env-wrong, file-right, file-wrong, none
package() {
  local source=$1 out=$2
  shift 2
  mkdir -p "$out"
  case "$source" in
    env-right) QC_SIGN_PASSWORD=$password PATH="$scratch/bin:$PATH" \
                 "$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" --sign "$scratch/signer.pfx" "$@" ;;
    env-wrong) QC_SIGN_PASSWORD="not the password" PATH="$scratch/bin:$PATH" \
                 "$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" --sign "$scratch/signer.pfx" "$@" ;;
    file-right) env -u QC_SIGN_PASSWORD PATH="$scratch/bin:$PATH" "$source_dir/tools/package.sh" --build-dir "$build_dir" \
                 --output "$out" --sign "$scratch/signer.pfx" --sign-password-file "$scratch/password.txt" "$@" ;;
    file-wrong) env -u QC_SIGN_PASSWORD PATH="$scratch/bin:$PATH" "$source_dir/tools/package.sh" --build-dir "$build_dir" \
                 --output "$out" --sign "$scratch/signer.pfx" --sign-password-file "$scratch/wrong.txt" "$@" ;;
    none) env -u QC_SIGN_PASSWORD PATH="$scratch/bin:$PATH" \
                 "$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" --sign "$scratch/signer.pfx" "$@" ;;
  esac
}

# --- Signed with the right password, from the environment and from a file, into a folder that already
#     holds the unsigned package of the same build ---
for source in env-right file-right; do
  out="$scratch/out-$source"
  : > "$scratch/modes.log"
  unsigned=$("$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" 2>/dev/null | tail -n 1)
  unsigned_sum=$(sha256sum < "$unsigned")
  zip_path=$(package $source "$out" 2>"$scratch/stderr" | tail -n 1) || fail "$source: package.sh failed: $(cat "$scratch/stderr")"
  [ -f "$zip_path" ] || fail "$source: no zip at $zip_path"
  [ "$zip_path" = "${unsigned%.zip}-signed.zip" ] || fail "$source: the signed package is $zip_path beside $unsigned"
  [ "$(sha256sum < "$unsigned")" = "$unsigned_sum" ] || fail "$source: the unsigned package was changed"
  grep -qF "configuring" "$scratch/stderr" && fail "$source: configured again an existing build"
  grep -qF "signing qc-helper.exe" "$scratch/stderr" || fail "$source: says nothing of signing: $(cat "$scratch/stderr")"
  unpacked="$scratch/unpacked-$source"
  unzip -q "$zip_path" -d "$unpacked"

  verify=$(osslsigncode verify -in "$unpacked/QuillmoorControl.exe" -CAfile "$scratch/cert.pem" 2>&1) ||
    fail "$source: osslsigncode verify against the certificate itself failed:
$verify"
  echo "$verify" | grep -q '^Signature verification: ok$' || fail "$source: verification did not say ok: $verify"
  echo "$verify" | grep -q '^Message digest algorithm *: SHA256' || fail "$source: not a SHA-256 signature: $verify"
  echo "$verify" | grep -qF "Subject: $subject" || fail "$source: signer is not $subject: $verify"
  # Against the system's roots the same signature is found, and refused only as self-signed.
  untrusted=$(osslsigncode verify -in "$unpacked/QuillmoorControl.exe" 2>&1 || true)
  echo "$untrusted" | grep -qF "Subject: $subject" || fail "$source: the signature names no signer: $untrusted"
  echo "$untrusted" | grep -q 'self-signed certificate' || fail "$source: not refused as self-signed: $untrusted"
  echo "$untrusted" | grep -q '^Number of verified signatures: 1$' || fail "$source: not one signature: $untrusted"

  (cd "$unpacked" && sha256sum --check --strict --quiet SHA256SUMS) || fail "$source: SHA256SUMS does not match the signed files"
  cmp -s "$unpacked/QuillmoorControl.exe" "$build_dir/bin/QuillmoorControl.exe" && fail "$source: the executable is unsigned"
  # The signature is all that was added: taking it off gives back the built executable, byte for byte.
  osslsigncode remove-signature -in "$unpacked/QuillmoorControl.exe" -out "$scratch/stripped-$source.exe" >/dev/null
  cmp "$scratch/stripped-$source.exe" "$build_dir/bin/QuillmoorControl.exe" ||
    fail "$source: the signed executable is not the built one with a signature"
  helper=$(osslsigncode verify -in "$unpacked/qc-helper.exe" -CAfile "$scratch/cert.pem" 2>&1) ||
    fail "$source: qc-helper.exe is not signed: $helper"
  osslsigncode remove-signature -in "$unpacked/qc-helper.exe" -out "$scratch/helper-$source.exe" >/dev/null
  cmp "$scratch/helper-$source.exe" "$build_dir/bin/qc-helper.exe" || fail "$source: qc-helper.exe is not the built one"

  [ -s "$scratch/modes.log" ] || fail "$source: osslsigncode got no -readpass file: $(tail -n 1 "$scratch/argv.log")"
  [ "$(sort -u "$scratch/modes.log")" = 600 ] || fail "$source: the password file had mode $(cat "$scratch/modes.log")"
done
grep -qF -- "-h sha256" "$scratch/argv.log" || fail "osslsigncode was not asked for SHA-256: $(cat "$scratch/argv.log")"
grep -qF -- "$password" "$scratch/argv.log" && fail "the password was on osslsigncode's command line"
grep -qF -- "pfx-Pass" "$scratch/argv.log" && fail "part of the password was on osslsigncode's command line"
while read -r passfile; do
  [ ! -e "$passfile" ] || fail "the password file $passfile is left behind"
done < "$scratch/passfiles.log"
# Both signed packages carry the same name: the password's source is no part of it.
[ "$(version_commit "$scratch/out-env-right")" = "$(version_commit "$scratch/out-file-right")" ] || fail "names differ"

# --- Failures: each leaves no new zip, and a good signed package of the same name from before stays ---
# Each case: the password source, the extra arguments, whether a zip of the same name lies in the
# output folder beforehand, and what stderr must say.
name=$(version_commit "$scratch/out-env-right")
cases='env-wrong||earlier|signing failed: wrong password
file-wrong||earlier|signing failed: wrong password
none|||needs the certificate'"'"'s password in QC_SIGN_PASSWORD
env-right|--timestamp http://127.0.0.1:9/|earlier|signing failed'
while IFS='|' read -r source extra earlier message; do
  out="$scratch/fail-$source-${extra:+ts}"
  mkdir -p "$out"
  [ -z "$earlier" ] || cp "$scratch/out-env-right/$name" "$out/$name"
  # shellcheck disable=SC2086
  if package "$source" "$out" $extra >"$scratch/stdout" 2>"$scratch/stderr"; then
    fail "$source $extra: package.sh succeeded"
  fi
  grep -qF "$message" "$scratch/stderr" || fail "$source $extra: stderr does not say '$message': $(cat "$scratch/stderr")"
  if [ -n "$earlier" ]; then
    [ "$(ls -A "$out")" = "$name" ] || fail "$source $extra: left: $(ls -A "$out")"
    cmp -s "$out/$name" "$scratch/out-env-right/$name" || fail "$source $extra: the earlier package was changed"
  else
    [ -z "$(ls -A "$out")" ] || fail "$source $extra: left behind: $(ls -A "$out")"
  fi
done <<EOF
$cases
EOF
grep -qF -- "-ts http://127.0.0.1:9/" "$scratch/argv.log" || fail "--timestamp did not reach osslsigncode as -ts"
echo "signed with $subject: verified, checksums match, the signature alone added; wrong password, none and an unreachable time-stamp server refused"
