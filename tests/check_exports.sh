#!/usr/bin/env bash
# The plug-in exports its four entry points and nothing else of ours.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' GetGeneralInfo GetMDServerInfo KorvoPluginVersion SetThreadReportSink)
if [ "$symbols" != "$expected" ]; then
  echo "unexpected exported symbols in $lib:"
  diff <(echo "$expected") <(echo "$symbols") || true
  exit 1
fi
echo "exports: $(echo $symbols)"
