# Helpers of the signing tests (sourced): a throw-away publisher certificate,
# and osslsigncode run as a publisher runs it. The caller sets work.

# make_test_certificate: $work/key.pem and $work/cert.pem, or the test ends.
make_test_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Fennex test publisher" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1 ||
    { echo "FAIL openssl: $(cat "$work/openssl.log")"; exit 1; }
}

# sign_exe IN OUT: IN signed into OUT with that certificate; the tool's
# output in $work/sign.log.
sign_exe() {
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Fennex test" \
    -in "$1" -out "$2" >"$work/sign.log" 2>&1
}

# signature_verifies FILE: true when osslsigncode verifies FILE against that
# certificate; its output in $work/verify.log.
signature_verifies() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1
  grep -q "Signature verification: ok" "$work/verify.log"
}
